/*
 * Makes a key pair, writes the secret key file and then the public one, and prints the key ID with
 * the build setting. The options, the existing files and the password are all checked before the
 * key is generated, so a refusal there leaves both paths untouched.
 */
#include "publish_commands.h"

#include <cstdio>

#include "command_line.h"
#include "file_ops.h"
#include "file_status.h"
#include "password_prompt.h"
#include "publish_error.h"
#include "secret_key.h"

namespace {

constexpr const char* kHelp =
    "Usage: freshen-publish keygen -p PUBLIC_KEY_FILE -s SECRET_KEY_FILE [--unencrypted] "
    "[--force]\n"
    "\n"
    "Makes a new Ed25519 key pair in minisign's file formats. The secret key is encrypted with a\n"
    "password, read from the terminal (or from standard input when that is not a terminal),\n"
    "unless --unencrypted is given for automated pipelines. The secret key file is created\n"
    "with mode 0600; existing files are never replaced without --force.\n"
    "\n"
    "Build the updater with the second line of the public key file:\n"
    "  cmake -DUPDATE_PUBLIC_KEY=RW... \n";

// The secret key exists only with mode 0600, from the moment it is created, and an existing
// key is replaced (with --force) only by a complete new one.
void write_secret_key_file(const std::string& path, const std::string& content) {
  ReplacementFile file;
  // Each step runs only if the one before it succeeded, so written ends up holding the first
  // error.
  Result<void> written = file.create(path, true);
  if (written) written = file.append(content.data(), content.size());
  if (written) written = file.commit();
  if (!written) throw bad_input(written.error().message);
}

}  // namespace

void RunKeygen(const std::vector<std::string>& arguments) {
  const ParsedArguments parsed =
      ParseArguments(arguments, {"-p", "-s"}, {"--unencrypted", "--force"});
  // Answered before the required options are looked up, so --help works without -p and -s.
  if (parsed.wants_help) {
    std::fputs(kHelp, stdout);
    return;
  }
  const std::string& public_path = parsed.required("-p");
  const std::string& secret_path = parsed.required("-s");
  const bool force = parsed.has("--force");
  // Both paths are checked before either is written, so a public key file already there cannot
  // stop the run after a new secret key was saved.
  for (const std::string& path : {public_path, secret_path}) {
    if (!force && name_is_taken(path)) {
      throw bad_input(path + " exists already; pass --force to replace it");
    }
  }
  // Without a value the secret key is stored unencrypted. An empty password is refused below,
  // which leaves --unencrypted as the only way to that.
  std::optional<std::string> password;
  if (!parsed.has("--unencrypted")) {
    password = ReadPassword("Password for the new secret key: ", true);
    if (password->empty()) throw bad_input("an empty password; use --unencrypted for no password");
  }
  const MinisignSecretKey key = GenerateSecretKey();
  // The secret key goes first: if this throws, no public key is left whose secret half was never
  // saved.
  write_secret_key_file(secret_path, FormatSecretKey(key, password));
  Result<void> written =
      write_file_atomically(public_path, FormatMinisignPublicKey(key.public_part()));
  if (!written) throw bad_input(written.error().message);
  std::printf("Key ID %s\nPublic key: %s\nBuild the updater with -DUPDATE_PUBLIC_KEY=%s\n",
              FormatKeyId(key.key_id).c_str(), public_path.c_str(),
              MinisignPublicKeyLine(key.public_part()).c_str());
}
