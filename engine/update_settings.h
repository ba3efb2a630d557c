#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Settings fixed when the updater is built. They start as the built-in values; tests point
// them at their own server and keys before a run starts, and a command-line option may set
// DownloadRateLimit before then; nothing else changes them.

/// URLs of the update server's folder and its mirrors, each ending with '/', separated by
/// commas, in the order they are tried.
extern std::string UpdateBaseUrl;
/// The publisher's minisign public keys (base64, each starting with "RW"), separated by commas.
extern std::string UpdatePublicKey;
/// File name of the program that the updater keeps current.
extern std::string MainProgram;
/// Whether MAIN_PROGRAM is started also when nothing is new or the server cannot be reached.
extern bool LaunchWhenCurrent;
/// Most bytes a second at which the install worker downloads the listed files; 0: no limit.
/// The manifest and its signature are not held to it: they are small, and a run must be able
/// to tell "nothing new" within the manifest's deadline on any line.
extern std::uint64_t DownloadRateLimit;

/// The URLs of UpdateBaseUrl, in order (mirror_tries.h).
std::vector<std::string> UpdateBaseUrls();

/// The settings that the updater was built with, as the block of text (about_block.h) that its
/// executable carries for `freshen --about` and for freshen-publish, which reads it from a
/// release's updater. Built-in values, never the ones a test sets above.
std::string_view BuiltInAboutBlock();
