#include "DownFileThread.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "IBInstatusCallBack.h"
#include "chunked_rebuild.h"
#include "crypto.h"
#include "declared_file.h"
#include "failure_report.h"
#include "fetched_copy.h"
#include "file_ops.h"
#include "file_placement.h"
#include "file_status.h"
#include "folder_paths.h"
#include "free_space_check.h"
#include "ini_file.h"
#include "installed_files.h"
#include "manifest_rules.h"
#include "messages.h"
#include "mirror_tries.h"
#include "object_download.h"
#include "pipelined_sha256.h"
#include "process_control.h"
#include "release_index.h"
#include "release_index_fetch.h"
#include "release_names.h"
#include "run_lock.h"
#include "run_outcome.h"
#include "shell_open.h"
#include "status_display.h"
#include "update_names.h"
#include "update_settings.h"
#include "update_state.h"
#include "url_path.h"
#include "worker_thread.h"
#include "zstd_decoder.h"

namespace {

// The error code of a download whose bytes are not what the manifest declares.
constexpr int kMismatch = -1;
// From this size on, a download's part is recorded before its first byte arrives, so that a
// killed run is continued; a smaller file costs less to fetch again than a flushed record.
constexpr std::uint64_t kRecordedPartMinimumBytes = 8 << 20;
// How long the copies of the program ended at the start may take to go.
constexpr std::chrono::seconds kEndedProgramsWait{5};
// A delta is decoded with the whole installed file in memory: only files below this size
// serve as its base, which keeps an update's memory bounded whatever the release holds.
constexpr std::uint64_t kMaxDeltaBaseBytes = 64 << 20;
// What the reason lines call the object that lists the others.
constexpr const char* kIndexWhat = "release index";

// The installed file at path, read whole into memory (never through a link), when it is a
// regular file below kMaxDeltaBaseBytes; nothing otherwise.
std::optional<std::string> read_delta_base(const std::string& path) {
  const std::optional<FileStamp> stamp = file_stamp(path);
  if (!stamp || stamp->size >= kMaxDeltaBaseBytes) return std::nullopt;
  std::string bytes;
  bytes.reserve(stamp->size);
  bool is_too_large = false;
  const Result<FileStamp> read =
      read_file_here_in_pieces(path, [&](const char* data, std::size_t size) {
        // A file that grew since its stamp is read no further than a base may be.
        if (is_too_large || size >= kMaxDeltaBaseBytes - bytes.size()) {
          is_too_large = true;
          return;
        }
        bytes.append(data, size);
      });
  if (!read || is_too_large) return std::nullopt;
  return bytes;
}

// The folders an entry lies in, as the part of its name before the last '/' ("" for a file at
// the top): entries with the same one need the same folders.
std::string FolderOfEntry(const std::string& entry) {
  const std::size_t last_separator = entry.rfind('/');
  return last_separator == std::string::npos ? "" : entry.substr(0, last_separator);
}

// The largest object the index lists for a file: what its part may hold while it is decoded.
std::uint64_t largest_object_of(const IndexedFile& objects) {
  std::uint64_t largest = objects.compressed ? objects.compressed->size : 0;
  for (const auto& [base, delta] : objects.deltas) largest = std::max(largest, delta.size);
  // A chunked file holds its list's part; its chunks are held in memory.
  if (objects.chunks) largest = std::max(largest, objects.chunks->size);
  return largest;
}

}  // namespace

Result<TDownFile*> TDownFile::Start(IniText manifest) {
  auto* worker = new TDownFile(std::move(manifest));
  if (Result<void> started = StartWorker("install", [worker] { worker->Execute(); }); !started) {
    delete worker;
    return started.error();
  }
  return worker;
}

Result<void> TDownFile::DownloadFile(const std::string& url, const std::string& file_name,
                                     const DownloadOptions& options) {
  return download_url_to_file(url, file_name, StatusCallback, options);
}

