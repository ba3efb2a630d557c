#include "upload_steps.h"

#include "release_index.h"
#include "update_names.h"

namespace {

// Objects never change under their names, so any cache may keep them for as long as it likes;
// every other file changes with a release, and each cache must ask the server again.
constexpr const char* kImmutableCaching = "Cache-Control: public, max-age=31536000, immutable";
constexpr const char* kNoCaching = "Cache-Control: no-cache";

std::string count_of(std::size_t count, const std::string& what) {
  return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

}  // namespace

std::string RemotePathOf(const std::string& remote, const std::string& name) {
  if (!remote.empty() && (remote.back() == ':' || remote.back() == '/')) return remote + name;
  return remote + "/" + name;
}

std::vector<UploadStep> PlanUploadSteps(const UploadRequest& request) {
  std::vector<UploadStep> steps;
  const std::vector<std::string> objects(request.objects.begin(), request.objects.end());
  // "--" ends rclone's options: a folder or remote starting with '-' stays a path.
  // --immutable refuses an object that the remote holds with other bytes, and never replaces it.
  const std::string object_list = request.list_folder + "/objects";
  steps.push_back(
      UploadStep{"the objects",
                 "pushed " + count_of(objects.size(), "object") + " (" + kObjectFolderName +
                     "), immutable, cached for a year",
                 {"copy", "--immutable", "--header-upload", kImmutableCaching, "--files-from-raw",
                  object_list, "--", request.server, request.remote},
                 object_list,
                 objects});
  // A remote that keeps no modification times (WebDAV, many S3 gateways) would let rclone
  // take a changed file of the same size for the one it holds, and a new signature always has
  // the size of the last: every file that is not an object is sent, whatever the remote holds.
  const std::string name_list = request.list_folder + "/files";
  steps.push_back(UploadStep{
      "the files at their release names",
      "pushed " + count_of(request.release_names.size(), "file") + " at their release names",
      {"copy", "--ignore-times", "--header-upload", kNoCaching, "--files-from-raw", name_list, "--",
       request.server, request.remote},
      name_list,
      request.release_names});
  std::vector<const char*> pair = {kSignatureName, kManifestName};
  if (request.has_signed_pair) pair.push_back(kSignedManifestName);
  for (const char* name : pair) {
    steps.push_back(UploadStep{name,
                               std::string("pushed ") + name,
                               {"copyto", "--ignore-times", "--header-upload", kNoCaching, "--",
                                request.server + "/" + name, RemotePathOf(request.remote, name)},
                               {},
                               {}});
  }
  if (!request.objects_to_remove.empty()) {
    const std::string removal_list = request.list_folder + "/removed";
    steps.push_back(UploadStep{"the removal of objects no longer named",
                               "removed " + count_of(request.objects_to_remove.size(), "object") +
                                   " that no release kept names any more",
                               {"delete", "--files-from-raw", removal_list, "--", request.remote},
                               removal_list,
                               request.objects_to_remove});
  }
  return steps;
}
