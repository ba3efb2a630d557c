#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// What the uploads from a server folder put on the remote, so that objects no release serves
// any longer are removed from it, and only once no cache or updater can still ask for them:
//
//   freshen uploads 1
//   release <number> <SHA-256 of its manifest>   the last release uploaded (numbered from 1)
//   named <release number> <object path>         the last release that named the object
//   unnamed <seconds since 1970, UTC> <path>     when it left the last releases kept, and no
//                                                removal has taken it off the remote yet
//
// A release is a manifest the remote was given: uploading the same manifest again (with a
// renewed signature, say) is the same release. Only the publisher reads the file; it is never
// uploaded, and each path in it is an object's, so nothing else can ever be removed by it.

/// In the server folder, beside the manifest.
inline constexpr const char* kUploadRecordName = "freshen.uploads";

struct UploadRecord {
  /// 0 before the first upload.
  std::uint64_t last_release = 0;
  /// Lowercase hex; empty before the first upload.
  std::string last_manifest_sha256;
  /// By object path: the number of the last release that named it.
  std::map<std::string, std::uint64_t> named;
  /// By object path: when it stopped being named by the releases kept.
  std::map<std::string, std::uint64_t> unnamed_since;
};

/// The record in the server folder; an empty one when there is none yet. Throws PublishError
/// when it cannot be read or any line is not as written above.
UploadRecord ReadUploadRecord(const std::string& server_folder);

std::string FormatUploadRecord(const UploadRecord& record);

/// The record once the manifest whose SHA-256 is manifest_sha256, naming objects, has reached
/// the remote at now: a new release when its manifest differs from the last one, and each
/// object that none of the last keep_releases releases names stops being named at now.
UploadRecord RecordUpload(UploadRecord record, const std::string& manifest_sha256,
                          const std::set<std::string>& objects, std::uint64_t keep_releases,
                          std::uint64_t now);

/// The objects that stopped being named at least grace_seconds before now, in path order.
std::vector<std::string> FindObjectsDueForRemoval(const UploadRecord& record,
                                                  std::uint64_t grace_seconds, std::uint64_t now);
