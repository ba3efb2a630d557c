// A small program that the Windows platform tests start as a real process:
//   test_helper                        creates started.txt beside itself and ends
//   test_helper sleep                  waits ten minutes, then ends with 7
//   test_helper touch FILE             creates FILE and ends
//   test_helper try-lock FOLDER        ends with 0 when the folder lock could be taken, 3 when not
//   test_helper hold-lock FOLDER FILE  takes the folder lock, creates FILE, waits ten minutes
//   test_helper load LIBRARY FILE      loads the library (keeping its file in use), creates FILE,
//                                      waits ten minutes; ends with 4 when it cannot be loaded
//   test_helper echo FILE ARGS...      writes each of ARGS as it arrived, in UTF-8, as "[ARG]"
//                                      lines to FILE; ends with 5
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "folder_lock.h"
#include "wide_string_win32.h"

namespace {

// Longer than any test that keeps the helper running: one that ended by itself in the middle
// would look like one that was ended. The tests end it when they are done.
constexpr DWORD kWaitMs = 10 * 60 * 1000;

void touch(const std::wstring& path) {
  HANDLE file = CreateFileW(system_path(wide_to_utf8(path)).c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (argc == 1) {
    wchar_t own_path[32768];
    const DWORD length = GetModuleFileNameW(nullptr, own_path, 32768);
    std::wstring folder(own_path, length);
    folder.resize(folder.find_last_of(L'\\') + 1);
    touch(folder + L"started.txt");
    return 0;
  }
  if (mode == L"sleep") {
    Sleep(kWaitMs);
    return 7;
  }
  if (mode == L"touch" && argc > 2) {
    touch(argv[2]);
    return 0;
  }
  if (mode == L"try-lock" && argc > 2) {
    FolderLock lock;
    return lock.try_acquire(wide_to_utf8(argv[2])) ? 0 : 3;
  }
  if (mode == L"hold-lock" && argc > 3) {
    FolderLock lock;
    if (!lock.try_acquire(wide_to_utf8(argv[2]))) return 3;
    touch(argv[3]);
    Sleep(kWaitMs);
    return 0;
  }
  if (mode == L"load" && argc > 3) {
    if (!LoadLibraryW(system_path(wide_to_utf8(argv[2])).c_str())) return 4;
    touch(argv[3]);
    Sleep(kWaitMs);
    return 0;
  }
  if (mode == L"echo" && argc > 2) {
    std::ofstream out(std::filesystem::path(argv[2]), std::ios::binary);
    for (int i = 3; i < argc; ++i) out << "[" << wide_to_utf8(argv[i]) << "]\n";
    return 5;
  }
  return 2;
}
