#include "DownFileThread.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "IBInstatusCallBack.h"
#include "crypto.h"
#include "declared_file.h"
#include "file_ops.h"
#include "ini_file.h"
#include "manifest_rules.h"
#include "messages.h"
#include "minisign.h"
#include "pipelined_sha256.h"
#include "shell_open.h"
#include "status_display.h"
#include "update_settings.h"
#include "update_state.h"
#include "worker_thread.h"

namespace {

constexpr std::uint64_t kMaxSignatureBytes = 16 * 1024;
constexpr std::size_t kMaxManifestBytes = 1 << 20;

}  // namespace

TDownFile* TDownFile::Start() {
  auto* worker = new TDownFile();
  if (!StartWorker([worker] { worker->Execute(); })) {
    delete worker;
    return nullptr;
  }
  return worker;
}

bool TDownFile::DownloadFile(const std::string& url, const std::string& file_name,
                             const DownloadOptions& options) {
  return download_url_to_file(url.c_str(), file_name.c_str(), StatusCallback, options) == S_OK;
}

void TDownFile::Execute() {
  const std::string section = IsPatch ? "packet" : "update";
  const std::string manifest_path = ProgramDirectory + "update.tmp";
  const std::optional<IniText> manifest = ReadSignedManifest(manifest_path);
  if (!manifest) return Fail(std::nullopt);

  const std::vector<std::string> entries = SplitFileList(manifest->value(section, "files"));
  FileCount = static_cast<std::int32_t>(entries.size());
  // Entries whose temporary files would overwrite each other or the manifest are refused
  // before anything is downloaded.
  if (FindListLimitBreak(entries)) return Fail(std::nullopt);

  for (std::size_t i = 0; i < entries.size(); ++i) {
    FileIndex = static_cast<std::int32_t>(i + 1);
    const std::string& entry = entries[i];
    if (!StaysInsideProgramDirectory(entry)) return Fail(std::nullopt);
    const std::string temporary = TemporaryName(ProgramDirectory, entry);
    if (!DownloadAndVerify(*manifest, section, entry, temporary)) return Fail(temporary);
    flusher_.add(temporary);
  }

  // Files go in place before the version is recorded: an install that stops half way is
  // recorded as the old release, so the next run repairs it.
  if (!PutFilesInPlace(entries)) return Fail(std::nullopt);
  if (!entries.empty()) {
    try {
      WriteIniString(ProgramDirectory + "update.ini", section, "version", NewVersion);
    } catch (const IniWriteError&) {
      return Fail(std::nullopt);
    }
  }

  std::this_thread::sleep_for(InstallLaunchDelay);
  Launch(*manifest, section);
  delete_file(manifest_path);
  UpdateDone = true;
}

std::optional<IniText> TDownFile::ReadSignedManifest(const std::string& manifest) {
  const std::string signature_file = manifest + ".minisig";
  DownloadOptions options;
  options.max_bytes = kMaxSignatureBytes;
  const bool is_downloaded =
      download_url_to_file((UpdateBaseUrl + "update.txt.minisig").c_str(),
                           signature_file.c_str(), nullptr, options) == S_OK;
  std::optional<std::string> signature_text;
  if (is_downloaded) signature_text = read_file(signature_file, kMaxSignatureBytes);
  delete_file(signature_file);
  if (!signature_text) return std::nullopt;

  const std::optional<MinisignPublicKey> key = ParseMinisignPublicKey(UpdatePublicKey);
  const std::optional<MinisignSignature> signature = ParseMinisignSignature(*signature_text);
  std::optional<std::string> content = read_file(manifest, kMaxManifestBytes);
  if (!key || !signature || !content || CheckMinisignSignature(*key, *signature, *content)) {
    return std::nullopt;
  }
  return IniText(std::move(*content));
}

bool TDownFile::DownloadAndVerify(const IniText& manifest, const std::string& section,
                                  const std::string& entry, const std::string& temporary) {
  const std::optional<DeclaredFile> declared =
      ParseDeclaredFile(manifest.value(HashSectionOf(section), entry));
  if (!declared) return false;
  PipelinedSha256 hasher;
  DownloadOptions options;
  options.max_bytes = declared->size;  // an endless answer stops here
  options.observer = &hasher;
  return DownloadFile(UpdateBaseUrl + entry, temporary, options) &&
         hasher.matches(declared->size, declared->sha256);
}

bool TDownFile::PutFilesInPlace(const std::vector<std::string>& entries) {
  // Each distinct entry once: an entry listed twice was downloaded twice into one temporary
  // file and goes in once.
  std::vector<std::string> downloads, targets;
  for (const std::string& entry : entries) {
    const std::string temporary = TemporaryName(ProgramDirectory, entry);
    if (std::find(downloads.begin(), downloads.end(), temporary) == downloads.end()) {
      downloads.push_back(temporary);
      targets.push_back(ProgramDirectory + entry);
    }
  }
  // Every download reaches the disk before the first one goes in place, so that a power cut
  // can never leave an installed file empty.
  if (!flusher_.wait()) {
    for (const std::string& download : downloads) delete_file(download);
    return false;
  }
  std::lock_guard closing_waits(FilesBeingPlaced);
  for (std::size_t i = 0; i < downloads.size(); ++i) {
    if (!put_file_in_place(downloads[i], targets[i])) {
      // The rest stays as it is; the record keeps the old release, so the next run repairs it.
      for (std::size_t j = i; j < downloads.size(); ++j) delete_file(downloads[j]);
      return false;
    }
  }
  flush_folders_of(targets);
  return true;
}

void TDownFile::Launch(const IniText& manifest, const std::string& section) {
  const std::string program = manifest.value(section, "execute_file");
  if (program.empty() || !StaysInsideProgramDirectory(program)) return;
  const std::string path = ProgramDirectory + program;
  if (is_regular_file(path)) shell_open(path);
}

void TDownFile::Fail(const std::optional<std::string>& temporary) {
  ShowNotice(SNoticeCaption, SUpdateFailed);
  if (temporary) delete_file(temporary.value());
}
