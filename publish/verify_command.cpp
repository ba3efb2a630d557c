#include "publish_commands.h"

#include <cstdio>

#include "command_line.h"
#include "declared_file.h"
#include "file_hashing.h"
#include "file_ops.h"
#include "ini_file.h"
#include "manifest_rules.h"
#include "minisign.h"
#include "publish_error.h"
#include "release_names.h"
#include "update_names.h"

namespace {

constexpr const char* kHelp =
    "Usage: freshen-publish verify --server DIR -p PUBLIC_KEY_FILE\n"
    "\n"
    "Checks that DIR/update.txt is signed by the key and that every file each kind lists is in\n"
    "DIR with the size and SHA-256 the manifest declares. Prints every problem it finds.\n";

std::vector<std::string> check_kind(const std::string& server, const std::string& kind) {
  const std::string manifest = server + "/update.txt";
  std::vector<std::string> problems;
  const std::vector<std::string> names = SplitFileList(ReadIniString(manifest, kind, "files"));
  for (const std::string& name : names) {
    const std::string where = kind + " \"" + name + "\": ";
    if (!StaysInsideProgramDirectory(name)) {
      problems.push_back(where + "leaves the program folder");
      continue;
    }
    const auto declared = ParseDeclaredFile(ReadIniString(manifest, HashSectionOf(kind), name));
    if (!declared) {
      problems.push_back(where + "no valid entry in [" + HashSectionOf(kind) + "]");
      continue;
    }
    const std::string path = server + "/" + name;
    if (!is_regular_file(path)) {
      problems.push_back(where + "missing from the server folder");
      continue;
    }
    const DeclaredFile actual = HashFile(path, name);
    if (actual.size != declared->size) {
      problems.push_back(where + "is " + std::to_string(actual.size) + " bytes, the manifest says " +
                         std::to_string(declared->size));
    } else if (actual.sha256 != declared->sha256) {
      problems.push_back(where + "SHA-256 differs from the manifest's");
    }
  }
  const std::string version = ReadIniString(manifest, kind, "version");
  if (problems.empty() && !version.empty()) {
    std::printf("%s %s: %zu file%s present and intact\n", kind.c_str(), version.c_str(),
                names.size(), names.size() == 1 ? "" : "s");
  }
  return problems;
}

}  // namespace

void RunVerify(const std::vector<std::string>& arguments) {
  const ParsedArguments parsed = ParseArguments(arguments, {"--server", "-p"}, {});
  if (parsed.wants_help) {
    std::fputs(kHelp, stdout);
    return;
  }
  const std::string server = parsed.required("--server");
  const auto key_text = read_file(parsed.required("-p"), 4096);
  const auto key = key_text ? ParseMinisignPublicKey(*key_text) : std::nullopt;
  if (!key) throw bad_input(parsed.required("-p") + ": not a minisign public key file");
  const auto content = read_file(server + "/update.txt", kMaxManifestBytes);
  if (!content) {
    throw check_failed(server +
                       "/update.txt: missing, unreadable or larger than the updater's limit of " +
                       std::to_string(kMaxManifestBytes) + " bytes");
  }
  const auto signature_text = read_file(server + "/update.txt.minisig", kMaxSignatureBytes);
  if (!signature_text) throw check_failed(server + "/update.txt.minisig: missing");
  const auto signature = ParseMinisignSignature(*signature_text);
  if (!signature) throw check_failed(server + "/update.txt.minisig: not a minisign signature");
  if (auto why = CheckMinisignSignature(*key, *signature, *content)) {
    throw check_failed(server + "/update.txt: " + *why);
  }
  std::printf("update.txt: signed by key %s\n", FormatKeyId(key->key_id).c_str());
  std::vector<std::string> problems;
  const IniText manifest(*content);
  if (auto problem =
          FindReleaseNameProblem(SplitFileList(manifest.value(kProgramSection, "files")),
                                 SplitFileList(manifest.value(kPatchSection, "files")))) {
    problems.push_back("\"" + problem->name + "\": " + problem->rule);
  }
  for (const std::string& problem : check_kind(server, "update")) problems.push_back(problem);
  for (const std::string& problem : check_kind(server, "packet")) problems.push_back(problem);
  for (const std::string& problem : problems) std::printf("problem: %s\n", problem.c_str());
  if (!problems.empty()) {
    throw check_failed(std::to_string(problems.size()) + " problem" +
                       (problems.size() == 1 ? "" : "s") + ", the first: " + problems.front());
  }
}
