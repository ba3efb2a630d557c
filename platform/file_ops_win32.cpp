#include "file_ops.h"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "crypto.h"
#include "wide_string_win32.h"

namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Handle open_handle(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                   DWORD flags) {
  HANDLE handle = CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
  return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

bool write_handle(HANDLE file, const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, data, piece, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

// Eight hex digits that make a name of ours unlikely to be taken.
std::string random_suffix() {
  unsigned char random[4] = {};
  random_bytes(random, sizeof random);
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%02x%02x%02x%02x", random[0], random[1], random[2], random[3]);
  return suffix;
}

// A new file of our own next to path, never one that stood there: CREATE_NEW fails on any
// name in use, a planted link or reparse point included, and the next random name is tried.
Result<std::string> create_sibling_temporary(const std::string& path, Handle& file) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string name = path + ".new-" + random_suffix();
    file = open_handle(system_path(name), GENERIC_WRITE, 0, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    if (file) return name;
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  return last_windows_error("create a temporary file for", path);
}

bool move_over(const std::wstring& from, const std::wstring& to) {
  return MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH | MOVEFILE_COPY_ALLOWED) != 0;
}

bool is_in_use(DWORD code) {
  return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ||
         code == ERROR_LOCK_VIOLATION || code == ERROR_USER_MAPPED_FILE;
}

// Virus scanners and indexers open new files for a moment: a step refused because a file is
// in use is tried again for about two seconds. step returns ERROR_SUCCESS or why it failed.
DWORD retry_while_in_use(const std::function<DWORD()>& step) {
  constexpr int kAttempts = 10;
  constexpr DWORD kPauseMs = 200;
  DWORD code = ERROR_SUCCESS;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) Sleep(kPauseMs);
    code = step();
    if (!is_in_use(code)) break;
  }
  return code;
}

DWORD move_over_or_why(const std::wstring& from, const std::wstring& to) {
  return move_over(from, to) ? ERROR_SUCCESS : GetLastError();
}

std::string with_separator(const std::string& folder) {
  if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return folder;
  return folder + "\\";
}

std::string folder_of(const std::string& path) {
  const auto separator = path.find_last_of("/\\");
  return separator == std::string::npos ? "" : path.substr(0, separator + 1);
}

// A running program or a loaded library cannot be replaced or deleted, but it can be renamed:
// it is moved aside under a name of the updater's own and the download takes its place. When
// the download cannot follow, the file goes back, so that the target is not left missing; if
// even that fails, stranded names where the old file is.
DWORD replace_file_in_use(const std::wstring& downloaded, const std::string& target,
                          const std::string& set_aside_folder, std::string& stranded) {
  // A scanner may hold the download rather than the installed file: then nothing is moved.
  if (Handle download = open_handle(downloaded, DELETE, kShareAll, OPEN_EXISTING, 0); !download) {
    return GetLastError();
  }
  const std::string suffix = random_suffix();
  const std::wstring target_path = system_path(target);
  std::string aside_name = with_separator(set_aside_folder) + kSetAsidePrefix + suffix;
  if (!MoveFileExW(target_path.c_str(), system_path(aside_name).c_str(), MOVEFILE_WRITE_THROUGH)) {
    // A folder that is another volume's mount point keeps the file on its own volume.
    if (GetLastError() != ERROR_NOT_SAME_DEVICE) return GetLastError();
    aside_name = folder_of(target) + kSetAsidePrefix + suffix;
    if (!MoveFileExW(target_path.c_str(), system_path(aside_name).c_str(), MOVEFILE_WRITE_THROUGH)) {
      return GetLastError();
    }
  }
  const std::wstring aside = system_path(aside_name);
  if (MoveFileExW(downloaded.c_str(), target_path.c_str(), MOVEFILE_WRITE_THROUGH)) {
    // Gone at once when nothing uses it any more; otherwise a later run removes it, which a
    // read-only file would refuse.
    SetFileAttributesW(aside.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(aside.c_str());
    return ERROR_SUCCESS;
  }
  const DWORD code = GetLastError();
  if (!MoveFileExW(aside.c_str(), target_path.c_str(), MOVEFILE_WRITE_THROUGH)) stranded = aside_name;
  return code;
}

}  // namespace

