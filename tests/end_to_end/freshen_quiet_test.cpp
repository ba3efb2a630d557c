// The real freshen executable started as scripts start it: with --quiet, under the test display,
// each documented exit code produced by the case it names, with no window and nothing launched;
// and the same cases started without arguments, which exit with 0 as ever.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "file_ops.h"
#include "ini_file.h"
#include "test_support.h"
#include "text_lines.h"

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// The program a release names: it notes each start in the file its environment names, so a
// run with arguments and one without leave their launches apart.
const std::string kMainProgram = "#!/bin/sh\necho launched >> \"$LAUNCH_MARKER\"\n";

struct WatchedRun {
  int exit_code = -1;
  std::string errors;
  bool showed_a_window = false;
};

class FreshenQuietTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display: run under xvfb-run";
    for (const auto& [name, binary] : {std::pair{"freshen", FRESHEN_BINARY},
                                       std::pair{"freshen-launching", FRESHEN_LAUNCHING_BINARY}}) {
      std::filesystem::copy_file(binary, program / name);
      chmod((program / name).c_str(), 0755);
    }
  }

  // Empties the program and server folders and stops what served or ran for the last case.
  void start_over() {
    holder.reset();
    nginx.reset();
    chmod(program.path().c_str(), 0755);
    for (const std::string& name : folder_entries(program.path())) {
      if (name != "freshen" && name != "freshen-launching")
        std::filesystem::remove_all(program / name);
    }
    std::filesystem::remove_all(server.path());
    std::filesystem::create_directories(server.path());
  }

  void serve(const std::string& extra_config = "") {
    nginx = std::make_unique<NginxServer>(server.path(), TEST_UPDATE_PORT, extra_config);
  }

  void install_release_1() {
    write_text(program / "main.exe", kMainProgram);
    chmod((program / "main.exe").c_str(), 0755);
    write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
  }

  // Runs the updater with the test's display, looking for any window of its process until it
  // ends; prefix (setpriv, say) execs the updater in the same process.
  WatchedRun run_watched(const std::vector<std::string>& command) {
    const std::string errors_file = scratch / "errors.txt";
    std::vector<std::string> argv = {"sh",
                                     "-c",
                                     "errors=$1; shift; exec \"$@\" 2>\"$errors\"",
                                     "sh",
                                     errors_file,
                                     "env",
                                     "LAUNCH_MARKER=" + quiet_launches};
    argv.insert(argv.end(), command.begin(), command.end());
    ChildProcess updater(argv);
    WatchedRun run;
    int status = -1;
    const auto give_up = std::chrono::steady_clock::now() + 120s;
    while ((status = updater.wait_for_exit(100ms)) == -1 &&
           std::chrono::steady_clock::now() < give_up) {
      const CommandResult found =
          run_command({"xdotool", "search", "--pid", std::to_string(updater.pid())});
      if (!found.output.empty()) run.showed_a_window = true;
    }
    EXPECT_NE(status, -1) << "the run did not end by itself";
    if (status != -1 && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    run.errors = try_read_text(errors_file).value_or("");
    return run;
  }

  // As a user starts it, without arguments, and headless: a failure's notice in a window
  // would wait for the user.
  CommandResult run_plain(const std::vector<std::string>& command) {
    CommandOptions options;
    options.set_environment = {{"LAUNCH_MARKER", plain_launches}};
    return run_headless(command, program.path(), options);
  }

  TempFolder program;
  TempFolder server;
  TempFolder scratch;
  const std::string quiet_launches = scratch / "quiet-launches.txt";
  const std::string plain_launches = scratch / "plain-launches.txt";
  std::unique_ptr<NginxServer> nginx;
  std::unique_ptr<ChildProcess> holder;  // another run, working in the program folder
};

