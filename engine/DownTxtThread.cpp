#include "DownTxtThread.h"

#include <ctime>
#include <stdexcept>

#include "DownFileThread.h"
#include "IBInstatusCallBack.h"
#include "failure_report.h"
#include "file_ops.h"
#include "file_placement.h"
#include "file_status.h"
#include "ini_file.h"
#include "manifest_rules.h"
#include "messages.h"
#include "program_folder.h"
#include "shell_open.h"
#include "status_display.h"
#include "update_names.h"
#include "update_settings.h"
#include "update_state.h"
#include "url_download.h"
#include "worker_thread.h"

namespace {

std::uint64_t seconds_now() { return static_cast<std::uint64_t>(std::time(nullptr)); }

}  // namespace

bool TDownTxt::Start() {
  return StartWorker("check", [] {
    TDownTxt worker;
    worker.Execute();
  });
}

Result<void> TDownTxt::DownloadFile(const std::string& url, const std::string& file_name,
                                    std::size_t max_bytes) {
  DownloadOptions options;
  options.max_bytes = max_bytes;
  options.deadline = ManifestDeadline;
  // A cache that holds an old manifest or an old signature would fail every run until it
  // expires.
  options.fresh_copy = true;
  return download_url_to_file(url, file_name, nullptr, options);
}

bool TDownTxt::FetchManifest() {
  const std::string manifest = ProgramDirectory + kManifestCopyName;
  const std::string manifest_url = UpdateBaseUrl + kManifestName;
  if (Result<void> fetched = DownloadFile(manifest_url, manifest, kMaxManifestBytes); !fetched) {
    // A copy that cannot be written here is this computer's fault, not the server's.
    const bool is_local = fetched.error().kind == FailureKind::kLocalFile;
    ReportFailure(is_local ? manifest : manifest_url, fetched.error().message);
    delete_file(manifest);
    UnlockProgramFolder();
    ShowNotice(SNoticeCaption, is_local ? SUpdateFailed : SConnectFailed);
    LaunchIfWanted();
    return false;
  }
  return true;
}

Result<VerifiedManifest> TDownTxt::FetchAndVerify() {
  const std::string manifest = ProgramDirectory + kManifestCopyName;
  const std::string signature_file = manifest + ".minisig";
  const std::string signature_url = UpdateBaseUrl + kSignatureName;
  Result<void> fetched = DownloadFile(signature_url, signature_file, kMaxSignatureBytes);
  std::optional<std::string> signature_text;
  if (fetched) signature_text = read_file(signature_file, kMaxSignatureBytes);
  delete_file(signature_file);
  if (!fetched) return Error{0, WithoutPassword(signature_url) + ": " + fetched.error().message};
  if (!signature_text) return Error{0, std::string(kSignatureName) + " cannot be read back"};
  std::optional<std::string> content = read_file(manifest, kMaxManifestBytes);
  if (!content) return Error{0, std::string(kManifestCopyName) + " cannot be read back"};
  return VerifyManifest(std::move(*content), *signature_text, UpdatePublicKey,
                        ReadTrustMark(ProgramDirectory), seconds_now());
}

void TDownTxt::Execute() {
  const std::string manifest_path = ProgramDirectory + kManifestCopyName;
  const std::string record = ProgramDirectory + kRecordName;
  // A program installed where this user may not write (under Program Files, run without an
  // administrator's rights) says so, rather than failing on its first file.
  if (Result<void> writable = check_folder_writable(ProgramDirectory); !writable) {
    ReportFailure(ProgramDirectory.empty() ? "." : ProgramDirectory, writable.error().message);
    UnlockProgramFolder();
    ShowNotice(SNoticeCaption, SUpdateFailed);
    LaunchIfWanted();
    return;
  }
  if (Result<void> locked = CheckProgramFolderLocked(); !locked) {
    ReportFailure(ProgramDirectory.empty() ? "." : ProgramDirectory, locked.error().message);
    ShowNotice(SNoticeCaption, SUpdateFailed);
    LaunchIfWanted();
    return;
  }
  if (Result<void> usable = CheckOwnFiles(); !usable) {
    ReportFailure(ProgramDirectory.empty() ? "." : ProgramDirectory, usable.error().message);
    UnlockProgramFolder();
    ShowNotice(SNoticeCaption, SUpdateFailed);
    LaunchIfWanted();
    return;
  }
  if (!FetchManifest()) return;
  Result<VerifiedManifest> verified = FetchAndVerify();
  if (!verified) {
    // A cache may have answered with one old and one new copy of the pair: ask once more.
    const std::string first_reason = verified.error().message;
    const std::string manifest_url = UpdateBaseUrl + kManifestName;
    Result<void> again = DownloadFile(manifest_url, manifest_path, kMaxManifestBytes);
    if (!again) return Refuse(first_reason);
    verified = FetchAndVerify();
    if (!verified) return Refuse(verified.error().message);
  }
  // Only now is anything read from the manifest: nothing is decided on bytes nobody vouched for.
  if (Result<void> raised = RaiseTrustMark(ProgramDirectory, verified.value().signed_at, seconds_now());
      !raised) {
    ReportFailure(kStateName, raised.error().message);
  }
  const IniText& manifest = verified.value().text;
  const std::string offered_program = manifest.value(kProgramSection, "version");
  if (!is_regular_file(record)) {
    SetStatusText(SConfigMissing);
    return StartInstall(std::move(verified.value()), false, offered_program);
  }
  if (offered_program != ReadIniString(record, kProgramSection, "version")) {
    SetStatusText(SNewProgram);
    return StartInstall(std::move(verified.value()), false, offered_program);
  }
  const std::string offered_patch = manifest.value(kPatchSection, "version");
  if (offered_patch != ReadIniString(record, kPatchSection, "version")) {
    SetStatusText(SNewPatch);
    return StartInstall(std::move(verified.value()), true, offered_patch);
  }
  SetStatusText(SUpToDate);
  delete_file(manifest_path);
  UnlockProgramFolder();
  LaunchIfWanted();
  UpdateDone = true;
}

void TDownTxt::Refuse(const std::string& why) {
  ReportFailure(kSignatureName, why);
  delete_file(ProgramDirectory + kManifestCopyName);
  UnlockProgramFolder();
  ShowNotice(SNoticeCaption, SUpdateFailed);
}

void TDownTxt::LaunchIfWanted() {
  if (!LaunchWhenCurrent) return;
  const std::string program = ProgramDirectory + MainProgram;
  if (is_regular_file(program)) shell_open(program);
}

void TDownTxt::StartInstall(VerifiedManifest manifest, bool is_patch, const std::string& version) {
  IsPatch = is_patch;
  NewVersion = version;
  StatusCallback = new TBindStatusCallback();
  DownFile = TDownFile::Start(std::move(manifest.text));
  if (DownFile == nullptr) throw std::runtime_error("the install worker could not be started");
}
