#include "publish_commands.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>

#include "command_line.h"
#include "declared_file.h"
#include "file_hashing.h"
#include "file_ops.h"
#include "file_status.h"
#include "ini_file.h"
#include "manifest_rules.h"
#include "object_summary.h"
#include "password_prompt.h"
#include "publish_error.h"
#include "release_changes.h"
#include "release_folder.h"
#include "release_guards.h"
#include "release_rules.h"
#include "release_store.h"
#include "secret_key.h"
#include "sign_file.h"
#include "signed_manifest.h"
#include "trusted_comment.h"
#include "update_names.h"
#include "updater_guard.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kHelp =
    "Usage: freshen-publish release --server DIR --kind update|packet --version TEXT\n"
    "                               --from RELEASE_DIR [--execute NAME] [--order NAME,NAME,...]\n"
    "                               [--expires-in DAYS] -s SECRET_KEY_FILE [--dry-run]\n"
    "                               [--replace-version] [--new-key] [--include-hidden]\n"
    "                               [--new-url] [--deltas-from N]\n"
    "\n"
    "Puts every file of RELEASE_DIR (with its relative path) into the server folder DIR, then\n"
    "writes the manifest's section for the kind (version, files, execute_file) with its hashes\n"
    "section, keeps the other kind's sections, and signs the manifest into update.txt.minisig.\n"
    "update.signed then holds the manifest and its signature in one file, which no cache can\n"
    "pair with another release's half. Files go in first and the manifest last, each replaced\n"
    "atomically. 'freshen-publish upload' puts DIR on a server in the same order.\n"
    "\n"
    "Each file is also kept in DIR/freshen.objects under the SHA-256 of its bytes, with a copy\n"
    "compressed with zstd where that is smaller, and deltas from the file's earlier versions\n"
    "where they are well smaller than that: the kind's index, an object the manifest names by\n"
    "its size and SHA-256 (key index), lists them for updaters. DIR/freshen.history records each\n"
    "version published, for later deltas; updaters never read it. Nothing in freshen.objects is\n"
    "ever changed or deleted.\n"
    "\n"
    "Symbolic links in RELEASE_DIR are followed when they lead to a file or folder inside it;\n"
    "one that leads outside is refused. The signature's timestamp is the time of the release,\n"
    "or one second after the timestamp of the signature already in DIR when that is later, so\n"
    "updaters that refuse a manifest older than the one they saw take every new release.\n"
    "\n"
    "It prints what is new, changed and no longer listed against the kind's release in DIR,\n"
    "and refuses, naming every file or value at fault at once, and writing nothing:\n"
    "  - the version that DIR already holds for the kind, with other files: users who have it\n"
    "    would never get them (publishing the very same files again is fine);\n"
    "  - an --execute file that is not in the release (for a data patch: nor in the update's);\n"
    "  - a secret key other than the one that signed the manifest in DIR (both ids are shown);\n"
    "  - hidden files and folders and editors' leftovers: a part of a name starting with \".\",\n"
    "    a name ending in \"~\", \".swp\" or \".bak\";\n"
    "  - a RELEASE_DIR that is DIR, lies inside it or holds it;\n"
    "  - an updater (freshen, freshen.exe) whose built-in settings do not trust the signing key,\n"
    "    or whose URL is not that of the updater the manifest in DIR lists (both are shown);\n"
    "    with no updater there to compare with, the URL is printed for you to check.\n"
    "\n"
    "  --kind update      the main program;  --kind packet   the data patch\n"
    "  --execute NAME     the file the updater launches after installing, relative to the program\n"
    "  --order A,B        these files are installed first, in this order; the rest follow by name\n"
    "  --expires-in DAYS  the signature expires DAYS days after its timestamp; updaters then\n"
    "                     refuse the manifest, so publish again before it runs out\n"
    "  --dry-run          check and print what would change, and write nothing; an encrypted\n"
    "                     key asks for its password only when DIR has a signature to compare\n"
    "                     with (minisign encrypts the key's id with the key)\n"
    "  --replace-version  publish other files under the version DIR holds, on purpose: users\n"
    "                     who have that version keep what they have\n"
    "  --new-key          sign with a key other than the one that signed DIR's manifest, once\n"
    "                     your users' updater trusts it\n"
    "  --include-hidden   publish hidden files and editors' leftovers too\n"
    "  --new-url          publish an updater that fetches from another URL than the one users\n"
    "                     have, on purpose (the server moved), or one without built-in settings\n"
    "  --deltas-from N    make deltas from each changed file's last N versions (default 5;\n"
    "                     0 makes none); files of 64 MiB or more get a compressed copy only\n";

