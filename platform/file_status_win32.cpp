#include "file_status.h"

#include <windows.h>

#include <algorithm>

#include "file_ops_win32.h"
#include "file_stamp_win32.h"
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

// Windows keeps no FIFOs or devices among files: a folder is all that can stand here.
std::optional<std::string> special_file_kind(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(system_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return std::nullopt;
  }
  return "a folder";
}

bool is_regular_file_here(const std::string& path) {
  const std::wstring name = system_path(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
         !is_link_at(name);
}

namespace {

// Nanoseconds since 1970 from a count of 100 ns since 1601, as Windows keeps its times.
std::int64_t unix_nanoseconds(std::int64_t since_1601) {
  constexpr std::int64_t kFrom1601To1970 = 116444736000000000;
  return (since_1601 - kFrom1601To1970) * 100;
}

}  // namespace

FileStamp stamp_of(HANDLE file, const BY_HANDLE_FILE_INFORMATION& info) {
  // The change time moves on every write and cannot be set back through the usual calls,
  // unlike the time of the last write; the volume and file index tell a replaced file apart.
  FILE_BASIC_INFO basic{};
  GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic);
  const std::int64_t written =
      static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                info.ftLastWriteTime.dwLowDateTime);
  FileStamp stamp;
  stamp.size = size_of(info);
  stamp.identity = std::to_string(stamp.size) + ":" + std::to_string(written) + ":" +
                   std::to_string(basic.ChangeTime.QuadPart) + ":" +
                   std::to_string(info.dwVolumeSerialNumber) + ":" +
                   std::to_string((std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow);
  stamp.changed_at = unix_nanoseconds(std::max<std::int64_t>(written, basic.ChangeTime.QuadPart));
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  stamp.taken_at = unix_nanoseconds(
      static_cast<std::int64_t>((std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime));
  return stamp;
}

std::optional<FileStamp> file_stamp(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  Handle file = open_plain_file(path, FILE_READ_ATTRIBUTES, info);
  if (!file) return std::nullopt;
  return stamp_of(file.get(), info);
}

HeldFile::HeldFile(const std::string& path) : handle_(0) {
  BY_HANDLE_FILE_INFORMATION info{};
  handle_ =
      reinterpret_cast<std::intptr_t>(open_plain_file(path, FILE_READ_ATTRIBUTES, info).release());
}

HeldFile::~HeldFile() {
  if (handle_ != 0) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::optional<FileStamp> HeldFile::stamp() const {
  BY_HANDLE_FILE_INFORMATION info{};
  const HANDLE file = reinterpret_cast<HANDLE>(handle_);
  if (handle_ == 0 || !GetFileInformationByHandle(file, &info)) return std::nullopt;
  return stamp_of(file, info);
}

// Windows keeps no owner bits beside the file; what the folder's rights let another user
// plant is refused by the one-name rule and the reparse-point check.
std::optional<std::uint64_t> own_file_size(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  Handle file = open_plain_file(path, FILE_READ_ATTRIBUTES, info);
  if (!file || info.nNumberOfLinks != 1) return std::nullopt;
  return size_of(info);
}
