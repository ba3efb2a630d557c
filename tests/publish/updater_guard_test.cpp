// freshen-publish releasing the real updater, as built for these tests, and copies of it that
// carry other settings: the block is patched in place (same length), which is what an updater
// built with those settings would carry, since the publisher reads nothing but the bytes.
#include <filesystem>

#include <gtest/gtest.h>

#include "about_block.h"
#include "ini_file.h"
#include "minisign.h"
#include "test_support.h"
#include "updater_guard.h"

namespace {

using namespace std::chrono_literals;

// The two addresses differ in one digit only and so have the same length, which write_patched
// requires for swapping one for the other.
const std::string kUrl = "http://127.0.0.1:" + std::to_string(TEST_UPDATE_PORT) + "/";
const std::string kOtherUrl = "http://127.0.0.2:" + std::to_string(TEST_UPDATE_PORT) + "/";

// A text that does not parse gives a message in place of the ID. The message then turns up in the
// expected string, where a failed comparison shows it.
std::string key_id_of(const std::string& public_key_text) {
  const auto key = ParseMinisignPublicKey(public_key_text);
  return key ? FormatKeyId(key->key_id) : "no key in " + public_key_text;
}

// A copy of the updater at from with one text of its block replaced by another as long.
void write_patched(const std::string& from, const std::string& to, const std::string& text,
                   const std::string& replacement) {
  // Equal length keeps every later byte of the program at its offset. These ASSERTs leave only
  // this function: after a failure the file at to is not written, and the calling test carries on
  // with what was there before.
  ASSERT_EQ(text.size(), replacement.size());
  std::string bytes = read_text(from);
  const std::size_t at = bytes.find(text);
  ASSERT_NE(at, std::string::npos) << text;
  // A second occurrence could mean that the first one is not in the settings block, and then the
  // patch would leave the setting itself as it was.
  ASSERT_EQ(bytes.find(text, at + 1), std::string::npos) << text << " is there twice";
  write_text(to, bytes.replace(at, text.size(), replacement));
}

// The updater as these tests release it: stripped, as a publisher ships it. The settings block
// survives stripping (ReadsTheSettingsOfAStrippedUpdater), and each release is spared
// compressing megabytes of debug information.
const std::string& updater_binary() {
  // Both are static, so strip runs once for all tests of the process. The folder has to live as
  // long as the path into it; as a plain local it would be gone after the first call.
  static const TempFolder folder;
  static const std::string path = [] {
    const std::string stripped = folder / "freshen";
    const CommandResult made = run_command({"strip", "-o", stripped, FRESHEN_BINARY});
    EXPECT_EQ(made.exit_code, 0) << made.errors;
    // If strip fails, the tests go on with the full binary; the failure is recorded above.
    return made.exit_code == 0 ? stripped : std::string(FRESHEN_BINARY);
  }();
  return path;
}

// Each test starts with a release folder holding main.exe and the real updater, named freshen, and
// with a second key pair that this updater does not trust. The server folders are made by the
// tests, since several need a new one for each case.
class UpdaterGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const CommandResult made =
        publish({"keygen", "--unencrypted", "-p", keys / "other.pub", "-s", keys / "other.key"});
    ASSERT_EQ(made.exit_code, 0) << made.errors;
    // Kept as the bare key line because the settings block holds the key in that form, after
    // "key=", and a case below patches it in there.
    other_key_line = lines_after_comment(read_text(keys / "other.pub"));
    write_text(release / "main.exe", "program");
    // The release folder is new here, so a plain copy does. Tests that put the real updater back
    // later have to ask for overwrite_existing.
    std::filesystem::copy_file(updater_binary(), release / "freshen");
  }

  static CommandResult publish(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {FRESHEN_PUBLISH_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    CommandOptions options;
    options.timeout = 120s;
    return run_command(argv, options);
  }

  // Returns the second line only, without its newline: a minisign public key file has a comment
  // line first, then the key. In "c\nKEY\n" start is 2 and the next newline is at 5, so 3
  // characters are taken.
  static std::string lines_after_comment(const std::string& file_text) {
    const std::size_t start = file_text.find('\n') + 1;
    return file_text.substr(start, file_text.find('\n', start) - start);
  }

  // Releases the release folder as update VERSION into server, signed with the test key that
  // the updater was built to trust unless key says otherwise.
  CommandResult release_as(const std::string& server, const std::string& version,
                           const std::vector<std::string>& extra = {},
                           const std::string& key = TEST_SECRET_KEY) {
    std::vector<std::string> arguments = {"release",      "--server",  server,  "--kind",
                                          "update",       "--version", version, "--from",
                                          release.path(), "-s",        key};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return publish(arguments);
  }

  // Gives the value as it stands in the manifest, with the names joined by "|".
  std::string listed_files(const std::string& server) {
    return ReadIniString(server + "/update.txt", "update", "files");
  }

  TempFolder keys, release;
  std::string other_key_line;
};

