// freshen-publish run as a publisher runs it, checked against the stock minisign command.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "ini_file.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;

CommandResult publish(const std::vector<std::string>& arguments, const std::string& input = "") {
  std::vector<std::string> argv = {FRESHEN_PUBLISH_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  CommandOptions options;
  options.input = input;
  options.timeout = 120s;
  return run_command(argv, options);
}

// The key line of a key file (the line after its comment).
std::string lines_after_comment(const std::string& file_text) {
  const std::size_t start = file_text.find('\n') + 1;
  return file_text.substr(start, file_text.find('\n', start) - start);
}

std::string one_line(const std::string& text) {
  return text.find('\n') == text.size() - 1 ? text : "more than one line: " + text;
}

class FreshenPublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(publish({"keygen", "--unencrypted", "-p", keys / "k.pub", "-s", keys / "k.key"}).exit_code, 0);
    std::filesystem::create_directories(release / "data");
    write_text(release / "main.exe", "program 1.1");
    write_text(release / "data/level.pak", "level 7");
  }
  CommandResult release_kind(const std::string& kind, const std::string& version,
                             const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments = {"release", "--server", server.path(), "--kind", kind,
                                          "--version", version, "--from", release.path(),
                                          "-s", keys / "k.key"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return publish(arguments);
  }
  CommandResult verify() { return publish({"verify", "--server", server.path(), "-p", keys / "k.pub"}); }

  TempFolder keys, release, server;
};

