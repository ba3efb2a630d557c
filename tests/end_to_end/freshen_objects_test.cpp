// The real freshen executable updating a release whose manifest names an index of compressed
// copies and deltas, made with the stock zstd command, against nginx on the port it was built
// for; nginx's access log tells which bytes travelled.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "file_status.h"
#include "messages.h"
#include "release_index.h"
#include "release_objects.h"
#include "test_support.h"
#include "text_lines.h"

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Bytes that compress well but differ all along from another seed's: a delta beats the
// compressed copy by far, as it does for a rebuilt program.
std::string sample(std::size_t size, unsigned seed) {
  std::string bytes;
  unsigned state = 12345;
  while (bytes.size() < size) {
    state = state * 1103515245 + 12345;
    bytes +=
        "line " + std::to_string(bytes.size()) + " holds " + std::to_string(state % 977) + "\n";
  }
  bytes.resize(size);
  // A few changes per 64 KiB, as a one-line fix makes.
  for (std::size_t at = seed; at < size; at += 65536) bytes[at] = static_cast<char>('A' + seed);
  return bytes;
}

const std::string kOldCore = sample(300000, 1), kNewCore = sample(300000, 2);
const std::string kOldData = sample(200000, 3), kNewData = sample(210000, 4);
const std::string kNewExtra = sample(100000, 5);  // nothing of it installed before

std::string hex(const Sha256Digest& digest) { return ToLowerHex(digest.data(), digest.size()); }

// A program folder holding release 1.0 (core.dll, data.pak) and a server folder offering 2.0
// (both changed, extra.pak added) with a compressed copy of each file and a delta from each old
// file, not yet listed in the manifest: a test breaks what it likes, then publishes the index.
struct UpdateScenario {
  UpdateScenario() {
    std::filesystem::copy_file(FRESHEN_BINARY, program / "freshen");
    chmod((program / "freshen").c_str(), 0755);
    write_text(program / "core.dll", kOldCore);
    write_text(program / "data.pak", kOldData);
    write_text(program / "update.ini", "[update]\nversion=1.0\n");
    publish_section(server.path(), "update", "2.0",
                    {{"core.dll", kNewCore}, {"data.pak", kNewData}, {"extra.pak", kNewExtra}});
    for (const std::string& content : {kNewCore, kNewData, kNewExtra}) {
      add_compressed_copy(server.path(), index, content);
    }
    add_delta(server.path(), index, kOldCore, kNewCore);
    add_delta(server.path(), index, kOldData, kNewData);
  }

  ObjectRef& delta_of(const std::string& content, const std::string& base) {
    return index.files.at(sha256_of(content)).deltas.at(sha256_of(base));
  }
  ObjectRef& compressed_of(const std::string& content) {
    return *index.files.at(sha256_of(content)).compressed;
  }

  // Serves the server folder, logging each request (by nginx, or by the fault server when
  // fault_rules ask for misbehaviour), and runs the updater as a user would, without a
  // display; it must end well.
  CommandResult run_freshen(const std::vector<std::string>& fault_rules = {}) {
    std::unique_ptr<NginxServer> nginx;
    std::unique_ptr<FaultServer> fault;
    if (fault_rules.empty()) {
      nginx = std::make_unique<NginxServer>(server.path(), TEST_UPDATE_PORT,
                                            "access_log " + (logs / "access.log") + ";");
    } else {
      std::vector<std::string> arguments = {"--port", std::to_string(TEST_UPDATE_PORT), "--root",
                                            server.path()};
      for (const std::string& rule : fault_rules)
        arguments.insert(arguments.end(), {"--rule", rule});
      fault = std::make_unique<FaultServer>(arguments);
    }
    return run_headless_to_success({program / "freshen"}, program.path());
  }

  void expect_new_release_installed() {
    EXPECT_EQ(read_text(program / "core.dll"), kNewCore);
    EXPECT_EQ(read_text(program / "data.pak"), kNewData);
    EXPECT_EQ(read_text(program / "extra.pak"), kNewExtra);
    EXPECT_EQ(read_text(program / "update.ini"), "[update]\nversion=2.0\n");
    for (const std::string& name : folder_entries(program.path())) {
      EXPECT_EQ(name.find(".part"), std::string::npos) << name << " is left";
      EXPECT_EQ(name.find(".index"), std::string::npos) << name << " is left";
    }
  }

  // "PATH STATUS" of every request nginx served, in order.
  Lines requests() { return served_requests(logs / "access.log"); }

  TempFolder program, server, logs;
  ReleaseIndex index;
};