// The same empty server folder is used throughout: a refused release with the wrong key, then the
// first accepted one, then a second. The order matters, as each step depends on what the one
// before left in the folder.
TEST_F(UpdaterGuardTest, FirstSelfUpdateNeedsTheKeyAndShowsTheUrlToCheck) {
  TempFolder server;
  const CommandResult stray = release_as(server.path(), "1.0", {}, keys / "other.key");
  EXPECT_EQ(stray.exit_code, 2);
  EXPECT_NE(
      stray.errors.find("freshen trusts key ID " + key_id_of(TEST_PUBLIC_KEY) +
                        ", and this release is signed with key ID " + key_id_of(other_key_line)),
      std::string::npos)
      << stray.errors;
  // The refusal comes before anything is written, so the next release still counts as the first.
  EXPECT_TRUE(folder_entries(server.path()).empty());

  const CommandResult first = release_as(server.path(), "1.0");
  ASSERT_EQ(first.exit_code, 0) << first.errors;
  EXPECT_NE(first.output.find("freshen fetches its updates from " + kUrl + " and trusts key ID " +
                              key_id_of(TEST_PUBLIC_KEY) +
                              "; the server folder's manifest lists no updater to compare the URL "
                              "with, so check the URL"),
            std::string::npos)
      << first.output;
  EXPECT_EQ(listed_files(server.path()), "freshen|main.exe");

  // From then on the updater in the server folder is what a new one is held to.
  const CommandResult second = release_as(server.path(), "1.1");
  ASSERT_EQ(second.exit_code, 0) << second.errors;
  // The updater now in the server folder has the same URL, so there is nothing for the publisher
  // to check by eye and the note is gone.
  EXPECT_EQ(second.output.find("fetches its updates"), std::string::npos) << second.output;
  EXPECT_EQ(second.errors, "");
}

// Each case publishes the real updater as 1.0, then tries a copy with one patched text as 2.0 in
// three ways: plainly, as a dry run, and with --new-url. The first two must be refused and change
// nothing; the third depends on the case.
TEST_F(UpdaterGuardTest, RefusesAnUpdaterThatWouldCutUsersOffShowingBothValues) {
  const std::string test_key_id = key_id_of(TEST_PUBLIC_KEY);
  const std::string other_key_id = key_id_of(other_key_line);
  const struct {
    const char* what;
    std::string text;
    std::string replacement;
    std::string refusal;
    // Shown when it is refused, and when --new-url is given too.
    std::vector<std::string> values;
    // --new-url lets through a changed URL and an updater without a settings block. It does not
    // help when the block lacks the signing key or cannot be read.
    bool is_published_with_new_url;
  } cases[] = {
      {"another URL",
       "url=" + kUrl,
       "url=" + kOtherUrl,
       "freshen fetches its updates from " + kOtherUrl +
           ", but the updater that users have now (update 1.0 in the server folder) fetches "
           "from " +
           kUrl + ": once it has replaced itself, no user's updater would look there again",
       {kOtherUrl, kUrl},
       true},
      {"without the signing key",
       "key=" + std::string(TEST_PUBLIC_KEY),
       "key=" + other_key_line,
       "freshen trusts key ID " + other_key_id + ", and this release is signed with key ID " +
           test_key_id,
       {other_key_id, test_key_id},
       false},
      {"without a settings block (an older build)",
       "\nFRESHEN-ABOUT-BEGIN\n",
       "\nFRESHEN-ABOUT-BEGIX\n",
       "freshen carries no settings block (an updater built before `freshen --about` existed, or "
       "not the updater at all), so the URL it fetches from and the keys it trusts cannot be "
       "checked",
       {"freshen carries no settings block"},
       true},
      {"with a broken settings block",
       "launch_when_current=off\n",
       "launch_when_current=of!\n",
       "freshen: the settings block at byte ",
       {"launch_when_current \"of!\" is not on or off"},
       false},
  };
  for (const auto& c : cases) {
    TempFolder server;
    // The case before left its patched copy in the release folder, so the real updater has to be
    // put back for 1.0.
    std::filesystem::copy_file(updater_binary(), release / "freshen",
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(release_as(server.path(), "1.0").exit_code, 0) << c.what;
    // Patches from the real updater and not from the file in the release folder, so that no case
    // builds on another's change.
    write_patched(updater_binary(), release / "freshen", c.text, c.replacement);
    const auto before = snapshot(server.path());
    // A dry run has to give the same refusal and exit code as the real one.
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, std::vector<std::string>{"--dry-run"}}) {
      const CommandResult refused = release_as(server.path(), "2.0", extra);
      EXPECT_EQ(refused.exit_code, 2) << c.what;
      EXPECT_NE(refused.errors.find("freshen-publish: " + c.refusal), std::string::npos)
          << c.what << "\n"
          << refused.errors;
      for (const std::string& value : c.values) {
        EXPECT_NE(refused.errors.find(value), std::string::npos) << c.what << ": " << value;
      }
      EXPECT_EQ(snapshot(server.path()), before) << c.what;
    }

    // The refused attempts left the server folder as it was, so this one is still compared with
    // the updater of 1.0.
    const CommandResult on_purpose = release_as(server.path(), "2.0", {"--new-url"});
    for (const std::string& value : c.values) {
      EXPECT_NE(on_purpose.errors.find(value), std::string::npos) << c.what << ": " << value << "\n"
                                                                  << on_purpose.errors;
    }
    if (c.is_published_with_new_url) {
      EXPECT_EQ(on_purpose.exit_code, 0) << c.what << ": " << on_purpose.errors;
      // With 0 as its start, rfind can match only at the very beginning, so this asks whether the
      // errors start with the warning.
      EXPECT_EQ(on_purpose.errors.rfind("freshen-publish: warning: ", 0), 0u) << on_purpose.errors;
      // What was published is the patched copy, byte for byte, and not the earlier updater left in
      // place.
      EXPECT_EQ(read_text(server / "freshen"), read_text(release / "freshen")) << c.what;
    } else {
      EXPECT_EQ(on_purpose.exit_code, 2) << c.what << ": --new-url never vouches for this";
      EXPECT_EQ(snapshot(server.path()), before) << c.what;
    }
  }
}

