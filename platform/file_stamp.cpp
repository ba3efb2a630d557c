#include "file_status.h"

bool is_racy(const FileStamp& stamp) {
  constexpr std::int64_t kTimestampStep = 2'000'000'000;  // FAT's, the coarsest in use
  return stamp.taken_at - stamp.changed_at < kTimestampStep;
}
