/*
 * Checks the release in a server folder and then has rclone carry it to a remote, step by step.
 * RunUpload reads and compares the manifest files, gathers the objects and release names, and
 * works out from the upload record which objects are due for removal, all before the first
 * transfer. PlanUploadSteps turns that request into steps, and RunUpload counts on the removal, if
 * there is one, being the last. The steps run in two parts with the record written after each, so
 * the record on disk follows what has been done on the remote.
 */
#include "publish_commands.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <limits>
#include <random>

#include "command_line.h"
#include "crypto.h"
#include "declared_file.h"
#include "file_ops.h"
#include "file_status.h"
#include "ini_file.h"
#include "manifest_rules.h"
#include "program_run.h"
#include "publish_error.h"
#include "served_objects.h"
#include "signed_manifest.h"
#include "update_names.h"
#include "upload_record.h"
#include "upload_steps.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kHelp =
    "Usage: freshen-publish upload --server DIR REMOTE [--keep-releases N] [--grace-days D]\n"
    "                              [--dry-run]\n"
    "\n"
    "Puts the release in the server folder DIR on REMOTE, anything rclone reaches (a path,\n"
    "\"name:path\" of a remote in rclone's configuration, \":webdav:path\" with rclone's\n"
    "environment variables), by running rclone once per step, each only after the one before\n"
    "succeeded, so the remote serves the previous release whole until the new one is:\n"
    "  1. the objects updaters may fetch (freshen.objects), never replacing one: an object\n"
    "     the remote holds with other bytes stops the upload; sent with\n"
    "     \"Cache-Control: public, max-age=31536000, immutable\";\n"
    "  2. the files at their release names, \"Cache-Control: no-cache\";\n"
    "  3. update.txt.minisig, update.txt, then update.signed, each on its own, no-cache;\n"
    "  4. the removal of objects that none of the last N releases uploaded names, once they\n"
    "     have not been named for D days.\n"
    "Remotes that keep no headers (a path, WebDAV, SFTP) drop them: set them on the web\n"
    "server instead. What the publisher alone reads (freshen.history, freshen.uploads, the\n"
    "full copies that deltas are made from) stays in DIR. DIR/freshen.uploads records which\n"
    "objects each release named and since when an object is no longer named.\n"
    "\n"
    "  --keep-releases N  objects of the last N releases uploaded stay (default 5, at least 1)\n"
    "  --grace-days D     an object goes D days after it stopped being named (default 7), longer\n"
    "                     than any cache or updater holds an old manifest\n"
    "  --dry-run          print the steps and what would be removed, and run nothing\n"
    "\n"
    "A failed step ends the upload with exit code 2 and says which; the steps after it are not\n"
    "run. rclone must be on PATH (Debian: apt install rclone).\n";

// The text of kHelp states this default and the one for grace days as plain numbers, so a change
// here has to be made there too.
constexpr std::uint64_t kDefaultKeptReleases = 5;
constexpr std::uint64_t kDefaultGraceDays = 7;
constexpr std::uint64_t kSecondsPerDay = 86400;

std::uint64_t whole_number(const ParsedArguments& parsed, const std::string& option,
                           std::uint64_t fallback, std::uint64_t lowest) {
  // An option that was not given takes the fallback as it is, without the range test below.
  if (!parsed.values.count(option)) return fallback;
  const std::string& text = parsed.required(option);
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // from_chars stops at the first character that is not a digit, so "7d" leaves end short of the
  // text and is refused; an empty text and "-1" fail outright. The 32-bit ceiling keeps the later
  // product of days and seconds far inside 64 bits: about 4.29 billion times 86400 is some 3.7e14.
  if (error != std::errc() || end != text.data() + text.size() || number < lowest ||
      number > std::numeric_limits<std::uint32_t>::max()) {
    throw bad_input(option + " takes a whole number from " + std::to_string(lowest) + ", not \"" +
                    text + "\"");
  }
  return number;
}

// REMOTE is the one argument that is not an option.
ParsedArguments parse_upload_arguments(const std::vector<std::string>& arguments,
                                       std::string& remote) {
  // Sorts the arguments into REMOTE and the rest, which ParseArguments then handles. The caller
  // must pass remote in empty, since a text already in it would keep the real one from being
  // picked up.
  std::vector<std::string> options;
  const std::set<std::string> valued = {"--server", "--keep-releases", "--grace-days"};
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // The value travels with its option, so the 7 of "--grace-days 7" is not taken for REMOTE. If
    // such an option comes last without a value, it falls through to the next branch and is left
    // to ParseArguments.
    if (valued.count(arguments[i]) && i + 1 < arguments.size()) {
      options.push_back(arguments[i]);
      options.push_back(arguments[++i]);
    } else if (arguments[i].starts_with("-") || !remote.empty()) {
      // A second plain argument ends up here as well: the first one stays REMOTE, and
      // ParseArguments gets to judge the other.
      options.push_back(arguments[i]);
    } else {
      remote = arguments[i];
    }
  }
  return ParseArguments(options, valued, {"--dry-run"});
}

