#include "release_objects.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <optional>
#include <thread>

#include "crypto.h"
#include "file_chunks.h"
#include "file_ops.h"
#include "object_store.h"
#include "publish_error.h"
#include "release_history.h"
#include "zstd_decoder.h"
#include "zstd_encoder.h"

namespace {

constexpr int kMinWindowLog = 10;  // ZSTD_WINDOWLOG_MIN
constexpr std::size_t kWorkers = 2;

// The window that holds base and file together, as far as the updater's decoder allows.
int delta_window_log(std::uint64_t base_size, std::uint64_t file_size) {
  int log = kMinWindowLog;
  while (log < kZstdWindowLogMax && (std::uint64_t{1} << log) < base_size + file_size) ++log;
  return log;
}

// One distinct content of the release and what it was listed under.
struct ObjectJob {
  ObjectRef file;
  std::vector<std::string> names;
  IndexedFile made;
  std::size_t chunks = 0;
  std::size_t new_chunks = 0;
  std::vector<std::string> notes;
  std::exception_ptr failure;
};

class JobRunner {
 public:
  JobRunner(ObjectStore& store, const ReleaseHistory& history, const ObjectPlan& plan)
      : store_(store), history_(history), plan_(plan) {}

  void run(ObjectJob& job) {
    const IndexedFile* known = plan_.known.find(job.file.sha256);
    // A delta needs the whole old file in the updater's memory, and a level-19 copy of a file
    // this large takes minutes: such files travel as chunks instead.
    if (job.file.size >= kMaxDeltaFileBytes) return make_chunks(job, known);
    if (known && known->compressed && store_.holds_intact(*known->compressed)) {
      job.made.compressed = known->compressed;
    }
    if (known) {
      for (const auto& [base, delta] : known->deltas) {
        if (store_.holds_intact(delta)) job.made.deltas.emplace(base, delta);
      }
    }
    // A settled file's copy is made again only when the one listed is gone; a settled file
    // listed without one was found incompressible, and its deltas were all tried.
    const bool is_settled = plan_.settled.count(job.file.sha256) > 0;
    const bool was_copied = known && known->compressed;
    if (!job.made.compressed && job.file.size > 0 && (!is_settled || was_copied)) make_copy(job);
    if (is_settled || job.file.size >= kMaxDeltaFileBytes) return;
    for (const std::string& name : job.names) {
      for (const DeclaredFile& base :
           history_.last_versions(plan_.kind, name, job.file.sha256, plan_.delta_sources)) {
        if (!job.made.deltas.count(base.sha256) && base.size < kMaxDeltaFileBytes) {
          make_delta(job, base);
        }
      }
    }
  }

 private:
  void make_chunks(ObjectJob& job, const IndexedFile* known) {
    if (known && known->chunks) {
      if (const auto listed = ReadChunkList(store_, *known->chunks, job.file.size)) {
        job.made.chunks = known->chunks;
        job.chunks = listed->size();
        return;
      }
    }
    // The chunks of the file's earlier versions are what updaters hold, and what this version
    // most likely shares with them.
    for (const std::string& name : job.names) {
      for (const DeclaredFile& base :
           history_.last_versions(plan_.kind, name, job.file.sha256, plan_.delta_sources)) {
        const IndexedFile* earlier = plan_.known.find(base.sha256);
        if (!earlier || !earlier->chunks) continue;
        if (const auto listed = ReadChunkList(store_, *earlier->chunks, base.size)) {
          for (const FileChunk& chunk : *listed) known_chunks_.add(chunk);
        }
      }
    }
    const StoredChunks stored = StoreFileChunks(store_, job.file, known_chunks_);
    job.made.chunks = stored.list;
    job.chunks = stored.chunks;
    job.new_chunks = stored.new_chunks;
  }

  void make_copy(ObjectJob& job) {
    ObjectWriter writer(store_);
    encode(store_.path_of(job.file), {}, writer);
    const ObjectRef copy = writer.finish();
    if (copy.size >= job.file.size) return;  // incompressible: the file itself is smaller
    writer.keep();
    job.made.compressed = copy;
  }

