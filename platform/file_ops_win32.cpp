/*
 * Does the file work on Windows through handles, with extra checks under Wine, where a Unix link
 * may stand behind an ordinary-looking name. Content is replaced by writing a sibling temporary,
 * flushing and closing it, and moving it over the target. Functions that must not follow links
 * open the name itself and examine the handle before they read, write or delete. ReplacementFile
 * is used in the order create, append, commit, and FileRangeReader needs a successful open before
 * read_at.
 */
#include "file_ops.h"

// windows.h first: the other system headers build on its types.
#include <windows.h>

#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "crypto.h"
#include "file_ops_win32.h"
#include "file_stamp_win32.h"
#include "piece_buffer.h"
#include "wide_string_win32.h"
#include "wine_links_win32.h"

namespace {

bool write_handle(HANDLE file, const char* data, std::size_t size) {
  while (size > 0) {
    // WriteFile counts in 32 bits, so each call is held to 1 GiB. A plain cast of 5 GiB would come
    // out as 1 GiB, and 4 GiB as 0.
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, data, piece, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

// A new file of our own next to path, never one that stood there: CREATE_NEW fails on any
// name in use, a planted link or reparse point included, and the next random name is tried.
Result<std::string> create_sibling_temporary(const std::string& path, Handle& file) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string name = path + kReplacementInfix + random_suffix();
    // The share mode of 0 keeps others from opening the file while it is written, so it also has
    // to be closed before it can be moved or deleted by name.
    file = open_handle(system_path(name), GENERIC_WRITE, 0, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    if (file) return name;
    // Only a name already in use is worth another random try; other failures would come back with
    // the next name as well.
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  return last_windows_error("create a temporary file for", path);
}

bool move_over(const std::wstring& from, const std::wstring& to) {
  // Write-through makes the call wait until the move is on disk, so no folder flush follows. Where
  // source and target lie on different volumes, the copy flag allows a copy instead.
  return MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH | MOVEFILE_COPY_ALLOWED) !=
         0;
}

}  // namespace

Handle open_handle(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                   DWORD flags) {
  HANDLE handle = CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
  // CreateFileW reports failure as INVALID_HANDLE_VALUE, not null; turning it into null lets
  // callers test the Handle directly.
  return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// Four random bytes become eight hex digits, with leading zeros kept: 0a ff 00 3c gives
// "0aff003c". Names can still clash, so callers create with CREATE_NEW.
std::string random_suffix() {
  unsigned char random[4] = {};
  random_bytes(random, sizeof random);
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%02x%02x%02x%02x", random[0], random[1], random[2],
                random[3]);
  return suffix;
}

// ERROR_ACCESS_DENIED can also mean a lasting lack of rights, and retry_while_in_use then goes
// through all its attempts before it gives up.
bool is_in_use(DWORD code) {
  return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ||
         code == ERROR_LOCK_VIOLATION || code == ERROR_USER_MAPPED_FILE;
}

// Runs step up to ten times with nine pauses of 200 ms, so at most 1.8 seconds are spent waiting.
// step must return its error code and be fit to repeat; the last code is returned.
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

DWORD remove_file_itself(const std::wstring& path) {
  // Deleted through a handle that holds the name itself: Wine then removes that name, even if
  // a link takes it meanwhile, where DeleteFileW would remove whatever a link leads to.
  Handle file = open_handle(path, DELETE | FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
  if (!file) {
    const DWORD code = GetLastError();
    // Wine shows a link that leads nowhere as nothing; only the name a new file cannot take
    // gives it away.
    if (code == ERROR_FILE_NOT_FOUND && is_under_wine()) {
      // If this creation succeeds, the name was free: the probe file deletes itself when fresh
      // closes, and the first error is returned. If it fails because the name exists, a link
      // leading nowhere stands there and is removed.
      Handle fresh = open_handle(path, DELETE, kShareAll, CREATE_NEW,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_DELETE_ON_CLOSE);
      if (!fresh && GetLastError() == ERROR_FILE_EXISTS) return remove_unix_link(path);
    }
    return code;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return GetLastError();
  if (leads_through_unix_link(file.get(), path)) {
    // Closed first, so that no handle of ours is open when the link is removed.
    file.reset();
    return remove_unix_link(path);
  }
  const DWORD attributes = info.dwFileAttributes;
  // A real folder is refused, while a folder that is a reparse point passes, as only the link
  // itself is deleted.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return ERROR_ACCESS_DENIED;
  }
  FILE_DISPOSITION_INFO gone{TRUE};
  return SetFileInformationByHandle(file.get(), FileDispositionInfo, &gone, sizeof gone)
             ? ERROR_SUCCESS
             : GetLastError();
}

bool is_link_at(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return true;
  if (!is_under_wine()) return false;
  // Opened without the reparse point flag, since this check is for Unix links, which Wine does not
  // show as reparse points in the attributes.
  Handle file =
      open_handle(path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  return file && leads_through_unix_link(file.get(), path);
}

// Returns an empty Handle for a failed open and also for a folder or link. info is read from the
// returned handle, so it describes the very file the caller goes on to use.
Handle open_plain_file(const std::string& path, DWORD access, BY_HANDLE_FILE_INFORMATION& info) {
  const std::wstring name = system_path(path);
  Handle file = open_handle(name, access, kShareAll, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
  const DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  if (!file || !GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & not_plain) != 0 || leads_through_unix_link(file.get(), name)) {
    return Handle();
  }
  return file;
}

// The high half counts units of 4 GiB: high 1 and low 5 give 4294967301.
std::uint64_t size_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
}

bool write_all(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // _write returns an int, so a piece of at most 1 GiB keeps the count it reports within range.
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

bool delete_file(const std::string& path) {
  return remove_file_itself(system_path(path)) == ERROR_SUCCESS;
}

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
    // Tested before the append, so a file of exactly max_bytes passes and content never exceeds
    // it.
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
    // The error is taken before the cleanup can change it. The handle is closed next, because the
    // file was opened unshared and could not be deleted by name while it is open.
    Error error = last_windows_error(operation, temporary_path);
    file.reset();
    remove_file_itself(system_path(temporary_path));
    return error;
  };
  if (!write_handle(file.get(), content.data(), content.size())) return fail("write");
  if (!FlushFileBuffers(file.get())) return fail("flush");
  file.reset();
  const std::wstring from = system_path(temporary_path), to = system_path(path);
  // Another process may hold the target open for a moment, so the move is repeated for a while
  // before the temporary is given up.
  if (const DWORD code = retry_while_in_use([&] { return move_over_or_why(from, to); });
      code != ERROR_SUCCESS) {
    Error error = windows_error("rename over", path, code);
    remove_file_itself(system_path(temporary_path));
    return error;
  }
  return {};
}

Result<std::uint64_t> append_to_file(const std::string& path, const std::string& text) {
  const std::wstring name = system_path(path);
  const Error not_own{ERROR_ACCESS_DENIED, "append to " + path + ": not a file of its own"};
  // With the reparse point flag a link standing at the name is opened itself, and refused below.
  const DWORD access = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES;
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  Handle file = open_handle(name, access, FILE_SHARE_READ, OPEN_EXISTING, flags);
  // A file is made only where no name stands: Wine shows a Unix link that leads nowhere as
  // nothing, and opening it to create would create its target.
  if (!file && GetLastError() == ERROR_FILE_NOT_FOUND) {
    file = open_handle(name, access, FILE_SHARE_READ, CREATE_NEW, flags);
    // Either another process made the file between the two opens, or a link that leads nowhere
    // holds the name.
    if (!file && GetLastError() == ERROR_FILE_EXISTS) return not_own;
  }
  if (!file) return last_windows_error("open", path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return last_windows_error("inspect", path);
  const DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  if ((info.dwFileAttributes & not_plain) != 0 || info.nNumberOfLinks != 1 ||
      leads_through_unix_link(file.get(), name)) {
    return not_own;
  }
  if (!write_handle(file.get(), text.data(), text.size())) return last_windows_error("write", path);
  // info dates from before the write, so the text's length is added to get the new size.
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
  const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  if (on_size) on_size(size);
  PieceBuffer buffer(size);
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
  remove_file_itself(system_path(temporary_));
}

// A private file takes the rights of the folder it is made in, as on Windows the user's own
// folders are private already; nothing here widens or narrows them.
Result<void> ReplacementFile::create(const std::string& target, bool) {
  // Needs the old temporary_ to delete an earlier temporary, so it comes before the new name is
  // stored.
  remove_temporary();
  target_ = target;
  Handle file;
  auto temporary = create_sibling_temporary(target, file);
  if (!temporary) return temporary.error();
  temporary_ = temporary.value();
  // release keeps the local Handle from closing the file on return; handle_ owns it from now on.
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
  // The unshared handle would block the move, so it is closed first. With handle_ at -1 the
  // destructor no longer deletes the temporary, which is why a failed move removes it here; a
  // failed flush leaves that to the destructor.
  CloseHandle(file);
  handle_ = -1;
  if (!move_over(system_path(temporary_), system_path(target_))) {
    Error error = last_windows_error("rename over", target_);
    remove_file_itself(system_path(temporary_));
    return error;
  }
  return {};
}

Result<FileStamp> read_file_here_in_pieces(
    const std::string& path, const std::function<void(const char*, std::size_t)>& consume) {
  BY_HANDLE_FILE_INFORMATION before{};
  Handle file = open_plain_file(path, GENERIC_READ, before);
  if (!file) {
    const DWORD code = GetLastError();
    // A folder or link is refused without a failed system call, which can leave ERROR_SUCCESS as
    // the last error; an access error is reported in its place.
    return windows_error("open", path, code == ERROR_SUCCESS ? ERROR_ACCESS_DENIED : code);
  }
  const std::string identity_before = stamp_of(file.get(), before).identity;
  PieceBuffer buffer((std::uint64_t{before.nFileSizeHigh} << 32) | before.nFileSizeLow);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      return last_windows_error("read", path);
    }
    if (got == 0) break;
    consume(buffer.data(), got);
  }
  BY_HANDLE_FILE_INFORMATION after{};
  if (!GetFileInformationByHandle(file.get(), &after)) return last_windows_error("inspect", path);
  FileStamp stamp = stamp_of(file.get(), after);
  // The bytes have already gone to consume by now, so on this error the caller must discard what
  // it made of them.
  if (stamp.identity != identity_before) {
    return Error{ERROR_LOCK_VIOLATION, path + ": changed while it was read",
                 FailureKind::kLocalFile};
  }
  return stamp;
}

