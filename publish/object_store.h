#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "declared_file.h"
#include "file_ops.h"
#include "release_index.h"

class StreamingDigest;

// The server folder's objects (release_index.h): files named by the SHA-256 of their bytes,
// written once and never changed or deleted, so a folder uploaded objects first never names
// one that is not there.

/// Where objects are put together before they move to their names: inside the object folder,
/// so that moving one is a rename on one file system.
class ObjectStore {
 public:
  explicit ObjectStore(std::string server_folder);

  /// The object's path in the server folder.
  std::string path_of(const ObjectRef& object) const;
  /// Whether the object is there with its size and SHA-256 (read in full to know).
  bool holds_intact(const ObjectRef& object) const;
  /// A name in the object folder for a file being written, unique for the run, never an
  /// object's name. Any thread.
  std::string staging_path();
  /// Copies the file at path into an object, hashing it on the way; an object of that
  /// content already there is kept and the copy dropped. Throws PublishError.
  ObjectRef put_copy_of(const std::string& path, const std::string& label);
  /// The same for bytes held in memory (the index).
  ObjectRef put_bytes(const std::string& bytes);

  const std::string& server_folder() const { return server_folder_; }

 private:
  std::string server_folder_;
  std::string staging_prefix_;
  std::atomic<std::uint64_t> staged_count_ = 0;
};

/// An object being written: a staging file, hashed as it is written, that becomes the object
/// named by its bytes with keep(), or disappears when dropped. One thread at a time.
class ObjectWriter {
 public:
  explicit ObjectWriter(ObjectStore& store);
  ~ObjectWriter();
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  Result<void> append(const char* data, std::size_t size);
  /// Flushes the bytes and names them: the staging file stays readable at staged_path() (to
  /// check a delta before keeping it). Throws PublishError.
  ObjectRef finish();
  const std::string& staged_path() const { return staged_path_; }
  /// Moves the finished file to its object's name, or drops it when that object is there
  /// already, intact. Throws PublishError.
  void keep();

 private:
  ObjectStore& store_;
  std::string staged_path_;
  ReplacementFile file_;
  std::unique_ptr<StreamingDigest> digest_;
  ObjectRef object_;
  bool is_finished_ = false;
  bool is_kept_ = false;
};
