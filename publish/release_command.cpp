#include "publish_commands.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>

#include "command_line.h"
#include "declared_file.h"
#include "file_hashing.h"
#include "file_ops.h"
#include "file_status.h"
#include "ini_file.h"
#include "manifest_rules.h"
#include "password_prompt.h"
#include "publish_error.h"
#include "release_rules.h"
#include "sign_file.h"
#include "trusted_comment.h"
#include "update_names.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kHelp =
    "Usage: freshen-publish release --server DIR --kind update|packet --version TEXT\n"
    "                               --from RELEASE_DIR [--execute NAME] [--order NAME,NAME,...]\n"
    "                               [--expires-in DAYS] -s SECRET_KEY_FILE\n"
    "\n"
    "Puts every file of RELEASE_DIR (with its relative path) into the server folder DIR, then\n"
    "writes the manifest's section for the kind (version, files, execute_file) with its hashes\n"
    "section, keeps the other kind's sections, and signs the manifest into update.txt.minisig.\n"
    "Files go in first and the manifest last, each replaced atomically. Upload DIR to any static\n"
    "web server in the same order: files, then update.txt.minisig and update.txt.\n"
    "\n"
    "Symbolic links in RELEASE_DIR are followed when they lead to a file or folder inside it;\n"
    "one that leads outside is refused. The signature's timestamp is the time of the release,\n"
    "or one second after the timestamp of the signature already in DIR when that is later, so\n"
    "updaters that refuse a manifest older than the one they saw take every new release.\n"
    "\n"
    "  --kind update      the main program;  --kind packet   the data patch\n"
    "  --execute NAME     the file the updater launches after installing, relative to the program\n"
    "  --order A,B        these files are installed first, in this order; the rest follow by name\n"
    "  --expires-in DAYS  the signature expires DAYS days after its timestamp; updaters then\n"
    "                     refuse the manifest, so publish again before it runs out\n";

constexpr std::uint64_t kSecondsPerDay = 86400;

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

bool is_inside(const fs::path& path, const fs::path& folder) {
  return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first ==
         folder.end();
}

// A release must not carry a file from elsewhere on the publisher's machine through a link, so
// each link is resolved and followed only when it stays inside the release folder. A folder
// reached again while still open on the way down is a link loop.
struct ReleaseWalk {
  std::string release_folder;
  fs::path root;  // canonical
  std::vector<fs::path> open_folders;
  std::vector<std::string> names;

  void collect(const fs::path& folder, const std::string& prefix) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      const std::string name = prefix + it->path().filename().string();
      const std::string shown = release_folder + "/" + name;
      fs::path target = it->path();
      if (fs::is_symlink(it->symlink_status(error))) {
        target = fs::canonical(it->path(), error);
        if (error) {
          throw bad_input(shown + ": a symbolic link that leads nowhere (" + error.message() + ")");
        }
        if (!is_inside(target, root)) {
          throw bad_input(shown + ": a symbolic link to " + target.string() +
                          ", outside the release folder; copy what it points to into the release");
        }
      }
      const fs::file_status status = fs::status(target, error);
      if (error) throw bad_input(shown + ": " + error.message());
      if (fs::is_directory(status)) {
        if (std::find(open_folders.begin(), open_folders.end(), target) != open_folders.end()) {
          throw bad_input(shown +
                          ": a symbolic link back to a folder that holds it, which would loop");
        }
        open_folders.push_back(target);
        collect(target, name + "/");
        open_folders.pop_back();
      } else if (fs::is_regular_file(status)) {
        try {
          CheckListedName(name);
        } catch (const PublishError& refused) {
          throw bad_input(shown + ": " + refused.what());
        }
        names.push_back(name);
      } else {
        throw bad_input(shown + ": not a regular file");
      }
    }
    if (error) throw bad_input(folder.string() + ": " + error.message());
  }
};

std::vector<std::string> collect_release_names(const std::string& release_folder) {
  std::error_code error;
  if (!fs::is_directory(release_folder, error)) throw bad_input(release_folder + ": not a folder");
  ReleaseWalk walk{release_folder, fs::canonical(release_folder, error), {}, {}};
  if (error) throw bad_input(release_folder + ": " + error.message());
  walk.open_folders.push_back(walk.root);
  walk.collect(walk.root, "");
  if (walk.names.empty()) {
    throw bad_input(release_folder +
                    ": holds no files; the updater records no version for an "
                    "empty release and would install it again on every run");
  }
  std::sort(walk.names.begin(), walk.names.end());
  return walk.names;
}

// The length of validity --expires-in asks for, in seconds; nothing without the option.
std::optional<std::uint64_t> expiry_seconds(const ParsedArguments& parsed) {
  const auto found = parsed.values.find("--expires-in");
  if (found == parsed.values.end()) return std::nullopt;
  const std::string& text = found->second;
  std::uint64_t days = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), days);
  if (error != std::errc() || end != text.data() + text.size() || days == 0 ||
      days > std::numeric_limits<std::uint64_t>::max() / kSecondsPerDay) {
    throw bad_input("--expires-in takes a whole number of days above 0, not \"" + text + "\"");
  }
  return days * kSecondsPerDay;
}

std::vector<std::string> apply_order(std::vector<std::string> names, const std::string& order) {
  std::vector<std::string> ordered;
  for (const std::string& first : split_commas(order)) {
    auto found = std::find(names.begin(), names.end(), first);
    if (found == names.end()) {
      throw bad_input("--order names \"" + first +
                      "\", which is not a file of the release (or is named twice)");
    }
    ordered.push_back(first);
    names.erase(found);
  }
  ordered.insert(ordered.end(), names.begin(), names.end());
  return ordered;
}

