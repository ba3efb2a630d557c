/*
 * Puts times in seconds since 1970 into words for the publisher, either as a UTC date or as a
 * rounded distance from now.
 */
#include "utc_time.h"

#include <chrono>
#include <cstdio>

namespace {

constexpr std::uint64_t kSecondsPerDay = 24 * 60 * 60;
constexpr std::uint64_t kLastSecondOf9999 = 253402300799;

// To the nearest day, so that an expiry signed 30 days ahead reads so for a while.
std::string whole_days(std::uint64_t seconds) {
  if (seconds < kSecondsPerDay) return "less than a day";
  // The remainder is under a day, so dividing it by half a day adds 0 or 1: 29 days and 23 hours
  // give 29 + 1 = 30, 1 day and 11 hours give 1.
  const std::uint64_t days =
      seconds / kSecondsPerDay + (seconds % kSecondsPerDay) / (kSecondsPerDay / 2);
  return std::to_string(days) + (days == 1 ? " day" : " days");
}

}  // namespace

std::string FormatUtcTime(std::uint64_t seconds) {
  using namespace std::chrono;
  // Keeps the year at four digits, so the text fits its buffer, and the cast below in range.
  if (seconds > kLastSecondOf9999) return std::to_string(seconds) + " s since 1970";
  const sys_seconds time{std::chrono::seconds{static_cast<long long>(seconds)}};
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d UTC",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

std::string DescribeDistance(std::uint64_t when, std::uint64_t now) {
  // Subtracts the smaller from the larger, since an unsigned difference cannot go below zero.
  return when >= now ? "in " + whole_days(when - now) : whole_days(now - when) + " ago";
}
