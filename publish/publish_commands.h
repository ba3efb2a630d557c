#pragma once

#include <string>
#include <vector>

// The commands of freshen-publish. Each prints its result on standard output and throws
// PublishError when it fails; publish_main.cpp turns that into the exit code.

/// keygen: a new key pair in minisign's formats.
void RunKeygen(const std::vector<std::string>& arguments);

/// release: puts a release folder on the server folder and signs the new manifest.
void RunRelease(const std::vector<std::string>& arguments);

/// verify: checks the manifest's signature and every listed file on the server folder.
void RunVerify(const std::vector<std::string>& arguments);
