#pragma once

#include <cstddef>
#include <string>

// The servers that the download contract tests talk to, on loopback for the whole test
// program: nginx serving served_folder(), and the fault-injecting server serving the same
// folder, where resumed.bin breaks its first answer off half way. On Linux they start at the
// first call; under Wine, run_with_servers starts them beside the test program.

/// The folder nginx serves.
std::string served_folder();
/// A URL on nginx, or on the fault server, for a path below it.
std::string nginx_url(const std::string& path);
std::string fault_url(const std::string& path);

/// Bytes whose i-th byte is i % 251, as the fault server's /data/N sends them.
std::string pattern_bytes(std::size_t size);