// A file of this release must not replace one that the other kind's manifest still binds to
// other content: clients installing that kind would then fail to verify it. Checked before
// anything is copied, so a refused release leaves the server folder as it was.
void check_other_kind(const IniText& manifest, const std::string& other_kind,
                      const std::string& release_folder, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const std::string declared = manifest.value(HashSectionOf(other_kind), name);
    if (!declared.empty() &&
        declared != FormatDeclaredFile(HashFile(release_folder + "/" + name, name))) {
      throw bad_input("\"" + name + "\" is also listed by the " + other_kind +
                      " release with other content; give it another name or republish that kind");
    }
  }
}

// The manifest: what the one on the server holds beyond this kind's sections, then this kind's
// sections with each file's size and SHA-256.
std::string manifest_text(const std::string& kept, const std::string& kind,
                          const std::string& version, const std::vector<std::string>& names,
                          const std::string& execute_file, const std::vector<DeclaredFile>& files) {
  std::string content = WithoutIniSections(kept, {kind, HashSectionOf(kind)});
  if (!content.empty() && content.back() != '\n') content += "\n";
  content += "[" + kind + "]\nversion=" + version + "\nfiles=" + JoinFileList(names) +
             "\nexecute_file=" + execute_file + "\n[" + HashSectionOf(kind) + "]\n";
  for (std::size_t i = 0; i < names.size(); ++i) {
    content += names[i] + "=" + FormatDeclaredFile(files[i]) + "\n";
  }
  return content;
}

// The manifest's size is known before anything is copied: it depends on each file's size, not
// on its hash.
void check_manifest_fits(const std::string& kept, const std::string& kind,
                         const std::string& version, const std::string& release_folder,
                         const std::vector<std::string>& names, const std::string& execute_file) {
  std::vector<DeclaredFile> sized;
  for (const std::string& name : names) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(release_folder + "/" + name, error);
    if (error) throw bad_input(release_folder + "/" + name + ": " + error.message());
    sized.push_back(DeclaredFile{size, {}});
  }
  CheckManifestSize(kManifestName,
                    manifest_text(kept, kind, version, names, execute_file, sized).size());
}

}  // namespace

void RunRelease(const std::vector<std::string>& arguments) {
  const ParsedArguments parsed = ParseArguments(
      arguments,
      {"--server", "--kind", "--version", "--from", "--execute", "--order", "--expires-in", "-s"},
      {});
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
  CheckReadsBack("execute_file", execute_file);
  const std::optional<std::uint64_t> valid_seconds = expiry_seconds(parsed);
  const std::string& secret_key_path = parsed.required("-s");
  const std::string release_folder = parsed.required("--from");
  const std::vector<std::string> names =
      apply_order(collect_release_names(release_folder), parsed.optional("--order"));
  CheckFileList(names);

  // The key is opened before anything changes, so a wrong password changes nothing.
  const Result<std::string> key_text = read_file(secret_key_path, 4096);
  if (!key_text) throw bad_input("cannot read the secret key: " + key_text.error().message);
  const MinisignSecretKey key = ParseSecretKey(
      key_text.value(), [] { return ReadPassword("Password for the secret key: ", false); });

  const std::string manifest = server + "/" + kManifestName;
  const std::string signature_path = server + "/" + kSignatureName;
  const Result<std::string> old_manifest =
      fs::exists(manifest) ? read_file(manifest, kMaxManifestBytes) : Result<std::string>("");
  if (!old_manifest) throw bad_input(old_manifest.error().message);
  const std::uint64_t timestamp = NextSignatureTimestamp(signature_path);
  std::optional<std::uint64_t> expires;
  if (valid_seconds) {
    if (*valid_seconds > std::numeric_limits<std::uint64_t>::max() - timestamp) {
      throw bad_input("--expires-in reaches past the last second a signature can name");
    }
    expires = timestamp + *valid_seconds;
  }
  const IniText old_sections(old_manifest.value());
  // Names first: the other kind's hashes are looked up by name, without regard to case.
  CheckReleaseNames(kind, names, other_kind,
                    SplitFileList(old_sections.value(other_kind, "files")));
  check_other_kind(old_sections, other_kind, release_folder, names);
  check_manifest_fits(old_manifest.value(), kind, version, release_folder, names, execute_file);

  std::error_code error;
  fs::create_directories(server, error);
  if (error) throw bad_input("create " + server + ": " + error.message());
  std::vector<DeclaredFile> files;
  for (const std::string& name : names) {
    files.push_back(CopyFileWithHash(release_folder + "/" + name, server + "/" + name, name));
  }
  const std::string content =
      manifest_text(old_manifest.value(), kind, version, names, execute_file, files);
  // Only a file that grew while it was copied can change the size checked above.
  CheckManifestSize(kManifestName, content.size());
  const MinisignSignature signature =
      SignContent(key, content, FormatTrustedComment(timestamp, kManifestName, expires));
  for (const auto& [path, text] :
       {std::pair{signature_path,
                  FormatMinisignSignature(signature, "signature from freshen-publish secret key")},
        std::pair{manifest, content}}) {
    Result<void> written = write_file_atomically(path, text);
    if (!written) throw bad_input(written.error().message);
  }
  std::printf("Published %s %s: %zu file%s, signed with key %s\n", kind.c_str(), version.c_str(),
              names.size(), names.size() == 1 ? "" : "s", FormatKeyId(key.key_id).c_str());
}
