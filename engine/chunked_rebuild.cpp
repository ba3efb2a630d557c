#include "chunked_rebuild.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <system_error>
#include <thread>

#include "buffer_pool.h"
#include "chunk_list.h"
#include "chunk_queue.h"
#include "content_chunks.h"
#include "crypto.h"
#include "download_sink.h"
#include "file_ops.h"
#include "file_status.h"
#include "pipelined_sha256.h"
#include "release_index_fetch.h"
#include "zstd_decoder.h"

namespace {

Error refusal(const std::string& why) { return Error{0, why, FailureKind::kVerification}; }

// Where a chunk lies in the installed file.
struct HeldChunk {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// The chunks of the installed file that the list names, by their SHA-256. A file that cannot
// be read holds none: every chunk is downloaded. The file is cut on this thread and its
// chunks hashed on another, which halves the time a large file takes on two cores.
std::map<Sha256Digest, HeldChunk> find_held_chunks(const std::string& path,
                                                   const std::vector<FileChunk>& chunks) {
  std::map<Sha256Digest, HeldChunk> wanted;
  for (const FileChunk& chunk : chunks) wanted.emplace(chunk.raw.sha256, HeldChunk{0, 0});
  std::map<Sha256Digest, HeldChunk> held;
  if (!is_regular_file_here(path)) return held;
  std::uint64_t offset = 0;
  const auto take = [&](std::string_view bytes) {
    const Sha256Digest digest = sha256(bytes);
    if (wanted.count(digest) > 0) held.emplace(digest, HeldChunk{offset, bytes.size()});
    offset += bytes.size();
  };
  // One chunk a buffer (a chunk is never larger than one), in order.
  static_assert(kChunkMaxBytes <= BufferPool::kBufferBytes);
  ChunkQueue queue(8);
  std::thread hasher;
  try {
    hasher = std::thread([&] {
      while (std::optional<ChunkQueue::Chunk> chunk = queue.pop()) {
        take(std::string_view(chunk->bytes.get(), chunk->size));
        queue.give_back(std::move(chunk->bytes));
      }
    });
  } catch (const std::system_error&) {
    // No thread to spare: the chunks are hashed as they are cut.
  }
  bool is_out_of_memory = false;
  ContentChunker chunker([&](std::string_view bytes) {
    if (!hasher.joinable()) return take(bytes);
    ChunkQueue::Chunk chunk{queue.take_empty(), bytes.size()};
    if (!chunk.bytes) {
      is_out_of_memory = true;
      return;
    }
    std::memcpy(chunk.bytes.get(), bytes.data(), bytes.size());
    queue.push(std::move(chunk));
  });
  const Result<FileStamp> read = read_file_here_in_pieces(
      path, [&](const char* data, std::size_t size) { chunker.feed(data, size); });
  if (read) chunker.finish();
  if (hasher.joinable()) {
    queue.close();
    hasher.join();
  }
  if (!read || is_out_of_memory) return {};
  return held;
}

// The bar runs over the bytes of every chunk object fetched for the file, one after another.
class ChunkProgress final : public DownloadProgress {
 public:
  ChunkProgress(DownloadProgress* bar, std::uint64_t total) : bar_(bar), total_(total) {}
  void start_object(std::uint64_t size) {
    done_ += current_;
    current_ = size;
  }
  bool OnProgress(std::uint64_t bytes, std::uint64_t) override {
    return bar_ == nullptr || bar_->OnProgress(done_ + std::min(bytes, current_), total_);
  }

 private:
  DownloadProgress* bar_;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  std::uint64_t current_ = 0;
};

// Writes the chunks in order into sink, hashing what it writes.
class ChunkWriter {
 public:
  ChunkWriter(const ChunkedRebuild& rebuild, DownloadSink& sink, ChunkProgress& progress)
      : rebuild_(rebuild), sink_(sink), progress_(progress) {}

