#include "DownTxtThread.h"

#include <ctime>
#include <string_view>

#include "DownFileThread.h"
#include "IBInstatusCallBack.h"
#include "crypto.h"
#include "declared_file.h"
#include "elevated_install.h"
#include "elevated_run.h"
#include "exit_code.h"
#include "failure_report.h"
#include "file_ops.h"
#include "file_placement.h"
#include "file_status.h"
#include "folder_paths.h"
#include "ini_file.h"
#include "manifest_rules.h"
#include "messages.h"
#include "mirror_tries.h"
#include "remembered_check.h"
#include "run_lock.h"
#include "shell_open.h"
#include "signed_manifest.h"
#include "status_display.h"
#include "update_names.h"
#include "update_settings.h"
#include "update_state.h"
#include "url_download.h"
#include "worker_thread.h"

namespace {

std::uint64_t seconds_now() { return static_cast<std::uint64_t>(std::time(nullptr)); }

// Why update.signed was refused, without its name: the parser's reasons start with it.
std::string_view WithoutOwnName(std::string_view why) {
  const std::string own_name = std::string(kSignedManifestName) + ": ";
  if (why.starts_with(own_name)) why.remove_prefix(own_name.size());
  return why;
}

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
                                    std::size_t max_bytes, ConditionalFetch* conditional) {
  DownloadOptions options;
  options.max_bytes = max_bytes;
  options.deadline = ManifestDeadline;
  // A cache that holds an old manifest or an old signature would fail every run until it
  // expires.
  options.fresh_copy = true;
  if (conditional) {
    options.unless_validator = conditional->unless_validator;
    options.validator = &conditional->validator;
    options.is_unchanged = &conditional->is_unchanged;
  }
  mirror_try_.apply(options);
  return download_url_to_file(url, file_name, nullptr, options);
}

Result<void> TDownTxt::FetchManifest(const std::string& base_url) {
  const std::string manifest = copy_prefix_ + kManifestCopyName;
  const std::string manifest_url = base_url + kManifestName;
  Result<void> fetched = DownloadFile(manifest_url, manifest, kMaxManifestBytes);
  if (fetched) return {};
  return FailedFetch(manifest_url, manifest, fetched.error());
}

Error TDownTxt::FailedFetch(const std::string& url, const std::string& copy, const Error& error) {
  failed_fetch_ = FetchFailure{url, copy, error};
  return Error{error.code, WithoutPassword(url) + ": " + error.message, error.kind};
}

void TDownTxt::EndOnFailedFetch(const std::string& url, const std::string& copy,
                                const Error& error) {
  // The server answered, with more than any release the publisher signs: the connection is
  // fine, so the user is not sent to check it, and nothing is launched, as for a bad signature.
  const bool is_too_large = error.code == kAnswerTooLargeCode;
  // A copy that cannot be written here is this computer's fault, not the server's.
  const bool is_local = error.kind == FailureKind::kLocalFile;
  record_run_outcome(is_too_large ? RunOutcome::kVerificationRefused
                     : is_local   ? RunOutcome::kInstallFailed
                                  : RunOutcome::kServerUnreachable);
  if (is_too_large) {
    ReportFailure(kManifestName, "the manifest is too large: more than the updater's limit of " +
                                     std::to_string(kMaxManifestBytes) + " bytes");
  } else {
    ReportFailure(is_local ? copy : url, error.message);
  }
  delete_file(copy);
  // Nor does a copy of the manifest that an earlier run left outlive a check that failed.
  delete_file(copy_prefix_ + kManifestCopyName);
  UnlockProgramFolder();
  ShowNotice(SNoticeCaption, is_too_large || is_local ? SUpdateFailed : SConnectFailed);
  if (!is_too_large) LaunchIfWanted();
}