std::string read_server_file(const std::string& path, std::size_t max_bytes) {
  const Result<std::string> bytes = read_file(path, max_bytes);
  if (!bytes) throw bad_input(bytes.error().message);
  return bytes.value();
}

// The names of both kinds' files, each there in the server folder; every one missing at once.
std::vector<std::string> find_release_names(const std::string& server, const IniText& manifest) {
  std::vector<std::string> names;
  std::vector<std::string> problems;
  for (const char* kind : {kProgramSection, kPatchSection}) {
    for (const std::string& name : SplitFileList(manifest.value(kind, "files"))) {
      // The name comes from the manifest, so it is tested as text before it is joined to the
      // folder; the disk is not asked about a path outside it.
      if (!StaysInsideProgramDirectory(name)) {
        problems.push_back(std::string(kind) + " \"" + name + "\" leaves the server folder");
      } else if (!is_regular_file(server + "/" + name)) {
        problems.push_back(std::string(kind) + " \"" + name + "\": missing from the server folder");
      } else {
        names.push_back(name);
      }
    }
  }
  refuse_all(problems);
  return names;
}

// A folder only this run uses, for rclone's lists; removed with everything in it.
class ListFolder {
 public:
  ListFolder() {
    std::random_device random;
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const fs::path candidate =
          base / ("freshen-upload-" + std::to_string(random()) + std::to_string(random()));
      std::error_code error;
      // create_directory returns false for a directory that already exists, so success means that
      // this run made it and may delete it with all its contents. Any other failure is retried as
      // well, up to 100 times, before the constructor throws.
      if (fs::create_directory(candidate, error)) path_ = candidate.string();
    }
    if (path_.empty()) throw bad_input("cannot make a folder in " + base.string());
  }
  ~ListFolder() {
    std::error_code ignored;
    // This form reports a failed removal through the error code; an exception leaving a destructor
    // would end the program.
    fs::remove_all(path_, ignored);
  }
  // A copy would be a second owner, and the first of the two to go would delete the folder under
  // the other.
  ListFolder(const ListFolder&) = delete;
  ListFolder& operator=(const ListFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void write_record(const std::string& server, const UploadRecord& record) {
  const Result<void> written =
      write_file_atomically(server + "/" + kUploadRecordName, FormatUploadRecord(record));
  if (!written) throw bad_input(written.error().message);
}

// Runs the steps from first up to but not including end, and throws at the first failure. It takes
// the whole list and a range instead of a part of the list, so the numbering holds across both
// calls: with 7 steps, the removal run by itself is still "step 7 of 7".
void run_steps(const std::string& rclone, const std::vector<UploadStep>& steps, std::size_t first,
               std::size_t end) {
  for (std::size_t i = first; i < end; ++i) {
    const UploadStep& step = steps[i];
    // The list has to be on disk before rclone starts, so it is written right before its own step.
    // Each name gets a line, the last one included.
    if (!step.list_file.empty()) {
      std::string list;
      for (const std::string& line : step.listed) list += line + "\n";
      const Result<void> written = write_file_atomically(step.list_file, list);
      if (!written) throw bad_input(written.error().message);
    }
    const Result<int> ran = run_program(rclone, step.arguments);
    const std::string number =
        "step " + std::to_string(i + 1) + " of " + std::to_string(steps.size());
    // There are two ways to fail: ran holds an error when the program could not be run, and
    // otherwise its exit code, of which only 0 is success.
    if (!ran || ran.value() != 0) {
      const std::string why =
          ran ? "rclone exited with " + std::to_string(ran.value()) : ran.error().message;
      const std::string rest = i + 1 < steps.size()
                                   ? "; the steps after it were not run, so the remote still "
                                     "serves its previous release whole"
                                   : "";
      throw bad_input(number + " (" + step.what + ") failed: " + why + rest);
    }
    std::printf("Upload %s: %s\n", number.c_str(), step.summary.c_str());
    // Output to a pipe or a file is buffered, so without the flush the line could appear long
    // after its step was done.
    std::fflush(stdout);
  }
}

}  // namespace

