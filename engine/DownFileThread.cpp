#include "DownFileThread.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "IBInstatusCallBack.h"
#include "crypto.h"
#include "declared_file.h"
#include "failure_report.h"
#include "file_ops.h"
#include "ini_file.h"
#include "manifest_rules.h"
#include "messages.h"
#include "pipelined_sha256.h"
#include "program_folder.h"
#include "shell_open.h"
#include "status_display.h"
#include "update_names.h"
#include "update_settings.h"
#include "update_state.h"
#include "worker_thread.h"

TDownFile* TDownFile::Start(IniText manifest) {
  auto* worker = new TDownFile(std::move(manifest));
  if (!StartWorker("install", [worker] { worker->Execute(); })) {
    delete worker;
    return nullptr;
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
  const std::vector<std::string> entries = SplitFileList(manifest_.value(section, "files"));
  FileCount = static_cast<std::int32_t>(entries.size());
  // The whole list is checked before anything is downloaded, so a refused list leaves nothing.
  if (auto problem = FindFileListProblem(entries)) return Fail(section + " files", *problem);
  for (const std::string& entry : entries) {
    if (auto problem = folders_leave(ProgramDirectory, entry)) return Fail(entry, *problem);
  }

  for (std::size_t i = 0; i < entries.size(); ++i) {
    FileIndex = static_cast<std::int32_t>(i + 1);
    const std::string& entry = entries[i];
    const std::string temporary = TemporaryName(ProgramDirectory, entry);
    if (Result<void> fetched = DownloadAndVerify(manifest_, section, entry, temporary);
        !fetched) {
      return Fail(entry, fetched.error().message, temporary);
    }
    flusher_.add(temporary);
  }

  // Files go in place before the version is recorded: an install that stops half way is
  // recorded as the old release, so the next run repairs it.
  if (auto failed = PutFilesInPlace(entries)) return Fail(failed->first, failed->second.message);
  if (!entries.empty()) {
    try {
      WriteIniString(ProgramDirectory + kRecordName, section, "version", NewVersion);
    } catch (const IniWriteError& error) {
      return Fail(kRecordName, error.what());
    }
  }

  std::this_thread::sleep_for(InstallLaunchDelay);
  Launch(manifest_, section);
  delete_file(manifest_path);
  UnlockProgramFolder();
  UpdateDone = true;
}

Result<void> TDownFile::DownloadAndVerify(const IniText& manifest, const std::string& section,
                                          const std::string& entry, const std::string& temporary) {
  const std::optional<DeclaredFile> declared =
      ParseDeclaredFile(manifest.value(HashSectionOf(section), entry));
  if (!declared) return Error{0, "no size and SHA-256 in the manifest"};
  PipelinedSha256 hasher;
  DownloadOptions options;
  options.max_bytes = declared->size;  // an endless answer stops here
  options.observer = &hasher;
  if (Result<void> fetched = DownloadFile(UpdateBaseUrl + entry, temporary, options); !fetched) {
    return Error{fetched.error().code, WithoutPassword(UpdateBaseUrl + entry) + ": " +
                                           fetched.error().message};
  }
  if (!hasher.matches(declared->size, declared->sha256)) {
    if (hasher.bytes_hashed() != declared->size) {
      return Error{0, std::to_string(hasher.bytes_hashed()) + " bytes where the manifest says " +
                          std::to_string(declared->size)};
    }
    return Error{0, "SHA-256 differs from the manifest"};
  }
  return {};
}

std::optional<std::pair<std::string, Error>> TDownFile::PutFilesInPlace(
    const std::vector<std::string>& entries) {
  // Each distinct entry once: an entry listed twice was downloaded twice into one temporary
  // file and goes in once.
  std::vector<std::string> names, downloads, targets;
  for (const std::string& entry : entries) {
    const std::string temporary = TemporaryName(ProgramDirectory, entry);
    if (std::find(downloads.begin(), downloads.end(), temporary) == downloads.end()) {
      names.push_back(entry);
      downloads.push_back(temporary);
      targets.push_back(ProgramDirectory + entry);
    }
  }
  // Every download reaches the disk before the first one goes in place, so that a power cut
  // can never leave an installed file empty.
  if (Result<void> flushed = flusher_.wait(); !flushed) {
    for (const std::string& download : downloads) delete_file(download);
    return std::pair{std::string("flush"), flushed.error()};
  }
  std::lock_guard closing_waits(FilesBeingPlaced);
  for (std::size_t i = 0; i < downloads.size(); ++i) {
    if (Result<void> placed = put_file_in_place(downloads[i], targets[i]); !placed) {
      // The rest stays as it is; the record keeps the old release, so the next run repairs it.
      for (std::size_t j = i; j < downloads.size(); ++j) delete_file(downloads[j]);
      return std::pair{names[i], placed.error()};
    }
  }
  flush_folders_of(targets);
  return std::nullopt;
}

void TDownFile::Launch(const IniText& manifest, const std::string& section) {
  const std::string program = manifest.value(section, "execute_file");
  if (program.empty() || !StaysInsideProgramDirectory(program)) return;
  const std::string path = ProgramDirectory + program;
  if (is_regular_file(path)) shell_open(path);
}

void TDownFile::Fail(const std::string& what, const std::string& why,
                     const std::optional<std::string>& temporary) {
  ReportFailure(what, why);
  // The temporary file goes before the lock does: once the lock is free, a second run may
  // be writing a file of that name.
  if (temporary) delete_file(temporary.value());
  UnlockProgramFolder();
  ShowNotice(SNoticeCaption, SUpdateFailed);
}
