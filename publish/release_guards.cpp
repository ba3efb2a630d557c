/*
 * Puts two publisher mistakes into words: a launch file that users would not have, and a signing
 * key that differs from the published one. The two Find functions only compare their arguments and
 * leave it to the caller to act on the text. ReadPublishedSigner reads from disk and yields the
 * kind of id that FindSignerProblem compares.
 */
#include "release_guards.h"

#include <algorithm>
#include <cstdio>

#include "file_ops.h"
#include "file_status.h"
#include "publish_error.h"
#include "update_names.h"

std::optional<std::string> FindExecuteProblem(const std::string& kind,
                                              const std::string& execute_file,
                                              const std::vector<std::string>& names,
                                              const std::vector<std::string>& program_names) {
  const auto is_in = [&](const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), execute_file) != list.end();
  };
  // An empty name passes, since there is nothing to look up. The match is exact: "Bin/app" is not
  // found when the list holds "bin/app".
  if (execute_file.empty() || is_in(names)) return std::nullopt;
  const bool is_patch = kind == kPatchSection;
  // The program's names count for a patch alone; for another kind, a name found only there is
  // still a problem.
  if (is_patch && is_in(program_names)) return std::nullopt;
  return "--execute \"" + execute_file + "\" is not a file of this release" +
         (is_patch ? " nor of the " + std::string(kProgramSection) + " release in the server folder"
                   : std::string()) +
         ": users would install it and nothing would be launched (names are relative to the "
         "release folder, with \"/\" between folders, in their exact letter case)";
}

std::optional<MinisignKeyId> ReadPublishedSigner(const std::string& signature_path) {
  if (!name_is_taken(signature_path)) return std::nullopt;
  const Result<std::string> text = read_file(signature_path, kMaxSignatureBytes);
  if (!text) throw bad_input(text.error().message);
  const std::optional<MinisignSignature> signature = ParseMinisignSignature(text.value());
  if (!signature) {
    // The caller gets the same empty result as for an absent signature, so this warning is what
    // tells the two cases apart.
    warn(signature_path +
         " is not a minisign signature, so the key that signed the manifest there is not known "
         "and not compared with the signing key");
    return std::nullopt;
  }
  return signature->key_id;
}

std::optional<std::string> FindSignerProblem(const MinisignKeyId& published_signer,
                                             const MinisignKeyId& signing_key,
                                             const std::string& secret_key_path) {
  if (published_signer == signing_key) return std::nullopt;
  const std::string published = FormatKeyId(published_signer);
  return "the manifest in the server folder is signed with key " + published + ", and " +
         secret_key_path + " is key " + FormatKeyId(signing_key) + ": updaters that trust only " +
         published + " would refuse this release; sign with the key " + published +
         ", or pass --new-key once your users' updater trusts the new one";
}
