#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

// Room before bytes: an install learns, before its first download, whether each volume it
// writes to has room for what it will write there, rather than finding a full disk half way.

/// One download the install will make: the listed entry, and the bytes it adds to its
/// folder's volume (its declared size less what a part kept from an earlier run holds).
struct PlannedDownload {
  std::string entry;
  std::uint64_t bytes = 0;
};

/// A volume without room for the downloads planned onto it.
struct SpaceShortage {
  /// The folder of the first entry that lands on that volume.
  std::string folder;
  /// What that volume's downloads need free, with their margin (bytes_needed_for).
  std::uint64_t needed_bytes = 0;
  std::uint64_t free_bytes = 0;
};

/// The margin kept free beyond the downloads themselves, at the least, for what the file
/// system spends on them and for the record, state file and log the run writes after.
inline constexpr std::uint64_t kMinimumSpareBytes = 16 << 20;

/// The free bytes that downloads of download_bytes need: 1 % more, and at least
/// kMinimumSpareBytes more. Saturates instead of wrapping round on sizes no disk holds.
std::uint64_t bytes_needed_for(std::uint64_t download_bytes);

/// Groups the downloads by the volume of each one's folder below program_directory (the
/// nearest folder on the way that exists yet, as missing ones are created later) and compares
/// each volume's needs with its free bytes. The first volume that lacks room; nothing when all
/// have it; why not, when a volume could not be asked. Any thread.
Result<std::optional<SpaceShortage>> find_space_shortage(
    const std::string& program_directory, const std::vector<PlannedDownload>& downloads);

/// The words of the reason line: how many MB (10^6 bytes) the update needs on that volume,
/// rounded up, and how many are free, rounded down, so the two never read as equal.
std::string describe_shortage(const SpaceShortage& shortage);