// Only the index and the smallest ways travel: a delta for each file whose old content is
// installed, the compressed copy for the one that is new; no file at its release name.
TEST(FreshenObjectsTest, UpdateFetchesOnlyTheIndexItsDeltasAndCompressedCopies) {
  UpdateScenario update;
  const ObjectRef index_object = publish_index(update.server.path(), "update", update.index);
  const CommandResult result = update.run_freshen();
  update.expect_new_release_installed();
  EXPECT_EQ(reasons_in(result.errors), Lines{}) << result.errors;
  EXPECT_EQ(update.requests(), (Lines{"update.signed 404", "update.txt 200",
                                      "update.txt.minisig 200", ObjectPath(index_object) + " 200",
                                      ObjectPath(update.delta_of(kNewCore, kOldCore)) + " 200",
                                      ObjectPath(update.delta_of(kNewData, kOldData)) + " 200",
                                      ObjectPath(update.compressed_of(kNewExtra)) + " 200"}));
  EXPECT_LT(update.delta_of(kNewCore, kOldCore).size * 10, kNewCore.size())
      << "the fixture makes small deltas";
  // The bar runs on the bytes that travel, so a file that arrives as a small delta still
  // reaches its end.
  for (const char* line : {"100% (1/3)", "100% (2/3)", "100% (3/3)"}) {
    EXPECT_NE(result.errors.find(std::string(SProgress) + line), std::string::npos) << line;
  }
}

// Whatever is wrong with a delta, the file still ends right, through its compressed copy (or
// the file itself when that fails too), with a reason line for each way that failed, in the
// log as on standard error.
TEST(FreshenObjectsTest, EveryBrokenDeltaFallsBackToTheRightFile) {
  const struct {
    const char* what;
    std::function<void(UpdateScenario&)> break_core_delta;
    const char* words;  // in core.dll's reason line
    bool is_compressed_copy_gone;
  } cases[] = {
      {"damaged on the server",
       [](UpdateScenario& u) {
         const std::string path = object_file(u.server.path(), u.delta_of(kNewCore, kOldCore));
         std::string bytes = read_text(path);
         bytes[bytes.size() / 2] ^= 0x55;
         write_text(path, bytes);
       },
       "its delta: SHA-256 differs from the index", false},
      {"missing on the server",
       [](UpdateScenario& u) {
         std::filesystem::remove(object_file(u.server.path(), u.delta_of(kNewCore, kOldCore)));
       },
       "HTTP 404", false},
      {"made from another base",
       [](UpdateScenario& u) {
         u.delta_of(kNewCore, kOldCore) =
             store_object(u.server.path(), zstd_delta(sample(300000, 7), kNewCore));
       },
       "its delta: decode ", false},
      {"listed with a wrong hash",
       [](UpdateScenario& u) {
         ObjectRef& listed = u.delta_of(kNewCore, kOldCore);
         const std::string bytes = read_text(object_file(u.server.path(), listed));
         listed.sha256[0] ^= 1;
         std::filesystem::create_directories(
             std::filesystem::path(object_file(u.server.path(), listed)).parent_path());
         write_text(object_file(u.server.path(), listed), bytes);
       },
       "its delta: SHA-256 differs from the index", false},
      {"listed with a wrong size",
       [](UpdateScenario& u) { u.delta_of(kNewCore, kOldCore).size -= 1; }, "is larger than the",
       false},
      {"not from the installed file, which is not what the state file says",
       [](UpdateScenario& u) {
         // The state file vouches, under core.dll's very stamp, for other bytes of its size,
         // for which the index has a delta: the bytes read are not those, so it goes unused.
         const std::string other = sample(kOldCore.size(), 7);
         add_delta(u.server.path(), u.index, other, kNewCore);
         const std::optional<FileStamp> stamp = file_stamp(u.program / "core.dll");
         ASSERT_TRUE(stamp);
         write_text(u.program / "freshen.state",
                    "[checked]\r\ncore.dll=" + stamp->identity + " " +
                        std::to_string(stamp->changed_at + 60'000'000'000) + " " +
                        std::to_string(other.size()) + " " + sha256_hex(other) + "\r\n");
       },
       "the installed file is not what freshen.state says it holds", false},
      {"missing, and its compressed copy as well",
       [](UpdateScenario& u) {
         std::filesystem::remove(object_file(u.server.path(), u.delta_of(kNewCore, kOldCore)));
         std::filesystem::remove(object_file(u.server.path(), u.compressed_of(kNewCore)));
       },
       "HTTP 404", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateScenario update;
    c.break_core_delta(update);
    publish_index(update.server.path(), "update", update.index);
    const CommandResult result = update.run_freshen();
    update.expect_new_release_installed();
    const Lines reasons = reasons_in(result.errors);
    ASSERT_EQ(reasons.size(), c.is_compressed_copy_gone ? 2u : 1u) << result.errors;
    EXPECT_NE(reasons[0].find("core.dll: "), std::string::npos) << reasons[0];
    EXPECT_NE(reasons[0].find(c.words), std::string::npos) << reasons[0];
    EXPECT_NE(reasons[0].find("; its compressed copy instead"), std::string::npos) << reasons[0];
    if (c.is_compressed_copy_gone) {
      EXPECT_NE(reasons[1].find("core.dll: its compressed copy: "), std::string::npos)
          << reasons[1];
    }
    const std::string log = read_text(update.program / "freshen.log");
    for (const std::string& reason : reasons) {
      EXPECT_NE(log.find(reason), std::string::npos) << log;
    }
  }
}

// Counts the files created in a folder while it lives, by name.
class CreationCounter {
 public:
  explicit CreationCounter(const std::string& folder)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_CREATE), 0);
  }
  ~CreationCounter() { close(fd_); }
  std::map<std::string, int> counts() {
    std::map<std::string, int> created;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got <= 0) return created;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->mask & IN_Q_OVERFLOW) ADD_FAILURE() << "events were lost";
        if (event->len > 0) ++created[event->name];
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int fd_;
};

