#include "DownTxtThread.h"

#include <ctime>

#include "DownFileThread.h"
#include "IBInstatusCallBack.h"
#include "failure_report.h"
#include "file_ops.h"
#include "file_placement.h"
#include "file_status.h"
#include "ini_file.h"
#include "manifest_rules.h"
#include "messages.h"
#include "run_lock.h"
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
  const Result<void> started = StartWorker("check", [] {
    TDownTxt worker;
    worker.Execute();
  });
  if (!started) ReportFailure("check", started.error().message);
  return started.ok();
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
  Result<void> fetched = DownloadFile(manifest_url, manifest, kMaxManifestBytes);
  if (fetched) return true;
  // The server answered, with more than any release the publisher signs: the connection is
  // fine, so the user is not sent to check it, and nothing is launched, as for a bad signature.
  const bool is_too_large = fetched.error().code == kAnswerTooLargeCode;
  // A copy that cannot be written here is this computer's fault, not the server's.
  const bool is_local = fetched.error().kind == FailureKind::kLocalFile;
  record_run_outcome(is_too_large ? RunOutcome::kVerificationRefused
                     : is_local   ? RunOutcome::kInstallFailed
                                  : RunOutcome::kServerUnreachable);
  if (is_too_large) {
    ReportFailure(kManifestName, "the manifest is too large: more than the updater's limit of " +
                                     std::to_string(kMaxManifestBytes) + " bytes");
  } else {
    ReportFailure(is_local ? manifest : manifest_url, fetched.error().message);
  }
  delete_file(manifest);
  UnlockProgramFolder();
  ShowNotice(SNoticeCaption, is_too_large || is_local ? SUpdateFailed : SConnectFailed);
  if (!is_too_large) LaunchIfWanted();
  return false;
}

Result<VerifiedManifest> TDownTxt::FetchAndVerify(std::optional<std::uint64_t> mark) {
  const std::string manifest = ProgramDirectory + kManifestCopyName;
  const std::string signature_file = ProgramDirectory + kSignatureCopyName;
  const std::string signature_url = UpdateBaseUrl + kSignatureName;
  if (Result<void> fetched = DownloadFile(signature_url, signature_file, kMaxSignatureBytes);
      !fetched) {
    delete_file(signature_file);
    return Error{0, WithoutPassword(signature_url) + ": " + fetched.error().message};
  }
  Result<std::string> signature_text = read_file(signature_file, kMaxSignatureBytes);
  delete_file(signature_file);
  if (!signature_text) return signature_text.error();
  Result<std::string> content = read_file(manifest, kMaxManifestBytes);
  if (!content) return content.error();
  return VerifyManifest(std::move(content).value(), signature_text.value(), UpdatePublicKey, mark,
                        seconds_now());
}

