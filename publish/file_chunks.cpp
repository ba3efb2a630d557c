/*
 * Cuts a stored file into chunks, stores each as a compressed object and writes a compressed list
 * of them, which ReadChunkList turns back into chunks. Pieces of the file flow through the chunker
 * into a callback that either reuses an entry of the shared KnownChunks or compresses, stores and
 * registers a new one. The list is written only after the chunker has finished and the size read
 * matches the reference.
 */
#include "file_chunks.h"

#include "content_chunks.h"
#include "crypto.h"
#include "file_ops.h"
#include "object_store.h"
#include "publish_error.h"
#include "zstd_encoder.h"

void KnownChunks::add(const FileChunk& chunk) {
  const std::lock_guard lock(mutex_);
  // emplace ignores a digest already present, so the first entry stays when two threads add the
  // same chunk.
  by_raw_.emplace(chunk.raw.sha256, chunk);
}

const FileChunk* KnownChunks::find(const Sha256Digest& raw) const {
  const std::lock_guard lock(mutex_);
  const auto found = by_raw_.find(raw);
  // Entries are never removed nor changed, so the pointer outlives the lock.
  return found == by_raw_.end() ? nullptr : &found->second;
}

StoredChunks StoreFileChunks(ObjectStore& store, const ObjectRef& file, KnownChunks& known) {
  StoredChunks stored;
  std::vector<FileChunk> chunks;
  ContentChunker chunker([&](std::string_view bytes) {
    FileChunk chunk;
    chunk.raw = {bytes.size(), sha256(bytes)};
    if (const FileChunk* seen = known.find(chunk.raw.sha256);
        seen && seen->raw.size == bytes.size()) {
      chunks.push_back(*seen);
      return;
    }
    const std::string frame = encode_zstd_text(bytes, kZstdChunkLevel);
    if (frame.empty()) throw bad_input(store.path_of(file) + ": a chunk could not be compressed");
    ObjectWriter writer(store);
    if (Result<void> written = writer.append(frame.data(), frame.size()); !written) {
      throw bad_input(written.error().message);
    }
    chunk.object = writer.finish();
    // Asked before keep(), which puts the object in place and would make every chunk look old.
    if (!store.holds_intact(chunk.object)) ++stored.new_chunks;
    writer.keep();
    // Registered only after keep(), so a thread that finds this entry can rely on its object being
    // in place.
    known.add(chunk);
    chunks.push_back(chunk);
  });
  const std::string path = store.path_of(file);
  const Result<std::uint64_t> read = read_file_in_pieces(
      path, nullptr, [&](const char* data, std::size_t size) { chunker.feed(data, size); });
  if (!read) throw bad_input(read.error().message);
  chunker.finish();
  if (read.value() != file.size) throw bad_input(path + ": changed while it was being published");
  stored.chunks = chunks.size();
  stored.list = store.put_bytes(encode_zstd_text(FormatChunkList(chunks)));
  return stored;
}

std::optional<std::vector<FileChunk>> ReadChunkList(const ObjectStore& store, const ObjectRef& list,
                                                    std::uint64_t file_size) {
  const Result<std::string> bytes =
      read_file(store.path_of(list), static_cast<std::size_t>(list.size));
  // Checked on the compressed bytes, so a damaged object is turned away before any decoding.
  if (!bytes || bytes.value().size() != list.size || sha256(bytes.value()) != list.sha256) {
    return std::nullopt;
  }
  const Result<std::string> text = decode_zstd_text(bytes.value(), MaxChunkListBytes(file_size));
  if (!text) return std::nullopt;
  return ParseChunkList(text.value(), file_size);
}
