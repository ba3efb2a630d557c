#include "file_status.h"

#include <windows.h>

#include "file_ops_win32.h"
#include "wide_string_win32.h"

bool is_regular_file(const std::string& path) {
  // Opening with no access follows links and needs no sharing with whoever has the file open.
  Handle file =
      open_handle(system_path(path), 0, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  BY_HANDLE_FILE_INFORMATION info{};
  return file && GetFileInformationByHandle(file.get(), &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool name_is_taken(const std::string& path) {
  return GetFileAttributesW(system_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_regular_file_here(const std::string& path) {
  const std::wstring name = system_path(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
         !is_link_at(name);
}

std::optional<FileStamp> file_stamp(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  Handle file = open_plain_file(path, FILE_READ_ATTRIBUTES, info);
  if (!file) return std::nullopt;
  // The change time moves on every write and cannot be set back through the usual calls,
  // unlike the time of the last write; the volume and file index tell a replaced file apart.
  FILE_BASIC_INFO basic{};
  GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic);
  FileStamp stamp;
  stamp.size = size_of(info);
  stamp.identity = std::to_string(stamp.size) + ":" +
                   std::to_string((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                  info.ftLastWriteTime.dwLowDateTime) +
                   ":" + std::to_string(basic.ChangeTime.QuadPart) + ":" +
                   std::to_string(info.dwVolumeSerialNumber) + ":" +
                   std::to_string((std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow);
  return stamp;
}

// Windows keeps no owner bits beside the file; what the folder's rights let another user
// plant is refused by the one-name rule and the reparse-point check.
std::optional<std::uint64_t> own_file_size(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  Handle file = open_plain_file(path, FILE_READ_ATTRIBUTES, info);
  if (!file || info.nNumberOfLinks != 1) return std::nullopt;
  return size_of(info);
}
