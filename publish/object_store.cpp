/*
 * Writes bytes to a staging file while hashing them, then renames it to the name its content
 * gives. ObjectWriter takes one object through append, finish and keep, in that order; put_bytes
 * and put_copy_of wrap the sequence for callers with nothing to check before keeping. The counter
 * behind the staging names is the store's only changing state and is atomic, so several writers
 * can share a store.
 */
#include "object_store.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>

#include "crypto.h"
#include "file_hashing.h"
#include "file_status.h"
#include "publish_error.h"

namespace {

namespace fs = std::filesystem;

// A random part, so that two runs on one folder (which the release guards do not allow, but a
// second machine on a shared folder might attempt) never write one staging file.
std::string random_tag() {
  std::random_device device;
  char tag[24];
  // Two numbers of eight hex digits and the closing null take 17 of the 24 characters.
  std::snprintf(tag, sizeof tag, "%08x%08x", device(), device());
  return tag;
}

void create_folders_of(const std::string& path) {
  std::error_code error;
  fs::create_directories(fs::path(path).parent_path(), error);
  if (error) throw bad_input("create the folder of " + path + ": " + error.message());
}

}  // namespace

ObjectStore::ObjectStore(std::string server_folder)
    : server_folder_(std::move(server_folder)),
      staging_prefix_(server_folder_ + "/" + kObjectFolderName + "/staging-" + random_tag() + "-") {
}

std::string ObjectStore::path_of(const ObjectRef& object) const {
  return server_folder_ + "/" + ObjectPath(object);
}

bool ObjectStore::holds_intact(const ObjectRef& object) const {
  const std::string path = path_of(object);
  std::error_code error;
  // The size goes first because it spares hashing a file that cannot match. error is tested last,
  // after file_size has had the chance to set it.
  if (!is_regular_file(path) || fs::file_size(path, error) != object.size || error) return false;
  try {
    const DeclaredFile found = HashFile(path, ObjectPath(object));
    return found.sha256 == object.sha256;
  } catch (const PublishError&) {
    // An unreadable file counts as not intact, so keep() tries to replace it.
    return false;
  }
}

std::string ObjectStore::staging_path() {
  // The random tag tells runs apart and the counter tells files within a run apart; the first name
  // ends in "-1".
  return staging_prefix_ + std::to_string(++staged_count_);
}

ObjectRef ObjectStore::put_copy_of(const std::string& path, const std::string& label) {
  ObjectWriter writer(*this);
  std::optional<Error> failed;
  const Result<std::uint64_t> read =
      read_file_in_pieces(path, nullptr, [&](const char* data, std::size_t size) {
        // Later pieces are skipped after a failed write, so the error thrown is the first one.
        if (failed) return;
        if (Result<void> written = writer.append(data, size); !written) failed = written.error();
      });
  if (!read) throw bad_input(read.error().message);
  if (failed) throw bad_input(label + ": " + failed->message);
  const ObjectRef object = writer.finish();
  writer.keep();
  return object;
}

ObjectRef ObjectStore::put_bytes(const std::string& bytes) {
  ObjectWriter writer(*this);
  if (Result<void> written = writer.append(bytes.data(), bytes.size()); !written) {
    throw bad_input(written.error().message);
  }
  const ObjectRef object = writer.finish();
  writer.keep();
  return object;
}

ObjectWriter::ObjectWriter(ObjectStore& store)
    : store_(store),
      staged_path_(store.staging_path()),
      digest_(std::make_unique<StreamingDigest>(StreamingDigest::Kind::kSha256)) {
  create_folders_of(staged_path_);
  if (Result<void> created = file_.create(staged_path_, false); !created) {
    throw bad_input(created.error().message);
  }
}

ObjectWriter::~ObjectWriter() {
  // A finished file is already committed and would outlive the writer. Deleting it here also
  // covers a keep() that threw, since is_kept_ is set only at its end.
  if (is_finished_ && !is_kept_) delete_file(staged_path_);
}

Result<void> ObjectWriter::append(const char* data, std::size_t size) {
  // Digest and size advance before the write, so after a failed append they no longer match the
  // file and the writer can only be dropped.
  digest_->update(data, size);
  object_.size += size;
  return file_.append(data, size);
}

// Called once, after the last append: it closes the digest that names the object.
ObjectRef ObjectWriter::finish() {
  if (Result<void> committed = file_.commit(); !committed) {
    throw bad_input(committed.error().message);
  }
  is_finished_ = true;
  std::size_t length = 0;
  const auto hash = digest_->finish(&length);
  std::copy_n(hash.begin(), object_.sha256.size(), object_.sha256.begin());
  return object_;
}

void ObjectWriter::keep() {
  const std::string target = store_.path_of(object_);
  // An object there already holds these very bytes, unless it was damaged: then these put it
  // right, since its name says what it must hold.
  if (store_.holds_intact(object_)) {
    delete_file(staged_path_);
  } else {
    create_folders_of(target);
    std::error_code error;
    fs::rename(staged_path_, target, error);
    if (error) throw bad_input("rename " + staged_path_ + " to " + target + ": " + error.message());
  }
  is_kept_ = true;
}
