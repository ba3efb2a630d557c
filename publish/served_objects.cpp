/*
 * Walks from a manifest to the objects it leads to: each kind's index, the objects that index
 * names, and the chunks that each chunk list names. One collector serves both kinds, gathering
 * good paths in a set and faults in a list, so the walk goes on past a fault and one refusal can
 * name them all.
 */
#include "served_objects.h"

#include <filesystem>
#include <map>
#include <vector>

#include "chunk_list.h"
#include "declared_file.h"
#include "file_chunks.h"
#include "index_object.h"
#include "ini_file.h"
#include "manifest_rules.h"
#include "object_store.h"
#include "publish_error.h"
#include "update_names.h"

namespace {

namespace fs = std::filesystem;

class ObjectCollector {
 public:
  explicit ObjectCollector(const std::string& server_folder) : store_(server_folder) {}

  // Objects updaters fetch in full are only looked at: hashing every one would cost a read of
  // the whole release on each upload, and verify is there for that.
  void add(const ObjectRef& object, const std::string& named_by) {
    const std::string path = ObjectPath(object);
    // An object named by both kinds or by several files is looked at once. One that failed is not
    // in the set, so each further mention of it adds another problem with its own named_by.
    if (paths_.count(path)) return;
    std::error_code error;
    const std::uintmax_t size = fs::file_size(store_.path_of(object), error);
    if (error) {
      problems_.push_back(named_by + ": " + path + ": " + error.message());
    } else if (size != object.size) {
      problems_.push_back(named_by + ": " + path + " is " + std::to_string(size) + " bytes, not " +
                          std::to_string(object.size));
    } else {
      paths_.insert(path);
    }
  }

  // The kind's index (read whole and checked, as the publisher reads it) and what it names.
  void add_index(const IniText& manifest, const std::string& kind) {
    const Result<std::optional<ReleaseIndex>> index = ReadPublishedIndex(store_, manifest, kind);
    if (!index) {
      problems_.push_back(kind + " index: " + index.error().message);
      return;
    }
    if (!index.value()) return;
    // Both the result and the optional inside it are taken unchecked: this relies on
    // ReadPublishedIndex returning an index only where the manifest holds a readable key for it.
    paths_.insert(ObjectPath(*ReadIndexKey(manifest, kind).value()));
    const std::string named_by = "the " + kind + " index";
    // A chunk list is read for the size of its file, which the manifest declares.
    const std::map<Sha256Digest, std::uint64_t> file_sizes = DeclaredFileSizes(manifest, kind);
    for (const auto& [file, entry] : index.value()->files) {
      if (entry.compressed) add(*entry.compressed, named_by);
      for (const auto& [base, delta] : entry.deltas) add(delta, named_by);
      if (entry.chunks) add_chunks(*entry.chunks, file_sizes, file, named_by);
    }
  }

  const std::vector<std::string>& problems() const { return problems_; }
  std::set<std::string> take_paths() { return std::move(paths_); }

 private:
  void add_chunks(const ObjectRef& list, const std::map<Sha256Digest, std::uint64_t>& file_sizes,
                  const Sha256Digest& file, const std::string& named_by) {
    const auto size = file_sizes.find(file);
    if (size == file_sizes.end()) {
      problems_.push_back(named_by + ": a chunk list for a file the manifest does not list");
      return;
    }
    const std::optional<std::vector<FileChunk>> chunks = ReadChunkList(store_, list, size->second);
    if (!chunks) {
      problems_.push_back(named_by + ": " + ObjectPath(list) + " is not a readable chunk list");
      return;
    }
    // The list goes in without add, because reading it has already covered it; its chunks go
    // through add, which compares their sizes alone.
    paths_.insert(ObjectPath(list));
    for (const FileChunk& chunk : *chunks) add(chunk.object, "the chunk list " + ObjectPath(list));
  }

  ObjectStore store_;
  std::set<std::string> paths_;
  std::vector<std::string> problems_;
};

}  // namespace

std::set<std::string> FindObjectsUpdatersFetch(const std::string& server_folder,
                                               const IniText& manifest) {
  ObjectCollector collector(server_folder);
  for (const char* kind : {kProgramSection, kPatchSection}) collector.add_index(manifest, kind);
  // Must come before take_paths, which moves the set out: the caller gets the whole set or an
  // exception, not a set with gaps.
  refuse_all(collector.problems());
  return collector.take_paths();
}