std::optional<VerifiedManifest> TDownTxt::FetchVerifiedManifest(std::optional<std::uint64_t> mark) {
  // Whatever the check ends on, the update.signed that the last one kept is of no more use
  // unless it is fetched, or confirmed, again: a later check must not ask about an older one.
  const std::string remembered_file = ProgramDirectory + kRememberedCheckName;
  remembered_ = ReadRememberedCheck(remembered_file);
  if (may_remember_) delete_file(remembered_file);
  Result<VerifiedManifest> verified =
      TryMirrors<VerifiedManifest>("the manifest", UpdateBaseUrls(), [&](const MirrorTry& attempt) {
        mirror_try_ = attempt;
        return FetchVerifiedManifestFrom(attempt.base_url, mark);
      });
  mirror_try_ = MirrorTry{};
  if (verified) return std::move(verified).value();
  // The run ends as it would with the last mirror tried as the only one.
  if (failed_fetch_) {
    EndOnFailedFetch(failed_fetch_->url, failed_fetch_->copy, failed_fetch_->error);
  } else {
    Refuse(verified.error().message);
  }
  return std::nullopt;
}

Result<VerifiedManifest> TDownTxt::FetchVerifiedManifestFrom(const std::string& base_url,
                                                             std::optional<std::uint64_t> mark) {
  failed_fetch_.reset();
  const std::string signed_copy = copy_prefix_ + kSignedManifestCopyName;
  const std::string signed_url = base_url + kSignedManifestName;
  // A validator is asked only of the URL that gave it: another server's may name other bytes.
  const bool may_ask_unchanged = remembered_ && remembered_->source == SourceOfUrl(signed_url);
  ConditionalFetch conditional;
  if (may_ask_unchanged) conditional.unless_validator = remembered_->validator;
  Result<void> fetched =
      DownloadFile(signed_url, signed_copy, kMaxSignedManifestBytes, &conditional);
  if (!fetched) {
    delete_file(signed_copy);
    const Error& error = fetched.error();
    // A folder from an older publisher, or one signed by hand, has only the pair.
    if (error.kind == FailureKind::kServer && error.code == 404) {
      return FetchPairAndVerify(base_url, mark);
    }
    // More than the longest such file can hold cannot be one: the pair decides, as for any
    // other file that is not one.
    if (error.code != kAnswerTooLargeCode) return FailedFetch(signed_url, signed_copy, error);
    return PairDecidesInstead(base_url, error.message, mark);
  }
  // Unchanged on the server: what was kept of it is checked again exactly as a fresh copy,
  // expiry and mark included, so that keeping it lets nothing through that fetching would not.
  Result<std::string> bytes = conditional.is_unchanged
                                  ? Result<std::string>(remembered_->signed_manifest)
                                  : read_file(signed_copy, kMaxSignedManifestBytes);
  delete_file(signed_copy);
  Result<VerifiedManifest> verified =
      bytes ? VerifySignedManifest(bytes.value(), mark) : Result<VerifiedManifest>(bytes.error());
  if (verified) {
    if (may_remember_ && !conditional.validator.empty()) {
      // Only a shortcut for the next check: without it, that check fetches the whole object.
      RememberCheck(
          ProgramDirectory + kRememberedCheckName,
          {SourceOfUrl(signed_url), std::move(conditional.validator), std::move(bytes).value()});
    }
    return verified;
  }
  // What a cache or a publisher got wrong in the one file may be right in the pair, which the
  // same rules then decide on.
  if (verified.error().kind == FailureKind::kLocalFile) {
    // The copy that could not be read, or update.tmp, which the manifest in it goes to.
    return FailedFetch(signed_url, bytes ? copy_prefix_ + kManifestCopyName : signed_copy,
                       verified.error());
  }
  return PairDecidesInstead(base_url, verified.error().message, mark);
}