// Moves from the first URL to the other with --new-url, then tries to release the original updater
// again. It is refused because the comparison is with the updater last published, not with the one
// of 1.0.
TEST_F(UpdaterGuardTest, NewUrlPublishesAMovedServerAndTheNextReleaseIsHeldToIt) {
  TempFolder server;
  ASSERT_EQ(release_as(server.path(), "1.0").exit_code, 0);
  write_patched(updater_binary(), release / "freshen", "url=" + kUrl, "url=" + kOtherUrl);
  const CommandResult moved = release_as(server.path(), "2.0", {"--new-url"});
  ASSERT_EQ(moved.exit_code, 0) << moved.errors;
  // The whole error output is compared, so a second warning beside this one would fail the test.
  EXPECT_EQ(moved.errors, "freshen-publish: warning: freshen fetches its updates from " +
                              kOtherUrl + " in place of " + kUrl +
                              " (the updater of update 1.0 in the server folder), as --new-url "
                              "asks: once it has replaced itself, every user's updater looks for "
                              "releases there only\n");
  // The updater built for the old URL is now the one that differs.
  std::filesystem::copy_file(updater_binary(), release / "freshen",
                             std::filesystem::copy_options::overwrite_existing);
  // Without --new-url, going back to the first URL counts as a change like any other.
  const CommandResult back = release_as(server.path(), "3.0");
  EXPECT_EQ(back.exit_code, 2);
  EXPECT_NE(back.errors.find("freshen fetches its updates from " + kUrl +
                             ", but the updater that users have now (update 2.0 in the server "
                             "folder) fetches from " +
                             kOtherUrl),
            std::string::npos)
      << back.errors;
}

// An older updater in the server folder holds no URL to compare with: as for the first
// self-update, only the key is required, and the URL is shown.
TEST_F(UpdaterGuardTest, AfterAnUpdaterWithoutABlockTheUrlIsShownToCheck) {
  TempFolder server;
  // With one letter of its opening marker changed, the settings block is not recognised, and the
  // file passes for an updater without one.
  write_patched(updater_binary(), release / "freshen", "\nFRESHEN-ABOUT-BEGIN\n",
                "\nFRESHEN-ABOUT-BEGIX\n");
  // An updater without a block cannot be checked for its key or URL, so it takes --new-url to
  // publish it.
  ASSERT_EQ(release_as(server.path(), "1.0", {"--new-url"}).exit_code, 0);
  // Patched from the real updater, so the block is back, now with the other URL. This release
  // passes without --new-url because 1.0 gives no URL that it could differ from.
  write_patched(updater_binary(), release / "freshen", "url=" + kUrl, "url=" + kOtherUrl);
  const CommandResult next = release_as(server.path(), "2.0");
  ASSERT_EQ(next.exit_code, 0) << next.errors;
  EXPECT_NE(
      next.output.find("freshen fetches its updates from " + kOtherUrl + " and trusts key ID " +
                       key_id_of(TEST_PUBLIC_KEY) + "; " + server.path() +
                       "/freshen (update 1.0) carries no settings block, "
                       "so check the URL"),
      std::string::npos)
      << next.output;
}

