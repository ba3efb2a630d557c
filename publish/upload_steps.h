#pragma once

#include <set>
#include <string>
#include <vector>

// The rclone runs of an upload, in the order that keeps the remote serving one whole release
// at every moment: the objects, then the files at their release names, then the signature, the
// manifest and the pair in one file, and last the removal of objects no release needs any more.

/// What one rclone run does. Paths in a list are relative to the server folder and the remote.
struct UploadStep {
  /// What it handles, to name it when it fails: "the objects", "update.txt", ...
  std::string what;
  /// What it pushes or removes, for the line that tells it.
  std::string summary;
  /// rclone's arguments after its own name; a list's file appears as list_file.
  std::vector<std::string> arguments;
  /// Where the list is written before the run, when the step takes one (--files-from-raw).
  std::string list_file;
  std::vector<std::string> listed;
};

struct UploadRequest {
  std::string server;
  /// As the publisher gave it: one argument to rclone, whatever it holds.
  std::string remote;
  /// A private folder for the lists, removed after the upload.
  std::string list_folder;
  std::set<std::string> objects;
  std::vector<std::string> release_names;
  /// Whether the server folder holds update.signed (folders released before it do not).
  bool has_signed_pair = true;
  std::vector<std::string> objects_to_remove;
};

/// Every step, the removal only when there is something to remove.
std::vector<UploadStep> PlanUploadSteps(const UploadRequest& request);

/// The remote path of a file below the remote's folder: "remote:" and "remote:dir/" take the
/// name as it is, anything else a '/' first.
std::string RemotePathOf(const std::string& remote, const std::string& name);