void TDownFile::Execute() {
  const std::string section = IsPatch ? kPatchSection : kProgramSection;
  const std::string manifest_path = ProgramDirectory + kManifestCopyName;
  const std::vector<std::string> program_entries =
      SplitFileList(manifest_.value(kProgramSection, "files"));
  const std::vector<std::string> patch_entries =
      SplitFileList(manifest_.value(kPatchSection, "files"));
  const std::vector<std::string>& entries = IsPatch ? patch_entries : program_entries;
  const std::vector<std::string>& other_kind_entries = IsPatch ? program_entries : patch_entries;
  FileCount = static_cast<std::int32_t>(entries.size());
  // Both lists are checked before anything is downloaded, as both land in this folder, so a
  // refused release leaves nothing.
  if (auto problem = FindReleaseNameProblem(program_entries, patch_entries)) {
    return Fail(problem->name, problem->rule);
  }
  std::vector<DeclaredFile> declared;
  // Each folder is vetted, and later created, once a run: a release of a thousand files in a
  // few dozen folders would otherwise walk the same paths a thousand times.
  std::unordered_set<std::string> vetted_folders;
  for (const std::string& entry : entries) {
    if (vetted_folders.insert(FolderOfEntry(entry)).second) {
      if (auto problem = folders_leave(ProgramDirectory, entry)) return Fail(entry, *problem);
    }
    const std::optional<DeclaredFile> file =
        ParseDeclaredFile(manifest_.value(HashSectionOf(section), entry));
    if (!file) return Fail(entry, "no size and SHA-256 in the manifest");
    declared.push_back(*file);
  }
  const std::vector<std::string> temporaries =
      TemporaryNames(ProgramDirectory, entries, other_kind_entries);

  // Files already in place with the declared content are not downloaded again. They are
  // found first, so that the room for the rest is known before the first byte is fetched.
  InstalledFiles installed(ProgramDirectory);
  std::vector<bool> is_in_place(entries.size(), false);
  std::vector<PlannedDownload> downloads;
  std::unordered_set<std::string> seen, planned_temporaries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const bool is_repeat = !seen.insert(entries[i]).second;
    is_in_place[i] = !is_repeat && installed.Matches(entries[i], declared[i]);
    if (is_in_place[i] || !planned_temporaries.insert(temporaries[i]).second) continue;
    // A part kept from an earlier run is continued, or emptied and written again: either way
    // its bytes are already taken.
    const std::uint64_t kept =
        std::min(own_file_size(temporaries[i]).value_or(0), declared[i].size);
    downloads.push_back({entries[i], declared[i].size - kept});
  }

  // The index is fetched only for an install that has something to fetch; without it, or
  // when it cannot be had, every file comes as it always did.
  std::optional<ReleaseIndex> index;
  if (const std::string index_key = manifest_.value(section, kIndexKey);
      !downloads.empty() && !index_key.empty()) {
    const std::optional<ObjectRef> index_object = ParseDeclaredFile(index_key);
    if (index_object) object_parts_.push_back(ObjectPartPath(ProgramDirectory, *index_object));
    Result<ReleaseIndex> fetched =
        index_object
            ? FetchReleaseIndex({UpdateBaseUrls(), DownloadRateLimit, nullptr, "the manifest"},
                                *index_object, ProgramDirectory)
            : Result<ReleaseIndex>(Error{0, "its size and SHA-256 cannot be read"});
    if (fetched) {
      index = std::move(fetched).value();
    } else {
      ReportFailure(kIndexWhat,
                    fetched.error().message + "; the release's files are fetched whole instead");
    }
  }
  if (index) {
    // The decoded temporaries are counted above at their full size; the part being decoded
    // is held beside them, one at a time, as each goes once decoded.
    std::uint64_t largest_part = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (is_in_place[i]) continue;
      if (const IndexedFile* objects = index->find(declared[i].sha256)) {
        largest_part = std::max(largest_part, largest_object_of(*objects));
      }
    }
    if (largest_part > 0) downloads.push_back({kOwnFilePrefix, largest_part});
  }
  const Result<std::optional<SpaceShortage>> shortage =
      find_space_shortage(ProgramDirectory, downloads);
  if (!shortage) return Fail("free space", shortage.error().message);
  if (shortage.value()) {
    return Fail(shortage.value()->folder, describe_shortage(*shortage.value()),
                RunOutcome::kNotEnoughSpace);
  }

  // The progress still passes through the files in place.
  std::vector<bool> is_fetched(entries.size(), false);
  // Each content travels once: an entry whose bytes another entry of this run has already
  // fetched (a program's two names for one file, say) is copied from that entry's temporary.
  std::unordered_map<std::string, std::string> fetched_content;
  std::unordered_set<std::string> created_folders;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    FileIndex = static_cast<std::int32_t>(i + 1);
    const std::string& entry = entries[i];
    if (is_in_place[i]) {
      if (StatusCallback) StatusCallback->OnProgress(declared[i].size, declared[i].size);
      continue;
    }
    if (!created_folders.contains(FolderOfEntry(entry))) {
      if (Result<void> folders = create_folders_for(ProgramDirectory, entry); !folders) {
        return Fail(entry, folders.error().message);
      }
      created_folders.insert(FolderOfEntry(entry));
    }
    const std::string content = FormatDeclaredFile(declared[i]);
    if (const auto fetched = fetched_content.find(content);
        fetched != fetched_content.end() && fetched->second != temporaries[i]) {
      if (const Result<void> copied = CopyFetchedFile(fetched->second, temporaries[i], declared[i]);
          copied) {
        if (StatusCallback) StatusCallback->OnProgress(declared[i].size, declared[i].size);
        installed.ForgetPartial(entry);
        is_fetched[i] = true;
        flusher_.add(temporaries[i]);
        continue;
      } else {
        ReportFailure(entry, "copying the same content fetched for another file: " +
                                 copied.error().message + "; it is fetched itself instead");
      }
    }
    // A temporary kept from an earlier run is used or continued as it is; otherwise the
    // objects of the index, when there are any for this file, come first.
    const IndexedFile* objects = index ? index->find(declared[i].sha256) : nullptr;
    if (objects && !name_is_taken(temporaries[i]) &&
        RebuildFromObjects(entry, declared[i], temporaries[i], *objects, installed)) {
      installed.ForgetPartial(entry);
      is_fetched[i] = true;
      flusher_.add(temporaries[i]);
      fetched_content.emplace(content, temporaries[i]);
      continue;
    }
    if (Result<void> fetched = FetchEntry(entry, declared[i], temporaries[i], installed);
        !fetched) {
      // A download that broke off keeps what arrived, for the next run to continue; what
      // the state file cannot remember could not be continued, and goes.
      bool keeps =
          installed.Partial(entry).has_value() && own_file_size(temporaries[i]).has_value();
      std::string why = fetched.error().message;
      if (Result<void> saved = keeps ? installed.Save() : Result<void>(); !saved) {
        why += "; what arrived is not kept, as " + std::string(kStateName) +
               " cannot remember it: " + saved.error().message;
        keeps = false;
      }
      return Fail(entry, why, outcome_of_failure(fetched.error().kind),
                  keeps ? std::nullopt : std::optional<std::string>(temporaries[i]));
    }
    installed.ForgetPartial(entry);
    is_fetched[i] = true;
    flusher_.add(temporaries[i]);
    fetched_content.emplace(content, temporaries[i]);
  }

  // Files go in place before the version is recorded: an install that stops half way is
  // recorded as the old release, so the next run repairs it.
  std::vector<std::optional<FileStamp>> placed_stamps(entries.size());
  if (auto failed = PutFilesInPlace(entries, temporaries, is_fetched, placed_stamps)) {
    return Fail(failed->first, failed->second.message);
  }
  if (!entries.empty()) {
    try {
      WriteIniString(ProgramDirectory + kRecordName, section, "version", NewVersion);
    } catch (const IniWriteError& error) {
      return Fail(kRecordName, error.what());
    }
  }
  record_run_outcome(RunOutcome::kUpdated);
  for (const std::string& part : object_parts_) {
    if (name_is_taken(part)) delete_file(part);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (is_fetched[i]) installed.Remember(entries[i], declared[i], placed_stamps[i]);
  }
  if (Result<void> saved = installed.Save(); !saved)
    ReportFailure(kStateName, saved.error().message);

  const Result<void> launched = Launch(manifest_, section);
  delete_file(manifest_path);
  UnlockProgramFolder();
  if (!launched) {
    // The release is in place and recorded; the user, waiting for the program, is told that
    // it did not start, and the window then closes as after any install.
    ReportFailure(manifest_.value(section, "execute_file"), launched.error().message);
    ShowNotice(SNoticeCaption, SUpdateFailed);
  }
  UpdateDone = true;
}

