#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "declared_file.h"
#include "file_flusher.h"
#include "file_status.h"
#include "ini_file.h"
#include "installed_files.h"
#include "mirror_tries.h"
#include "release_index.h"
#include "run_outcome.h"
#include "url_download.h"

/// Pause between putting the files in place and launching the program. Tests shorten it.
inline std::chrono::milliseconds InstallLaunchDelay{2000};

/// The install worker: downloads every file that its section of the verified manifest lists
/// and verifies each against the size and SHA-256 the manifest declares, puts the files in
/// place, records the new version, launches the program the section names (unless the run may
/// launch nothing) and marks the run done. Any failure before the record is written leaves the
/// installed release and the record as they were, and tells the user.
class TDownFile {
 public:
  /// manifest: the bytes whose signature the check worker verified.
  explicit TDownFile(IniText manifest) : manifest_(std::move(manifest)) {}

  /// Creates the install worker running (never freed); why not, when no thread could be
  /// started.
  static Result<TDownFile*> Start(IniText manifest);

  /// The thread body; returns when the install has ended, well or not.
  void Execute();

  /// Downloads url into file_name, reporting progress to StatusCallback; why not, when it
  /// fails.
  Result<void> DownloadFile(const std::string& url, const std::string& file_name,
                            const DownloadOptions& options);

  /// Starts the program the section of a verified manifest names, after InstallLaunchDelay, if
  /// it names one that is in place and the run may launch programs; why not, when it could not
  /// be started.
  static Result<void> Launch(const IniText& manifest, const std::string& section);

 private:
  /// Downloads an entry into its temporary file, continuing or reusing what an earlier run
  /// left there, and verifies it; from each mirror in turn (mirror_tries.h) while one fails.
  Result<void> FetchEntry(const std::string& entry, const DeclaredFile& declared,
                          const std::string& temporary, InstalledFiles& installed);
  /// FetchEntry's try at one mirror. A failure records the part left in installed, so that the
  /// next mirror continues it where it is of the same declared file; is_part_of_other_mirror:
  /// the part's validator is another mirror's, and is not sent.
  Result<void> FetchEntryFrom(const MirrorTry& attempt, bool is_part_of_other_mirror,
                              const std::string& entry, const DeclaredFile& declared,
                              const std::string& temporary, InstalledFiles& installed);
  /// Rebuilds an entry into its temporary file from the objects the index lists for it: a delta
  /// from the installed file, else its chunks, else its compressed copy, each tried once. Each way
  /// that fails leaves a reason line and nothing of its own behind; false when none gave the file.
  bool RebuildFromObjects(const std::string& entry, const DeclaredFile& declared,
                          const std::string& temporary, const IndexedFile& objects,
                          InstalledFiles& installed);
  /// Downloads object and decodes it (against base, for a delta) into temporary, and checks
  /// the result; why not, with nothing left of either, when any step failed.
  Result<void> RebuildFromObject(const ObjectRef& object, std::string_view base,
                                 const DeclaredFile& declared, const std::string& temporary);
  /// One download (continuing the part in temporary when continues is set, on the condition
  /// of the validator when there is one) and its check; validator receives what the server
  /// named the resource by, cleared when the bytes do not match. A large file's part is
  /// recorded in installed, durably, before its first byte is written, so that a run that is
  /// killed half way is continued by the next.
  Result<void> DownloadAndVerify(const MirrorTry& attempt, const std::string& entry,
                                 const DeclaredFile& declared, const std::string& temporary,
                                 bool continues, std::string* validator, InstalledFiles& installed);
  /// Puts the fetched files in place, and gives each fetched entry's placed_stamps the stamp
  /// of the file placed for it; the entry and the reason when one could not be placed.
  std::optional<std::pair<std::string, Error>> PutFilesInPlace(
      const std::vector<std::string>& entries, const std::vector<std::string>& temporaries,
      const std::vector<bool>& is_fetched, std::vector<std::optional<FileStamp>>& placed_stamps);
  /// Records the run's outcome, reports why the update failed, tells the user, and removes
  /// this entry's temporary file, if any.
  void Fail(const std::string& what, const std::string& why,
            RunOutcome outcome = RunOutcome::kInstallFailed,
            const std::optional<std::string>& temporary = std::nullopt);

  /// The bytes whose signature the check worker verified: everything the install reads from
  /// the manifest comes from them, never from the copy on the disk.
  IniText manifest_;
  /// Verified downloads go to the disk while the next ones arrive.
  FileFlusher flusher_;
  /// The parts of every object this run fetched: one whose transfer broke off is kept for the
  /// next run while the install may still fail, and goes once the release is in place.
  std::vector<std::string> object_parts_;
};
