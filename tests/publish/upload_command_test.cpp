// freshen-publish upload against real remotes that the stock rclone reaches: a local folder,
// and rclone's own WebDAV and SFTP servers on loopback, configured through the environment.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "declared_file.h"
#include "index_object.h"
#include "ini_file.h"
#include "manifest_rules.h"
#include "release_index.h"
#include "test_support.h"
#include "text_lines.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The part has to sit inside a single line, so text that wraps across a line break does not match,
// and empty text never does.
bool has_line_with(const std::string& text, const std::string& part) {
  const std::vector<std::string> lines = lines_in(text);
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

// Where an upload goes and where the test sees what arrived: the folder behind the remote.
class Remote {
 public:
  enum class Kind { kLocal, kWebdav, kSftp };

  // All three kinds end with the same layout, the upload landing in backing_/site, so the tests
  // can inspect it as plain files. The two served kinds start a server rooted at backing_ and
  // define their remote purely through RCLONE_CONFIG_<NAME>_<KEY> variables, which leaves the
  // config file empty.
  Remote(Kind kind, const std::string& rclone_config) : kind_(kind) {
    environment_["RCLONE_CONFIG"] = rclone_config;
    if (kind == Kind::kLocal) {
      remote_ = backing_ / "site";
      // No server is started for a local folder. is_listening_ keeps its default of true, so tests
      // can check it for every kind alike.
      return;
    }
    // The port is picked before the server starts because both sides need it: the server's --addr
    // and the client settings put in the environment.
    const int port = free_loopback_port();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    if (kind == Kind::kWebdav) {
      server_ = std::make_unique<ChildProcess>(
          std::vector<std::string>{rclone_path(), "serve", "webdav", "--config", rclone_config,
                                   "--addr", address, backing_.path()});
      environment_["RCLONE_CONFIG_FRESHENDAV_TYPE"] = "webdav";
      environment_["RCLONE_CONFIG_FRESHENDAV_URL"] = "http://" + address + "/";
      remote_ = "freshendav:site";
    } else {
      // Its host keys are made in a cache folder of its own, so servers never share one.
      server_ = std::make_unique<ChildProcess>(std::vector<std::string>{
          rclone_path(), "serve", "sftp", "--config", rclone_config, "--cache-dir", cache_.path(),
          "--addr", address, "--user", "publisher", "--pass", "upload-secret", backing_.path()});
      // rclone expects a password setting of a remote in its obscured form, while the serve
      // command above takes it plain, so the same password is passed in two shapes. Taking the
      // first line drops the newline that ends the output.
      const CommandResult obscured = run_command({rclone_path(), "obscure", "upload-secret"});
      environment_["RCLONE_CONFIG_FRESHENSFTP_TYPE"] = "sftp";
      environment_["RCLONE_CONFIG_FRESHENSFTP_HOST"] = "127.0.0.1";
      environment_["RCLONE_CONFIG_FRESHENSFTP_PORT"] = std::to_string(port);
      environment_["RCLONE_CONFIG_FRESHENSFTP_USER"] = "publisher";
      environment_["RCLONE_CONFIG_FRESHENSFTP_PASS"] = lines_in(obscured.output).at(0);
      remote_ = "freshensftp:site";
    }
    // A constructor cannot end the test with an ASSERT, so the outcome is stored and the test
    // checks is_listening() before it uses the remote.
    is_listening_ = wait_for_port(port, kPatientWait);
  }

  const char* name() const {
    return kind_ == Kind::kLocal ? "local" : kind_ == Kind::kWebdav ? "webdav" : "sftp";
  }
  bool is_listening() const { return is_listening_; }
  const std::string& remote() const { return remote_; }
  // Read straight from disk, bypassing rclone and the server, so what a test sees here does not
  // depend on the transport being tested.
  std::string folder() const { return backing_ / "site"; }
  const std::map<std::string, std::string>& environment() const { return environment_; }

  // Puts a file on the remote through rclone, as another uploader would.
  CommandResult put(const std::string& name, const std::string& content) const {
    // The temporary source only has to outlive the copy, and run_command has returned its result
    // before the folder is destroyed.
    TempFolder source;
    write_text(source / "file", content);
    CommandOptions options;
    options.set_environment = environment_;
    return run_command({rclone_path(), "copyto", source / "file", remote_ + "/" + name}, options);
  }

 private:
  Kind kind_;
  // Declared before server_ on purpose: members are destroyed in reverse order, so the server
  // object goes before the folders that the process was told to serve from and cache in.
  TempFolder backing_, cache_;
  std::unique_ptr<ChildProcess> server_;
  std::map<std::string, std::string> environment_;
  std::string remote_;
  bool is_listening_ = true;
};

// Gives each test its own key pair and its own empty rclone config, and wraps the publisher's
// commands. The usual order in a test is release(), which fills a server folder, then upload(),
// then verify() on the folder behind the remote.
class UploadCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a machine without rclone gets
    // this one message and not a string of confusing ones.
    ASSERT_FALSE(rclone_path().empty()) << "rclone is not installed (scripts/setup)";
    // An empty file that exists, named through RCLONE_CONFIG, keeps the remotes and defaults of
    // the user running the tests out of the result.
    write_text(config_ / "rclone.conf", "");
    ASSERT_EQ(publish({"keygen", "--unencrypted", "-p", keys_ / "k.pub", "-s", keys_ / "k.key"})
                  .exit_code,
              0);
  }

  // The environment matters to uploads only: it tells the rclone run by the publisher which config
  // and remote settings to use, and in some tests puts a wrapper first in PATH.
  CommandResult publish(const std::vector<std::string>& arguments,
                        const std::map<std::string, std::string>& environment = {}) {
    std::vector<std::string> argv = {FRESHEN_PUBLISH_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    CommandOptions options;
    options.set_environment = environment;
    options.timeout = 120s;
    return run_command(argv, options);
  }

  // A release of main.exe and data.pak, long and alike enough to get compressed copies and
  // deltas, so each release names objects of its own.
  void release(const std::string& server, const std::string& version) {
    TempFolder files;
    std::string program;
    // The version goes into 8 of the 400 lines (7, 57, 107 and so on up to 357). Two releases
    // therefore differ in a few places and share the rest, which is what makes a delta between
    // them worthwhile.
    for (int line = 0; line < 400; ++line) {
      program += "program line " + std::to_string(line) + (line % 50 == 7 ? version : "") + "\n";
    }
    write_text(files / "main.exe", program);
    write_text(files / "data.pak", std::string(3000, 'd') + version);
    const CommandResult released =
        publish({"release", "--server", server, "--kind", "update", "--version", version, "--from",
                 files.path(), "-s", keys_ / "k.key"});
    // ASSERT needs a function returning void and leaves only this helper. The test is marked as
    // failed, but its body carries on after the call.
    ASSERT_EQ(released.exit_code, 0) << released.errors;
  }

  // The environment is taken by value because it is merged with the remote's. Inserting into a map
  // does not replace keys already there, so an entry given by the caller wins over the remote's
  // entry of the same name.
  CommandResult upload(const std::string& server, const Remote& remote,
                       const std::vector<std::string>& extra = {},
                       std::map<std::string, std::string> environment = {}) {
    std::vector<std::string> arguments = {"upload", "--server", server, remote.remote()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    environment.insert(remote.environment().begin(), remote.environment().end());
    return publish(arguments, environment);
  }

  // Checks the folder with the public key alone, as it lies on disk, so it works on a server
  // folder as well as on what arrived behind a remote.
  CommandResult verify(const std::string& folder) {
    return publish({"verify", "--server", folder, "-p", keys_ / "k.pub"});
  }

  std::string rclone_config() const { return config_ / "rclone.conf"; }

  TempFolder keys_, config_;
};

// What an updater reading the folder's update.txt would miss: a listed file that is not there
// at all, or an object the index names that is not there. (Between the files and the manifest
// the files at their names are the new release's while the manifest is the old one: the
// updater refuses them by their SHA-256, and takes the release once the manifest follows.)
std::vector<std::string> missing_for_its_manifest(const std::string& folder) {
  // Follows the chain an updater follows: manifest, then the index object it names, then the
  // objects that index names. A broken link early in the chain returns at once with a single
  // entry, since nothing behind it can be looked up. An empty result means nothing is missing.
  std::vector<std::string> missing;
  const IniText manifest(read_text(folder + "/update.txt"));
  for (const std::string& name : SplitFileList(manifest.value("update", "files"))) {
    if (!path_exists(folder + "/" + name)) missing.push_back(name);
  }
  const Result<std::optional<ObjectRef>> key = ReadIndexKey(manifest, "update");
  // Two cases end here: the key could not be read, or the manifest has none. Both are reported as
  // an entry, so a manifest without an index cannot pass for a complete one.
  if (!key || !key.value()) return {"no index named"};
  const std::optional<std::string> bytes = try_read_text(folder + "/" + ObjectPath(*key.value()));
  if (!bytes) return {ObjectPath(*key.value())};
  const Result<ReleaseIndex> index = DecodeIndexObject(*bytes);
  if (!index) return {"index unreadable"};
  // Only compressed copies and deltas are looked up. The full copy under its object name stays
  // with the publisher by design, so its absence is not counted.
  for (const auto& [file, entry] : index.value().files) {
    std::vector<ObjectRef> objects;
    if (entry.compressed) objects.push_back(*entry.compressed);
    for (const auto& [base, delta] : entry.deltas) objects.push_back(delta);
    for (const ObjectRef& object : objects) {
      if (!path_exists(folder + "/" + ObjectPath(object))) missing.push_back(ObjectPath(object));
    }
  }
  return missing;
}

// The version an updater would be offered, which tells whether the manifest on the remote has been
// replaced yet.
std::string version_in(const std::string& folder) {
  return ReadIniString(folder + "/update.txt", "update", "version");
}

// Each release reaches each kind of remote whole, with nothing of the publisher's own; objects
// that no kept release names stay for the grace period, then go, and nothing else does; an
// object the remote holds with other bytes stops the upload before the manifest.
TEST_F(UploadCommandTest, EachRemoteGetsWholeReleasesAndLosesOnlyObjectsPastTheirGrace) {
  for (const Remote::Kind kind :
       {Remote::Kind::kLocal, Remote::Kind::kWebdav, Remote::Kind::kSftp}) {
    const Remote remote(kind, rclone_config());
    SCOPED_TRACE(remote.name());
    ASSERT_TRUE(remote.is_listening());
    // Each kind starts from a new server folder and a new remote, so the record of uploads and the
    // objects of one kind cannot affect the next.
    TempFolder server;
    release(server.path(), "1.0");
    CommandResult uploaded = upload(server.path(), remote, {"--keep-releases", "2"});
    ASSERT_EQ(uploaded.exit_code, 0) << uploaded.output << uploaded.errors;
    // With nothing due for removal an upload has five steps, and update.signed is the last. A
    // sixth step appears only when there are objects to remove, as further down.
    EXPECT_TRUE(has_line_with(uploaded.output, "Upload step 5 of 5: pushed update.signed"))
        << uploaded.output;
    CommandResult verified = verify(remote.folder());
    EXPECT_EQ(verified.exit_code, 0) << verified.output << verified.errors;
    EXPECT_TRUE(has_line_with(verified.output, "update.signed: holds")) << verified.output;
    // The object path of the full copy follows from what update.hashes declares for main.exe. It
    // is first shown to exist on the server, as otherwise its absence from the remote would prove
    // nothing.
    const std::string full_copy = ObjectPath(
        *ParseDeclaredFile(ReadIniString(server / "update.txt", "update.hashes", "main.exe")));
    ASSERT_TRUE(path_exists(server / full_copy));
    for (const std::string& own :
         {std::string("freshen.history"), std::string("freshen.uploads"), full_copy}) {
      EXPECT_FALSE(path_exists(remote.folder() + "/" + own)) << own;
    }

    release(server.path(), "2.0");
    ASSERT_EQ(upload(server.path(), remote, {"--keep-releases", "2"}).exit_code, 0);
    // Taken before release 3.0, to show later that the objects called unnamed had really been on
    // the remote and were not merely listed.
    const auto after_two = snapshot(remote.folder());
    release(server.path(), "3.0");
    uploaded = upload(server.path(), remote, {"--keep-releases", "2"});
    ASSERT_EQ(uploaded.exit_code, 0) << uploaded.errors;
    // One line for each of the five steps. A sixth would mean that objects were removed although
    // they had only just lost their last release.
    EXPECT_EQ(lines_in(uploaded.output).size(), 5u) << uploaded.output;
    // Release 1.0 alone named these: no longer named, still served for the grace period.
    std::vector<std::string> unnamed;
    // A record line reads "unnamed", a time in seconds, then the object's path. The text after the
    // last space is therefore the path, relative to the remote's root.
    for (const std::string& line : lines_in(read_text(server / "freshen.uploads"))) {
      if (line.rfind("unnamed ", 0) == 0) unnamed.push_back(line.substr(line.rfind(' ') + 1));
    }
    ASSERT_FALSE(unnamed.empty()) << read_text(server / "freshen.uploads");
    for (const std::string& object : unnamed) {
      EXPECT_TRUE(after_two.count(object)) << object;
      EXPECT_TRUE(path_exists(remote.folder() + "/" + object)) << object;
    }
    EXPECT_EQ(missing_for_its_manifest(remote.folder()), std::vector<std::string>{});

    // The grace given at 0 days, and the time in the record put 8 days back: both let them go,
    // and nothing else, not even a current object the record were to call unnamed.
    const std::string current_object =
        ObjectPath(*ReadIndexKey(IniText(read_text(server / "update.txt")), "update").value());
    // Two files the record knows nothing of: one lies among the objects, the other outside them.
    // Both must survive the removal, which shows that it works from the record and not from a
    // listing of the remote.
    ASSERT_EQ(remote.put("freshen.objects/00/" + std::string(62, '0'), "someone else's").exit_code,
              0);
    ASSERT_EQ(remote.put("notes/keep.txt", "kept").exit_code, 0);
    const auto remote_before = snapshot(remote.folder());
    const auto server_before = snapshot(server.path());
    // With a grace of 0 days every unnamed object is due at once, so the dry run has to name them
    // all. The snapshots around it show that neither the remote nor the record changed.
    const CommandResult dry_run =
        upload(server.path(), remote, {"--keep-releases", "2", "--grace-days", "0", "--dry-run"});
    EXPECT_EQ(dry_run.exit_code, 0) << dry_run.errors;
    for (const std::string& object : unnamed) {
      EXPECT_TRUE(has_line_with(dry_run.output, "Dry run: would remove " + object))
          << dry_run.output;
    }
    EXPECT_EQ(snapshot(remote.folder()), remote_before);
    EXPECT_EQ(snapshot(server.path()), server_before);

    std::string record;
    for (const std::string& line : lines_in(read_text(server / "freshen.uploads"))) {
      // The time becomes now minus 8 * 86400 = 691200 seconds. The substring starts at the last
      // space and keeps it, so the pieces join as "unnamed <time> <path>". Other lines are copied
      // as they are.
      const bool is_unnamed = line.rfind("unnamed ", 0) == 0;
      record += is_unnamed ? "unnamed " + std::to_string(seconds_now() - 8 * 86400) +
                                 line.substr(line.rfind(' '))
                           : line;
      record += "\n";
    }
    // Turns the entry of the current index into one unnamed since time 0, older than any grace.
    // The upload must still keep the object, because the manifest being served names it. The
    // ASSERT comes first because replace() throws when the position is npos.
    const std::string named_now = "named 3 " + current_object + "\n";
    ASSERT_NE(record.find(named_now), std::string::npos) << record;
    record.replace(record.find(named_now), named_now.size(), "unnamed 0 " + current_object + "\n");
    write_text(server / "freshen.uploads", record);
    // No --grace-days here, so the default grace decides, and 8 days must be past it.
    uploaded = upload(server.path(), remote, {"--keep-releases", "2"});
    ASSERT_EQ(uploaded.exit_code, 0) << uploaded.output << uploaded.errors;
    // The text stops at "object" so that it matches one object as well as several.
    EXPECT_TRUE(has_line_with(uploaded.output, "Upload step 6 of 6: removed " +
                                                   std::to_string(unnamed.size()) + " object"))
        << uploaded.output;
    auto expected = remote_before;
    for (const std::string& object : unnamed) expected.erase(object);
    // Directory entries end in a slash. The two passes drop directories present on one side only,
    // first from the remote's snapshot and then from the expected one. Files are never dropped, so
    // a file lost or left over still makes the comparison fail.
    auto remote_after = snapshot(remote.folder());
    // A folder emptied by the removal may stay behind; what matters is the files.
    std::erase_if(remote_after, [&](const auto& entry) {
      return entry.first.back() == '/' && !expected.count(entry.first);
    });
    std::erase_if(expected, [&](const auto& entry) {
      return entry.first.back() == '/' && !remote_after.count(entry.first);
    });
    EXPECT_EQ(remote_after, expected);
    EXPECT_TRUE(path_exists(remote.folder() + "/" + current_object));
    // The record drops the objects that were removed, and the falsified entry for the current
    // index is no longer unnamed either.
    EXPECT_EQ(read_text(server / "freshen.uploads").find("unnamed "), std::string::npos);
    verified = verify(remote.folder());
    EXPECT_EQ(verified.exit_code, 0) << verified.output << verified.errors;

    release(server.path(), "4.0");
    const std::string new_index =
        ObjectPath(*ReadIndexKey(IniText(read_text(server / "update.txt")), "update").value());
    ASSERT_FALSE(path_exists(remote.folder() + "/" + new_index));
    // Occupies the new index's name with other bytes before the upload. The objects are copied
    // with --immutable, under which rclone reports an error when an existing file differs and does
    // not overwrite it. So step 1 fails, and the manifest, which goes up later, still says 3.0.
    ASSERT_EQ(remote.put(new_index, "other bytes under the object's name").exit_code, 0);
    uploaded = upload(server.path(), remote, {"--keep-releases", "2"});
    EXPECT_EQ(uploaded.exit_code, 2) << uploaded.output << uploaded.errors;
    EXPECT_TRUE(has_line_with(uploaded.errors,
                              "freshen-publish: step 1 of 5 (the objects) failed: rclone exited "
                              "with"))
        << uploaded.errors;
    EXPECT_TRUE(has_line_with(uploaded.errors, "the steps after it were not run"));
    EXPECT_EQ(read_text(remote.folder() + "/" + new_index), "other bytes under the object's name");
    EXPECT_EQ(version_in(remote.folder()), "3.0");
  }
}

// Cut after any step (a wrapper in front of the real rclone fails its k-th run), the remote
// serves a release whose manifest names nothing it lacks, the record of uploads is unchanged,
// and the next full upload puts the new release in place.
TEST_F(UploadCommandTest, AnUploadCutAtAnyStepLeavesTheRemoteServingAWholeRelease) {
  TempFolder first_server, wrapper;
  release(first_server.path(), "1.0");
  TempFolder second_server;
  // Release 2.0 is made on a copy that already holds 1.0, so it is a true successor, while
  // first_server stays at 1.0 to seed each case.
  fs::copy(first_server.path(), second_server.path(), fs::copy_options::recursive);
  release(second_server.path(), "2.0");
  const std::string script = wrapper / "rclone";
  // Each run adds one to a counter file, logs its arguments, and then either fails with status 3
  // or becomes the real rclone. The log line is written before the failure, so a failed run is
  // counted too. The real program is called by its full path because the wrapper comes first in
  // PATH and would otherwise find itself.
  write_text(script,
             "#!/bin/sh\n"
             "count=$(( $(cat \"$WRAPPER_COUNT\" 2>/dev/null || echo 0) + 1 ))\n"
             "echo $count > \"$WRAPPER_COUNT\"\n"
             "printf '%s\\n' \"$*\" >> \"$WRAPPER_LOG\"\n"
             "if [ \"$count\" = \"$WRAPPER_FAIL_AT\" ]; then echo 'cut here' >&2; exit 3; fi\n"
             "exec '" +
                 rclone_path() + "' \"$@\"\n");
  chmod(script.c_str(), 0755);
  // The served version changes at step 4, which replaces update.txt. A cut at step 4 or earlier
  // therefore leaves 1.0, and a cut at step 5 finds 2.0 already in place.
  const struct {
    int step;
    const char* what;
    const char* served_version;
  } cases[] = {
      {1, "the objects", "1.0"},        {2, "the files at their release names", "1.0"},
      {3, "update.txt.minisig", "1.0"}, {4, "update.txt", "1.0"},
      {5, "update.signed", "2.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Remote remote(Remote::Kind::kLocal, rclone_config());
    ASSERT_EQ(upload(first_server.path(), remote).exit_code, 0);
    TempFolder server, logs;
    fs::copy(second_server.path(), server.path(), fs::copy_options::recursive);
    // Kept as an optional, so a record that does not exist yet is compared as well: the failed
    // upload must not create one.
    const std::optional<std::string> record_before = try_read_text(server / "freshen.uploads");
    const std::map<std::string, std::string> cut = {
        {"PATH", wrapper.path() + ":" + std::getenv("PATH")},
        {"WRAPPER_COUNT", logs / "count"},
        {"WRAPPER_LOG", logs / "log"},
        {"WRAPPER_FAIL_AT", std::to_string(c.step)}};
    const CommandResult uploaded = upload(server.path(), remote, {}, cut);
    EXPECT_EQ(uploaded.exit_code, 2);
    const std::string said = "freshen-publish: step " + std::to_string(c.step) + " of 5 (" +
                             c.what + ") failed: rclone exited with 3";
    EXPECT_TRUE(has_line_with(uploaded.errors, said)) << uploaded.errors;
    EXPECT_TRUE(has_line_with(uploaded.errors, "cut here"));
    // Nothing comes after step 5, so only the earlier cuts may mention steps that were not run.
    EXPECT_EQ(has_line_with(uploaded.errors, "the steps after it were not run"), c.step < 5);
    // One rclone run per step, the failed one included: a cut at step 3 leaves three lines. More
    // would mean that the publisher went on after the failure.
    EXPECT_EQ(lines_in(read_text(logs / "log")).size(), static_cast<std::size_t>(c.step));
    EXPECT_EQ(version_in(remote.folder()), c.served_version);
    EXPECT_EQ(missing_for_its_manifest(remote.folder()), std::vector<std::string>{});
    EXPECT_EQ(try_read_text(server / "freshen.uploads"), record_before);

    // Runs without the wrapper's environment, so the real rclone completes what the cut left half
    // done.
    const CommandResult completed = upload(server.path(), remote);
    ASSERT_EQ(completed.exit_code, 0) << completed.errors;
    const CommandResult verified = verify(remote.folder());
    EXPECT_EQ(verified.exit_code, 0) << verified.output << verified.errors;
    EXPECT_EQ(version_in(remote.folder()), "2.0");
  }
}

// The runs in order, each with the cache header its files need, the remote one argument
// whatever it holds (no shell reads it), and the publisher's own files left out.
TEST_F(UploadCommandTest, StepsRunInOrderWithTheirHeadersAndTheRemoteAsOneArgument) {
  TempFolder server, wrapper, target;
  release(server.path(), "1.0");
  const std::string script = wrapper / "rclone";
  // Each argument is logged in its own brackets and each run on its own line, because printf
  // repeats its format for every argument. An argument split at a space would show up as two pairs
  // of brackets.
  write_text(script,
             "#!/bin/sh\n"
             "printf '[%s]' \"$@\" >> \"$WRAPPER_LOG\"\n"
             "echo >> \"$WRAPPER_LOG\"\n"
             "exec '" +
                 rclone_path() + "' \"$@\"\n");
  chmod(script.c_str(), 0755);
  // Spaces, a semicolon, a dollar sign and quotes would all change meaning in a shell. The log
  // must show them unchanged within one pair of brackets.
  const std::string remote = target / "my site; touch $HOME 'x'";
  CommandResult uploaded = publish({"upload", "--server", server.path(), remote},
                                   {{"PATH", wrapper.path() + ":" + std::getenv("PATH")},
                                    {"WRAPPER_LOG", wrapper / "log"},
                                    {"RCLONE_CONFIG", rclone_config()}});
  ASSERT_EQ(uploaded.exit_code, 0) << uploaded.errors;
  const std::vector<std::string> runs = lines_in(read_text(wrapper / "log"));
  ASSERT_EQ(runs.size(), 5u);
  const std::string tail = "[--][" + server.path() + "][" + remote + "]";
  const std::string immutable = "[Cache-Control: public, max-age=31536000, immutable]";
  // rfind(text, 0) == 0 asks whether the line starts with the text. The list file's full path is
  // not known to the test, so only the start of the run and its end, from the list's name onward,
  // are compared.
  EXPECT_EQ(
      runs[0].rfind("[copy][--immutable][--header-upload]" + immutable + "[--files-from-raw][", 0),
      0u)
      << runs[0];
  EXPECT_TRUE(runs[0].ends_with("/objects]" + tail)) << runs[0];
  EXPECT_EQ(
      runs[1].rfind(
          "[copy][--ignore-times][--header-upload][Cache-Control: no-cache][--files-from-raw][", 0),
      0u)
      << runs[1];
  EXPECT_TRUE(runs[1].ends_with("/files]" + tail)) << runs[1];
  // The order matters: the signature goes up before the manifest it signs, and update.signed,
  // which holds both, goes last.
  const char* pair[] = {"update.txt.minisig", "update.txt", "update.signed"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(runs[2 + i],
              "[copyto][--ignore-times][--header-upload][Cache-Control: no-cache][--][" +
                  server.path() + "/" + pair[i] + "][" + remote + "/" + pair[i] + "]");
  }
  // What should arrive is the server folder less the publisher's own records and the full copies.
  // Directories are left out on both sides, so only files count.
  auto arrived = snapshot(remote);
  std::erase_if(arrived, [](const auto& entry) { return entry.first.back() == '/'; });
  auto expected = snapshot(server.path());
  std::erase_if(expected, [](const auto& entry) {
    return entry.first.back() == '/' || entry.first.starts_with("freshen.history") ||
           entry.first.starts_with("freshen.uploads");
  });
  for (const char* name : {"main.exe", "data.pak"}) {
    const std::string full_copy =
        ObjectPath(*ParseDeclaredFile(ReadIniString(server / "update.txt", "update.hashes", name)));
    // erase() returns how many entries it removed, so this also checks that the server folder did
    // hold the full copy.
    EXPECT_TRUE(expected.erase(full_copy)) << name;
  }
  EXPECT_EQ(arrived, expected);
  EXPECT_FALSE(path_exists(target / "x"));
}

// A file of 64 MiB or more travels as chunks: its chunk list and every chunk go up, not the
// full copy the publisher keeps.
TEST_F(UploadCommandTest, ALargeFileGoesUpAsItsChunkListAndChunks) {
  TempFolder server, files;
  // 64 * 1048576 + 12345 = 67121209 bytes, just over the limit for chunking. The fixed seed gives
  // the same bytes, and so the same chunks, on every run.
  std::string data((64 << 20) + 12345, '\0');
  std::mt19937_64 random(7);
  for (char& byte : data) byte = static_cast<char>(random());
  write_text(files / "big.dat", data);
  ASSERT_EQ(publish({"release", "--server", server.path(), "--kind", "update", "--version", "1",
                     "--from", files.path(), "-s", keys_ / "k.key"})
                .exit_code,
            0);
  const Remote remote(Remote::Kind::kLocal, rclone_config());
  const CommandResult uploaded = upload(server.path(), remote);
  ASSERT_EQ(uploaded.exit_code, 0) << uploaded.errors;
  // The index, the chunk list and a thousand chunks or so (64 KiB on average).
  const std::string pushed = lines_in(uploaded.output).at(0);
  // Skips the 7 characters of "pushed " and reads the number after it; stoul stops at the first
  // character that is not a digit.
  const std::size_t count = std::stoul(pushed.substr(pushed.find("pushed ") + 7));
  EXPECT_GT(count, 500u) << pushed;
  const CommandResult verified = verify(remote.folder());
  EXPECT_EQ(verified.exit_code, 0) << verified.output << verified.errors;
  // The index is among the objects pushed but does not name itself, hence one less than the count.
  EXPECT_TRUE(has_line_with(verified.output, "update index: " + std::to_string(count - 1) +
                                                 " objects it names present and intact"))
      << verified.output;
  EXPECT_FALSE(path_exists(remote.folder() + "/" +
                           ObjectPath(*ParseDeclaredFile(
                               ReadIniString(server / "update.txt", "update.hashes", "big.dat")))));
}

// Nothing moves when the folder or the call is wrong, and each problem is named.
TEST_F(UploadCommandTest, RefusesBadCallsAndIncompleteFoldersBeforeAnythingMoves) {
  TempFolder server, empty_path;
  release(server.path(), "1.0");
  const std::string index =
      ObjectPath(*ReadIndexKey(IniText(read_text(server / "update.txt")), "update").value());
  // The damage functions hold references to server and index, and one expected text points into
  // index, so both must outlive the table. "R" stands for the remote and is replaced by a real
  // path in the loop.
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::function<void()> damage;
    std::map<std::string, std::string> environment;
    const char* said;
  } cases[] = {
      {"no remote", {}, [] {}, {}, "missing REMOTE"},
      {"two remotes", {"one", "two"}, [] {}, {}, "unknown argument \"two\""},
      {"no releases kept", {"R", "--keep-releases", "0"}, [] {}, {}, "--keep-releases takes"},
      {"grace not a number", {"R", "--grace-days", "7d"}, [] {}, {}, "--grace-days takes"},
      {"no rclone", {"R"}, [] {}, {{"PATH", empty_path.path()}}, "rclone, which carries"},
      {"index missing", {"R"}, [&] { fs::remove(server / index); }, {}, index.c_str()},
      {"file missing",
       {"R"},
       [&] { fs::remove(server / "data.pak"); },
       {},
       "\"data.pak\": missing from the server folder"},
      {"pair out of step",
       {"R"},
       [&] { write_text(server / "update.signed", "freshen signed 1 1\nxy"); },
       {},
       "update.signed does not hold update.txt and update.txt.minisig"},
      {"record names a file",
       {"R"},
       [&] { write_text(server / "freshen.uploads", "freshen uploads 1\nunnamed 0 main.exe\n"); },
       {},
       "freshen.uploads: line 2 is not"},
  };
  TempFolder remote_folder;
  for (const auto& c : cases) {
    TempFolder copy;
    fs::copy(server.path(), copy.path(), fs::copy_options::recursive);
    // Taken before the damage. The copy is put back after each case and compared with this
    // snapshot, so every case starts from an intact folder and has only its own fault.
    const auto kept = snapshot(server.path());
    c.damage();
    std::vector<std::string> arguments = {"upload", "--server", server.path()};
    for (const std::string& argument : c.arguments) {
      arguments.push_back(argument == "R" ? remote_folder / "site" : argument);
    }
    std::map<std::string, std::string> environment = c.environment;
    environment["RCLONE_CONFIG"] = rclone_config();
    const CommandResult result = publish(arguments, environment);
    EXPECT_EQ(result.exit_code, 2) << c.name << ": " << result.output;
    EXPECT_TRUE(has_line_with(result.errors, c.said)) << c.name << ": " << result.errors;
    // The remote folder is shared by all cases, which works because none may create it. If one
    // did, this check would fail for it and for those after it.
    EXPECT_FALSE(path_exists(remote_folder / "site")) << c.name;
    fs::remove_all(server.path());
    fs::copy(copy.path(), server.path(), fs::copy_options::recursive);
    EXPECT_EQ(snapshot(server.path()), kept);
  }
}

}  // namespace
