#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "declared_file.h"

// The publisher's record of every version of every file it published, so that a release can
// make deltas from versions whose files at their names have since been replaced. Only the
// publisher reads it, and nothing in it needs trust: a delta is made from a full-content
// object read by its hash and checked by applying it, so a wrong line costs a delta, never a
// wrong file. It is not signed for that reason.
//
//   freshen history 1
//   <kind> <size> <sha256> <name>     one per version published, oldest first

/// In the server folder, beside the manifest; its name starts as the updater's own files do,
/// so no release may list it.
inline constexpr const char* kHistoryName = "freshen.history";

struct HistoryEntry {
  std::string kind;
  std::string name;
  DeclaredFile file;
};

class ReleaseHistory {
 public:
  /// The history in the server folder; an empty one when there is none yet. Throws
  /// PublishError when the file cannot be read or is not as written above.
  static ReleaseHistory read(const std::string& server_folder);

  /// Whether any version of the kind's file of that name was recorded.
  bool knows(const std::string& kind, const std::string& name) const;
  /// The file's last distinct versions but the one given, newest first, up to count.
  std::vector<DeclaredFile> last_versions(const std::string& kind, const std::string& name,
                                          const Sha256Digest& except, std::size_t count) const;
  /// Records a version, unless it is the file's last recorded one already.
  void add(const std::string& kind, const std::string& name, const DeclaredFile& file);
  std::string format() const;

 private:
  std::vector<HistoryEntry> entries_;
};