bool TDownFile::RebuildFromObjects(const std::string& entry, const DeclaredFile& declared,
                                   const std::string& temporary, const IndexedFile& objects,
                                   InstalledFiles& installed) {
  const std::string next_way = objects.compressed ? "its compressed copy" : "the file itself";
  if (!objects.deltas.empty()) {
    // What the state file says the installed file holds picks the delta without reading the
    // file; the bytes read are what the decoder gets, so they are hashed and compared all the
    // same. Where nothing is known, the hash of the bytes read picks it.
    const std::optional<DeclaredFile> held = installed.Holds(entry);
    const auto delta_from = [&](const Sha256Digest& base) {
      const auto found = objects.deltas.find(base);
      return found == objects.deltas.end() ? nullptr : &found->second;
    };
    if (!held || delta_from(held->sha256)) {
      if (const std::optional<std::string> base = read_delta_base(ProgramDirectory + entry)) {
        const Sha256Digest base_hash = sha256(*base);
        const ObjectRef* delta = delta_from(base_hash);
        if (held && base_hash != held->sha256) {
          ReportFailure(entry, "the installed file is not what " + std::string(kStateName) +
                                   " says it holds, so its delta is not used; " + next_way +
                                   " instead");
        } else if (delta) {
          const Result<void> rebuilt = RebuildFromObject(*delta, *base, declared, temporary);
          if (rebuilt) return true;
          ReportFailure(entry,
                        "its delta: " + rebuilt.error().message + "; " + next_way + " instead");
        }
      }
    }
  }
  if (objects.chunks) {
    const Result<void> rebuilt =
        RebuildFromChunks({{UpdateBaseUrls(), DownloadRateLimit, StatusCallback, "the index"},
                           ProgramDirectory,
                           ProgramDirectory + entry,
                           temporary,
                           &object_parts_},
                          *objects.chunks, declared);
    if (rebuilt) return true;
    ReportFailure(entry, "its chunks: " + rebuilt.error().message + "; " + next_way + " instead");
  }
  if (objects.compressed) {
    const Result<void> rebuilt = RebuildFromObject(*objects.compressed, {}, declared, temporary);
    if (rebuilt) return true;
    ReportFailure(entry,
                  "its compressed copy: " + rebuilt.error().message + "; the file itself instead");
  }
  return false;
}