TEST_F(FreshenQuietTest, EachExitCodeComesFromTheCaseItNamesWithoutWindowOrLaunch) {
  const std::vector<std::string> as_nobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                              "--clear-groups"};
  const struct {
    const char* name;
    int exit_code;
    std::function<void()> prepare;
    const char* updater = "freshen";
    std::vector<std::string> arguments = {"--quiet"};
    bool is_as_nobody = false;
    bool launches_without_arguments = false;
  } cases[] = {
      {"updated",
       0,
       [&] {
         publish_section(server.path(), "update", "2.0",
                         {{"main.exe", kMainProgram}, {"core.dll", "core 2.0"}}, "main.exe");
         serve();
         install_release_1();
       },
       "freshen",
       {"--quiet"},
       false,
       true},
      // Built to launch the program also when nothing is new or nothing answers.
      {"nothing new",
       2,
       [&] {
         publish_section(server.path(), "update", "1.0", {{"main.exe", kMainProgram}});
         serve();
         install_release_1();
       },
       "freshen-launching",
       {"--quiet"},
       false,
       true},
      {"server unreachable",
       10,
       [&] { install_release_1(); },
       "freshen-launching",
       {"--quiet"},
       false,
       true},
      {"verification refused", 11,
       [&] {
         publish_section(server.path(), "update", "2.0", {{"main.exe", "main 2.0"}});
         write_text(server / "update.txt", read_text(server / "update.txt") + "\n");
         serve();
         install_release_1();
       }},
      {"install failed", 12,
       [&] {
         publish_section(server.path(), "update", "2.0",
                         {{"main.exe", "main 2.0"}, {"core.dll", "core 2.0"}});
         serve();
         install_release_1();
         mkdir((program / "core.dll").c_str(), 0755);  // a folder in the way
       }},
      {"folder not writable",
       13,
       [&] {
         publish_section(server.path(), "update", "2.0", {{"main.exe", "main 2.0"}});
         serve();
         install_release_1();
         chmod(program.path().c_str(), 0555);
       },
       "freshen",
       {"--quiet"},
       true},
      {"another run working", 14,
       [&] {
         publish_section(server.path(), "update", "2.0", {{"big.bin", std::string(8 << 20, 'b')}});
         serve("limit_rate 256k;");
         install_release_1();
         holder = std::make_unique<ChildProcess>(
             std::vector<std::string>{"env", "-u", "DISPLAY", program / "freshen"});
         ASSERT_TRUE(wait_until([&] { return path_exists(program / "big.tmp"); }))
             << "the other run never started its download";
       }},
      // A release larger than any disk, which the manifest declares and nothing serves.
      {"not enough space", 15,
       [&] {
         publish_section(server.path(), "update", "2.0", {{"main.exe", "main 2.0"}});
         const std::string manifest = read_text(server / "update.txt");
         const std::string declared = "main.exe=8 ";
         ASSERT_NE(manifest.find(declared), std::string::npos) << manifest;
         write_text(server / "update.txt",
                    std::string(manifest).replace(manifest.find(declared), declared.size(),
                                                  "main.exe=1000000000000000000 "));
         sign_with_minisign(server / "update.txt");
         serve();
         install_release_1();
       }},
      {"bad argument", 64, [&] { install_release_1(); }, "freshen", {"--loud"}},
      {"a Windows spelling on Linux", 64, [&] { install_release_1(); }, "freshen", {"/quiet"}},
      {"an argument beside --quiet",
       64,
       [&] { install_release_1(); },
       "freshen",
       {"--quiet", "--loud"}},
      {"a rate limit that is not a whole number",
       64,
       [&] { install_release_1(); },
       "freshen",
       {"--quiet", "--rate-limit", "1.5"}},
  };
  std::string launched;
  for (const auto& c : cases) {
    std::vector<std::string> command;
    if (c.is_as_nobody && geteuid() == 0) command = as_nobody;
    command.push_back(program / c.updater);

    start_over();
    c.prepare();
    // Taken only where the folder is still: in the case of another run working, that run
    // writes its files while a snapshot would read them.
    std::map<std::string, std::string> before;
    if (c.exit_code == 64) before = snapshot(program.path());
    std::vector<std::string> with_arguments = command;
    with_arguments.insert(with_arguments.end(), c.arguments.begin(), c.arguments.end());
    const WatchedRun quiet = run_watched(with_arguments);
    EXPECT_EQ(quiet.exit_code, c.exit_code) << c.name << ": " << quiet.errors;
    EXPECT_FALSE(quiet.showed_a_window) << c.name;
    Lines lines = lines_in(quiet.errors);
    if (c.exit_code == 64) {
      // The reason line, then the usage.
      ASSERT_EQ(lines.size(), 3u) << c.name << ": " << quiet.errors;
      EXPECT_EQ(lines[1], "usage: freshen [--quiet] [--rate-limit BYTES_PER_SECOND]") << c.name;
      lines.resize(1);
    }
    for (const std::string& line : lines) {
      EXPECT_TRUE(is_reason_line(line)) << c.name << ": no status or notice lines: " << line;
    }
    EXPECT_EQ(lines.size(), c.exit_code == 0 || c.exit_code == 2 ? 0u : 1u)
        << c.name << ": " << quiet.errors;
    if (c.exit_code == 0) {
      EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "2.0");
    } else if (c.exit_code == 64) {
      EXPECT_EQ(snapshot(program.path()), before) << c.name << ": nothing is touched";
      EXPECT_NE(quiet.errors.find(c.arguments.back()), std::string::npos) << quiet.errors;
      continue;
    } else {
      EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "1.0") << c.name;
    }
    if (c.exit_code == 15) {
      EXPECT_NE(quiet.errors.find("not enough space: the update needs "), std::string::npos)
          << quiet.errors;
    }

    start_over();
    c.prepare();
    const CommandResult plain = run_plain(command);
    EXPECT_EQ(plain.exit_code, 0) << c.name << " without arguments: " << plain.errors;
    EXPECT_FALSE(plain.timed_out) << c.name;
    if (c.launches_without_arguments) {
      // Noted before the next case runs, which would end the program, a script, still running.
      launched += "launched\n";
      EXPECT_EQ(wait_for_file(plain_launches, launched), launched) << c.name;
    }
  }
  start_over();
  // The runs without arguments launched the program in the cases where the build does; by the
  // time the last of them has, a launch by any run with --quiet would have long been noted.
  EXPECT_EQ(try_read_text(plain_launches).value_or(""), launched);
  EXPECT_FALSE(path_exists(quiet_launches)) << read_text(quiet_launches);
}

// --rate-limit caps the release's downloads: a file of a known size takes at least nine tenths
// of the time the cap allows for it (only a lower bound: a busy machine may take longer).
TEST_F(FreshenQuietTest, RateLimitOptionCapsTheDownloads) {
  const std::string big(1000000, 'r');
  publish_section(server.path(), "update", "2.0", {{"main.exe", "main 2.0"}, {"big.bin", big}});
  serve();
  install_release_1();
  const auto started = std::chrono::steady_clock::now();
  const CommandResult result =
      run_plain({program / "freshen", "--quiet", "--rate-limit", "400000"});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result.exit_code, 0) << result.errors;
  EXPECT_EQ(read_text(program / "big.bin"), big);
  EXPECT_GE(took, std::chrono::milliseconds(900 * 1000000 / 400000)) << "the cap was not kept";
}

}  // namespace
