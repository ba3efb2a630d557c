/*
 * Answers the ServedFiles questions from a folder on this computer: where joins the folder and the
 * name, and the other lookups read, test or hash whatever is at that path. Nothing is kept between
 * calls, so each one sees the disk as it is at that moment.
 */
#include "served_files.h"

#include "file_hashing.h"
#include "file_ops.h"
#include "file_status.h"

namespace {

class FolderFiles final : public ServedFiles {
 public:
  explicit FolderFiles(const std::string& folder) : folder_(folder) {}

  std::string where(const std::string& name) const override { return folder_ + "/" + name; }

  Result<std::string> read_small(const std::string& name, std::size_t max_bytes) override {
    return read_file(where(name), max_bytes);
  }

  Result<std::optional<std::string>> read_small_if_there(const std::string& name,
                                                         std::size_t max_bytes) override {
    // Only a name that is not taken counts as absent; a failed read of one that is taken is passed
    // on as an error, not as nothing.
    if (!name_is_taken(where(name))) return std::optional<std::string>();
    Result<std::string> bytes = read_small(name, max_bytes);
    if (!bytes) return bytes.error();
    return std::optional<std::string>(std::move(bytes).value());
  }

  std::optional<std::string> find_problem(const std::string& name,
                                          const DeclaredFile& declared) override {
    const std::string path = where(name);
    // Tested before hashing, so a directory of that name is reported as missing too.
    if (!is_regular_file(path)) return "missing from the server folder";
    return describe_difference(HashFile(path, name), declared);
  }

  std::string passed_words() const override { return "present and intact"; }

 private:
  std::string folder_;
};

}  // namespace

std::unique_ptr<ServedFiles> served_from_folder(const std::string& folder) {
  return std::make_unique<FolderFiles>(folder);
}