Result<void> TDownFile::RebuildFromObject(const ObjectRef& object, std::string_view base,
                                          const DeclaredFile& declared,
                                          const std::string& temporary) {
  // The bar follows the bytes that travel: the object's.
  const ObjectSource source{UpdateBaseUrls(), DownloadRateLimit, StatusCallback, "the index"};
  // Only checked bytes reach the decoder, and its output only the entry's temporary file,
  // which is checked as a download is (its hash taken as it is written) before anything else
  // uses it.
  PipelinedSha256 output_hash;
  const ZstdDecodeOptions options{.prefix = base, .observer = &output_hash};
  Result<void> outcome;
  const std::string part = ObjectPartPath(ProgramDirectory, object);
  // A part that an earlier run kept is continued, whatever the object's size.
  if (object.size <= kObjectInMemoryMaxBytes && !own_file_size(part)) {
    const Result<std::string> frame = DownloadObjectBytes(source, object);
    if (!frame) return frame.error();
    outcome = decode_zstd_frame_to_file(frame.value(), ObjectPath(object), temporary, declared.size,
                                        options);
  } else {
    object_parts_.push_back(part);
    if (Result<void> fetched = DownloadObject(source, object, part); !fetched) return fetched;
    outcome = decode_zstd_file(part, temporary, declared.size, options);
    delete_file(part);
  }
  if (outcome && !output_hash.matches(declared.size, declared.sha256)) {
    outcome = Error{kMismatch, "the rebuilt file's SHA-256 differs from the manifest",
                    FailureKind::kVerification};
  }
  if (!outcome) delete_file(temporary);
  return outcome;
}