TEST_F(UpdaterGuardTest, ReadsTheSettingsOfAStrippedUpdater) {
  const std::string& stripped = updater_binary();
  // updater_binary falls back to the full binary when strip fails. Without this check the test
  // could then pass without having tried a stripped one.
  ASSERT_LT(std::filesystem::file_size(stripped), std::filesystem::file_size(FRESHEN_BINARY))
      << "strip removed nothing";
  const CommandResult about = run_command({stripped, "--about"});
  EXPECT_EQ(about.exit_code, 0);
  // Both binaries have to report the same settings, so stripping has lost none of them.
  EXPECT_EQ(about.output, run_command({FRESHEN_BINARY, "--about"}).output);

  TempFolder server;
  std::filesystem::copy_file(stripped, release / "freshen",
                             std::filesystem::copy_options::overwrite_existing);
  const CommandResult first = release_as(server.path(), "1.0");
  ASSERT_EQ(first.exit_code, 0) << first.errors;
  EXPECT_NE(first.output.find("freshen fetches its updates from " + kUrl), std::string::npos)
      << first.output;
  // The refusal names the old and the new URL, which shows that the block was read from both
  // stripped files: the one in the server folder and the new one.
  write_patched(stripped, release / "freshen", "url=" + kUrl, "url=" + kOtherUrl);
  const CommandResult refused = release_as(server.path(), "2.0");
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_NE(refused.errors.find("freshen fetches its updates from " + kOtherUrl +
                                ", but the updater that users have now (update 1.0 in the server "
                                "folder) fetches from " +
                                kUrl),
            std::string::npos)
      << refused.errors;
}

// Mirrors: the new updater must still ask every URL that the one users have asks; it may add
// mirrors (each shown) or change their order. The files are the settings blocks alone, which is
// all the guard reads of an updater.
TEST(UpdaterGuardMirrorsTest, NewUpdaterKeepsEveryUrlUsersFetchFrom) {
  const std::string key = TEST_PUBLIC_KEY;
  const std::string a = "https://a.example/app/", b = "https://b.example/app/",
                    d = "https://d.example/app/";
  // The order of the URLs does not count, only whether each published one is still there. In the
  // last case a stays but b gives way to d, so the release is refused over b alone. An empty shown
  // means that no message at all is expected.
  const struct {
    const char* what;
    std::string published_urls;
    std::string new_urls;
    bool is_refused;
    std::string shown;  // in the note or the problem
  } cases[] = {
      {"the same one URL", a, a, false, ""},
      {"a mirror added after it", a, a + "," + b, false, "also fetches its updates from " + b},
      {"a mirror added before it", a, b + ", " + a, false, "also fetches its updates from " + b},
      {"the same mirrors in another order", a + "," + b, b + "," + a, false, ""},
      {"another URL", a, b, true, "fetches from " + a + ": once it has replaced itself"},
      {"a mirror dropped", a + "," + b, a + "," + d, true, "look there again (at " + b + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TempFolder release, server;
    const auto block = [&](const std::string& urls) {
      // The bytes around the block show that it is found in the middle of a file. One case has a
      // space after the comma in urls, so the list must be read with or without one.
      return "an updater's bytes" +
             FormatAboutBlock(AboutSettings{"0.1.0", urls, key, "main.exe", false, 0}) + "more";
    };
    write_text(release / "freshen", block(c.new_urls));
    write_text(server / "freshen", block(c.published_urls));
    // The input below holds only a pointer to this, so it has to live until CheckListedUpdaters
    // has returned.
    const IniText published("[update]\nversion=1.0\nfiles=freshen\n");
    UpdaterGuardInput input;
    input.names = {"freshen"};
    input.release_folder = release.path();
    input.server_folder = server.path();
    input.published_manifest = &published;
    input.kind = "update";
    // The same key is written into both blocks, so the check of the signing key passes and only
    // the URLs decide the case. It is dereferenced unchecked, so TEST_PUBLIC_KEY has to be a valid
    // key.
    input.signing_key = *ParseMinisignPublicKey(key);
    // Called directly, without starting freshen-publish, so problems, warnings and notes can be
    // checked apart from each other.
    const UpdaterFindings found = CheckListedUpdaters(input);
    EXPECT_EQ(found.problems.size(), c.is_refused ? 1u : 0u)
        << testing::PrintToString(found.problems);
    EXPECT_TRUE(found.warnings.empty());
    std::string said;
    // A refused case is judged by its problems and any other by its notes, since an added mirror
    // is told to the publisher but does not stop the release.
    for (const auto& line : c.is_refused ? found.problems : found.notes) said += line + "\n";
    if (c.shown.empty()) {
      EXPECT_EQ(said, "");
    } else {
      EXPECT_NE(said.find(c.shown), std::string::npos) << said;
    }
  }
}

}  // namespace
