/*
 * Checks whether the planned downloads fit on the volumes they land on. Each download is charged
 * to the volume of its nearest existing folder, the charges are summed per volume, and the first
 * volume that falls short, spare room included, is returned for describe_shortage to put into
 * words.
 */
#include "free_space_check.h"

#include <algorithm>
#include <limits>

#include "file_status.h"
#include "volume_space.h"

namespace {

constexpr std::uint64_t kMaxBytes = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kBytesPerMegabyte = 1000000;

std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
  // Compares by subtraction, which cannot wrap, where a + b could.
  return a > kMaxBytes - b ? kMaxBytes : a + b;
}

// The folder an entry lands in, or the nearest one on the way to it that exists: a folder
// still to be created takes its room from the volume of the folder it is created in.
std::string nearest_existing_folder(const std::string& program_directory,
                                    const std::string& entry) {
  const std::size_t last_separator = entry.find_last_of('/');
  std::string relative = last_separator == std::string::npos ? "" : entry.substr(0, last_separator);
  // For "data/maps/a.bin" it tries "data/maps", then "data", then the program folder itself, which
  // is not tested.
  while (!relative.empty() && !name_is_taken(program_directory + relative)) {
    const std::size_t cut = relative.find_last_of('/');
    relative.resize(cut == std::string::npos ? 0 : cut);
  }
  return program_directory + relative;
}

struct VolumeNeeds {
  std::string volume;
  std::string folder;
  std::uint64_t download_bytes = 0;
  std::uint64_t free_bytes = 0;
};

}  // namespace

std::uint64_t bytes_needed_for(std::uint64_t download_bytes) {
  // One percent on top, but at least kMinimumSpareBytes: 10 GB asks for 100 MB or that minimum,
  // whichever is larger.
  return saturating_sum(download_bytes, std::max(download_bytes / 100, kMinimumSpareBytes));
}

Result<std::optional<SpaceShortage>> find_space_shortage(
    const std::string& program_directory, const std::vector<PlannedDownload>& downloads) {
  std::vector<VolumeNeeds> volumes;
  for (const PlannedDownload& download : downloads) {
    const std::string folder = nearest_existing_folder(program_directory, download.entry);
    const Result<VolumeSpace> space = volume_space_of(folder);
    if (!space) return space.error();
    auto needs = std::find_if(volumes.begin(), volumes.end(), [&](const VolumeNeeds& known) {
      return known.volume == space.value().volume;
    });
    if (needs == volumes.end()) {
      // The folder and free space noted are those seen with the volume's first download; later
      // ones only add bytes.
      volumes.push_back({space.value().volume, folder, 0, space.value().free_bytes});
      // push_back may move the elements, so the iterator is taken anew.
      needs = volumes.end() - 1;
    }
    needs->download_bytes = saturating_sum(needs->download_bytes, download.bytes);
  }
  for (const VolumeNeeds& needs : volumes) {
    const std::uint64_t needed = bytes_needed_for(needs.download_bytes);
    if (needed > needs.free_bytes) {
      return std::optional<SpaceShortage>(SpaceShortage{needs.folder, needed, needs.free_bytes});
    }
  }
  return std::optional<SpaceShortage>();
}

std::string describe_shortage(const SpaceShortage& shortage) {
  // The need is rounded up and the free space down, so a shortage never reads as equal figures:
  // 5000001 needed and 5000000 free show as 6 MB and 5 MB.
  const std::uint64_t needed_mb = shortage.needed_bytes / kBytesPerMegabyte +
                                  (shortage.needed_bytes % kBytesPerMegabyte != 0 ? 1 : 0);
  return "not enough space: the update needs " + std::to_string(needed_mb) + " MB there, " +
         std::to_string(shortage.free_bytes / kBytesPerMegabyte) + " MB are free";
}
