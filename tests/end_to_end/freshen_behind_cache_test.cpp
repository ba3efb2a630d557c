// The real freshen executable behind a caching proxy, as users meet a CDN: nginx with
// proxy_cache in front of the folder that freshen-publish upload fills, keeping the names each
// upload changes for seconds and the objects for an hour, and ignoring the updater's request
// for a fresh copy. Whatever the cache hands out, after a whole upload or one cut at any step,
// each run ends with a whole release installed and no reason to complain.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "ini_file.h"
#include "signed_manifest.h"
#include "test_support.h"
#include "text_lines.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Files = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

// update.signed, the pair and the files at their release names change with each upload;
// objects never change under their names.
constexpr int kMutableSeconds = 2;
constexpr int kObjectSeconds = 3600;
// nginx counts whole seconds, so an entry is still fresh up to a second past its lifetime.
constexpr std::chrono::milliseconds kPastMutableLifetime{kMutableSeconds * 1000 + 1500};

// The updater's exit codes with --quiet.
constexpr int kUpdated = 0;
constexpr int kNothingNew = 2;

std::string version_of(int release) { return std::to_string(release) + ".0"; }

// Release N ("N.0"): main.exe and data.pak change in each; notes.txt is listed in the first two
// only.
Files release_files(int release) {
  Files files;
  std::string program;
  for (int line = 0; line < 400; ++line) {
    program += "program line " + std::to_string(line) +
               (line % 50 == 7 ? " " + version_of(release) : "") + "\n";
  }
  files["main.exe"] = program;
  std::string data = compressible_text(1, 60000);
  data.insert(data.size() / 2, compressible_text(100 + release, 2000));
  files["data.pak"] = data;
  if (release < 3) files["notes.txt"] = compressible_text(50 + release, 3000);
  return files;
}

// What the proxy logged for one request: its path, its status and where the answer came from
// ($upstream_cache_status: HIT from the cache; MISS or EXPIRED fetched from the origin) and the
// bytes of its body.
struct ProxyAnswer {
  std::string path;
  int status = 0;
  std::string cache;
  std::uint64_t body_bytes = 0;
};

