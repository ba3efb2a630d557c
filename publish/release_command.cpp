#include "publish_commands.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "command_line.h"
#include "declared_file.h"
#include "file_hashing.h"
#include "file_ops.h"
#include "ini_file.h"
#include "manifest_rules.h"
#include "password_prompt.h"
#include "publish_error.h"
#include "release_rules.h"
#include "sign_file.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kHelp =
    "Usage: freshen-publish release --server DIR --kind update|packet --version TEXT\n"
    "                               --from RELEASE_DIR [--execute NAME] [--order NAME,NAME,...]\n"
    "                               -s SECRET_KEY_FILE\n"
    "\n"
    "Puts every file of RELEASE_DIR (with its relative path) into the server folder DIR, then\n"
    "writes the manifest's section for the kind (version, files, execute_file) with its hashes\n"
    "section, keeps the other kind's sections, and signs the manifest into update.txt.minisig.\n"
    "Files go in first and the manifest last, each replaced atomically. Upload DIR to any static\n"
    "web server in the same order: files, then update.txt.minisig and update.txt.\n"
    "\n"
    "  --kind update   the main program;  --kind packet   the data patch\n"
    "  --execute NAME  the file the updater launches after installing (relative to the program)\n"
    "  --order A,B     these files are installed first, in this order; the rest follow by name\n";

constexpr std::size_t kMaxManifestBytes = 1 << 20;

std::vector<std::string> split_commas(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    parts.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return parts;
}

std::vector<std::string> collect_release_names(const std::string& release_folder) {
  std::error_code error;
  if (!fs::is_directory(release_folder, error)) throw bad_input(release_folder + ": not a folder");
  std::vector<std::string> names;
  for (fs::recursive_directory_iterator it(release_folder, error), end; it != end; it.increment(error)) {
    if (error) throw bad_input(release_folder + ": " + error.message());
    if (it->is_directory()) continue;
    const std::string name = fs::relative(it->path(), release_folder).generic_string();
    if (!it->is_regular_file()) throw bad_input(it->path().string() + ": not a regular file");
    try {
      CheckListedName(name);
    } catch (const PublishError& refused) {
      throw bad_input(it->path().string() + ": " + refused.what());
    }
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> apply_order(std::vector<std::string> names, const std::string& order) {
  std::vector<std::string> ordered;
  for (const std::string& first : split_commas(order)) {
    auto found = std::find(names.begin(), names.end(), first);
    if (found == names.end()) {
      throw bad_input("--order names \"" + first + "\", which is not a file of the release (or is named twice)");
    }
    ordered.push_back(first);
    names.erase(found);
  }
  ordered.insert(ordered.end(), names.begin(), names.end());
  return ordered;
}

// A file of this release must not replace one that the other kind's manifest still binds to
// other content: clients installing that kind would then fail to verify it.
void check_other_kind(const std::string& manifest, const std::string& other_kind,
                      const std::string& name, const DeclaredFile& file) {
  const std::string declared = ReadIniString(manifest, HashSectionOf(other_kind), name);
  if (!declared.empty() && declared != FormatDeclaredFile(file)) {
    throw bad_input("\"" + name + "\" is also listed by the " + other_kind +
                    " release with other content; give it another name or republish that kind");
  }
}

}  // namespace

void RunRelease(const std::vector<std::string>& arguments) {
  const ParsedArguments parsed = ParseArguments(
      arguments, {"--server", "--kind", "--version", "--from", "--execute", "--order", "-s"}, {});
  if (parsed.wants_help) {
    std::fputs(kHelp, stdout);
    return;
  }
  const std::string server = fs::path(parsed.required("--server")).string();
  const std::string& kind = parsed.required("--kind");
  if (kind != "update" && kind != "packet") throw bad_input("--kind must be update or packet");
  const std::string other_kind = kind == "update" ? "packet" : "update";
  const std::string& version = parsed.required("--version");
  CheckVersion(version);
  const std::string execute_file = parsed.optional("--execute");
  if (!execute_file.empty()) CheckListedName(execute_file, false);
  const std::string& secret_key_path = parsed.required("-s");
  const std::vector<std::string> names =
      apply_order(collect_release_names(parsed.required("--from")), parsed.optional("--order"));
  CheckFileList(names);

  // The key is opened before anything changes, so a wrong password changes nothing.
  const std::optional<std::string> key_text = read_file(secret_key_path, 4096);
  if (!key_text) throw bad_input("cannot read the secret key " + secret_key_path);
  const MinisignSecretKey key = ParseSecretKey(
      *key_text, [] { return ReadPassword("Password for the secret key: ", false); });

  std::error_code error;
  fs::create_directories(server, error);
  if (error) throw bad_input("create " + server + ": " + error.message());
  const std::string manifest = server + "/update.txt";
  const std::optional<std::string> old_manifest =
      fs::exists(manifest) ? read_file(manifest, kMaxManifestBytes) : std::optional<std::string>("");
  if (!old_manifest) throw bad_input("cannot read " + manifest);

  std::string sections = "[" + kind + "]\nversion=" + version + "\nfiles=" + JoinFileList(names) +
                         "\nexecute_file=" + execute_file + "\n[" + HashSectionOf(kind) + "]\n";
  const std::string release_folder = parsed.required("--from");
  for (const std::string& name : names) {
    const DeclaredFile file = CopyFileWithHash(release_folder + "/" + name, server + "/" + name, name);
    check_other_kind(manifest, other_kind, name, file);
    sections += name + "=" + FormatDeclaredFile(file) + "\n";
  }

  std::string content = WithoutIniSections(*old_manifest, {kind, HashSectionOf(kind)});
  if (!content.empty() && content.back() != '\n') content += "\n";
  content += sections;
  const MinisignSignature signature = SignContent(key, content, DefaultTrustedComment("update.txt"));
  for (const auto& [path, text] :
       {std::pair{manifest + ".minisig",
                  FormatMinisignSignature(signature, "signature from freshen-publish secret key")},
        std::pair{manifest, content}}) {
    Result<void> written = write_file_atomically(path, text);
    if (!written) throw bad_input(written.error().message);
  }
  std::printf("Published %s %s: %zu file%s, signed with key %s\n", kind.c_str(), version.c_str(),
              names.size(), names.size() == 1 ? "" : "s", FormatKeyId(key.key_id).c_str());
}
