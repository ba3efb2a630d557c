#include "release_folder.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include "ascii_case.h"
#include "publish_error.h"
#include "release_rules.h"

namespace {

namespace fs = std::filesystem;

bool is_inside(const fs::path& path, const fs::path& folder) {
  return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first ==
         folder.end();
}

// What makes a file or folder name look like something left behind rather than shipped: the
// hidden files of tools (.git, .env, .DS_Store) and the backups and swap files of editors.
std::optional<std::string> find_leftover_rule(std::string_view name, bool is_folder) {
  const std::string what = is_folder ? "folder" : "file";
  if (name.starts_with('.')) return "a hidden " + what + " (its name starts with \".\")";
  const std::string lower = to_lower_ascii(std::string(name));
  constexpr std::array<std::string_view, 3> kLeftoverEndings = {"~", ".swp", ".bak"};
  for (std::string_view ending : kLeftoverEndings) {
    if (lower.ends_with(ending)) {
      return "an editor's leftover " + what + " (its name ends in \"" + std::string(ending) + "\")";
    }
  }
  return std::nullopt;
}

// A release must not carry a file from elsewhere on the publisher's machine through a link, so
// each link is resolved and followed only when it stays inside the release folder. A folder
// reached again while still open on the way down is a link loop.
struct ReleaseWalk {
  std::string release_folder;
  bool include_hidden = false;
  fs::path root;  // canonical
  std::vector<fs::path> open_folders;
  ReleaseFolderFiles found;

  void collect(const fs::path& folder, const std::string& prefix) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      const std::string name = prefix + it->path().filename().string();
      if (std::optional<std::string> problem = find_problem(it->path(), name)) {
        found.problems.push_back(release_folder + "/" + name + ": " + *problem);
      }
    }
    if (error) throw bad_input(folder.string() + ": " + error.message());
  }

  // Why the entry at path (listed as name) cannot go into the release, after taking in what
  // it holds; nothing when it can.
  std::optional<std::string> find_problem(const fs::path& path, const std::string& name) {
    std::error_code error;
    fs::path target = path;
    if (fs::is_symlink(fs::symlink_status(path, error))) {
      target = fs::canonical(path, error);
      if (error) return "a symbolic link that leads nowhere (" + error.message() + ")";
      if (!is_inside(target, root)) {
        return "a symbolic link to " + target.string() +
               ", outside the release folder; copy what it points to into the release";
      }
    }
    const fs::file_status status = fs::status(target, error);
    if (error) return error.message();
    const bool is_folder = fs::is_directory(status);
    if (!include_hidden) {
      if (std::optional<std::string> rule =
              find_leftover_rule(path.filename().string(), is_folder)) {
        return *rule + ", rarely meant for users; remove it or pass --include-hidden";
      }
    }
    if (is_folder) {
      if (std::find(open_folders.begin(), open_folders.end(), target) != open_folders.end()) {
        return "a symbolic link back to a folder that holds it, which would loop";
      }
      open_folders.push_back(target);
      collect(target, name + "/");
      open_folders.pop_back();
      return std::nullopt;
    }
    if (!fs::is_regular_file(status)) return "not a regular file";
    try {
      CheckListedName(name);
    } catch (const PublishError& refused) {
      return refused.what();
    }
    found.names.push_back(name);
    return std::nullopt;
  }
};

fs::path resolved(const std::string& path) {
  std::error_code error;
  fs::path full = fs::weakly_canonical(fs::absolute(path, error), error).lexically_normal();
  if (error) throw bad_input(path + ": " + error.message());
  // "site/" and "site" are one folder; a trailing separator would read as one more part.
  if (!full.has_filename() && full.has_relative_path()) full = full.parent_path();
  return full;
}

}  // namespace

ReleaseFolderFiles CollectReleaseFiles(const std::string& release_folder, bool include_hidden) {
  std::error_code error;
  if (!fs::is_directory(release_folder, error)) throw bad_input(release_folder + ": not a folder");
  ReleaseWalk walk{release_folder, include_hidden, fs::canonical(release_folder, error), {}, {}};
  if (error) throw bad_input(release_folder + ": " + error.message());
  walk.open_folders.push_back(walk.root);
  walk.collect(walk.root, "");
  if (walk.found.names.empty() && walk.found.problems.empty()) {
    throw bad_input(release_folder +
                    ": holds no files; the updater records no version for an "
                    "empty release and would install it again on every run");
  }
  std::sort(walk.found.names.begin(), walk.found.names.end());
  std::sort(walk.found.problems.begin(), walk.found.problems.end());
  return walk.found;
}

void CheckFoldersApart(const std::string& release_folder, const std::string& server_folder) {
  const fs::path release = resolved(release_folder);
  const fs::path server = resolved(server_folder);
  const std::string both = "--from " + release_folder + " (" + release.string() +
                           ") and --server " + server_folder + " (" + server.string() + ")";
  if (release == server) {
    throw bad_input(both + " are one folder; keep the release apart from the server folder");
  }
  if (is_inside(release, server)) {
    throw bad_input(both +
                    ": the release folder is inside the server folder, so releases would be "
                    "published into themselves; keep it apart from the server folder");
  }
  if (is_inside(server, release)) {
    throw bad_input(both +
                    ": the server folder is inside the release folder, so every release would "
                    "carry the server folder; keep it apart from the release folder");
  }
}