// The publisher's server folder, the folder upload fills (the origin, served by nginx), nginx
// caching it on the updater's port, and a program folder holding release 1 and the updater.
class FreshenBehindCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(rclone_path().empty()) << "rclone is not installed (scripts/setup)";
    write_text(tools / "rclone.conf", "");
    // Fails its run number $CUT_AT, before the real rclone does anything.
    write_text(tools / "rclone",
               "#!/bin/sh\n"
               "count=$(( $(cat \"$RUN_COUNT\" 2>/dev/null || echo 0) + 1 ))\n"
               "echo $count > \"$RUN_COUNT\"\n"
               "if [ \"$count\" = \"$CUT_AT\" ]; then echo 'cut here' >&2; exit 3; fi\n"
               "exec '" +
                   rclone_path() + "' \"$@\"\n");
    chmod((tools / "rclone").c_str(), 0755);
    fs::create_directories(origin_folder());
    origin = std::make_unique<NginxServer>(origin_folder());
    // No path after the address: each request goes to the origin under its own path. The
    // updater asks for a fresh copy (Cache-Control: no-cache), which nginx, like many CDNs,
    // does not heed; a "not found" is kept as long as an answer would be.
    const std::string to_origin =
        "proxy_pass http://127.0.0.1:" + std::to_string(origin->port()) + "; ";
    proxy = std::make_unique<NginxServer>(
        cache.path(), TEST_UPDATE_PORT,
        "access_log " + proxy_log() +
            " answers;\n    proxy_cache releases;\n"
            "    location / { " +
            to_origin + "proxy_cache_valid 200 404 " + std::to_string(kMutableSeconds) +
            "s; }\n"
            "    location /freshen.objects/ { " +
            to_origin + "proxy_cache_valid 200 404 " + std::to_string(kObjectSeconds) + "s; }",
        "proxy_cache_path " + (cache / "entries") +
            " levels=1:2 keys_zone=releases:1m inactive=1d use_temp_path=off;\n"
            "  log_format answers '$uri $status $upstream_cache_status $body_bytes_sent';");
    ASSERT_EQ(publish(1).exit_code, 0);
    ASSERT_EQ(upload().exit_code, 0);
    install_first_release();
  }

  std::string origin_folder() const { return remote / "site"; }
  std::string proxy_log() const { return logs / "proxy.log"; }

  CommandResult publish(int release) {
    TempFolder from;
    for (const auto& [name, content] : release_files(release)) write_text(from / name, content);
    CommandOptions options;
    options.timeout = 120s;
    CommandResult published = run_command(
        {FRESHEN_PUBLISH_BINARY, "release", "--server", server.path(), "--kind", "update",
         "--version", version_of(release), "--from", from.path(), "-s", TEST_SECRET_KEY},
        options);
    EXPECT_EQ(published.exit_code, 0) << published.output << published.errors;
    return published;
  }

  // The upload to the origin's folder, with its rclone run number cut_at failing (0: none).
  CommandResult upload(int cut_at = 0) {
    fs::remove(logs / "rclone.count");
    CommandOptions options;
    options.timeout = 120s;
    options.set_environment = {{"PATH", tools.path() + ":" + std::getenv("PATH")},
                               {"RCLONE_CONFIG", tools / "rclone.conf"},
                               {"RUN_COUNT", logs / "rclone.count"},
                               {"CUT_AT", std::to_string(cut_at)}};
    CommandResult uploaded = run_command(
        {FRESHEN_PUBLISH_BINARY, "upload", "--server", server.path(), origin_folder()}, options);
    EXPECT_EQ(uploaded.exit_code, cut_at == 0 ? 0 : 2) << uploaded.output << uploaded.errors;
    return uploaded;
  }

  // A user who has release 1 and the updater, and nothing else.
  void install_first_release() {
    for (const std::string& name : folder_entries(program.path())) fs::remove_all(program / name);
    fs::copy_file(FRESHEN_BINARY, program / "freshen");
    chmod((program / "freshen").c_str(), 0755);
    for (const auto& [name, content] : release_files(1)) write_text(program / name, content);
    write_text(program / "update.ini", "[update]\nversion=" + version_of(1) + "\n");
  }

  static int release_in(const std::string& manifest) {
    return std::stoi(IniText(manifest).value("update", "version"));
  }

  int installed_release() const {
    return std::stoi(ReadIniString(program / "update.ini", "update", "version"));
  }

  // The release that update.signed in the origin's folder holds, which an updater that gets it
  // from the origin rather than the cache installs.
  int release_at_origin() const {
    const Result<SignedManifest> signed_manifest =
        ParseSignedManifest(read_text(origin_folder() + "/update.signed"));
    return signed_manifest ? release_in(signed_manifest.value().manifest) : 0;
  }

  std::vector<ProxyAnswer> proxy_answers() const {
    std::vector<ProxyAnswer> answers;
    for (const std::string& line : lines_in(try_read_text(proxy_log()).value_or(""))) {
      std::istringstream fields(line);
      ProxyAnswer answer;
      fields >> answer.path >> answer.status >> answer.cache >> answer.body_bytes;
      answers.push_back(answer);
    }
    return answers;
  }

  // What the proxy answered since the last call. It logs a request once it has sent the
  // answer, which the updater may have read and ended before: a request of the test's own,
  // logged after every one before it (nginx runs as one process), marks where they end.
  std::vector<ProxyAnswer> answers_since_last_run() {
    const std::string mark = "/end-of-run-" + std::to_string(++runs_);
    run_command({"curl", "--silent", "--output", "/dev/null", proxy->base_url() + mark.substr(1)});
    std::vector<ProxyAnswer> all;
    const bool is_marked = wait_until([&] {
      all = proxy_answers();
      return !all.empty() && all.back().path == mark;
    });
    EXPECT_TRUE(is_marked) << "the proxy did not log " << mark;
    std::vector<ProxyAnswer> answers(all.begin() + std::min(answers_seen_, all.size()), all.end());
    if (is_marked) answers.pop_back();
    answers_seen_ = all.size();
    return answers;
  }

  // Every file of the release, byte for byte, and nothing else but the updater's own files and
  // those that earlier releases listed and this one does not (whether they stay is not what
  // this test is about).
  void expect_whole_release(int release) const {
    const Files expected = release_files(release);
    Files found = snapshot(program.path());
    for (const char* own : {"freshen", "freshen.check", "freshen.lock", "freshen.log",
                            "freshen.state", "update.ini"}) {
      found.erase(own);
    }
    for (int earlier = 1; earlier < release; ++earlier) {
      for (const auto& [name, content] : release_files(earlier)) {
        if (!expected.count(name)) found.erase(name);
      }
    }
    Lines names_found, names_expected;
    for (const auto& entry : found) names_found.push_back(entry.first);
    for (const auto& entry : expected) names_expected.push_back(entry.first);
    ASSERT_EQ(names_found, names_expected) << "release " << release;
    for (const auto& [name, content] : expected) {
      EXPECT_TRUE(found[name] == content) << name << " is not that of release " << release;
    }
  }

  // Runs the updater through the proxy: it ends well, with a whole release, the one that the
  // update.signed it got holds (from the origin: the one uploaded last; from the cache: the
  // installed one, or the one uploaded last), every answer found, and no reason line.
  // The release installed then.
  int update_through_cache() {
    const int before = installed_release();
    const bool has_kept_check = fs::exists(program / "freshen.check");
    const int at_origin = release_at_origin();
    const CommandResult run = run_headless({program / "freshen", "--quiet"}, program.path());
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(reasons_in(run.errors), Lines{}) << run.errors;
    const int after = installed_release();
    expect_whole_release(after);
    EXPECT_EQ(run.exit_code, after == before ? kNothingNew : kUpdated) << run.errors;

    const std::vector<ProxyAnswer> answers = answers_since_last_run();
    const auto signed_answer = std::find_if(
        answers.begin(), answers.end(), [](const auto& a) { return a.path == "/update.signed"; });
    EXPECT_NE(signed_answer, answers.end()) << "update.signed was not asked for";
    if (signed_answer != answers.end() && signed_answer->cache != "HIT") {
      EXPECT_EQ(after, at_origin) << "update.signed came from the origin";
    } else {
      EXPECT_TRUE(after == before || after == at_origin)
          << after << " is neither the installed release " << before << " nor the uploaded "
          << at_origin;
    }
    std::uint64_t body_bytes = 0;
    for (const ProxyAnswer& answer : answers) {
      EXPECT_TRUE(answer.status == 200 || answer.status == 206 || answer.status == 304)
          << answer.path << " " << answer.status << " " << answer.cache;
      body_bytes += answer.body_bytes;
    }
    // Nothing new, and the update.signed of the last check kept: the check moves no manifest.
    if (after == before && has_kept_check) {
      EXPECT_LE(body_bytes, 1024u) << "a check with nothing new";
    }
    return after;
  }

  TempFolder server, remote, program, tools, logs, cache;
  std::unique_ptr<NginxServer> origin, proxy;

 private:
  int runs_ = 0;
  std::size_t answers_seen_ = 0;
};

