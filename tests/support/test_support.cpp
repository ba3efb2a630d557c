/*
 * Gives the tests temporary folders, file helpers, child processes, local HTTP servers and signed
 * manifests. Programs are started by fork and exec in two ways: spawn leaves one running for an
 * object that stops it in its destructor, while run_command waits for the end and collects output
 * and exit code. Most helpers report trouble by throwing through fail, so a broken setup ends the
 * test at once. The servers own their processes and count as started only once they answer or
 * report a port.
 */
#include "test_support.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "crypto.h"
#include "declared_file.h"
#include "ini_file.h"

extern char** environ;

namespace {

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// The pointers lead into words, which must outlive the result and stay unchanged while it is used.
// The closing null is how execvp finds the end of the list.
std::vector<char*> to_argv(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return argv;
}

// Starts a program and returns its process id without waiting. A program that cannot be executed
// still yields an id; its process just ends with 127, so callers need another sign that it runs.
// Output is dropped unless stdout_fd is given.
int spawn(std::vector<std::string> words, int stdout_fd = -1) {
  pid_t pid = fork();
  if (pid < 0) fail("fork failed");
  if (pid == 0) {
    // In a group of its own the child does not get signals meant for the test's group, such as
    // Ctrl-C at a terminal.
    setpgid(0, 0);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(stdout_fd >= 0 ? stdout_fd : null_fd, 1);
    dup2(null_fd, 2);
    auto argv = to_argv(words);
    execvp(argv[0], argv.data());
    // _exit rather than exit: this is a copy of the test program, and it must not run the exit
    // handlers or flush the buffers it inherited.
    _exit(127);
  }
  return pid;
}

void stop(int pid, int signal_number) {
  // kill takes 0 and negative numbers as groups of processes, and -1 as every process it may
  // signal, so the -1 of a failed start must not get there.
  if (pid <= 0) return;
  kill(pid, signal_number);
  int status = 0;
  // Waits until the process is really gone, so that no zombie stays behind and its files are no
  // longer in use.
  waitpid(pid, &status, 0);
}

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

}  // namespace

TempFolder::TempFolder() {
  // mkdtemp replaces the six X's in place, so pattern holds the real name afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "freshen-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) fail("mkdtemp failed");
  path_ = pattern;
  // mkdtemp makes the folder for its owner only; other users, such as the one run_as_ordinary_user
  // may switch to, have to get in too.
  chmod(path_.c_str(), 0755);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Tests make folders read-only; give the rights back so that everything can go.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // The iterator enters a folder at the next increment, so the rights must be back before that.
    if (it->is_directory(ignored)) chmod(it->path().c_str(), 0755);
  }
  chmod(path_.c_str(), 0755);
  // The form with an error code does not throw for a file that cannot be removed, which matters in
  // a destructor.
  std::filesystem::remove_all(path_, ignored);
}

void write_text(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) fail("cannot write " + path);
}

std::string read_text(const std::string& path) {
  std::optional<std::string> content = try_read_text(path);
  if (!content) fail("cannot read " + path);
  return std::move(*content);
}

// Nothing is returned for a file that cannot be opened or read. An empty file is no failure: it
// gives an empty string.
std::optional<std::string> try_read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return content.str();
}

bool path_exists(const std::string& path) {
  struct stat info {};
  // lstat looks at a link itself, so a link whose target is gone still counts as existing.
  return lstat(path.c_str(), &info) == 0;
}

unsigned mode_of(const std::string& path) {
  struct stat info {};
  // Follows links, unlike path_exists. The 0 for a failure looks the same as a file without any
  // rights.
  if (stat(path.c_str(), &info) != 0) return 0;
  // Drops the file type and keeps the rights with the setuid, setgid and sticky bits.
  return info.st_mode & 07777;
}

std::vector<std::string> folder_entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory is listed in no particular order; sorted names can be compared with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

int free_loopback_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free one; getsockname then tells which. The socket is closed
  // again so that a server can bind that number.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    fail("no free port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