Result<VerifiedManifest> TDownTxt::PairDecidesInstead(const std::string& base_url,
                                                      const std::string& why,
                                                      std::optional<std::uint64_t> mark) {
  if (!mirror_try_.has_next) {
    RefuseSignedManifest(why);
    return FetchPairAndVerify(base_url, mark);
  }
  // A mirror that answers every path with the same page (a captive portal, a filter) fails
  // both ways: one reason line, the mirror's, tells of both.
  Result<VerifiedManifest> verified = FetchPairAndVerify(base_url, mark);
  if (verified || !MovesOnToNextMirror(verified.error())) {
    RefuseSignedManifest(why);
    return verified;
  }
  Error both = verified.error();
  both.message = WithoutPassword(base_url) + kSignedManifestName + ": " +
                 std::string(WithoutOwnName(why)) + "; and " + kManifestName + " with " +
                 kSignatureName + ": " + WithoutPassword(both.message);
  return both;
}

Result<VerifiedManifest> TDownTxt::VerifySignedManifest(const std::string& bytes,
                                                        std::optional<std::uint64_t> mark) {
  Result<SignedManifest> parts = ParseSignedManifest(bytes);
  if (!parts) return parts.error();
  // Later steps, and an elevated copy, read the manifest from its copy, as after the pair.
  const std::string manifest = copy_prefix_ + kManifestCopyName;
  if (Result<void> written = write_file_atomically(manifest, parts.value().manifest); !written) {
    delete_file(manifest);
    return written.error();
  }
  return VerifyManifest(std::move(parts.value().manifest), parts.value().signature, UpdatePublicKey,
                        mark, seconds_now());
}

void TDownTxt::RefuseSignedManifest(const std::string& why) {
  ReportFailure(kSignedManifestName, std::string(WithoutOwnName(why)) + "; " + kManifestName +
                                         " and " + kSignatureName + " decide instead");
}

Result<VerifiedManifest> TDownTxt::FetchPairAndVerify(const std::string& base_url,
                                                      std::optional<std::uint64_t> mark) {
  if (Result<void> fetched = FetchManifest(base_url); !fetched) return fetched.error();
  Result<VerifiedManifest> verified = FetchAndVerify(base_url, mark);
  // Asked once more only where a retry would be: in the first pass over several mirrors, the
  // next mirror comes first.
  if (!verified && !mirror_try_.is_first_pass) {
    // A cache may have answered with one old and one new copy of the pair: ask once more.
    const Error first_reason = verified.error();
    const std::string manifest_url = base_url + kManifestName;
    Result<void> again =
        DownloadFile(manifest_url, copy_prefix_ + kManifestCopyName, kMaxManifestBytes);
    if (!again) return first_reason;
    verified = FetchAndVerify(base_url, mark);
  }
  return verified;
}

