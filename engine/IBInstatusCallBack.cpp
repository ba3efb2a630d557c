#include "IBInstatusCallBack.h"

#include "messages.h"
#include "status_display.h"
#include "update_state.h"

namespace {

constexpr std::uint64_t kBarLimit = 0x7FFFFFFF;

}  // namespace

bool TBindStatusCallback::OnProgress(std::uint64_t progress, std::uint64_t progress_max) {
  // The bar's range is signed 32-bit: larger amounts (2 GiB and up) are shown in proportion.
  std::uint64_t bar_position = progress, bar_max = progress_max;
  while (bar_position > kBarLimit || bar_max > kBarLimit) {
    bar_position >>= 1;
    bar_max >>= 1;
  }
  SetProgressMax(static_cast<std::int32_t>(bar_max));
  SetProgressMin(0);
  SetProgressPosition(static_cast<std::int32_t>(bar_position));
  // No progress yet, or no total to measure it against: the status line keeps its text.
  if (progress == 0 || progress_max == 0) return true;
  SetStatusText(ProgressText(progress, progress_max, FileIndex, FileCount));
  if (FileIndex == FileCount && progress == progress_max) SetStatusText(SCopying);
  return true;
}

std::string ProgressText(std::uint64_t progress, std::uint64_t progress_max,
                         std::int32_t file_index, std::int32_t file_count) {
  // Extended precision, as the figures have always been computed: 53 of 100 shows 52%.
  const long double quotient = static_cast<long double>(progress) / progress_max;
  const long double product = quotient * 100.0L;
  const auto percent = static_cast<std::int64_t>(product);
  return std::string(SProgress) + std::to_string(percent) + "% (" + std::to_string(file_index) +
         "/" + std::to_string(file_count) + ")";
}