Result<void> TDownFile::FetchEntry(const std::string& entry, const DeclaredFile& declared,
                                   const std::string& temporary, InstalledFiles& installed) {
  // A validator is one server's name for its copy: a part another mirror left is continued on
  // the condition that it is of the same declared file alone.
  std::string part_mirror;
  return TryMirrors<void>(entry, UpdateBaseUrls(), [&](const MirrorTry& attempt) {
    const bool is_part_of_other_mirror = !part_mirror.empty() && part_mirror != attempt.base_url;
    part_mirror = attempt.base_url;
    return FetchEntryFrom(attempt, is_part_of_other_mirror, entry, declared, temporary, installed);
  });
}

Result<void> TDownFile::FetchEntryFrom(const MirrorTry& attempt, bool is_part_of_other_mirror,
                                       const std::string& entry, const DeclaredFile& declared,
                                       const std::string& temporary, InstalledFiles& installed) {
  // What an earlier run, or a mirror tried before, left: a whole download that was never put in
  // place is used when it matches; a part is continued when it is of this very file: the
  // server's validator says so, or, where a killed run left none, the declared size and SHA-256
  // it was fetched for (the hash of the whole decides in the end).
  const std::optional<InstalledFiles::KeptPartial> kept = installed.Partial(entry);
  const std::optional<std::uint64_t> left = own_file_size(temporary);
  if (left && *left == declared.size && FileHoldsDeclared(temporary, declared)) {
    if (StatusCallback) StatusCallback->OnProgress(declared.size, declared.size);
    return {};
  }
  const bool is_same_file = kept && kept->declared && kept->declared->size == declared.size &&
                            kept->declared->sha256 == declared.sha256;
  const bool has_validator = kept && !kept->validator.empty() && !is_part_of_other_mirror;
  const bool continues = left && *left < declared.size && (has_validator || is_same_file);
  std::string validator = continues && has_validator ? kept->validator : "";
  Result<void> fetched =
      DownloadAndVerify(attempt, entry, declared, temporary, continues, &validator, installed);
  if (!fetched && continues && fetched.error().code == kMismatch) {
    // The part kept was not what the manifest declares after all: once more, from the start.
    fetched = DownloadAndVerify(attempt, entry, declared, temporary, false, &validator, installed);
  }
  if (!fetched) installed.RememberPartial(entry, declared, validator);
  return fetched;
}

Result<void> TDownFile::DownloadAndVerify(const MirrorTry& attempt, const std::string& entry,
                                          const DeclaredFile& declared,
                                          const std::string& temporary, bool continues,
                                          std::string* validator, InstalledFiles& installed) {
  PipelinedSha256 hasher;
  DownloadOptions options;
  options.max_bytes = declared.size;  // an endless answer stops here
  options.observer = &hasher;
  options.continue_part = continues;
  options.resume_validator = continues ? *validator : "";
  if (declared.size >= kRecordedPartMinimumBytes) {
    options.before_first_byte = [&](const std::string& answer_validator) -> Result<void> {
      installed.RememberPartial(entry, declared, answer_validator);
      return installed.Save();
    };
  }
  options.keep_partial = true;
  options.validator = validator;
  options.rate_limit = DownloadRateLimit;
  attempt.apply(options);
  const std::string url = attempt.base_url + percent_encode_path(entry);
  if (Result<void> fetched = DownloadFile(url, temporary, options); !fetched) {
    return Error{fetched.error().code, WithoutPassword(url) + ": " + fetched.error().message,
                 fetched.error().kind};
  }
  if (!hasher.matches(declared.size, declared.sha256)) {
    // A mismatch is never installed, nor kept to be continued.
    delete_file(temporary);
    validator->clear();
    if (hasher.bytes_hashed() != declared.size) {
      return Error{kMismatch,
                   std::to_string(hasher.bytes_hashed()) + " bytes where the manifest says " +
                       std::to_string(declared.size),
                   FailureKind::kVerification};
    }
    return Error{kMismatch, "SHA-256 differs from the manifest", FailureKind::kVerification};
  }
  return {};
}

