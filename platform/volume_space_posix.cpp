#include "volume_space.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include "errno_error.h"

// The device number is what tells mounts apart: a folder mounted inside the program folder
// has its own, and its own free space.
Result<VolumeSpace> volume_space_of(const std::string& folder) {
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0) return errno_error("inspect", folder);
  struct statvfs space {};
  if (statvfs(folder.c_str(), &space) != 0) return errno_error("ask the free space of", folder);
  return VolumeSpace{std::to_string(info.st_dev),
                     static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize};
}
