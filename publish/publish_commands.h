#pragma once

#include <string>
#include <vector>

// The commands of freshen-publish. Each prints its result on standard output and throws
// PublishError when it fails; publish_main.cpp turns that into the exit code.

/// keygen: a new key pair in minisign's formats.
void RunKeygen(const std::vector<std::string>& arguments);

/// release: puts a release folder on the server folder and signs the new manifest.
void RunRelease(const std::vector<std::string>& arguments);

/// verify: checks the manifest of a server folder or of the live server by the updater's own
/// rule (optionally with an updater's state file) and every file it lists.
void RunVerify(const std::vector<std::string>& arguments);

/// upload: puts a server folder on any remote that rclone reaches, in an order that keeps the
/// remote serving one whole release, and removes objects no kept release names any more.
void RunUpload(const std::vector<std::string>& arguments);