std::optional<std::pair<std::string, Error>> TDownFile::PutFilesInPlace(
    const std::vector<std::string>& entries, const std::vector<std::string>& temporaries,
    const std::vector<bool>& is_fetched, std::vector<std::optional<FileStamp>>& placed_stamps) {
  // Each download once: an entry listed twice was downloaded into one temporary file and goes
  // in once.
  std::vector<std::string> names, downloads, targets;
  std::unordered_map<std::string, std::size_t> download_of_temporary;
  std::vector<std::size_t> download_of_entry(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!is_fetched[i]) continue;
    const auto [known, is_new] = download_of_temporary.emplace(temporaries[i], downloads.size());
    if (is_new) {
      names.push_back(entries[i]);
      downloads.push_back(temporaries[i]);
      targets.push_back(ProgramDirectory + entries[i]);
    }
    download_of_entry[i] = known->second;
  }
  // Every download reaches the disk before the first one goes in place, so that a power cut
  // can never leave an installed file empty.
  if (Result<void> flushed = flusher_.wait(); !flushed) {
    for (const std::string& download : downloads) delete_file(download);
    return std::pair{std::string("flush"), flushed.error()};
  }
  // The program keeps running while the release downloads, and is ended only now that the
  // install will go ahead; a copy that outlasts the wait has its files moved aside instead.
  if (EndRunningProgramCopies) EndRunningProgramCopies();
  wait_for_ended_processes(kEndedProgramsWait);
  std::lock_guard closing_waits(FilesBeingPlaced);
  std::vector<std::optional<FileStamp>> stamps(downloads.size());
  for (std::size_t i = 0; i < downloads.size(); ++i) {
    // The stamp is of the file whose bytes were hashed on the way in, held from before its
    // name moves, and taken at once: a write in between falls within the racy step.
    const HeldFile download(downloads[i]);
    if (Result<void> placed = put_file_in_place(downloads[i], targets[i], ProgramDirectory);
        !placed) {
      // The rest stays as it is; the record keeps the old release, so the next run repairs it.
      for (std::size_t j = i; j < downloads.size(); ++j) delete_file(downloads[j]);
      return std::pair{names[i], placed.error()};
    }
    stamps[i] = download.stamp();
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (is_fetched[i]) placed_stamps[i] = stamps[download_of_entry[i]];
  }
  flush_folders_of(targets);
  return std::nullopt;
}

Result<void> TDownFile::Launch(const IniText& manifest, const std::string& section) {
  if (!MayLaunchPrograms) return {};
  std::this_thread::sleep_for(InstallLaunchDelay);
  const std::string program = manifest.value(section, "execute_file");
  if (program.empty() || !StaysInsideProgramDirectory(program)) return {};
  const std::string path = ProgramDirectory + program;
  if (!is_regular_file(path)) return {};
  return shell_open(path);
}

void TDownFile::Fail(const std::string& what, const std::string& why, RunOutcome outcome,
                     const std::optional<std::string>& temporary) {
  record_run_outcome(outcome);
  ReportFailure(what, why);
  // The temporary file goes before the lock does: once the lock is free, a second run may
  // be writing a file of that name.
  if (temporary) delete_file(temporary.value());
  UnlockProgramFolder();
  ShowNotice(SNoticeCaption, SUpdateFailed);
}
