#pragma once

#include <map>
#include <optional>
#include <string>

#include "declared_file.h"
#include "file_status.h"
#include "result.h"

/// Tells which installed files already hold exactly what the manifest declares, so that an
/// update moves only what changed. A file whose size differs is never read. What a file was
/// found to hold is remembered in the updater's state file under the file's stamp (size,
/// times of change and identity on the disk), as build tools do, so unchanged files are not
/// read again on the next run; a file whose stamp changed is hashed again, and so is one whose
/// stamp was racy (taken less than two seconds after the file changed).
class InstalledFiles {
 public:
  /// Reads what earlier runs remembered from the state file in program_directory.
  explicit InstalledFiles(std::string program_directory);

  /// True when the installed file of entry has exactly the declared size and SHA-256.
  bool Matches(const std::string& entry, const DeclaredFile& declared);
  /// What the installed file of entry holds, as remembered under its present stamp (never
  /// a racy one): known without reading the file, so that a caller that reads it anyway must
  /// still compare what it read. Nothing when nothing is remembered for this very file.
  std::optional<DeclaredFile> Holds(const std::string& entry) const;
  /// Remembers that the installed file of entry holds declared, under stamp: the stamp of the
  /// very file whose content was checked (nothing forgets what was known).
  void Remember(const std::string& entry, const DeclaredFile& declared,
                const std::optional<FileStamp>& stamp);
  /// A partial download that an earlier run kept: what the manifest declared the whole file
  /// to be (unknown in the records of older updaters), and the server's validator for it
  /// (empty where the server gave none, or the run was killed before it could say).
  struct KeptPartial {
    std::optional<DeclaredFile> declared;
    std::string validator;
  };
  /// The partial download of entry that an earlier run kept, if any.
  std::optional<KeptPartial> Partial(const std::string& entry) const;
  /// Remembers that a partial download of entry, of the file declared, is kept.
  void RememberPartial(const std::string& entry, const DeclaredFile& declared,
                       const std::string& validator);
  void ForgetPartial(const std::string& entry);
  /// Writes what is remembered into the state file, replacing it atomically.
  Result<void> Save() const;

 private:
  std::string program_directory_;
  /// By entry: "<stamp> <when it was taken> <size and hash as the manifest writes them>".
  std::map<std::string, std::string> known_;
  /// By entry: "<size> <sha256> <validator>" of its kept partial download; older updaters
  /// wrote the validator alone.
  std::map<std::string, std::string> partial_;
};