bool wait_for_port(int port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Each try needs a new socket, since one whose connect failed cannot be relied on for another.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool is_open = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (is_open) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

NginxServer::NginxServer(const std::string& root, int port, const std::string& extra_server_config,
                         const std::string& extra_http_config)
    : port_(port != 0 ? port : free_loopback_port()) {
  // The configuration, logs and temporary files all go below this folder, so nginx needs no rights
  // to the system's own folders.
  const std::string work = work_.path();
  // One process, no daemon: it runs as the test's user and ends with the object.
  write_text(work + "/nginx.conf",
             "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + work +
                 "/nginx.pid;\nerror_log " + work +
                 "/error.log;\n"
                 "events { worker_connections 256; }\n"
                 "http {\n  access_log off;\n  sendfile on;\n  keepalive_requests 100000;\n"
                 "  types { text/plain txt; }\n  default_type application/octet-stream;\n"
                 "  client_body_temp_path " +
                 work + "/body;\n  proxy_temp_path " + work + "/proxy;\n  fastcgi_temp_path " +
                 work + "/fastcgi;\n  uwsgi_temp_path " + work + "/uwsgi;\n  scgi_temp_path " +
                 work + "/scgi;\n  " + extra_http_config +
                 "\n"
                 "  server {\n    listen 127.0.0.1:" +
                 std::to_string(port_) + ";\n    root " + root + ";\n    " + extra_server_config +
                 "\n  }\n}\n");
  // With -e, errors from before the configuration is read go to the same log.
  pid_ = spawn({"nginx", "-e", work + "/error.log", "-p", work, "-c", work + "/nginx.conf"});
  // spawn cannot tell whether nginx came up, so the open port is the sign. The destructor does not
  // run for an object whose constructor throws, so the process has to be stopped here.
  if (!wait_for_port(port_, kPatientWait)) {
    stop(pid_, SIGKILL);
    pid_ = -1;
    fail("nginx did not start on port " + std::to_string(port_));
  }
}

NginxServer::~NginxServer() { stop(pid_, SIGTERM); }

std::string NginxServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

// The script prints its port as its first line of output, and the constructor waits for that line,
// so url() is usable as soon as the object exists.
FaultServer::FaultServer(const std::vector<std::string>& extra_arguments) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) fail("pipe failed");
  std::vector<std::string> argv = {"python3", FAULT_SERVER_SCRIPT};
  argv.insert(argv.end(), extra_arguments.begin(), extra_arguments.end());
  pid_ = spawn(argv, pipe_fds[1]);
  // While this end stayed open here, a script that died before printing would never bring the pipe
  // to its end, and the read below would wait for ever.
  close(pipe_fds[1]);
  std::string line;
  char c;
  while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(pipe_fds[0]);
  // atoi gives 0 for an empty or non-numeric line, so the check below also covers a script that
  // ended early.
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) {
    stop(pid_, SIGKILL);
    pid_ = -1;
    fail("the fault server did not start");
  }
}

FaultServer::~FaultServer() { stop(pid_, SIGKILL); }

std::string FaultServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

CommandResult run_headless(const std::vector<std::string>& argv, const std::string& folder,
                           CommandOptions options) {
  if (!folder.empty()) options.working_directory = folder;
  // Added to the caller's own names, not put in their place.
  options.unset_environment.insert(options.unset_environment.end(), {"DISPLAY", "WAYLAND_DISPLAY"});
  // Raises a short limit but leaves a longer one: 10 seconds become 120, while 300 stay 300.
  options.timeout = std::max(options.timeout, std::chrono::seconds(120));
  return run_command(argv, options);
}

CommandResult run_headless_to_success(const std::vector<std::string>& argv,
                                      const std::string& folder, const CommandOptions& options) {
  CommandResult result = run_headless(argv, folder, options);
  // EXPECT notes the failure and carries on, so the caller gets the result even then.
  EXPECT_EQ(result.exit_code, 0) << result.errors;
  EXPECT_FALSE(result.timed_out);
  return result;
}