void TDownTxt::Execute() {
  const std::string manifest_path = ProgramDirectory + kManifestCopyName;
  // A program installed where this user may not write (under Program Files, run without an
  // administrator's rights) says so, rather than failing on its first file.
  if (Result<void> writable = check_folder_writable(ProgramDirectory); !writable) {
    return FailBeforeFetching(ProgramDirectory.empty() ? "." : ProgramDirectory,
                              writable.error().message, RunOutcome::kFolderNotWritable);
  }
  // A lock that this computer refused where the user may write (something planted at its
  // name), not another run, which never gets this far.
  if (Result<void> locked = CheckProgramFolderLocked(); !locked) {
    return FailBeforeFetching(ProgramDirectory.empty() ? "." : ProgramDirectory,
                              locked.error().message);
  }
  // A state file or a record that is there but cannot be read ends the run: taken for a
  // missing one, it would let a replayed old manifest in, or reinstall the program on a guess.
  const Result<std::optional<std::uint64_t>> mark = ReadTrustMark(ProgramDirectory + kStateName);
  if (!mark) return FailBeforeFetching(kStateName, mark.error().message);
  const Result<std::optional<IniText>> record = ReadIniFile(ProgramDirectory + kRecordName);
  if (!record) return FailBeforeFetching(kRecordName, record.error().message);
  // The same for the log, which every later reason line is appended to.
  if (const std::optional<OwnFileProblem> problem = FindOwnFileProblem()) {
    return FailBeforeFetching(problem->name, problem->why);
  }

  if (!FetchManifest()) return;
  Result<VerifiedManifest> verified = FetchAndVerify(mark.value());
  if (!verified) {
    // A cache may have answered with one old and one new copy of the pair: ask once more.
    const std::string first_reason = verified.error().message;
    const std::string manifest_url = UpdateBaseUrl + kManifestName;
    Result<void> again = DownloadFile(manifest_url, manifest_path, kMaxManifestBytes);
    if (!again) return Refuse(first_reason);
    verified = FetchAndVerify(mark.value());
    if (!verified) return Refuse(verified.error().message);
  }
  // Only now is anything read from the manifest: nothing is decided on bytes nobody vouched for.
  if (Result<void> raised =
          RaiseTrustMark(ProgramDirectory + kStateName, verified.value().signed_at, seconds_now());
      !raised) {
    ReportFailure(kStateName, raised.error().message);
  }
  const IniText& manifest = verified.value().text;
  const std::string offered_program = manifest.value(kProgramSection, "version");
  if (!record.value()) {
    SetStatusText(SConfigMissing);
    return StartInstall(std::move(verified.value()), false, offered_program);
  }
  const IniText& installed = *record.value();
  if (offered_program != installed.value(kProgramSection, "version")) {
    SetStatusText(SNewProgram);
    return StartInstall(std::move(verified.value()), false, offered_program);
  }
  const std::string offered_patch = manifest.value(kPatchSection, "version");
  if (offered_patch != installed.value(kPatchSection, "version")) {
    SetStatusText(SNewPatch);
    return StartInstall(std::move(verified.value()), true, offered_patch);
  }
  record_run_outcome(RunOutcome::kNothingNew);
  SetStatusText(SUpToDate);
  delete_file(manifest_path);
  UnlockProgramFolder();
  // Started in place of the program's own shortcut, a start that fails must not pass unseen.
  if (!LaunchIfWanted()) ShowNotice(SNoticeCaption, SUpdateFailed);
  UpdateDone = true;
}

void TDownTxt::FailBeforeFetching(const std::string& what, const std::string& why,
                                  RunOutcome outcome) {
  record_run_outcome(outcome);
  ReportFailure(what, why);
  UnlockProgramFolder();
  ShowNotice(SNoticeCaption, SUpdateFailed);
  LaunchIfWanted();
}

void TDownTxt::Refuse(const std::string& why) {
  record_run_outcome(RunOutcome::kVerificationRefused);
  ReportFailure(kSignatureName, why);
  delete_file(ProgramDirectory + kManifestCopyName);
  UnlockProgramFolder();
  ShowNotice(SNoticeCaption, SUpdateFailed);
}

bool TDownTxt::LaunchIfWanted() {
  if (!LaunchWhenCurrent || !MayLaunchPrograms) return true;
  const std::string program = ProgramDirectory + MainProgram;
  if (!is_regular_file(program)) return true;
  const Result<void> launched = shell_open(program);
  if (!launched) ReportFailure(MainProgram, launched.error().message);
  return launched.ok();
}

void TDownTxt::StartInstall(VerifiedManifest manifest, bool is_patch, const std::string& version) {
  IsPatch = is_patch;
  NewVersion = version;
  StatusCallback = new TBindStatusCallback();
  Result<TDownFile*> started = TDownFile::Start(std::move(manifest.text));
  if (!started) {
    record_run_outcome(RunOutcome::kInstallFailed);
    ReportFailure("install", started.error().message);
    UnlockProgramFolder();
    ShowNotice(SNoticeCaption, SUpdateFailed);
    return;
  }
  DownFile = started.value();
}