FileRangeReader::~FileRangeReader() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

Result<void> FileRangeReader::open(const std::string& path) {
  path_ = path;
  BY_HANDLE_FILE_INFORMATION info{};
  Handle file = open_plain_file(path, GENERIC_READ, info);
  if (!file) {
    const DWORD code = GetLastError();
    return windows_error("open", path, code == ERROR_SUCCESS ? ERROR_ACCESS_DENIED : code);
  }
  handle_ = reinterpret_cast<std::intptr_t>(file.release());
  return {};
}

Result<void> FileRangeReader::read_at(std::uint64_t offset, char* out, std::size_t size) {
  while (size > 0) {
    // A synchronous handle reads at the offset an OVERLAPPED names, and moves on from there.
    OVERLAPPED at{};
    // The 64-bit offset is split into two halves: 0x100000005 gives Offset 5 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset & 0xffffffff);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), out, piece, &got, &at)) {
      // With an OVERLAPPED, reading at the end of the file fails with this code instead of
      // succeeding with 0 bytes; both are brought together for the test below.
      if (GetLastError() == ERROR_HANDLE_EOF)
        got = 0;
      else
        return last_windows_error("read", path_);
    }
    if (got == 0)
      return Error{0, path_ + ": ends before the bytes sought", FailureKind::kLocalFile};
    // A short read is continued: 4 of 10 bytes from offset 100 leave 6 to fetch from 104.
    out += got;
    offset += got;
    size -= got;
  }
  return {};
}