std::vector<std::string> served_requests(const std::string& access_log, std::uint64_t* body_bytes) {
  std::vector<std::string> served;
  const std::regex request(R"re("GET /(\S*) HTTP/[0-9.]+" ([0-9]+) ([0-9]+))re");
  std::istringstream lines(try_read_text(access_log).value_or(""));
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (!std::regex_search(line, match, request)) continue;
    served.push_back(match[1].str() + " " + match[2].str());
    if (body_bytes != nullptr) *body_bytes += std::stoull(match[3].str());
  }
  return served;
}

std::string rclone_path() {
  const CommandResult found = run_command({"sh", "-c", "command -v rclone"});
  return found.exit_code == 0 ? found.output.substr(0, found.output.find('\n')) : "";
}

// The same seed gives the same text, because the numbers are used directly and not through a
// library distribution. Words have 3 to 8 letters, and whole words are added, so the text can run
// up to 8 bytes past the size asked for.
std::string compressible_text(unsigned seed, std::size_t bytes) {
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < bytes) {
    for (int letters = 3 + random() % 6; letters > 0; --letters) text += char('a' + random() % 26);
    text += random() % 9 == 0 ? "\n" : " ";
  }
  return text;
}

// Runs a program to its end with input and output in files. Unlike a pipe, a file never fills up
// and blocks the child, so nothing has to be read while it runs.
CommandResult run_command(const std::vector<std::string>& argv, const CommandOptions& options) {
  TempFolder capture;
  const std::string out_path = capture / "out", err_path = capture / "err",
                    in_path = capture / "in";
  write_text(in_path, options.input);
  pid_t pid = fork();
  if (pid < 0) fail("fork failed");
  if (pid == 0) {
    // The group lets the timeout below reach the programs that the child itself starts.
    setpgid(0, 0);
    int in = open(in_path.c_str(), O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0)
      _exit(126);
    // Removal comes first, so a name in both lists ends up set.
    for (const auto& name : options.unset_environment) unsetenv(name.c_str());
    for (const auto& [name, value] : options.set_environment)
      setenv(name.c_str(), value.c_str(), 1);
    std::vector<std::string> words = argv;
    auto child_argv = to_argv(words);
    execvp(child_argv[0], child_argv.data());
    _exit(127);
  }
  CommandResult result;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  int status = 0;
  for (;;) {
    // WNOHANG returns at once while the child still runs, which leaves room to check the deadline
    // between tries.
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      // The negative number means the whole group; a surviving grandchild could otherwise keep
      // running after the test.
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      result.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Follows the shell's way of reporting a signal: an end by SIGKILL, 9, gives 137. 126 can mean
  // that the working folder could not be entered, and 127 that the program could not be executed.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  int out_fd = open(out_path.c_str(), O_RDONLY), err_fd = open(err_path.c_str(), O_RDONLY);
  result.output = read_all(out_fd);
  result.errors = read_all(err_fd);
  close(out_fd);
  close(err_fd);
  return result;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) : pid_(spawn(argv)) {}

ChildProcess::~ChildProcess() {
  // Once the process has been waited for, its number may belong to another one, which must not be
  // killed.
  if (!reaped_) stop(pid_, SIGKILL);
}

// Until exec has happened, the link still names the test program, so this waits out the time
// between fork and exec. A link that cannot be read gives an empty path and simply leads to
// another try.
bool ChildProcess::wait_until_running(const std::string& program,
                                      std::chrono::milliseconds timeout) {
  const std::string exe_link = "/proc/" + std::to_string(pid_) + "/exe";
  return wait_until(
      [&] {
        std::error_code error;
        return std::filesystem::read_symlink(exe_link, error) == program;
      },
      timeout);
}

bool ChildProcess::wait_until_arguments(const std::vector<std::string>& arguments,
                                        std::chrono::milliseconds timeout) {
  std::string wanted;
  // The kernel lists the arguments with a zero byte after each, so {"a", "bc"} is compared as a,
  // zero, b, c, zero.
  for (const std::string& argument : arguments) wanted += argument + '\0';
  const std::string command_line = "/proc/" + std::to_string(pid_) + "/cmdline";
  return wait_until([&] { return try_read_text(command_line) == wanted; }, timeout);
}

// Returns the raw status of waitpid, to be taken apart with WIFEXITED and WEXITSTATUS, or -1 when
// time runs out; the destructor then still stops the child. It looks at least once, even with a
// timeout of zero.
int ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  do {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);
  return -1;
}

