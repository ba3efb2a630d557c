#pragma once

#include <string>

/// Asks every running process whose image name matches target to end, without waiting for
/// any of them. An image name matches when its last part (after the last '/', '\' or ':') or
/// the whole name equals target as the system compares file names: exactly on Linux, ASCII
/// letters without regard to case on Windows. On Linux a process that runs a script matches
/// as well when the script's path, links followed, matches (ProcessEntry::script_path: its
/// first argument that is no option, as "sh main.exe" and a "#!" script started directly
/// both have it). Returns whether the request for the last matching process was accepted;
/// false when none matched. The caller's own process is tested like any other. Any thread may
/// call it.
bool KillProcessByName(const std::string& target);

/// The same, limited to processes whose executable or script lies in folder (compared after
/// resolving links), so that a program of the same name elsewhere is left alone. A process
/// whose executable's path cannot be told is left alone as well.
bool KillProcessByName(const std::string& target, const std::string& folder);
