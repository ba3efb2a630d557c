#pragma once

#include <cstdint>
#include <string>

#include "result.h"

// How much room a volume has left, asked before a run writes anything to it. One file per
// system family: volume_space_posix.cpp, volume_space_win32.cpp.

/// The volume that holds a folder, and the bytes this user may still write to it.
struct VolumeSpace {
  /// Tells volumes apart: folders on one volume get the same text, whatever their paths.
  std::string volume;
  /// What this user may still write: blocks kept back for the superuser, and quotas where the
  /// system has them, count as taken.
  std::uint64_t free_bytes = 0;
};

/// The volume of the existing folder at path and its free bytes; why not, with the system's
/// reason, when the folder cannot be asked about (it is not there, say). Any thread.
Result<VolumeSpace> volume_space_of(const std::string& folder);
