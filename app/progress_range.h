#pragma once

#include <algorithm>
#include <cstdint>

/// The progress bar's range and position as the status operations set them; the bar shows
/// fraction().
struct ProgressRange {
  std::int32_t min = 0;
  std::int32_t max = 100;
  std::int32_t position = 0;

  /// The part of the bar that is filled, 0 to 1. A range that is empty or upside down shows
  /// an empty bar; a position outside the range shows an empty or a full one.
  double fraction() const {
    const double span = static_cast<double>(max) - min;
    if (span <= 0) return 0.0;
    return std::clamp((static_cast<double>(position) - min) / span, 0.0, 1.0);
  }
};
