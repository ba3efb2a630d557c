#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "manifest_trust.h"
#include "mirror_tries.h"
#include "remembered_check.h"
#include "result.h"
#include "run_outcome.h"

/// The longest that fetching the manifest, or its signature, may take, also when the server
/// keeps sending just fast enough not to stall. Tests shorten it.
inline std::chrono::milliseconds ManifestDeadline{60000};

/// The check worker: downloads the manifest and its signature, verifies them before it reads
/// anything, compares the manifest's versions with the version record and either reports,
/// finds everything current, or starts the install worker with the verified manifest.
class TDownTxt {
 public:
  /// Creates the check worker running. False, after its reason line, when its thread could not
  /// be started.
  static bool Start();

  /// The thread body; returns once the check has reached its outcome.
  void Execute();

  /// A download that asks whether the object changed since it was last fetched.
  struct ConditionalFetch {
    std::string unless_validator;  // the validator kept from then; empty: ask for it whole
    std::string validator;         // what the server gave this time
    bool is_unchanged = false;     // the server answered 304: no file was written
  };

  /// Downloads url into file_name without progress, asking caches for a fresh copy; why not,
  /// when it fails.
  Result<void> DownloadFile(const std::string& url, const std::string& file_name,
                            std::size_t max_bytes, ConditionalFetch* conditional = nullptr);

 private:
  /// The verified manifest from the first mirror (mirror_tries.h) that has one that verifies;
  /// nothing once the run has ended (after telling the user, as for the last mirror alone)
  /// because no mirror's could be fetched or verified.
  std::optional<VerifiedManifest> FetchVerifiedManifest(std::optional<std::uint64_t> mark);
  /// One mirror's manifest, from update.signed (or the one kept from the last check, when the
  /// mirror that gave it says it is unchanged) or else from the pair; why not, with
  /// failed_fetch_ set when it could not be fetched (rather than was refused).
  Result<VerifiedManifest> FetchVerifiedManifestFrom(const std::string& base_url,
                                                     std::optional<std::uint64_t> mark);
  /// Writes the manifest that update.signed's bytes hold to update.tmp and verifies it against
  /// its signature, the trusted keys and the mark.
  Result<VerifiedManifest> VerifySignedManifest(const std::string& bytes,
                                                std::optional<std::uint64_t> mark);
  /// The pair decides at base_url, as update.signed there is refused for why: its reason line
  /// comes first, or, where the pair fails too and another mirror follows, goes into the
  /// returned error.
  Result<VerifiedManifest> PairDecidesInstead(const std::string& base_url, const std::string& why,
                                              std::optional<std::uint64_t> mark);
  /// The reason line for an update.signed that is there but refused, before the pair decides.
  void RefuseSignedManifest(const std::string& why);
  /// update.txt and update.txt.minisig from base_url, fetched once more when they do not
  /// verify together.
  Result<VerifiedManifest> FetchPairAndVerify(const std::string& base_url,
                                              std::optional<std::uint64_t> mark);
  /// Fetches the manifest into its copy.
  Result<void> FetchManifest(const std::string& base_url);
  /// Remembers a fetch that failed, for the run's end should no mirror do better; the error,
  /// naming the URL, for the mirror's reason line.
  Error FailedFetch(const std::string& url, const std::string& copy, const Error& error);
  /// Ends the run on a fetch that failed, telling the user in the words that fit whose fault
  /// it was; removes the copy.
  void EndOnFailedFetch(const std::string& url, const std::string& copy, const Error& error);
  /// Fetches the signature from base_url and verifies update.tmp against it, the trusted keys
  /// and the mark.
  Result<VerifiedManifest> FetchAndVerify(const std::string& base_url,
                                          std::optional<std::uint64_t> mark);
  void StartInstall(VerifiedManifest manifest, bool is_patch, const std::string& version);
  /// Has the elevated copy install what this check found, then launches the program the
  /// section names, with this user's rights, once the copy has installed it.
  void InstallElevated(const IniText& manifest, bool is_patch);
  /// A path prefix in this user's folder for temporary files, of names nobody else can have
  /// chosen, for the copies of a run that may not write the program folder.
  static std::optional<std::string> PrivateCopyPrefix();
  /// Ends the run on a problem in the program folder, found before anything is fetched.
  void FailBeforeFetching(const std::string& what, const std::string& why,
                          RunOutcome outcome = RunOutcome::kInstallFailed);
  void Refuse(const std::string& why);
  /// Starts the program when the build asks for it on runs that install nothing, and the run
  /// may launch programs. False, after its reason line, when it could not be started.
  bool LaunchIfWanted();

  /// Where the copies of the manifest and its signature are written: the program folder
  /// (update.tmp beside the record), or a private prefix where this user may not write there.
  std::string copy_prefix_;
  /// Whether this run keeps update.signed for the next check: only where it may write.
  bool may_remember_ = false;
  /// What the last check kept of update.signed, read once at the start of this one.
  std::optional<RememberedCheck> remembered_;
  /// How DownloadFile asks for the manifest at the mirror being tried.
  MirrorTry mirror_try_;
  /// The fetch that failed at the mirror tried last, if that is how it failed.
  struct FetchFailure {
    std::string url;
    std::string copy;
    Error error;
  };
  std::optional<FetchFailure> failed_fetch_;
};