// Releases uploaded one after another, the updater run after each upload: it installs each
// release whole, or finds nothing new while the cache still hands out the update.signed it
// had, and takes the newest once that has expired. Release 3 lists a file no longer.
TEST_F(FreshenBehindCacheTest, ReleasesInARowReachTheUserWholeThroughTheCache) {
  constexpr int kNewest = 4;
  for (int release = 2; release <= kNewest; ++release) {
    SCOPED_TRACE("release " + std::to_string(release));
    ASSERT_EQ(publish(release).exit_code, 0);
    ASSERT_EQ(upload().exit_code, 0);
    ASSERT_EQ(release_at_origin(), release);
    update_through_cache();
  }
  std::this_thread::sleep_for(kPastMutableLifetime);
  EXPECT_EQ(update_through_cache(), kNewest);
}

// An upload cut at each of its steps, by an rclone that fails that run: the origin then serves
// the new release's objects, files at their names, signature or manifest beside the previous
// update.signed. A user on release 1 gets the previous release whole through the cache; once
// the upload is completed, the new one, at the latest when the cache has let the old
// update.signed go.
TEST_F(FreshenBehindCacheTest, AnUploadCutAtAnyStepLeavesUsersOnAWholeRelease) {
  ASSERT_EQ(publish(2).exit_code, 0);
  ASSERT_EQ(upload().exit_code, 0);
  const struct {
    int step;
    const char* what;
  } cuts[] = {
      {1, "the objects"},        {2, "the files at their release names"},
      {3, "update.txt.minisig"}, {4, "update.txt"},
      {5, "update.signed"},
  };
  int release = 2;
  for (const auto& cut : cuts) {
    ++release;
    SCOPED_TRACE(std::string("cut before ") + cut.what);
    ASSERT_EQ(publish(release).exit_code, 0);
    const CommandResult uploaded = upload(cut.step);
    ASSERT_NE(uploaded.errors.find("step " + std::to_string(cut.step) + " of 5"), std::string::npos)
        << uploaded.errors;
    ASSERT_EQ(release_at_origin(), release - 1);

    install_first_release();
    EXPECT_EQ(update_through_cache(), release - 1);

    ASSERT_EQ(upload().exit_code, 0);
    update_through_cache();
    std::this_thread::sleep_for(kPastMutableLifetime);
    EXPECT_EQ(update_through_cache(), release);
  }
}

}  // namespace
