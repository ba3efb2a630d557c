#pragma once

#include <cstdint>
#include <string>

/// A time in seconds since 1970 as a publisher reads it: "2025-06-01 12:00:00 UTC". Past the
/// year 9999, the seconds themselves.
std::string FormatUtcTime(std::uint64_t seconds);

/// How far when lies from now, to the nearest day: "in 30 days", "in less than a day", "3 days
/// ago", "less than a day ago".
std::string DescribeDistance(std::uint64_t when, std::uint64_t now);
