#pragma once

#include <set>
#include <string>

class IniText;

/// The objects that updaters may fetch for a manifest: each kind's index object and every
/// compressed copy, delta, chunk list and chunk it names, as paths below the server folder
/// ("freshen.objects/ab/cdef…"). The full-content copies that deltas are made from are the
/// publisher's own and not among them. Each is looked for in server_folder, where the index
/// and chunk lists are read and checked against their SHA-256 and the others by their size;
/// throws PublishError (bad input) naming every one that is missing, damaged or unreadable.
std::set<std::string> FindObjectsUpdatersFetch(const std::string& server_folder,
                                               const IniText& manifest);