void RunUpload(const std::vector<std::string>& arguments) {
  std::string remote;
  const ParsedArguments parsed = parse_upload_arguments(arguments, remote);
  if (parsed.wants_help) {
    std::fputs(kHelp, stdout);
    return;
  }
  const std::string server = fs::path(parsed.required("--server")).string();
  if (remote.empty()) throw bad_input("missing REMOTE, where to upload to (see --help)");
  const std::uint64_t keep_releases =
      whole_number(parsed, "--keep-releases", kDefaultKeptReleases, 1);
  const std::uint64_t grace_days = whole_number(parsed, "--grace-days", kDefaultGraceDays, 0);
  const bool is_dry_run = parsed.has("--dry-run");

  const std::string rclone = find_program_on_path("rclone");
  if (rclone.empty() && !is_dry_run) {
    throw bad_input(
        "rclone, which carries the upload, is not on PATH: install it (Debian: apt "
        "install rclone)");
  }
  // The pair is checked before anything moves: a remote must never get a half of it.
  const std::string manifest_text =
      read_server_file(server + "/" + kManifestName, kMaxManifestBytes);
  const std::string signature_text =
      read_server_file(server + "/" + kSignatureName, kMaxSignatureBytes);
  // The signed pair may be absent, which leads only to a warning further down. When it is there,
  // it must hold the same bytes as the two separate files; otherwise a client reading the pair
  // would see another release than one reading the files.
  const bool has_signed_pair = name_is_taken(server + "/" + kSignedManifestName);
  if (has_signed_pair) {
    const Result<SignedManifest> pair = ParseSignedManifest(
        read_server_file(server + "/" + kSignedManifestName, kMaxSignedManifestBytes));
    if (!pair) throw bad_input(server + "/" + pair.error().message);
    if (pair.value().manifest != manifest_text || pair.value().signature != signature_text) {
      throw bad_input(server + "/" + kSignedManifestName + " does not hold " + kManifestName +
                      " and " + kSignatureName + "; publish the release again");
    }
  }
  const IniText manifest(manifest_text);
  UploadRequest request;
  request.server = server;
  request.remote = remote;
  // This call and the next refuse an incomplete server folder with an exception, which has to
  // happen before the remote or the record is touched.
  request.objects = FindObjectsUpdatersFetch(server, manifest);
  request.release_names = find_release_names(server, manifest);
  request.has_signed_pair = has_signed_pair;
  const std::uint64_t now = static_cast<std::uint64_t>(std::time(nullptr));
  // The SHA-256 of the manifest's bytes identifies the release in the record, its 32 bytes written
  // as hex. The updated record exists only in memory for now, so a dry run or a failed transfer
  // leaves the one on disk as it was.
  const UploadRecord record =
      RecordUpload(ReadUploadRecord(server), ToLowerHex(sha256(manifest_text).data(), 32),
                   request.objects, keep_releases, now);
  // The grace period is turned into seconds here, to match now: the default of 7 days becomes
  // 604800.
  request.objects_to_remove = FindObjectsDueForRemoval(record, grace_days * kSecondsPerDay, now);
  if (!has_signed_pair) {
    warn(std::string(kSignedManifestName) + " is not in the server folder: release again to " +
         "make it, so caches can hand out the manifest and its signature only together");
  }

  if (is_dry_run) {
    if (rclone.empty()) warn("rclone is not on PATH: the upload itself needs it");
    // A dry run makes no list folder, so this word takes its place in the plan; of the steps, only
    // their summaries are printed.
    request.list_folder = "LIST";
    const std::vector<UploadStep> steps = PlanUploadSteps(request);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      std::printf("Dry run: step %zu of %zu would have %s\n", i + 1, steps.size(),
                  steps[i].summary.c_str());
    }
    for (const std::string& object : request.objects_to_remove) {
      std::printf("Dry run: would remove %s\n", object.c_str());
    }
    std::printf("Dry run: nothing was uploaded, removed or written\n");
    return;
  }
  // Must live until the function ends, because both calls of run_steps may write lists into it.
  // When a step throws, unwinding removes the folder too.
  ListFolder list_folder;
  request.list_folder = list_folder.path();
  const std::vector<UploadStep> steps = PlanUploadSteps(request);
  // Splits the plan in front of the removal: with 6 steps and something to remove, the first 5
  // publish and the sixth removes. With nothing to remove, all of them publish.
  const std::size_t publishing_steps =
      request.objects_to_remove.empty() ? steps.size() : steps.size() - 1;
  run_steps(rclone, steps, 0, publishing_steps);
  // Recorded once the remote serves the release: a run cut short starts no grace period.
  UploadRecord uploaded = record;
  // Written before the removal starts, so if that step fails, the record already names the new
  // release and still holds the objects that were to go.
  write_record(server, uploaded);
  if (publishing_steps == steps.size()) return;
  run_steps(rclone, steps, publishing_steps, steps.size());
  // An object is struck from the record only after the removal step has succeeded. Erasing it
  // earlier would lose the time since when it has been unnamed while the remote might still hold
  // it.
  for (const std::string& object : request.objects_to_remove) uploaded.unnamed_since.erase(object);
  write_record(server, uploaded);
}
