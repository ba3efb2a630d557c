#include "volume_space.h"

#include <windows.h>

#include <cwchar>

#include "wide_string_win32.h"

// The volume's path ("C:\", or the folder a volume is mounted at) tells volumes apart; the
// free bytes are asked of the folder itself, so that the user's quota counts.
Result<VolumeSpace> volume_space_of(const std::string& folder) {
  const std::wstring name = system_path(folder);
  std::wstring volume(name.size() + 2, L'\0');
  if (name.empty() ||
      !GetVolumePathNameW(name.c_str(), volume.data(), static_cast<DWORD>(volume.size()))) {
    return last_windows_error("find the volume of", folder);
  }
  volume.resize(std::wcslen(volume.c_str()));
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(name.c_str(), &available, nullptr, nullptr)) {
    return last_windows_error("ask the free space of", folder);
  }
  return VolumeSpace{wide_to_utf8(volume), available.QuadPart};
}