// A transfer of a delta that keeps breaking off falls back like any failure, and leaves no
// part behind once the release is in place.
TEST(FreshenObjectsTest, DeltaCutOffInTransferFallsBackAndLeavesNothing) {
  UpdateScenario update;
  publish_index(update.server.path(), "update", update.index);
  const CommandResult result =
      update.run_freshen({ObjectPath(update.delta_of(kNewCore, kOldCore)) + "=reset"});
  update.expect_new_release_installed();
  const Lines reasons = reasons_in(result.errors);
  ASSERT_EQ(reasons.size(), 1u) << result.errors;
  EXPECT_EQ(reasons[0].rfind("freshen: core.dll: its delta: http://", 0), 0u) << reasons[0];
}

// A "delta" that would decode to far more than the file, listed under a hash that is not its
// own, is refused by that hash: the decoder never sees it, so its output never exists. The
// entry's temporary file (core.tmp) is created once only, by its compressed copy.
TEST(FreshenObjectsTest, DeltaWithAWrongHashNeverReachesTheDecoder) {
  UpdateScenario update;
  const std::string balloon = zstd_compressed(std::string(32 << 20, '\0'));
  ObjectRef& listed = update.delta_of(kNewCore, kOldCore);
  listed = ObjectRef{balloon.size(), sha256_of(balloon)};
  listed.sha256[31] ^= 1;
  std::filesystem::create_directories(
      std::filesystem::path(object_file(update.server.path(), listed)).parent_path());
  write_text(object_file(update.server.path(), listed), balloon);
  publish_index(update.server.path(), "update", update.index);

  CreationCounter created(update.program.path());
  const CommandResult result = update.run_freshen();
  update.expect_new_release_installed();
  const Lines reasons = reasons_in(result.errors);
  ASSERT_EQ(reasons.size(), 1u) << result.errors;
  EXPECT_NE(reasons[0].find("core.dll: its delta: SHA-256 differs from the index"),
            std::string::npos)
      << reasons[0];
  const std::map<std::string, int> counts = created.counts();
  EXPECT_EQ(counts.count("core.tmp") ? counts.at("core.tmp") : 0, 1) << "one decoder output";
  EXPECT_EQ(counts.count("data.tmp") ? counts.at("data.tmp") : 0, 1);
}

