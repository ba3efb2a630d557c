#include "publish_commands.h"

#include <cstdio>
#include <ctime>

#include "command_line.h"
#include "declared_file.h"
#include "file_hashing.h"
#include "file_ops.h"
#include "file_status.h"
#include "ini_file.h"
#include "manifest_rules.h"
#include "manifest_trust.h"
#include "minisign.h"
#include "publish_error.h"
#include "release_names.h"
#include "update_names.h"

namespace {

constexpr const char* kHelp =
    "Usage: freshen-publish verify --server DIR -p PUBLIC_KEY_FILE [--state FILE]\n"
    "\n"
    "Checks DIR/update.txt as the updater does: signed by the key, with a signature time, and\n"
    "not expired. With --state, the freshen.state of an updater's program folder, it is also\n"
    "checked to be no older than the newest manifest that updater accepted. Then checks that\n"
    "every file each kind lists is in DIR with the size and SHA-256 the manifest declares.\n"
    "Prints every problem it finds; a refused manifest is told in the updater's words.\n";

std::vector<std::string> check_kind(const std::string& server, const IniText& manifest,
                                    const std::string& kind) {
  std::vector<std::string> problems;
  const std::vector<std::string> names = SplitFileList(manifest.value(kind, "files"));
  for (const std::string& name : names) {
    const std::string where = kind + " \"" + name + "\": ";
    if (!StaysInsideProgramDirectory(name)) {
      problems.push_back(where + "leaves the program folder");
      continue;
    }
    const auto declared = ParseDeclaredFile(manifest.value(HashSectionOf(kind), name));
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
      problems.push_back(where + "is " + std::to_string(actual.size) +
                         " bytes, the manifest says " + std::to_string(declared->size));
    } else if (actual.sha256 != declared->sha256) {
      problems.push_back(where + "SHA-256 differs from the manifest's");
    }
  }
  const std::string version = manifest.value(kind, "version");
  if (problems.empty() && !version.empty()) {
    std::printf("%s %s: %zu file%s present and intact\n", kind.c_str(), version.c_str(),
                names.size(), names.size() == 1 ? "" : "s");
  }
  return problems;
}

MinisignPublicKey read_public_key(const std::string& path) {
  const Result<std::string> text = read_file(path, 4096);
  if (!text) throw bad_input(text.error().message);
  const std::optional<MinisignPublicKey> key = ParseMinisignPublicKey(text.value());
  if (!key) throw bad_input(path + ": not a minisign public key file");
  return *key;
}

// The floor that the updater owning state_file applies; an updater that has accepted nothing
// yet has none.
std::optional<std::uint64_t> read_floor(const std::string& state_file) {
  if (!name_is_taken(state_file)) throw bad_input(state_file + ": no such file");
  const Result<std::optional<std::uint64_t>> mark = ReadTrustMark(state_file);
  if (!mark) throw bad_input(mark.error().message);
  return mark.value();
}

}  // namespace

void RunVerify(const std::vector<std::string>& arguments) {
  const ParsedArguments parsed = ParseArguments(arguments, {"--server", "-p", "--state"}, {});
  if (parsed.wants_help) {
    std::fputs(kHelp, stdout);
    return;
  }
  const std::string server = parsed.required("--server");
  const MinisignPublicKey key = read_public_key(parsed.required("-p"));
  const std::string state_file = parsed.optional("--state");
  const std::optional<std::uint64_t> mark =
      state_file.empty() ? std::nullopt : read_floor(state_file);

  const Result<std::string> content = read_file(server + "/" + kManifestName, kMaxManifestBytes);
  if (!content) throw check_failed(content.error().message);
  const std::string signature_path = server + "/" + kSignatureName;
  const Result<std::string> signature_text = read_file(signature_path, kMaxSignatureBytes);
  if (!signature_text) throw check_failed(signature_text.error().message);
  const std::uint64_t now = static_cast<std::uint64_t>(std::time(nullptr));
  // The very rule every updater applies, so that what passes here passes there.
  const Result<VerifiedManifest> verified = VerifyManifest(content.value(), signature_text.value(),
                                                           MinisignPublicKeyLine(key), mark, now);
  if (!verified) throw check_failed(signature_path + ": " + verified.error().message);

  std::printf("update.txt: signed by key %s at %s\n", FormatKeyId(key.key_id).c_str(),
              DescribeTime(verified.value().signed_at).c_str());
  if (verified.value().expires) {
    std::printf("update.txt: expires at %s\n", DescribeTime(*verified.value().expires).c_str());
  }
  if (!state_file.empty()) {
    const std::string floor =
        mark ? "no older than the newest manifest " + state_file + " accepted, signed at " +
                   DescribeTime(*mark)
             : "nothing to compare with: " + state_file + " holds no accepted manifest yet";
    std::printf("update.txt: %s\n", floor.c_str());
  }
  const IniText& manifest = verified.value().text;
  std::vector<std::string> problems;
  if (auto problem =
          FindReleaseNameProblem(SplitFileList(manifest.value(kProgramSection, "files")),
                                 SplitFileList(manifest.value(kPatchSection, "files")))) {
    problems.push_back("\"" + problem->name + "\": " + problem->rule);
  }
  for (const std::string& problem : check_kind(server, manifest, kProgramSection)) {
    problems.push_back(problem);
  }
  for (const std::string& problem : check_kind(server, manifest, kPatchSection)) {
    problems.push_back(problem);
  }
  for (const std::string& problem : problems) std::printf("problem: %s\n", problem.c_str());
  if (!problems.empty()) {
    throw check_failed(std::to_string(problems.size()) + " problem" +
                       (problems.size() == 1 ? "" : "s") + ", the first: " + problems.front());
  }
}