std::string sha256_hex(const std::string& content) {
  const Sha256Digest digest = sha256(content);
  return ToLowerHex(digest.data(), digest.size());
}

void sign_with_minisign(const std::string& file, bool legacy, const std::string& trusted_comment,
                        const std::string& secret_key) {
  std::vector<std::string> argv = {
      "minisign", "-S", "-s", secret_key.empty() ? TEST_SECRET_KEY : secret_key, "-m", file};
  // Position 2 is just behind "-S", ahead of the options that take a value.
  if (legacy) argv.insert(argv.begin() + 2, "-l");
  if (!trusted_comment.empty()) {
    argv.push_back("-t");
    argv.push_back(trusted_comment);
  }
  CommandResult result = run_command(argv);
  if (result.exit_code != 0) fail("minisign could not sign " + file + ": " + result.errors);
}

void publish_section(const std::string& server_folder, const std::string& section,
                     const std::string& version, const std::vector<ReleaseFile>& files,
                     const std::string& execute_file) {
  const std::string manifest = server_folder + "/update.txt";
  std::string list;
  for (const ReleaseFile& file : files) {
    write_text(server_folder + "/" + file.name, file.content);
    // Each file is declared by its size and hash, as in "5 " and 64 hex digits for a content of
    // five bytes.
    WriteIniString(manifest, HashSectionOf(section), file.name,
                   std::to_string(file.content.size()) + " " + sha256_hex(file.content));
    // Names are joined with a bar only between them: "a.exe|b.dll".
    list += (list.empty() ? "" : "|") + file.name;
  }
  WriteIniString(manifest, section, "version", version);
  WriteIniString(manifest, section, "files", list);
  WriteIniString(manifest, section, "execute_file", execute_file);
  // Signing comes last, because any later change to the manifest would void the signature.
  sign_with_minisign(manifest);
}

// Runs body in a forked child, since a process that gives up root cannot take it back. Only the
// exit code returns: values from 0 to 254 arrive as they are, while 255, an exception or a signal
// gives -1. Changes to memory and test failures noted inside body stay in the child.
int run_as_ordinary_user(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid < 0) fail("fork failed");
  if (pid == 0) {
    // The group goes first, because after setuid the process no longer has the right to change it.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(255);
    int result = 255;
    try {
      result = body();
    } catch (...) {
    }
    _exit(result);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) != 255 ? WEXITSTATUS(status) : -1;
}

std::map<std::string, std::string> snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = std::filesystem::relative(entry.path(), folder).string();
    if (entry.is_directory()) {
      // The slash tells an empty folder from an empty file and makes folders without files show up
      // when two snapshots are compared.
      files[name + "/"] = "";
    } else {
      files[name] = read_text(entry.path().string());
    }
  }
  return files;
}

// Fields are separated by tabs: 100 and 200 give timestamp:100, file:update.txt and expires:200.
// An expires of 0 leaves the last field out.
std::string trusted_comment_at(std::uint64_t timestamp, std::uint64_t expires) {
  std::string comment = "timestamp:" + std::to_string(timestamp) + "\tfile:update.txt";
  if (expires != 0) comment += "\texpires:" + std::to_string(expires);
  return comment;
}

std::uint64_t seconds_now() { return static_cast<std::uint64_t>(std::time(nullptr)); }