bool write_all(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const unsigned piece = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
    const int written = _write(fd, bytes, piece);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool is_regular_file(const std::string& path) {
  // Opening with no access follows links and needs no sharing with whoever has the file open.
  Handle file = open_handle(system_path(path), 0, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  BY_HANDLE_FILE_INFORMATION info{};
  return file && GetFileInformationByHandle(file.get(), &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool name_is_taken(const std::string& path) {
  return GetFileAttributesW(system_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool delete_file(const std::string& path) { return DeleteFileW(system_path(path).c_str()) != 0; }

Result<std::string> read_file(const std::string& path, std::size_t max_bytes) {
  Handle file = open_handle(system_path(path), GENERIC_READ, kShareAll, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN);
  if (!file) return last_windows_error("open", path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return last_windows_error("inspect", path);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return windows_error("read", path, ERROR_DIRECTORY);
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
      return last_windows_error("read", path);
    }
    if (got == 0) return content;
    if (content.size() + got > max_bytes) {
      return Error{ERROR_FILE_TOO_LARGE,
                   "read " + path + ": larger than " + std::to_string(max_bytes) + " bytes"};
    }
    content.append(buffer, got);
  }
}

// Files carry no permission bits here: the new file takes the folder's inherited rights, as
// the file it replaces did.
Result<void> write_file_atomically(const std::string& path, const std::string& content) {
  Handle file;
  auto temporary = create_sibling_temporary(path, file);
  if (!temporary) return temporary.error();
  const std::string& temporary_path = temporary.value();
  auto fail = [&](const char* operation) {
    Error error = last_windows_error(operation, temporary_path);
    file.reset();
    DeleteFileW(system_path(temporary_path).c_str());
    return error;
  };
  if (!write_handle(file.get(), content.data(), content.size())) return fail("write");
  if (!FlushFileBuffers(file.get())) return fail("flush");
  file.reset();
  const std::wstring from = system_path(temporary_path), to = system_path(path);
  if (const DWORD code = retry_while_in_use([&] { return move_over_or_why(from, to); });
      code != ERROR_SUCCESS) {
    Error error = windows_error("rename over", path, code);
    DeleteFileW(system_path(temporary_path).c_str());
    return error;
  }
  return {};
}

Result<void> put_file_in_place(const std::string& downloaded, const std::string& target,
                               const std::string& set_aside_folder) {
  const std::wstring target_path = system_path(target);
  const DWORD attributes = GetFileAttributesW(target_path.c_str());
  const bool is_link = attributes != INVALID_FILE_ATTRIBUTES &&
                       (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      !is_link) {
    return windows_error("replace", target, ERROR_DIRECTORY);
  }
  // A link at the target is replaced by the file itself, never written through.
  if (is_link && !DeleteFileW(target_path.c_str()) && !RemoveDirectoryW(target_path.c_str())) {
    return last_windows_error("remove the link at", target);
  }
  const std::wstring from = system_path(downloaded);
  std::string stranded;
  const DWORD code = retry_while_in_use([&] {
    DWORD why = move_over_or_why(from, target_path);
    if (is_in_use(why) && GetFileAttributesW(target_path.c_str()) != INVALID_FILE_ATTRIBUTES) {
      why = replace_file_in_use(from, target, set_aside_folder, stranded);
    }
    return why;
  });
  if (code == ERROR_SUCCESS) return {};
  Error error = windows_error("rename over", target, code);
  // The record still names the old release, so the next run installs the file again.
  if (!stranded.empty() && !name_is_taken(target)) {
    error.message += "; the file in use is left as " + stranded;
  }
  return error;
}

Result<void> check_folder_writable(const std::string& folder) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string suffix = random_suffix();
    const std::wstring probe = system_path((folder.empty() ? std::string(".\\") : folder) +
                                           kProbePrefix + suffix);
    Handle file = open_handle(probe, GENERIC_WRITE | DELETE, 0, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
    if (file) return {};
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS) continue;
    if (code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT) {
      return Error{static_cast<int>(code), folder_not_writable_message(folder, windows_error_text(code))};
    }
    return windows_error("create a file in", folder, code);
  }
  return windows_error("create a file in", folder, ERROR_FILE_EXISTS);
}

// Renames made with MOVEFILE_WRITE_THROUGH are on the disk when the call returns.
void flush_folders_of(const std::vector<std::string>&) {}

Result<std::uint64_t> append_to_file(const std::string& path, const std::string& text) {
  // With the reparse point flag a link standing at the name is opened itself, and refused below.
  Handle file = open_handle(system_path(path), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
  if (!file) return last_windows_error("open", path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return last_windows_error("inspect", path);
  const DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  if ((info.dwFileAttributes & not_plain) != 0 || info.nNumberOfLinks != 1) {
    return Error{ERROR_ACCESS_DENIED, "append to " + path + ": not a file of its own"};
  }
  if (!write_handle(file.get(), text.data(), text.size())) return last_windows_error("write", path);
  const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  return size + text.size();
}

Result<std::uint64_t> read_file_in_pieces(
    const std::string& path, const std::function<void(std::uint64_t)>& on_size,
    const std::function<void(const char*, std::size_t)>& consume) {
  Handle file = open_handle(system_path(path), GENERIC_READ, kShareAll, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN);
  if (!file) return last_windows_error("read", path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return last_windows_error("read", path);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Error{ERROR_DIRECTORY, path + ": not a regular file"};
  }
  if (on_size) on_size((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  std::vector<char> buffer(1 << 20);
  std::uint64_t total = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      return last_windows_error("read", path);
    }
    if (got == 0) return total;
    consume(buffer.data(), got);
    total += got;
  }
}

ReplacementFile::~ReplacementFile() { remove_temporary(); }

void ReplacementFile::remove_temporary() {
  if (handle_ == -1) return;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
  DeleteFileW(system_path(temporary_).c_str());
}

// A private file takes the rights of the folder it is made in, as on Windows the user's own
// folders are private already; nothing here widens or narrows them.
Result<void> ReplacementFile::create(const std::string& target, bool) {
  remove_temporary();
  target_ = target;
  Handle file;
  auto temporary = create_sibling_temporary(target, file);
  if (!temporary) return temporary.error();
  temporary_ = temporary.value();
  handle_ = reinterpret_cast<std::intptr_t>(file.release());
  return {};
}

Result<void> ReplacementFile::append(const char* data, std::size_t size) {
  if (!write_handle(reinterpret_cast<HANDLE>(handle_), data, size)) {
    return last_windows_error("write", temporary_);
  }
  return {};
}

Result<void> ReplacementFile::commit() {
  HANDLE file = reinterpret_cast<HANDLE>(handle_);
  if (!FlushFileBuffers(file)) return last_windows_error("flush", temporary_);
  CloseHandle(file);
  handle_ = -1;
  if (!move_over(system_path(temporary_), system_path(target_))) {
    Error error = last_windows_error("rename over", target_);
    DeleteFileW(system_path(temporary_).c_str());
    return error;
  }
  return {};
}

bool is_regular_file_here(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(system_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> names;
  // Past the "\\?\" prefix a doubled separator is not merged: "folder\\*" would find nothing.
  std::wstring pattern = system_path(folder);
  while (!pattern.empty() && pattern.back() == L'\\') pattern.pop_back();
  pattern += L"\\*";
  WIN32_FIND_DATAW entry{};
  HANDLE search = FindFirstFileW(pattern.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(wide_to_utf8(name));
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return names;
}

// The file system's own spelling of the path (links followed, the case as stored), so that
// two names of one folder compare equal as text.
std::optional<std::string> resolved_path(const std::string& path) {
  Handle file = open_handle(system_path(path), 0, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (!file) return std::nullopt;
  std::wstring final_path(32768, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(file.get(), final_path.data(),
                                                 static_cast<DWORD>(final_path.size()), 0);
  if (length == 0 || length >= final_path.size()) return std::nullopt;
  final_path.resize(length);
  if (final_path.rfind(LR"(\\?\UNC\)", 0) == 0) {
    final_path = LR"(\\)" + final_path.substr(8);
  } else if (final_path.rfind(LR"(\\?\)", 0) == 0) {
    final_path = final_path.substr(4);
  }
  return wide_to_utf8(final_path);
}

std::optional<std::string> folders_leave(const std::string& base, const std::string& relative) {
  const std::optional<std::string> resolved_base = resolved_path(base);
  if (!resolved_base) return std::nullopt;
  const std::string inside_prefix =
      resolved_base->ends_with("\\") ? *resolved_base : *resolved_base + "\\";
  std::size_t end = relative.find_first_of("/\\");
  while (end != std::string::npos) {
    const std::string folder = relative.substr(0, end);
    if (const std::optional<std::string> resolved = resolved_path(base + folder)) {
      const bool is_inside = *resolved == *resolved_base || resolved->rfind(inside_prefix, 0) == 0;
      if (!is_inside) return "the folder " + folder + " leads outside the program folder";
    }
    end = relative.find_first_of("/\\", end + 1);
  }
  return std::nullopt;
}

namespace {

// Opens the name itself, never what a link there leads to; empty when that is anything but a
// plain file.
Handle open_plain_file(const std::string& path, DWORD access, BY_HANDLE_FILE_INFORMATION& info) {
  Handle file = open_handle(system_path(path), access, kShareAll, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
  const DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  if (!file || !GetFileInformationByHandle(file.get(), &info) || (info.dwFileAttributes & not_plain) != 0) {
    return Handle();
  }
  return file;
}

std::uint64_t size_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
}

}  // namespace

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

Result<void> read_file_here_in_pieces(const std::string& path,
                                      const std::function<void(const char*, std::size_t)>& consume) {
  BY_HANDLE_FILE_INFORMATION info{};
  Handle file = open_plain_file(path, GENERIC_READ, info);
  if (!file) {
    const DWORD code = GetLastError();
    return windows_error("open", path, code == ERROR_SUCCESS ? ERROR_ACCESS_DENIED : code);
  }
  std::vector<char> buffer(1 << 20);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      return last_windows_error("read", path);
    }
    if (got == 0) return {};
    consume(buffer.data(), got);
  }
}

Result<void> create_folders_for(const std::string& base, const std::string& relative) {
  std::size_t end = relative.find('/');
  while (end != std::string::npos) {
    const std::string folder = base + relative.substr(0, end);
    const std::wstring name = system_path(folder);
    if (!CreateDirectoryW(name.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return last_windows_error("create the folder", folder);
    }
    // A link to a folder inside the program folder may stand here (folders_leave vets them).
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return Error{ERROR_DIRECTORY, "create the folder " + folder + ": something else stands there"};
    }
    end = relative.find('/', end + 1);
  }
  return {};
}

// Windows keeps no owner bits beside the file; what the folder's rights let another user
// plant is refused by the one-name rule and the reparse-point check.
std::optional<std::uint64_t> own_file_size(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  Handle file = open_plain_file(path, FILE_READ_ATTRIBUTES, info);
  if (!file || info.nNumberOfLinks != 1) return std::nullopt;
  return size_of(info);
}