constexpr std::uint64_t kSecondsPerDay = 86400;
// Each delta is a level-19 compression on every release that changes its file.
constexpr std::size_t kMaxDeltaSources = 100;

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

// How many earlier versions of a changed file --deltas-from asks for deltas from.
std::size_t delta_sources(const ParsedArguments& parsed) {
  if (!parsed.values.count("--deltas-from")) return kDefaultDeltaSources;
  const std::string& text = parsed.required("--deltas-from");
  std::size_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (error != std::errc() || end != text.data() + text.size() || count > kMaxDeltaSources) {
    throw bad_input("--deltas-from takes a whole number from 0 to " +
                    std::to_string(kMaxDeltaSources) + ", not \"" + text + "\"");
  }
  return count;
}

// The order that --order asks for; a name it gives that the release lacks is a problem.
std::vector<std::string> apply_order(std::vector<std::string> names, const std::string& order,
                                     std::vector<std::string>& problems) {
  std::vector<std::string> ordered;
  for (const std::string& first : split_commas(order)) {
    auto found = std::find(names.begin(), names.end(), first);
    if (found == names.end()) {
      problems.push_back("--order names \"" + first +
                         "\", which is not a file of the release (or is named twice)");
      continue;
    }
    ordered.push_back(first);
    names.erase(found);
  }
  ordered.insert(ordered.end(), names.begin(), names.end());
  return ordered;
}

// Runs a check that throws its one problem, and keeps the problem with the others.
void gather(std::vector<std::string>& problems, const std::function<void()>& check) {
  try {
    check();
  } catch (const PublishError& problem) {
    problems.push_back(problem.what());
  }
}

// A file of this release must not replace one that the other kind's manifest still binds to
// other content: clients installing that kind would then fail to verify it.
void find_other_kind_conflicts(const IniText& manifest, const std::string& other_kind,
                               const std::map<std::string, DeclaredFile>& hashes,
                               std::vector<std::string>& problems) {
  for (const auto& [name, file] : hashes) {
    const std::string declared = manifest.value(HashSectionOf(other_kind), name);
    if (!declared.empty() && declared != FormatDeclaredFile(file)) {
      problems.push_back("\"" + name + "\" is also listed by the " + other_kind +
                         " release with other content; give it another name or republish that "
                         "kind");
    }
  }
}

// The manifest: what the one on the server holds beyond this kind's sections, then this kind's
// sections with each file's size and SHA-256.
std::string manifest_text(const std::string& kept, const std::string& kind,
                          const std::string& version, const std::vector<std::string>& names,
                          const std::string& execute_file, const std::vector<DeclaredFile>& files,
                          const std::optional<ObjectRef>& index) {
  std::string content = WithoutIniSections(kept, {kind, HashSectionOf(kind)});
  if (!content.empty() && content.back() != '\n') content += "\n";
  content += "[" + kind + "]\nversion=" + version + "\nfiles=" + JoinFileList(names) +
             "\nexecute_file=" + execute_file + "\n";
  // A key that updaters before the index pass over: the rest reads as it always did.
  if (index) content += std::string(kIndexKey) + "=" + FormatDeclaredFile(*index) + "\n";
  // Appended piece by piece: GCC 12 warns (-Wrestrict, a false positive) on "[" + a temporary.
  content += '[';
  content += HashSectionOf(kind);
  content += "]\n";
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
  // The index's size is not known yet: the largest that updaters read stands for it.
  const ObjectRef longest_index{kMaxIndexBytes, {}};
  CheckManifestSize(
      kManifestName,
      manifest_text(kept, kind, version, names, execute_file, sized, longest_index).size());
}

