#include "release_store.h"

#include "file_hashing.h"
#include "file_ops.h"
#include "index_object.h"
#include "ini_file.h"
#include "object_store.h"
#include "publish_error.h"
#include "release_changes.h"
#include "release_history.h"
#include "update_names.h"

namespace {

// A server folder from before the history holds one earlier version of a file: the one at
// its name, while it still has the content the manifest declares. It becomes an object, so
// that a delta has a base, and the history's first entry.
void adopt_published_files(ObjectStore& store, ReleaseHistory& history,
                           const StoreRequest& request) {
  for (const std::string& name : request.names) {
    const auto listed = request.published->files.find(name);
    if (listed == request.published->files.end() || !listed->second ||
        history.knows(request.kind, name)) {
      continue;
    }
    const std::string path = request.server + "/" + name;
    if (!is_regular_file(path)) continue;
    const DeclaredFile& declared = *listed->second;
    const DeclaredFile found = HashFile(path, name);
    if (found.size != declared.size || found.sha256 != declared.sha256) continue;
    store.put_copy_of(path, name);
    history.add(request.kind, name, declared);
  }
}

// What the indexes in the server folder list, from both kinds, for reuse; an index that
// cannot be read is said and passed over, costing only the work of making its objects again.
ReleaseIndex read_known(const ObjectStore& store, const IniText& manifest, const std::string& kind,
                        bool& is_kind_readable) {
  ReleaseIndex known;
  is_kind_readable = false;
  for (const char* each : {kProgramSection, kPatchSection}) {
    Result<std::optional<ReleaseIndex>> index = ReadPublishedIndex(store, manifest, each);
    if (!index) {
      warn("the " + std::string(each) +
           " index in the server folder is passed over: " + index.error().message);
      continue;
    }
    if (!index.value()) continue;
    if (each == kind) is_kind_readable = true;
    for (auto& [digest, entry] : index.value()->files) {
      IndexedFile& merged = known.files[digest];
      if (!merged.compressed) merged.compressed = entry.compressed;
      merged.deltas.merge(entry.deltas);
    }
  }
  return known;
}

}  // namespace

StoredRelease StoreRelease(const StoreRequest& request) {
  ObjectStore store(request.server);
  ReleaseHistory history = ReleaseHistory::read(request.server);
  adopt_published_files(store, history, request);

  StoredRelease stored;
  for (const std::string& name : request.names) {
    // A file hashed already whose object is there is not copied again: the files at their
    // names are copied from the objects, so what is published is what was hashed.
    const auto checked = request.hashes->find(name);
    const ObjectRef object = checked != request.hashes->end() && store.holds_intact(checked->second)
                                 ? checked->second
                                 : store.put_copy_of(request.release_folder + "/" + name, name);
    if (checked != request.hashes->end() &&
        FormatDeclaredFile(checked->second) != FormatDeclaredFile(object)) {
      throw bad_input(request.release_folder + "/" + name +
                      ": changed while it was being published; the manifest was not written, "
                      "so run the release again once the file is final");
    }
    stored.files.push_back(ReleaseObjectFile{name, object});
  }

  ObjectPlan plan;
  plan.kind = request.kind;
  plan.files = stored.files;
  plan.delta_sources = request.delta_sources;
  bool is_kind_readable = false;
  plan.known = read_known(store, *request.old_manifest, request.kind, is_kind_readable);
  if (is_kind_readable) {
    for (const auto& [name, declared] : request.published->files) {
      if (declared) plan.settled.insert(declared->sha256);
    }
  }
  ObjectOutcome outcome = MakeReleaseObjects(store, history, plan);
  for (const std::string& note : outcome.notes) warn(note);
  stored.index = std::move(outcome.index);
  stored.chunks = outcome.chunks;
  if (!stored.index.files.empty()) {
    const std::size_t text_bytes = FormatReleaseIndex(stored.index).size();
    if (text_bytes > kMaxIndexBytes) {
      throw bad_input("the index would be " + std::to_string(text_bytes) +
                      " bytes, more than updaters read (" + std::to_string(kMaxIndexBytes) +
                      "); the manifest was not written: publish with a smaller --deltas-from");
    }
    stored.index_object = store.put_bytes(EncodeIndexObject(stored.index));
  }

  // From the objects, which hold exactly the bytes that were hashed.
  for (const ReleaseObjectFile& file : stored.files) {
    const DeclaredFile copied =
        CopyFileWithHash(store.path_of(file.file), request.server + "/" + file.name, file.name);
    if (FormatDeclaredFile(copied) != FormatDeclaredFile(file.file)) {
      throw bad_input(store.path_of(file.file) + ": changed while it was being published");
    }
    history.add(request.kind, file.name, file.file);
  }
  const std::string history_path = request.server + "/" + kHistoryName;
  if (Result<void> written = write_file_atomically(history_path, history.format()); !written) {
    throw bad_input(written.error().message);
  }
  return stored;
}
