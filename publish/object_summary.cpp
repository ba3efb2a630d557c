/*
 * Prints what a release's files cost to fetch as objects in place of whole files: a line on chunks
 * if there are any, then compressed copies, then deltas. PrintObjectSummary goes over the files
 * once and feeds two Tally values, which pair the objects' sizes with the sizes of the files they
 * stand for; DescribeBytes turns the totals into text. All sizes come from the arguments, so
 * nothing is read from disk.
 */
#include "object_summary.h"

#include <algorithm>
#include <cstdio>

namespace {

struct Tally {
  std::size_t files = 0;
  std::uint64_t object_bytes = 0;
  std::uint64_t file_bytes = 0;

  void add(std::uint64_t object_size, std::uint64_t file_size) {
    ++files;
    object_bytes += object_size;
    file_bytes += file_size;
  }
  std::string in_place() const {
    return DescribeBytes(object_bytes) + " in place of " + DescribeBytes(file_bytes);
  }
};

}  // namespace

std::string DescribeBytes(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  const char* const units[] = {"KB", "MB", "GB", "TB"};
  double amount = static_cast<double>(bytes) / 1000;
  std::size_t unit = 0;
  // The bound is 999.95 rather than 1000 because "%.1f" would round such an amount up to "1000.0":
  // 999,950 bytes prints as "1.0 MB", while 999,900 stays "999.9 KB". Amounts too large for the
  // last unit stay in TB.
  while (amount >= 999.95 && unit + 1 < std::size(units)) {
    amount /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", amount, units[unit]);
  return text;
}

void PrintObjectSummary(const ReleaseIndex& index, const std::vector<ReleaseObjectFile>& files,
                        const PublishedRelease& published, const ReleaseChanges& changes,
                        const ChunkTally& chunks) {
  if (chunks.files > 0) {
    std::printf("Chunks: %zu file%s, %zu chunks, %zu new\n", chunks.files,
                chunks.files == 1 ? "" : "s", chunks.chunks, chunks.new_chunks);
  }
  Tally copies;
  Tally deltas;
  std::size_t changed_bytes = 0;
  for (const ReleaseObjectFile& file : files) {
    const IndexedFile* entry = index.find(file.file.sha256);
    if (entry && entry->compressed) copies.add(entry->compressed->size, file.file.size);
    if (std::find(changes.changed.begin(), changes.changed.end(), file.name) ==
        changes.changed.end()) {
      continue;
    }
    // Added before the delta lookup, so the total covers changed files that have no delta too.
    changed_bytes += file.file.size;
    const auto previous = published.files.find(file.name);
    if (!entry || previous == published.files.end() || !previous->second) continue;
    // Deltas are looked up by the SHA-256 of the content they start from, so one that starts from
    // a version other than the published one is not counted.
    const auto delta = entry->deltas.find(previous->second->sha256);
    if (delta != entry->deltas.end()) deltas.add(delta->second.size, file.file.size);
  }
  if (copies.files == 0) {
    std::printf("Compressed copies: none, no file is smaller compressed\n");
  } else {
    std::printf("Compressed copies: %zu of %zu files, %s\n", copies.files, files.size(),
                copies.in_place().c_str());
  }
  if (changes.changed.empty()) return;
  const std::string from = published.kind + " " + published.version;
  if (deltas.files == 0) {
    std::printf("Deltas from %s: none worth keeping for the %zu changed file%s (%s)\n",
                from.c_str(), changes.changed.size(), changes.changed.size() == 1 ? "" : "s",
                DescribeBytes(changed_bytes).c_str());
    return;
  }
  std::printf("Deltas from %s: %zu of %zu changed files, %s\n", from.c_str(), deltas.files,
              changes.changed.size(), deltas.in_place().c_str());
}