// Web servers name a file's version by its modification time in whole seconds and its size
// (nginx's ETag, Last-Modified). An update.signed written in the same second as the one before,
// at the same size, would look unchanged to an updater that asks whether it changed, and it
// would keep the release before: the new file's time moves past the old one's.
void DateAfter(const std::string& path, std::optional<fs::file_time_type> before) {
  if (!before) return;
  std::error_code error;
  const fs::file_time_type written = fs::last_write_time(path, error);
  const auto old_second = std::chrono::floor<std::chrono::seconds>(*before);
  if (error || std::chrono::floor<std::chrono::seconds>(written) > old_second) return;
  fs::last_write_time(path, old_second + std::chrono::seconds(1), error);
  if (error) throw bad_input("set the time of " + path + ": " + error.message());
}

}  // namespace

void RunRelease(const std::vector<std::string>& arguments) {
  const ParsedArguments parsed = ParseArguments(
      arguments,
      {"--server", "--kind", "--version", "--from", "--execute", "--order", "--expires-in", "-s",
       "--deltas-from"},
      {"--dry-run", "--replace-version", "--new-key", "--include-hidden", "--new-url"});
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
  const bool is_dry_run = parsed.has("--dry-run");
  const std::size_t deltas_from = delta_sources(parsed);
  CheckFoldersApart(release_folder, server);

  ReleaseFolderFiles found = CollectReleaseFiles(release_folder, parsed.has("--include-hidden"));
  std::vector<std::string> problems = std::move(found.problems);
  const std::vector<std::string> names =
      apply_order(std::move(found.names), parsed.optional("--order"), problems);
  gather(problems, [&] { CheckFileList(names); });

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
  const PublishedRelease published = ReadPublishedRelease(old_sections, kind);
  // Names first: the other kind's hashes are looked up by name, without regard to case.
  gather(problems, [&] {
    CheckReleaseNames(kind, names, other_kind,
                      SplitFileList(old_sections.value(other_kind, "files")));
  });
  gather(problems, [&] {
    check_manifest_fits(old_manifest.value(), kind, version, release_folder, names, execute_file);
  });
  if (std::optional<std::string> problem = FindExecuteProblem(
          kind, execute_file, names, SplitFileList(old_sections.value(kProgramSection, "files")))) {
    problems.push_back(*problem);
  }

  // The key is opened before anything changes, so a wrong password changes nothing. A dry run
  // needs it only to compare its id with the signer's and the listed updater's keys, and
  // minisign encrypts the id with the key: an encrypted key then asks for its password all the
  // same.
  const Result<std::string> key_text = read_file(secret_key_path, 4096);
  if (!key_text) throw bad_input("cannot read the secret key: " + key_text.error().message);
  const std::optional<MinisignKeyId> published_signer = ReadPublishedSigner(signature_path);
  const bool lists_updater = ListsUpdater(names);
  std::optional<MinisignSecretKey> key;
  if (!is_dry_run || published_signer || lists_updater || !IsEncryptedSecretKey(key_text.value())) {
    key = ParseSecretKey(key_text.value(),
                         [] { return ReadPassword("Password for the secret key: ", false); });
  }
  std::optional<std::string> new_key_notice;
  if (published_signer && key) {
    new_key_notice = FindSignerProblem(*published_signer, key->key_id, secret_key_path);
    if (new_key_notice && !parsed.has("--new-key")) problems.push_back(*new_key_notice);
  }
  UpdaterFindings updater;
  if (lists_updater && key) {
    updater = CheckListedUpdaters({names, release_folder, server, &old_sections, kind,
                                   key->public_part(), secret_key_path, parsed.has("--new-url")});
    problems.insert(problems.end(), updater.problems.begin(), updater.problems.end());
  }

  // Only files that the server folder's manifest already lists need their content now; the
  // others are new whatever they hold, and are hashed as they are copied.
  std::map<std::string, DeclaredFile> hashes;
  for (const std::string& name : names) {
    if (published.files.count(name) ||
        !old_sections.value(HashSectionOf(other_kind), name).empty()) {
      hashes[name] = HashFile(release_folder + "/" + name, name);
    }
  }
  find_other_kind_conflicts(old_sections, other_kind, hashes, problems);
  const ReleaseChanges changes = CompareWithPublished(names, hashes, published);
  PrintChanges(version, published, changes);
  for (const std::string& note : updater.notes) std::printf("%s\n", note.c_str());
  const std::vector<std::string> reused = FindReusedVersionProblems(version, published, changes);
  if (!parsed.has("--replace-version"))
    problems.insert(problems.end(), reused.begin(), reused.end());
  refuse_all(problems);

  if (!reused.empty()) {
    warn("replacing " + kind + " " + version + " in the server folder with other files: users " +
         "who already have " + version + " will not get them, since the updater goes by the " +
         "version alone");
  }
  if (new_key_notice) {
    warn("signing with key " + FormatKeyId(key->key_id) + " in place of key " +
         FormatKeyId(*published_signer) +
         ", which signed the manifest in the server folder: " + "updaters that trust only " +
         FormatKeyId(*published_signer) + " will refuse this release");
  }
  for (const std::string& warning : updater.warnings) warn(warning);
  const std::string signer = key ? ", signed with key " + FormatKeyId(key->key_id) : "";
  if (is_dry_run) {
    std::printf("Dry run: %s %s would be published: %zu file%s%s; nothing was written\n",
                kind.c_str(), version.c_str(), names.size(), names.size() == 1 ? "" : "s",
                signer.c_str());
    const std::string deltas =
        changes.changed.empty() || deltas_from == 0
            ? ""
            : ", and deltas tried for the " + std::to_string(changes.changed.size()) +
                  " changed from up to " + std::to_string(deltas_from) + " earlier versions each";
    std::printf(
        "Dry run: the files would be kept as objects too, with compressed copies where "
        "smaller%s\n",
        deltas.c_str());
    return;
  }

  std::error_code error;
  fs::create_directories(server, error);
  if (error) throw bad_input("create " + server + ": " + error.message());
  const StoredRelease stored = StoreRelease(
      {server, release_folder, kind, names, &hashes, &old_sections, &published, deltas_from});
  PrintObjectSummary(stored.index, stored.files, published, changes, stored.chunks);
  std::vector<DeclaredFile> files;
  for (const ReleaseObjectFile& file : stored.files) files.push_back(file.file);
  const std::string content = manifest_text(old_manifest.value(), kind, version, names,
                                            execute_file, files, stored.index_object);
  // Only a file that grew while it was copied can change the size checked above.
  CheckManifestSize(kManifestName, content.size());
  const MinisignSignature signature =
      SignContent(*key, content, FormatTrustedComment(timestamp, kManifestName, expires));
  const std::string signature_text =
      FormatMinisignSignature(signature, "signature from freshen-publish secret key");
  // The pair in one file goes last, once both of its own files hold what it holds.
  const std::string signed_manifest = server + "/" + kSignedManifestName;
  std::error_code no_time;
  const fs::file_time_type signed_before = fs::last_write_time(signed_manifest, no_time);
  for (const auto& [path, text] :
       {std::pair{signature_path, signature_text}, std::pair{manifest, content},
        std::pair{signed_manifest, FormatSignedManifest(content, signature_text)}}) {
    Result<void> written = write_file_atomically(path, text);
    if (!written) throw bad_input(written.error().message);
  }
  DateAfter(signed_manifest, no_time ? std::nullopt : std::optional(signed_before));
  std::printf("Published %s %s: %zu file%s%s\n", kind.c_str(), version.c_str(), names.size(),
              names.size() == 1 ? "" : "s", signer.c_str());
}
