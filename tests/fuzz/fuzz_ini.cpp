// The INI reader and writer on arbitrary bytes: nothing may crash, and what the writer sets
// must read back, whatever else the file holds.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "file_ops.h"
#include "ini_file.h"

namespace {

std::string scratch_file() {
  static const std::string path = [] {
    // tmpfs: the writer flushes every file, which a disk would make the slowest part.
    char folder[] = "/dev/shm/fuzz-ini-XXXXXX";
    return std::string(mkdtemp(folder)) + "/update.ini";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  const std::string path = scratch_file();
  if (!write_file_atomically(path, content)) std::abort();
  // The text in memory reads exactly as the file does.
  const IniText text(content);
  for (const char* section : {"update", "packet", "update.hashes"}) {
    for (const char* key : {"version", "files", "execute_file", "main.exe"}) {
      const std::string value = text.value(section, key);
      if (value.size() > content.size() || value != ReadIniString(path, section, key)) std::abort();
    }
  }
  WriteIniString(path, "update", "version", "fuzzed-1");
  if (ReadIniString(path, "update", "version") != "fuzzed-1") std::abort();
  WriteIniString(path, "packet", "version", "fuzzed-2");
  if (ReadIniString(path, "packet", "version") != "fuzzed-2") std::abort();
  if (ReadIniString(path, "update", "version") != "fuzzed-1") std::abort();
  // Without its section, no key of it can be read any more.
  if (!write_file_atomically(path, WithoutIniSections(content, {"update"}))) std::abort();
  if (!ReadIniString(path, "update", "version").empty()) std::abort();
  return 0;
}