  void make_delta(ObjectJob& job, const DeclaredFile& base) {
    // The base is taken by its content: a full-content object missing or damaged gives no
    // delta, since updaters holding that version would not get this file from it.
    const Result<std::string> base_bytes = read_file(store_.path_of(base), kMaxDeltaFileBytes);
    if (!base_bytes || base_bytes.value().size() != base.size ||
        sha256(base_bytes.value()) != base.sha256) {
      return;
    }
    const std::string_view prefix = base_bytes.value();
    ObjectWriter writer(store_);
    encode(store_.path_of(job.file), {prefix, delta_window_log(base.size, job.file.size), true},
           writer);
    const ObjectRef delta = writer.finish();
    const std::uint64_t rival = job.made.compressed ? job.made.compressed->size : job.file.size;
    if (delta.size * 4 > rival * 3) return;
    if (std::optional<std::string> problem = check_delta(writer.staged_path(), prefix, job.file)) {
      job.notes.push_back(*problem);
      return;
    }
    writer.keep();
    job.made.deltas.emplace(base.sha256, delta);
  }

  // Applies the delta as the updater will, with its own decoder, and compares the result.
  std::optional<std::string> check_delta(const std::string& delta_path, std::string_view prefix,
                                         const ObjectRef& file) {
    const std::string output = store_.staging_path();
    ZstdDecodeOptions options;
    options.prefix = prefix;
    const Result<void> decoded = decode_zstd_file(delta_path, output, file.size, options);
    if (!decoded) return "a delta was dropped: " + decoded.error().message;
    const Result<std::string> rebuilt = read_file(output, kMaxDeltaFileBytes);
    delete_file(output);
    if (!rebuilt) return "a delta was dropped: " + rebuilt.error().message;
    if (sha256(rebuilt.value()) != file.sha256) {
      return "a delta was dropped: it does not rebuild " + ObjectPath(file);
    }
    return std::nullopt;
  }

  void encode(const std::string& input, const ZstdEncodeOptions& options, ObjectWriter& writer) {
    const Result<void> encoded = encode_zstd_file(
        input, options,
        [&](const char* data, std::size_t size) { return writer.append(data, size); });
    if (!encoded) throw bad_input(encoded.error().message);
  }

  ObjectStore& store_;
  const ReleaseHistory& history_;
  const ObjectPlan& plan_;
  KnownChunks known_chunks_;
};

}  // namespace

ObjectOutcome MakeReleaseObjects(ObjectStore& store, const ReleaseHistory& history,
                                 const ObjectPlan& plan) {
  std::map<Sha256Digest, ObjectJob> by_content;
  for (const ReleaseObjectFile& file : plan.files) {
    ObjectJob& job = by_content[file.file.sha256];
    job.file = file.file;
    job.names.push_back(file.name);
  }
  std::vector<ObjectJob*> jobs;
  for (auto& [digest, job] : by_content) jobs.push_back(&job);
  // Largest first, so that two workers end close together.
  std::sort(jobs.begin(), jobs.end(),
            [](const ObjectJob* a, const ObjectJob* b) { return a->file.size > b->file.size; });

  JobRunner runner(store, history, plan);
  std::atomic<std::size_t> next = 0;
  const auto work = [&] {
    for (std::size_t i = next++; i < jobs.size(); i = next++) {
      try {
        runner.run(*jobs[i]);
      } catch (...) {
        jobs[i]->failure = std::current_exception();
      }
    }
  };
  std::vector<std::thread> workers;
  for (std::size_t i = 1; i < std::min(kWorkers, jobs.size()); ++i) workers.emplace_back(work);
  work();
  for (std::thread& worker : workers) worker.join();

  ObjectOutcome outcome;
  for (auto& [digest, job] : by_content) {
    if (job.failure) std::rethrow_exception(job.failure);
    outcome.notes.insert(outcome.notes.end(), job.notes.begin(), job.notes.end());
    if (job.made.chunks) {
      ++outcome.chunks.files;
      outcome.chunks.chunks += job.chunks;
      outcome.chunks.new_chunks += job.new_chunks;
    }
    if (job.made.compressed || !job.made.deltas.empty() || job.made.chunks) {
      outcome.index.files.emplace(digest, std::move(job.made));
    }
  }
  return outcome;
}