// Without a usable index, the release installs from its files as before, with one reason line.
TEST(FreshenObjectsTest, IndexThatCannotBeHadLeavesTheFilesToComeWhole) {
  const struct {
    const char* what;
    std::function<void(UpdateScenario&)> publish_broken_index;
    const char* words;
  } cases[] = {
      {"missing on the server",
       [](UpdateScenario& u) {
         std::filesystem::remove(
             object_file(u.server.path(), publish_index(u.server.path(), "update", u.index)));
       },
       "404"},
      {"damaged on the server",
       [](UpdateScenario& u) {
         const std::string path =
             object_file(u.server.path(), publish_index(u.server.path(), "update", u.index));
         std::string bytes = read_text(path);
         bytes.back() ^= 1;
         write_text(path, bytes);
       },
       "SHA-256 differs from the manifest"},
      {"not an index",
       [](UpdateScenario& u) {
         const ObjectRef object =
             store_object(u.server.path(), zstd_compressed("freshen index 9\n"));
         set_index_key(u.server.path(), "update", FormatDeclaredFile(object));
       },
       "not in the index's format"},
      {"declaring more than an index may hold",
       [](UpdateScenario& u) {
         const ObjectRef object =
             store_object(u.server.path(), zstd_compressed(std::string(kMaxIndexBytes + 1, 'x')));
         set_index_key(u.server.path(), "update", FormatDeclaredFile(object));
       },
       "would decode to"},
      {"named by a key that cannot be read",
       [](UpdateScenario& u) { set_index_key(u.server.path(), "update", "12 abc"); },
       "cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateScenario update;
    c.publish_broken_index(update);
    const CommandResult result = update.run_freshen();
    update.expect_new_release_installed();
    const Lines reasons = reasons_in(result.errors);
    ASSERT_EQ(reasons.size(), 1u) << result.errors;
    EXPECT_EQ(reasons[0].rfind("freshen: release index: ", 0), 0u) << reasons[0];
    EXPECT_NE(reasons[0].find(c.words), std::string::npos) << reasons[0];
    const Lines requests = update.requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(Lines(requests.end() - 3, requests.end()),
              (Lines{"core.dll 200", "data.pak 200", "extra.pak 200"}));
  }
}

// A part of an object that a killed run left is continued where it stopped: the server is
// asked for the rest alone (206), and the file ends right.
TEST(FreshenObjectsTest, PartOfAnObjectKeptByAKilledRunIsContinued) {
  UpdateScenario update;
  publish_index(update.server.path(), "update", update.index);
  const ObjectRef& delta = update.delta_of(kNewCore, kOldCore);
  const std::string bytes = read_text(object_file(update.server.path(), delta));
  write_text(update.program / ("freshen." + hex(delta.sha256) + ".part"),
             bytes.substr(0, bytes.size() / 2));
  update.run_freshen();
  update.expect_new_release_installed();
  const Lines requests = update.requests();
  EXPECT_NE(std::find(requests.begin(), requests.end(), ObjectPath(delta) + " 206"), requests.end())
      << testing::PrintToString(requests);
}

// The whole chain as a publisher and a user meet it: two releases made by freshen-publish, and
// the updater of the first installing the second from the deltas alone, which the publisher
// made and checked, and no file at its release name; a file listed under two names travels
// once.
TEST(FreshenObjectsTest, ReleaseMadeByThePublisherArrivesAsItsDeltasAlone) {
  UpdateScenario update;
  TempFolder release_1, release_2, server;
  for (const char* name : {"core.dll", "core-copy.dll"}) {
    write_text(release_1 / name, kOldCore);
    write_text(release_2 / name, kNewCore);
  }
  write_text(update.program / "core-copy.dll", kOldCore);
  write_text(release_1 / "data.pak", kOldData);
  write_text(release_2 / "data.pak", kNewData);
  for (const auto& [from, version] : {std::pair{&release_1, "1.0"}, std::pair{&release_2, "2.0"}}) {
    CommandOptions options;
    options.timeout = 120s;
    const CommandResult published =
        run_command({FRESHEN_PUBLISH_BINARY, "release", "--server", server.path(), "--kind",
                     "update", "--version", version, "--from", from->path(), "-s", TEST_SECRET_KEY},
                    options);
    ASSERT_EQ(published.exit_code, 0) << published.output << published.errors;
  }
  std::filesystem::remove_all(update.server.path());
  std::filesystem::copy(server.path(), update.server.path(),
                        std::filesystem::copy_options::recursive);
  const CommandResult result = update.run_freshen();
  EXPECT_EQ(read_text(update.program / "core.dll"), kNewCore);
  EXPECT_EQ(read_text(update.program / "core-copy.dll"), kNewCore);
  EXPECT_EQ(read_text(update.program / "data.pak"), kNewData);
  EXPECT_EQ(read_text(update.program / "update.ini"), "[update]\nversion=2.0\n");
  EXPECT_EQ(reasons_in(result.errors), Lines{}) << result.errors;
  const Lines requests = update.requests();
  ASSERT_EQ(requests.size(), 4u) << testing::PrintToString(requests);
  EXPECT_EQ(requests.front(), "update.signed 200");
  // The index, then one delta for each content: each an object, and small.
  std::uint64_t object_bytes = 0;
  for (std::size_t i = 1; i < requests.size(); ++i) {
    const std::string path = requests[i].substr(0, requests[i].find(' '));
    EXPECT_EQ(requests[i], path + " 200");
    EXPECT_TRUE(path.starts_with(std::string(kObjectFolderName) + "/")) << path;
    object_bytes += own_file_size(update.server / path).value_or(1 << 30);
  }
  EXPECT_LT(object_bytes * 10, kNewCore.size() + kNewData.size()) << object_bytes;
}

}  // namespace