Result<VerifiedManifest> TDownTxt::FetchAndVerify(const std::string& base_url,
                                                  std::optional<std::uint64_t> mark) {
  const std::string manifest = copy_prefix_ + kManifestCopyName;
  const std::string signature_file = copy_prefix_ + kSignatureCopyName;
  const std::string signature_url = base_url + kSignatureName;
  if (Result<void> fetched = DownloadFile(signature_url, signature_file, kMaxSignatureBytes);
      !fetched) {
    delete_file(signature_file);
    return Error{0, WithoutPassword(signature_url) + ": " + fetched.error().message,
                 fetched.error().kind};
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
  const std::string folder_name = ProgramDirectory.empty() ? "." : ProgramDirectory;
  // A program installed where this user may not write (under Program Files, run without an
  // administrator's rights) has the install made by an elevated copy of the updater where the
  // system can ask for one; elsewhere the user is told so, rather than failing on a file.
  const Result<void> writable = Elevation.check_writable(ProgramDirectory);
  if (!writable && !(MayAskForElevation && Elevation.can_ask())) {
    return FailBeforeFetching(folder_name, writable.error().message,
                              RunOutcome::kFolderNotWritable);
  }
  // A lock that this computer refused where the user may write (something planted at its
  // name), not another run, which never gets this far.
  if (writable) {
    if (Result<void> locked = CheckProgramFolderLocked(); !locked) {
      return FailBeforeFetching(folder_name, locked.error().message);
    }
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
  // A run that may not write the program folder checks with copies of its own elsewhere.
  may_remember_ = writable.ok();
  if (writable) {
    copy_prefix_ = ProgramDirectory;
  } else if (std::optional<std::string> prefix = PrivateCopyPrefix()) {
    copy_prefix_ = std::move(*prefix);
  } else {
    return FailBeforeFetching(folder_name, writable.error().message,
                              RunOutcome::kFolderNotWritable);
  }

  std::optional<VerifiedManifest> verified = FetchVerifiedManifest(mark.value());
  if (!verified) return;
  // Only now is anything read from the manifest: nothing is decided on bytes nobody vouched
  // for. The elevated copy raises the mark where this user may not.
  if (writable) {
    if (Result<void> raised =
            RaiseTrustMark(ProgramDirectory + kStateName, verified->signed_at, seconds_now());
        !raised) {
      ReportFailure(kStateName, raised.error().message);
    }
  }
  const IniText& manifest = verified->text;
  const std::string offered_program = manifest.value(kProgramSection, "version");
  const std::string offered_patch = manifest.value(kPatchSection, "version");
  bool is_patch = false;
  if (!record.value()) {
    SetStatusText(SConfigMissing);
  } else if (offered_program != record.value()->value(kProgramSection, "version")) {
    SetStatusText(SNewProgram);
  } else if (offered_patch != record.value()->value(kPatchSection, "version")) {
    SetStatusText(SNewPatch);
    is_patch = true;
  } else {
    record_run_outcome(RunOutcome::kNothingNew);
    SetStatusText(SUpToDate);
    delete_file(copy_prefix_ + kManifestCopyName);
    UnlockProgramFolder();
    // Started in place of the program's own shortcut, a start that fails must not pass unseen.
    if (!LaunchIfWanted()) ShowNotice(SNoticeCaption, SUpdateFailed);
    UpdateDone = true;
    return;
  }
  const std::string& version = is_patch ? offered_patch : offered_program;
  if (!writable) return InstallElevated(verified->text, is_patch);
  StartInstall(std::move(*verified), is_patch, version);
}

std::optional<std::string> TDownTxt::PrivateCopyPrefix() {
  const std::string folder = temporary_files_folder();
  std::uint8_t random[8];
  if (folder.empty() || !random_bytes(random, sizeof random)) return std::nullopt;
  return folder + "freshen-" + ToLowerHex(random, sizeof random) + "-";
}

void TDownTxt::InstallElevated(const IniText& manifest, bool is_patch) {
  delete_file(copy_prefix_ + kManifestCopyName);
  // The copy takes the lock itself, and this run touches the folder again only once it ended.
  UnlockProgramFolder();
  const Result<int> finished = Elevation.run_elevated(elevated_copy_arguments());
  if (!finished) {
    const bool is_declined = finished.error().code == kElevationDeclinedCode;
    record_run_outcome(is_declined ? RunOutcome::kElevationDeclined : RunOutcome::kInstallFailed);
    ReportFailure(ProgramDirectory.empty() ? "." : ProgramDirectory,
                  is_declined ? "an administrator's rights are needed to install the update "
                                "here, and the prompt for them was declined"
                              : finished.error().message);
    ShowNotice(SNoticeCaption, SUpdateFailed);
    LaunchIfWanted();
    return;
  }
  // The copy has told its user of any failure, in its own window and reason lines.
  const RunOutcome outcome = outcome_of_exit_code(finished.value());
  record_run_outcome(outcome);
  if (outcome != RunOutcome::kUpdated && outcome != RunOutcome::kNothingNew) return;
  const std::string section = is_patch ? kPatchSection : kProgramSection;
  if (const Result<void> launched = TDownFile::Launch(manifest, section); !launched) {
    ReportFailure(manifest.value(section, "execute_file"), launched.error().message);
    ShowNotice(SNoticeCaption, SUpdateFailed);
  }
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
  delete_file(copy_prefix_ + kManifestCopyName);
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
