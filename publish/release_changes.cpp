/*
 * Works out what a release changes against the one of its kind in the server folder's manifest.
 * ReadPublishedRelease takes the published side from the manifest, CompareWithPublished sorts
 * names into added, changed and dropped, and the last two functions turn that result into printed
 * lines and into problems. Only PrintChanges has an effect outside its result; whether the
 * problems stop a release is left to the caller.
 */
#include "release_changes.h"

#include <algorithm>
#include <cstdio>

#include "ini_file.h"
#include "manifest_rules.h"

namespace {

// A published file whose declaration is missing or unreadable matches nothing, so it is reported
// as changed rather than passed as the same.
bool holds_same(const std::optional<DeclaredFile>& declared, const DeclaredFile& file) {
  return declared && declared->size == file.size && declared->sha256 == file.sha256;
}

std::string plural(std::size_t count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace

PublishedRelease ReadPublishedRelease(const IniText& manifest, const std::string& kind) {
  PublishedRelease published;
  published.kind = kind;
  published.version = manifest.value(kind, "version");
  for (const std::string& name : SplitFileList(manifest.value(kind, "files"))) {
    // The name is kept even when its declaration cannot be parsed: without it the file would look
    // new instead of changed.
    published.files[name] = ParseDeclaredFile(manifest.value(HashSectionOf(kind), name));
  }
  return published;
}

ReleaseChanges CompareWithPublished(const std::vector<std::string>& names,
                                    const std::map<std::string, DeclaredFile>& hashes,
                                    const PublishedRelease& published) {
  ReleaseChanges changes;
  for (const std::string& name : names) {
    const auto listed = published.files.find(name);
    const auto hashed = hashes.find(name);
    // Tested before the hash, because a new file may have none: RunRelease hashes beforehand only
    // the files that a manifest section already lists. A listed file without a hash counts as
    // changed.
    if (listed == published.files.end()) {
      changes.added.push_back(name);
    } else if (hashed == hashes.end() || !holds_same(listed->second, hashed->second)) {
      changes.changed.push_back(name);
    } else {
      ++changes.unchanged;
    }
  }
  // This goes over a map, so dropped names come out sorted, while added and changed ones keep the
  // order of names.
  for (const auto& [name, declared] : published.files) {
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      changes.dropped.push_back(name);
    }
  }
  return changes;
}

void PrintChanges(const std::string& version, const PublishedRelease& published,
                  const ReleaseChanges& changes) {
  if (published.version.empty() && published.files.empty()) {
    std::printf("%s %s: no %s release in the server folder yet, so every file is new\n",
                published.kind.c_str(), version.c_str(), published.kind.c_str());
  } else {
    std::printf(
        "%s %s against %s %s in the server folder: %zu new, %zu changed, %zu no longer "
        "listed, %s unchanged\n",
        published.kind.c_str(), version.c_str(), published.kind.c_str(), published.version.c_str(),
        changes.added.size(), changes.changed.size(), changes.dropped.size(),
        plural(changes.unchanged, "file").c_str());
  }
  // The pairs hold pointers so that the lists of names are not copied.
  for (const auto& [label, names] :
       {std::pair{"new", &changes.added}, std::pair{"changed", &changes.changed},
        std::pair{"no longer listed", &changes.dropped}}) {
    for (const std::string& name : *names) std::printf("  %s: %s\n", label, name.c_str());
  }
}

std::vector<std::string> FindReusedVersionProblems(const std::string& version,
                                                   const PublishedRelease& published,
                                                   const ReleaseChanges& changes) {
  std::vector<std::string> problems;
  // Versions are compared as plain text, so "1.0" and "1.00" are different versions and give no
  // problem here.
  if (version != published.version) return problems;
  const std::string consequence =
      ", but " + published.kind + " " + version + " is already in the server folder: users who " +
      "have " + version + " would never get this change; give a new --version, or " +
      "--replace-version to replace " + version + " on purpose";
  // Any difference counts, a dropped file as much as a changed one. With one new file and two
  // changed ones under the published version, the result holds three problems, each ending in the
  // same consequence.
  for (const auto& [what, names] :
       {std::pair{"is new", &changes.added}, std::pair{"changed", &changes.changed},
        std::pair{"is no longer listed", &changes.dropped}}) {
    for (const std::string& name : *names) {
      problems.push_back("\"" + name + "\" " + what + consequence);
    }
  }
  return problems;
}
