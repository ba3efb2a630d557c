// The updater that users already run, built from an earlier commit (scripts/build-field-updater),
// updated from a server folder that this publisher made with objects, an index and deltas, and
// from what upload makes of it: it knows none of them, and must install the release from the
// files at their names as ever.
#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "ini_file.h"
#include "release_index.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

CommandResult release(const std::string& server, const std::string& from,
                      const std::string& version) {
  CommandOptions options;
  options.timeout = 120s;
  return run_command(
      {FRESHEN_PUBLISH_BINARY, "release", "--server", server, "--kind", "update", "--version",
       version, "--from", from, "--execute", "main.exe", "-s", TEST_SECRET_KEY},
      options);
}

TEST(FieldUpdaterTest, UpdatesFromAFolderWithObjectsAndDeltasByTheFilesAtTheirNames) {
  TempFolder release_1, release_2, server, program;
  const std::string data_1 = compressible_text(1, 200000);
  std::string data_2 = data_1;
  data_2.insert(data_2.size() / 2, compressible_text(2, 3000));
  fs::create_directories(release_1 / "data");
  fs::create_directories(release_2 / "data");
  write_text(release_1 / "main.exe", "#!/bin/sh\n");
  write_text(release_1 / "data/maps.dat", data_1);
  write_text(release_2 / "main.exe", "#!/bin/sh\n");
  write_text(release_2 / "data/maps.dat", data_2);
  for (const auto& [from, version] : {std::pair{&release_1, "1.0"}, std::pair{&release_2, "2.0"}}) {
    const CommandResult published = release(server.path(), from->path(), version);
    ASSERT_EQ(published.exit_code, 0) << published.output << published.errors;
  }
  // The folder holds what only new updaters read: else this test would prove nothing.
  const std::optional<DeclaredFile> index =
      ParseDeclaredFile(ReadIniString(server / "update.txt", "update", kIndexKey));
  ASSERT_TRUE(index) << read_text(server / "update.txt");
  ASSERT_TRUE(fs::exists(server / ObjectPath(*index)));

  // What upload puts on a web server lacks the publisher's own files and full copies, and
  // comes in its own order: the server folder served as it is, and its upload, each update it.
  TempFolder uploads;
  const std::string uploaded = uploads / "site";
  write_text(uploads / "rclone.conf", "");
  CommandOptions upload_options;
  upload_options.set_environment = {{"RCLONE_CONFIG", uploads / "rclone.conf"}};
  upload_options.timeout = 120s;
  const CommandResult upload = run_command(
      {FRESHEN_PUBLISH_BINARY, "upload", "--server", server.path(), uploaded}, upload_options);
  ASSERT_EQ(upload.exit_code, 0) << upload.output << upload.errors;
  ASSERT_FALSE(fs::exists(uploaded + "/freshen.history"));
  for (const std::string& served : {server.path(), uploaded}) {
    SCOPED_TRACE(served);
    fs::remove_all(program.path());
    fs::copy(release_1.path(), program.path(), fs::copy_options::recursive);
    write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
    fs::copy_file(FIELD_UPDATER_BINARY, program / "freshen");
    fs::permissions(program / "freshen", fs::perms::owner_all);
    const NginxServer nginx(served, TEST_UPDATE_PORT);
    run_headless_to_success({program / "freshen", "--quiet"}, "");
    EXPECT_EQ(read_text(program / "data/maps.dat"), data_2);
    EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "2.0");
  }
}

}  // namespace