TEST_F(FreshenPublishTest, KeygenWritesAPrivateSecretKeyAndNeverOverwrites) {
  struct stat info {};
  stat((keys / "k.key").c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string secret = read_text(keys / "k.key");
  const CommandResult again = publish({"keygen", "--unencrypted", "-p", keys / "k.pub", "-s", keys / "k.key"});
  EXPECT_EQ(again.exit_code, 2);
  EXPECT_NE(one_line(again.errors).find("--force"), std::string::npos) << again.errors;
  EXPECT_EQ(read_text(keys / "k.key"), secret);
  const CommandResult forced =
      publish({"keygen", "--unencrypted", "--force", "-p", keys / "k.pub", "-s", keys / "k.key"});
  EXPECT_EQ(forced.exit_code, 0);
  const std::string new_secret_line = lines_after_comment(read_text(keys / "k.key"));
  EXPECT_EQ(forced.output.find(new_secret_line), std::string::npos) << "the secret key was printed";
  EXPECT_EQ(forced.errors.find(new_secret_line), std::string::npos);
}

TEST_F(FreshenPublishTest, ReleaseWritesASignedManifestThatMinisignAndVerifyAccept) {
  const CommandResult result = release_kind("update", "1.1", {"--execute", "main.exe", "--order", "main.exe"});
  ASSERT_EQ(result.exit_code, 0) << result.errors;
  const std::string manifest = server / "update.txt";
  EXPECT_EQ(ReadIniString(manifest, "update", "files"), "main.exe|data/level.pak");
  EXPECT_EQ(ReadIniString(manifest, "update", "execute_file"), "main.exe");
  EXPECT_EQ(ReadIniString(manifest, "update.hashes", "data/level.pak"),
            "7 " + sha256_hex("level 7"));
  EXPECT_EQ(read_text(server / "data/level.pak"), "level 7");
  EXPECT_EQ(run_command({"minisign", "-V", "-p", keys / "k.pub", "-m", manifest}).exit_code, 0);
  const CommandResult verified = verify();
  EXPECT_EQ(verified.exit_code, 0) << verified.output << verified.errors;
}

TEST_F(FreshenPublishTest, ReleaseOfOneKindKeepsTheOtherAndDropsItsOwnStaleEntries) {
  ASSERT_EQ(release_kind("packet", "p1").exit_code, 0);
  ASSERT_EQ(release_kind("update", "1.0").exit_code, 0);
  std::filesystem::remove(release / "data/level.pak");
  write_text(release / "core.dll", "core");
  ASSERT_EQ(release_kind("update", "1.1").exit_code, 0);
  const std::string manifest = server / "update.txt";
  EXPECT_EQ(ReadIniString(manifest, "packet", "version"), "p1");
  EXPECT_EQ(ReadIniString(manifest, "packet", "files"), "data/level.pak|main.exe");
  EXPECT_EQ(ReadIniString(manifest, "update", "files"), "core.dll|main.exe");
  EXPECT_EQ(ReadIniString(manifest, "update.hashes", "data/level.pak"), "");
  EXPECT_EQ(verify().exit_code, 0);
}

TEST_F(FreshenPublishTest, RefusesWhatTheUpdaterCouldNotInstallAndChangesNothing) {
  const struct {
    const char* what;
    std::function<void(const std::string&)> prepare;
    std::vector<std::string> arguments;
    const char* named;
  } cases[] = {
      {"colliding names", [](const std::string& r) { write_text(r + "/main.dll", "x"); }, {}, "main.dll"},
      {"name over the manifest", [](const std::string& r) { write_text(r + "/update.dat", "x"); }, {}, "update.dat"},
      {"equals sign", [](const std::string& r) { write_text(r + "/a=b", "x"); }, {}, "a=b"},
      {"separator", [](const std::string& r) { write_text(r + "/a|b", "x"); }, {}, "a|b"},
      {"leading semicolon", [](const std::string& r) { write_text(r + "/;a", "x"); }, {}, ";a"},
      {"leading bracket", [](const std::string& r) { write_text(r + "/[a", "x"); }, {}, "[a"},
      {"leading blank", [](const std::string& r) { write_text(r + "/ a", "x"); }, {}, " a"},
      {"trailing blank", [](const std::string& r) { write_text(r + "/a ", "x"); }, {}, "a "},
      {"control character", [](const std::string& r) { write_text(r + "/a\tb", "x"); }, {}, "a\tb"},
      {"blank inside", [](const std::string& r) { write_text(r + "/a b", "x"); }, {}, "a b"},
      {"fragment sign", [](const std::string& r) { write_text(r + "/a#b", "x"); }, {}, "a#b"},
      {"query sign", [](const std::string& r) { write_text(r + "/a?b", "x"); }, {}, "a?b"},
      {"percent sign", [](const std::string& r) { write_text(r + "/a%41", "x"); }, {}, "a%41"},
      {"files value too long",
       [](const std::string& r) {
         for (int i = 0; i < 120; ++i) write_text(r + "/file-with-a-long-name-" + std::to_string(i) + ".dat", "x");
       },
       {}, "2047"},
      {"execute outside", [](const std::string&) {}, {"--execute", "../evil.sh"}, "../evil.sh"},
      {"order names a missing file", [](const std::string&) {}, {"--order", "nope.exe"}, "nope.exe"},
  };
  ASSERT_EQ(release_kind("update", "1.0").exit_code, 0);
  const auto before = snapshot(server.path());
  for (const auto& c : cases) {
    TempFolder case_release;
    write_text(case_release / "main.exe", "program");
    c.prepare(case_release.path());
    std::vector<std::string> arguments = {"release", "--server", server.path(), "--kind", "update",
                                          "--version", "2.0", "--from", case_release.path(),
                                          "-s", keys / "k.key"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const CommandResult result = publish(arguments);
    EXPECT_EQ(result.exit_code, 2) << c.what;
    EXPECT_NE(one_line(result.errors).find(c.named), std::string::npos) << c.what << ": " << result.errors;
    EXPECT_EQ(snapshot(server.path()), before) << c.what;
  }
  for (const std::string version : {"", "1.0\n[evil]", " 1.0"}) {
    const CommandResult result = release_kind("update", version);
    EXPECT_EQ(result.exit_code, 2) << version;
    EXPECT_NE(one_line(result.errors).find("version"), std::string::npos) << result.errors;
  }
  EXPECT_EQ(snapshot(server.path()), before);
}

TEST_F(FreshenPublishTest, VerifySaysWhatIsWrong) {
  ASSERT_EQ(release_kind("update", "1.0").exit_code, 0);
  write_text(server / "data/level.pak", "level X");
  CommandResult result = verify();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(one_line(result.errors).find("data/level.pak"), std::string::npos) << result.errors;
  EXPECT_NE(result.errors.find("SHA-256"), std::string::npos);

  std::filesystem::remove(server / "main.exe");
  result = verify();
  EXPECT_NE(result.output.find("\"main.exe\": missing"), std::string::npos) << result.output;

  write_text(server / "update.txt", read_text(server / "update.txt") + "; changed\n");
  result = verify();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(one_line(result.errors).find("signature"), std::string::npos) << result.errors;
}

TEST_F(FreshenPublishTest, KeysWorkBothWaysWithMinisign) {
  // A password-protected key of ours signs with minisign; one of minisign's signs with ours.
  ASSERT_EQ(publish({"keygen", "-p", keys / "ours.pub", "-s", keys / "ours.key"}, "our password\n").exit_code, 0);
  write_text(keys / "file.txt", "signed content");
  CommandOptions with_password;
  with_password.input = "our password\n";
  ASSERT_EQ(run_command({"minisign", "-S", "-s", keys / "ours.key", "-m", keys / "file.txt"}, with_password).exit_code, 0);
  EXPECT_EQ(run_command({"minisign", "-V", "-p", keys / "ours.pub", "-m", keys / "file.txt"}).exit_code, 0);

  CommandOptions new_password;
  new_password.input = "their password\ntheir password\n";
  ASSERT_EQ(run_command({"minisign", "-G", "-p", keys / "theirs.pub", "-s", keys / "theirs.key"}, new_password).exit_code, 0);
  const std::vector<std::string> arguments = {"release", "--server", server.path(), "--kind", "update",
                                              "--version", "1.0", "--from", release.path(),
                                              "-s", keys / "theirs.key"};
  const CommandResult wrong = publish(arguments, "not it\n");
  EXPECT_EQ(wrong.exit_code, 2);
  EXPECT_NE(wrong.errors.find("wrong password"), std::string::npos);
  EXPECT_FALSE(path_exists(server / "update.txt"));
  ASSERT_EQ(publish(arguments, "their password\n").exit_code, 0);
  EXPECT_EQ(run_command({"minisign", "-V", "-p", keys / "theirs.pub", "-m", server / "update.txt"}).exit_code, 0);
}

TEST_F(FreshenPublishTest, EveryCommandHasHelpAndBadCallsExitWithTwo) {
  for (const char* command : {"keygen", "release", "verify"}) {
    const CommandResult help = publish({command, "--help"});
    EXPECT_EQ(help.exit_code, 0) << command;
    EXPECT_NE(help.output.find("Usage: freshen-publish"), std::string::npos) << command;
  }
  EXPECT_EQ(publish({"release"}).exit_code, 2);
  EXPECT_EQ(publish({"frobnicate"}).exit_code, 2);
  EXPECT_EQ(publish({}).exit_code, 2);
}

}  // namespace
