/*
 * Makes objects with the zstd command, stores them under paths derived from their own SHA-256, and
 * enters their references in a ReleaseIndex that the caller holds. add_compressed_copy and
 * add_delta fill that index and store one object each, so they come before publish_index, which
 * writes out the index as it then stands. set_index_key enters the index object in the manifest
 * and signs it again, so the manifest's section should be published first.
 */
#include "release_objects.h"

#include <filesystem>
#include <stdexcept>

#include "crypto.h"
#include "ini_file.h"
#include "test_support.h"

namespace {

// Runs the stock zstd command in a folder of its own, on files named there; what it wrote.
std::string run_zstd(const std::vector<std::pair<std::string, std::string>>& inputs,
                     const std::vector<std::string>& arguments) {
  // Goes away with its files on return, so the result is read into memory first.
  TempFolder work;
  for (const auto& [name, content] : inputs) write_text(work / name, content);
  std::vector<std::string> argv = {"zstd", "-q", "-f"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  argv.insert(argv.end(), {"-o", work / "out.zst"});
  CommandOptions options;
  options.working_directory = work.path();
  const CommandResult result = run_command(argv, options);
  if (result.exit_code != 0) throw std::runtime_error("zstd failed: " + result.errors);
  return read_text(work / "out.zst");
}

}  // namespace

Sha256Digest sha256_of(const std::string& bytes) { return sha256(bytes); }

std::string object_file(const std::string& server_folder, const ObjectRef& object) {
  return server_folder + "/" + ObjectPath(object);
}

ObjectRef store_object(const std::string& server_folder, const std::string& bytes) {
  // Size and digest are those of the bytes as stored: for a compressed object, of the compressed
  // form and not of the content.
  const ObjectRef object{bytes.size(), sha256_of(bytes)};
  const std::string path = object_file(server_folder, object);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  write_text(path, bytes);
  return object;
}

std::string zstd_compressed(const std::string& content) {
  return run_zstd({{"file", content}}, {"-19", "file"});
}

std::string zstd_delta(const std::string& base, const std::string& content) {
  return run_zstd({{"base", base}, {"file", content}}, {"-19", "--patch-from=base", "file"});
}

void add_compressed_copy(const std::string& server_folder, ReleaseIndex& index,
                         const std::string& content) {
  index.files[sha256_of(content)].compressed =
      store_object(server_folder, zstd_compressed(content));
}

void add_delta(const std::string& server_folder, ReleaseIndex& index, const std::string& base,
               const std::string& content) {
  // The outer key is the content to be reached and the inner key the base, so one content can have
  // deltas from several bases.
  index.files[sha256_of(content)].deltas[sha256_of(base)] =
      store_object(server_folder, zstd_delta(base, content));
}

void set_index_key(const std::string& server_folder, const std::string& section,
                   const std::string& value) {
  const std::string manifest = server_folder + "/update.txt";
  WriteIniString(manifest, section, kIndexKey, value);
  // The signature covers the manifest's bytes, so the one made before this change no longer fits.
  sign_with_minisign(manifest);
}

ObjectRef publish_index(const std::string& server_folder, const std::string& section,
                        const ReleaseIndex& index) {
  // The object comes first, because the value written to the manifest is made from its reference.
  const ObjectRef object = store_object(server_folder, zstd_compressed(FormatReleaseIndex(index)));
  set_index_key(server_folder, section, FormatDeclaredFile(object));
  return object;
}
