/*
 * Answers questions about folders with POSIX calls and creates missing ones. The check and the
 * creation walk the same prefixes of relative, outermost first, and add no separator when joining
 * them to base, so base must end in '/'. Creation follows links without asking where they lead,
 * which is why it relies on the check having run.
 */
#include "folder_paths.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>

#include "errno_error.h"

std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

std::optional<std::string> resolved_path(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

std::string temporary_files_folder() {
  const char* folder = getenv("TMPDIR");
  // An unset, empty or relative TMPDIR gives /tmp, so the result does not depend on the working
  // directory.
  std::string path = folder != nullptr && folder[0] == '/' ? folder : "/tmp";
  if (path.back() != '/') path += '/';
  return path;
}

std::optional<std::string> folders_leave(const std::string& base, const std::string& relative) {
  const std::optional<std::string> resolved_base = resolved_path(base);
  if (!resolved_base) return std::nullopt;
  std::size_t end = relative.find('/');
  while (end != std::string::npos) {
    const std::string folder = relative.substr(0, end);
    if (const std::optional<std::string> resolved = resolved_path(base + folder)) {
      // The added "/" keeps /app2 from passing as inside /app. A base of "/" needs its own case,
      // since no resolved path starts with "//".
      const bool inside = *resolved == *resolved_base ||
                          resolved->rfind(*resolved_base + "/", 0) == 0 || *resolved_base == "/";
      if (!inside) return "the folder " + folder + " leads outside the program folder";
    }
    end = relative.find('/', end + 1);
  }
  return std::nullopt;
}

Result<void> create_folders_for(const std::string& base, const std::string& relative) {
  std::size_t end = relative.find('/');
  while (end != std::string::npos) {
    const std::string folder = base + relative.substr(0, end);
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
      return errno_error("create the folder", folder);
    // A link to a folder inside the program folder may stand here (folders_leave vets them).
    struct stat info {};
    // EEXIST also comes back for a plain file; stat follows links, so only a folder or a link to
    // one passes.
    if (stat(folder.c_str(), &info) != 0) return errno_error("inspect", folder);
    if (!S_ISDIR(info.st_mode)) {
      return Error{ENOTDIR, "create the folder " + folder + ": something else stands there"};
    }
    end = relative.find('/', end + 1);
  }
  return {};
}