  Result<void> copy_held(FileRangeReader& installed, const HeldChunk& held) {
    buffer_.resize(static_cast<std::size_t>(held.size));
    if (Result<void> read = installed.read_at(held.offset, buffer_.data(), buffer_.size()); !read) {
      return read;
    }
    // Not hashed again here: should the installed file have changed since it was cut, the
    // hash of the whole file, which every byte written goes through, refuses the result.
    return append(buffer_);
  }

  Result<void> fetch(const FileChunk& chunk) {
    ObjectSource source = rebuild_.source;
    source.progress = &progress_;
    source.listed_in = "the chunk list";
    progress_.start_object(chunk.object.size);
    const Result<std::string> frame = DownloadObjectBytes(source, chunk.object);
    if (!frame) return frame.error();
    Result<std::string> bytes =
        decode_zstd_bytes(frame.value(), chunk.raw.size, ObjectPath(chunk.object));
    if (!bytes) return bytes.error();
    if (sha256(bytes.value()) != chunk.raw.sha256) {
      return refusal(ObjectPath(chunk.object) + " decodes to other bytes than the list says");
    }
    return append(bytes.value());
  }

  /// Whether everything written is the declared file. Call once, at the end.
  bool wrote(const DeclaredFile& declared) {
    return hasher_.matches(declared.size, declared.sha256);
  }

 private:
  Result<void> append(const std::string& bytes) {
    // Hashed on a thread of its own, beside the reading and writing.
    hasher_.append(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    if (!sink_.append(bytes.data(), bytes.size())) return sink_.failure();
    return {};
  }

  const ChunkedRebuild& rebuild_;
  DownloadSink& sink_;
  ChunkProgress& progress_;
  PipelinedSha256 hasher_;
  std::string buffer_;
};

Result<void> write_chunks(const ChunkedRebuild& rebuild, const std::vector<FileChunk>& chunks,
                          const DeclaredFile& declared, DownloadSink& sink) {
  const std::map<Sha256Digest, HeldChunk> held = find_held_chunks(rebuild.installed_path, chunks);
  FileRangeReader installed;
  if (!held.empty()) {
    if (Result<void> opened = installed.open(rebuild.installed_path); !opened) return opened;
  }
  std::uint64_t fetched_bytes = 0;
  for (const FileChunk& chunk : chunks) {
    if (held.count(chunk.raw.sha256) == 0) fetched_bytes += chunk.object.size;
  }
  ChunkProgress progress(rebuild.source.progress, fetched_bytes);
  ChunkWriter writer(rebuild, sink, progress);
  for (const FileChunk& chunk : chunks) {
    const auto found = held.find(chunk.raw.sha256);
    Result<void> written =
        found != held.end() ? writer.copy_held(installed, found->second) : writer.fetch(chunk);
    if (!written) return written;
  }
  if (!writer.wrote(declared)) {
    return refusal("the rebuilt file's SHA-256 differs from the manifest");
  }
  // A file rebuilt without a download shows whole at once, as a file already in place does.
  if (fetched_bytes == 0 && rebuild.source.progress) {
    rebuild.source.progress->OnProgress(declared.size, declared.size);
  }
  return {};
}

}  // namespace

Result<void> RebuildFromChunks(const ChunkedRebuild& rebuild, const ObjectRef& list,
                               const DeclaredFile& declared) {
  ObjectSource list_source = rebuild.source;
  list_source.progress = nullptr;
  if (rebuild.parts) rebuild.parts->push_back(ObjectPartPath(rebuild.program_directory, list));
  const Result<std::string> text =
      FetchTextObject(list_source, list, rebuild.program_directory,
                      MaxChunkListBytes(declared.size), "the chunk list");
  if (!text) return text.error();
  const std::optional<std::vector<FileChunk>> chunks = ParseChunkList(text.value(), declared.size);
  if (!chunks) return refusal("the chunk list is not a list of this file's chunks");

  std::unique_ptr<DownloadSink> sink = make_download_sink();
  if (Result<void> created = sink->create(rebuild.temporary); !created) return created;
  sink->expect_size(declared.size);
  Result<void> outcome = write_chunks(rebuild, *chunks, declared, *sink);
  if (outcome && !sink->finish()) outcome = sink->failure();
  if (!outcome) sink->remove();
  return outcome;
}
