#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Real parts for tests: temporary folders on the real disk, nginx on loopback, a small
// fault-injecting HTTP server, real child processes, and manifests signed by minisign.

/// A fresh folder that is removed with everything in it when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  /// The folder, without a trailing '/'.
  const std::string& path() const { return path_; }
  /// The folder followed by '/' (the form the program directory takes).
  std::string directory() const { return path_ + "/"; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void write_text(const std::string& path, const std::string& content);
std::string read_text(const std::string& path);
/// The content of a file; nothing when it cannot be opened (not there yet, say) or read.
std::optional<std::string> try_read_text(const std::string& path);
bool path_exists(const std::string& path);
/// The permission bits of what path names (following links); 0 when it cannot be inspected.
unsigned mode_of(const std::string& path);
/// The names in a folder (not recursive), sorted.
std::vector<std::string> folder_entries(const std::string& folder);

/// How long a test waits for another process or thread to do its part. Generous, because a
/// loaded machine may hold either back for seconds; a wait ends as soon as its condition holds,
/// so only a broken run pays for it.
inline constexpr std::chrono::seconds kPatientWait{30};

/// Asks condition again and again until it holds or timeout has passed; whether it held.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = kPatientWait);

/// Waits for a file that another process writes until it holds expected. A file that is not
/// there yet, or that is still being written, only means "not yet". Returns what the file held
/// last (nothing when it never appeared), for the caller to compare with expected.
std::optional<std::string> wait_for_file(const std::string& path, const std::string& expected,
                                         std::chrono::milliseconds timeout = kPatientWait);

/// A loopback port that was free a moment ago.
int free_loopback_port();
/// Waits until something accepts connections on the loopback port; false on time-out.
bool wait_for_port(int port, std::chrono::milliseconds timeout);

/// nginx serving root on a loopback port, for as long as the object lives.
class NginxServer {
 public:
  /// extra_server_config goes into the server block (for example "limit_rate 1m;"),
  /// extra_http_config into the http block around it (what only goes there, such as
  /// proxy_cache_path or log_format).
  explicit NginxServer(const std::string& root, int port = 0,
                       const std::string& extra_server_config = "",
                       const std::string& extra_http_config = "");
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;
  int port() const { return port_; }
  std::string base_url() const;

 private:
  TempFolder work_;
  int port_ = 0;
  int pid_ = -1;
};

/// What an nginx access log in its default format says was served: "PATH STATUS" for every
/// GET, in order, the path without its leading '/'. body_bytes, when given, gets the sizes of
/// their bodies added.
std::vector<std::string> served_requests(const std::string& access_log,
                                         std::uint64_t* body_bytes = nullptr);

/// The fault-injecting server (fault_server.py): each path asks for one misbehaviour.
class FaultServer {
 public:
  /// extra_arguments go to fault_server.py (--port, --root, --rule).
  explicit FaultServer(const std::vector<std::string>& extra_arguments = {});
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;
  std::string url(const std::string& path) const;
  int port() const { return port_; }

 private:
  int port_ = 0;
  int pid_ = -1;
};

struct CommandResult {
  int exit_code = -1;
  std::string output;  // standard output
  std::string errors;  // standard error
  bool timed_out = false;
};

struct CommandOptions {
  std::string working_directory;
  std::map<std::string, std::string> set_environment;
  std::vector<std::string> unset_environment;
  std::string input;
  std::chrono::seconds timeout{60};
};

/// Runs a program and collects what it prints.
CommandResult run_command(const std::vector<std::string>& argv, const CommandOptions& options = {});
/// Where the stock rclone is installed (from PATH); empty when it is not.
std::string rclone_path();

/// Runs an updater as a user starts it, in folder (the working folder; none: the test's), without
/// a display: its notices go to standard error rather than wait in a window. Its time is at
/// least two minutes.
CommandResult run_headless(const std::vector<std::string>& argv, const std::string& folder,
                           CommandOptions options = {});
/// The same for a run that must end well: exit code 0, within its time.
CommandResult run_headless_to_success(const std::vector<std::string>& argv,
                                      const std::string& folder,
                                      const CommandOptions& options = {});

/// A child process started in the background, ended (SIGKILL) and reaped when the object goes.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  int pid() const { return pid_; }
  /// Waits until the child runs program (the path it was started as): until then it is still
  /// a copy of the test, under the test's name. False when it does not within timeout.
  bool wait_until_running(const std::string& program,
                          std::chrono::milliseconds timeout = kPatientWait);
  /// Waits until the child's arguments, as the system lists them, are arguments: a script's
  /// process runs its interpreter, started with arguments the system chose. False when they
  /// are not within timeout.
  bool wait_until_arguments(const std::vector<std::string>& arguments,
                            std::chrono::milliseconds timeout = kPatientWait);
  /// Waits up to timeout for the child to end; its wait status, or -1 when still running.
  int wait_for_exit(std::chrono::milliseconds timeout);

 private:
  int pid_ = -1;
  bool reaped_ = false;
};

/// One file of a release: its listed name and content.
struct ReleaseFile {
  std::string name;
  std::string content;
};

/// Writes a manifest section, its hashes section and the files into server_folder, without
/// touching the other kind's sections, then signs update.txt with the stock minisign command
/// and the test key.
void publish_section(const std::string& server_folder, const std::string& section,
                     const std::string& version, const std::vector<ReleaseFile>& files,
                     const std::string& execute_file = "");
/// Signs a file with the stock minisign command and the test key (prehashed unless legacy),
/// with minisign's own trusted comment unless one is given, or with another unencrypted key.
void sign_with_minisign(const std::string& file, bool legacy = false,
                        const std::string& trusted_comment = "",
                        const std::string& secret_key = "");
/// The trusted comment of a signature made at the given time: "timestamp:T\tfile:update.txt",
/// with an expiry when given.
std::string trusted_comment_at(std::uint64_t timestamp, std::uint64_t expires = 0);
/// Seconds since 1970 now.
std::uint64_t seconds_now();

std::string sha256_hex(const std::string& content);

/// Text of random words and line breaks, the same for each seed, that zstd shrinks well: the
/// publisher makes a compressed copy of it, and a delta from one seed's text to another's.
std::string compressible_text(unsigned seed, std::size_t bytes);

/// Runs body in a child process as an ordinary user (nobody when the tests run as root, so
/// that permissions bite) and gives back what body returned, or -1 when the child failed.
int run_as_ordinary_user(const std::function<int()>& body);

/// Every file below folder (names relative to it) with its content; folders end with '/'.
std::map<std::string, std::string> snapshot(const std::string& folder);
