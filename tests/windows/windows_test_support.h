#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "test_support.h"

// What the Windows tests under Wine have beyond test_support.h: the servers that
// run_with_servers starts on loopback beside the test program, and real child processes.

/// The folder nginx serves, and a URL on nginx or on the fault server for a path below it.
std::string served_folder();
std::string nginx_url(const std::string& path);
std::string fault_url(const std::string& path);
int nginx_port();
int fault_port();

/// Removes a file, or a folder with everything in it (links are removed, not followed).
void remove_all(const std::string& path);

/// Bytes whose i-th byte is i % 251, as the fault server's /data/N sends them.
std::string pattern_bytes(std::size_t size);

/// Runs a program with arguments and waits for it to end (at most timeout); its exit code,
/// or -1 when it could not be started or did not end in time (it is then ended).
int run_program(const std::string& program, const std::vector<std::string>& arguments,
                std::chrono::seconds timeout = std::chrono::seconds(60));
