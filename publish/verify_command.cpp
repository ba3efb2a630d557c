/*
 * Checks a release as an updater would meet it, from a server folder or over HTTP, and reports
 * what is wrong. RunVerify turns the arguments into one VerifyRule, and check_served applies it to
 * one ServedFiles source: first the signed manifest, then, only once that is verified, the files,
 * indexes and objects it declares. Problems found after the signature check are gathered and
 * thrown together at the end, while a refused manifest stops the check at once. With several URLs,
 * check_mirrors runs check_served on each and compares the signing times it returns.
 */
#include "publish_commands.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <set>

#include "ascii_case.h"
#include "chunk_list.h"
#include "command_line.h"
#include "crypto.h"
#include "declared_file.h"
#include "file_ops.h"
#include "file_status.h"
#include "index_object.h"
#include "ini_file.h"
#include "manifest_rules.h"
#include "manifest_trust.h"
#include "minisign.h"
#include "publish_error.h"
#include "release_names.h"
#include "served_files.h"
#include "signed_manifest.h"
#include "update_names.h"
#include "url_password.h"
#include "url_path.h"
#include "utc_time.h"
#include "zstd_encoder.h"

namespace {

constexpr const char* kHelp =
    "Usage: freshen-publish verify --server DIR -p PUBLIC_KEY_FILE [--state FILE]\n"
    "       freshen-publish verify --url URL[,URL...] -p PUBLIC_KEY_FILE [--state FILE] [--quick]\n"
    "\n"
    "Checks update.txt in the server folder DIR, or on the live server at URL (the updater's\n"
    "UPDATE_BASE_URL, fetched as the updater fetches it), as the updater does: signed by the\n"
    "key, with a signature time, and not expired. Prints when it was signed and when it\n"
    "expires. With --state, the freshen.state of an updater's program folder, it is also\n"
    "checked to be no older than the newest manifest that updater accepted. Then checks that\n"
    "every file each kind lists is there with the size and SHA-256 the manifest declares: from\n"
    "URL, each file is downloaded and hashed on the way, and nothing is kept. With --quick, only\n"
    "each file's size is checked, as the server gives it for a HEAD request.\n"
    "The index each kind names (in freshen.objects) is checked the same way and read, and so is\n"
    "every compressed copy, delta and chunk list it lists, and every chunk a chunk list names;\n"
    "each that is missing or damaged is named by its path.\n"
    "update.signed, where it is there, must hold exactly update.txt and update.txt.minisig.\n"
    "Mirrors, URLs separated by commas as in UPDATE_BASE_URL, are each checked in full, one\n"
    "after the other, and each must serve the newest manifest that any of them serves.\n"
    "Prints every problem it finds, one line each; a refused manifest is told in the updater's\n"
    "words.\n";

// Checks the files that one kind lists, in the manifest's order, and returns a line for each that
// fails. Each name goes through three steps, and the first that fails ends the work on that name
// only: the path must stay inside the program folder, the hash section must hold a valid entry,
// and the served file must match that entry.
std::vector<std::string> check_kind(ServedFiles& served, const IniText& manifest,
                                    const std::string& kind) {
  std::vector<std::string> problems;
  const std::vector<std::string> names = SplitFileList(manifest.value(kind, "files"));
  for (const std::string& name : names) {
    const std::string where = kind + " \"" + name + "\": ";
    // Tested before the name is used for any lookup, so a path that leaves the folder is never
    // asked of the server.
    if (!StaysInsideProgramDirectory(name)) {
      problems.push_back(where + "leaves the program folder");
      continue;
    }
    const auto declared = ParseDeclaredFile(manifest.value(HashSectionOf(kind), name));
    if (!declared) {
      problems.push_back(where + "no valid entry in [" + HashSectionOf(kind) + "]");
      continue;
    }
    if (std::optional<std::string> problem = served.find_problem(name, *declared)) {
      problems.push_back(where + *problem);
    }
  }
  const std::string version = manifest.value(kind, "version");
  // The success line needs a clean list and a version; a kind without a version is checked all the
  // same but prints nothing here.
  if (problems.empty() && !version.empty()) {
    std::printf("%s %s: %zu file%s %s\n", kind.c_str(), version.c_str(), names.size(),
                names.size() == 1 ? "" : "s", served.passed_words().c_str());
  }
  return problems;
}

// The chunks that the list object names for a file of file_size bytes; why not, when the list
// cannot be read.
Result<std::vector<FileChunk>> read_chunk_list(ServedFiles& served, const ObjectRef& list,
                                               std::uint64_t file_size) {
  const std::string path = ObjectPath(list);
  const Result<std::string> bytes = served.read_small(path, list.size);
  if (!bytes) return bytes.error();
  // find_problem may have compared no more than the size, as with --quick, and this is a separate
  // read. The bytes are therefore hashed here, before they are decompressed and parsed.
  if (sha256(bytes.value()) != list.sha256) {
    return Error{0, "SHA-256 differs from the index's", FailureKind::kVerification};
  }
  // The limit on the decompressed text follows from the file's size, so a small list cannot unpack
  // to an unbounded amount of memory.
  const Result<std::string> text = decode_zstd_text(bytes.value(), MaxChunkListBytes(file_size));
  if (!text) return text.error();
  std::optional<std::vector<FileChunk>> chunks = ParseChunkList(text.value(), file_size);
  if (!chunks) {
    return Error{0, "not a chunk list of a file of " + std::to_string(file_size) + " bytes",
                 FailureKind::kVerification};
  }
  return std::move(*chunks);
}

// The kind's index and every object it names, each object once across both kinds.
std::vector<std::string> check_index(ServedFiles& served, const IniText& manifest,
                                     const std::string& kind, std::set<std::string>& checked) {
  // Three outcomes: a key that cannot be read is a problem, no key means that this kind has no
  // index and nothing to check, and a key leads to the index object.
  const Result<std::optional<ObjectRef>> key = ReadIndexKey(manifest, kind);
  if (!key) return {kind + " index: " + key.error().message};
  if (!key.value()) return {};
  const ObjectRef& index_object = *key.value();
  const std::string index_path = ObjectPath(index_object);
  const std::string where = kind + " index " + index_path + ": ";
  // Until the index has been fetched, hashed and decoded, nothing it names can be known, so each
  // failure up to there returns alone instead of joining a list.
  if (std::optional<std::string> problem = served.find_problem(index_path, index_object)) {
    return {where + *problem};
  }
  const Result<std::string> bytes = served.read_small(index_path, index_object.size);
  if (!bytes) return {where + bytes.error().message};
  if (sha256(bytes.value()) != index_object.sha256)
    return {where + "SHA-256 differs from the manifest's"};
  const Result<ReleaseIndex> index = DecodeIndexObject(bytes.value());
  if (!index) return {where + "unreadable: " + index.error().message};

  std::vector<std::string> problems;
  std::size_t objects = 0;
  // Counts the object before looking in checked, so the printed total includes objects that were
  // checked earlier. Two files sharing one delta add 2 to the total, but find_problem runs once
  // for it.
  const auto check_object = [&](const ObjectRef& object) {
    const std::string path = ObjectPath(object);
    ++objects;
    if (!checked.insert(path).second) return;
    if (std::optional<std::string> problem = served.find_problem(path, object)) {
      problems.push_back(kind + " object " + path + ": " + *problem);
    }
  };
  // A chunk list is read for the size of the file it lists, which the manifest declares.
  const std::map<Sha256Digest, std::uint64_t> file_sizes = DeclaredFileSizes(manifest, kind);
  for (const auto& [file, entry] : index.value().files) {
    if (entry.compressed) check_object(*entry.compressed);
    for (const auto& [base, delta] : entry.deltas) check_object(delta);
    if (!entry.chunks) continue;
    const std::size_t problems_before = problems.size();
    check_object(*entry.chunks);
    const auto size = file_sizes.find(file);
    // A list that has just failed is not read, which would report it a second time. A file that
    // the manifest does not declare has no size to parse its chunk list against, so only the list
    // object itself is checked.
    if (problems.size() > problems_before || size == file_sizes.end()) continue;
    const Result<std::vector<FileChunk>> chunks =
        read_chunk_list(served, *entry.chunks, size->second);
    if (!chunks) {
      problems.push_back(kind + " object " + ObjectPath(*entry.chunks) + ": " +
                         chunks.error().message);
      continue;
    }
    // Chunks go through the same lambda, so one shared by several files or by both kinds is
    // checked once.
    for (const FileChunk& chunk : chunks.value()) check_object(chunk.object);
  }
  if (problems.empty()) {
    std::printf("%s index: %zu object%s it names %s\n", kind.c_str(), objects,
                objects == 1 ? "" : "s", served.passed_words().c_str());
  }
  return problems;
}

// Throws bad_input for a key file that cannot be read or parsed: that is a mistake in the
// arguments, not a finding about the release.
MinisignPublicKey read_public_key(const std::string& path) {
  const Result<std::string> text = read_file(path, 4096);
  if (!text) throw bad_input(text.error().message);
  const std::optional<MinisignPublicKey> key = ParseMinisignPublicKey(text.value());
  if (!key) throw bad_input(path + ": not a minisign public key file");
  return *key;
}

// The floor that the updater owning state_file applies; an updater that has accepted nothing
// yet has none.
std::optional<std::uint64_t> read_floor(const std::string& state_file) {
  // Refused here by name, so that a mistyped path cannot pass for an updater that has accepted
  // nothing and quietly drop the floor.
  if (!name_is_taken(state_file)) throw bad_input(state_file + ": no such file");
  const Result<std::optional<std::uint64_t>> mark = ReadTrustMark(state_file);
  if (!mark) throw bad_input(mark.error().message);
  return mark.value();
}

// The folder an updater built with url as its UPDATE_BASE_URL reads, which ends in '/'.
std::string base_url_of(std::string url) {
  const std::size_t scheme_end = url.find("://");
  const std::string scheme =
      scheme_end == std::string::npos ? "" : to_lower_ascii(url.substr(0, scheme_end));
  if (scheme != "http" && scheme != "https") {
    throw bad_input("--url: an http:// or https:// URL is needed, as the updater's");
  }
  // The scheme test above guarantees that url is not empty, which back() requires.
  if (url.back() != '/') url += '/';
  return url;
}

// Both texts byte for byte as they were served. They are replaced together, never one alone,
// because a signature fits only the manifest it was made for.
struct SignedPair {
  std::string manifest;
  std::string signature;
};

// Both as served, within the updater's limits; a pair that cannot be had fails the check.
SignedPair read_pair(ServedFiles& served) {
  // These are two separate reads, so a live server can answer with the manifest of one release and
  // the signature of another; check_served allows for that by reading the pair again.
  Result<std::string> manifest = served.read_small(kManifestName, kMaxManifestBytes);
  if (!manifest) throw check_failed(manifest.error().message);
  Result<std::string> signature = served.read_small(kSignatureName, kMaxSignatureBytes);
  if (!signature) throw check_failed(signature.error().message);
  return SignedPair{std::move(manifest).value(), std::move(signature).value()};
}

// A cache that serves update.signed hands out one release's pair whole; one that disagrees
// with update.txt and update.txt.minisig would give updaters that read it another release.
std::optional<std::string> find_signed_pair_problem(ServedFiles& served, const SignedPair& pair) {
  const Result<std::optional<std::string>> bytes =
      served.read_small_if_there(kSignedManifestName, kMaxSignedManifestBytes);
  if (!bytes) return bytes.error().message;
  // Being absent is no problem, since a server folder may lack this file; only a failed read,
  // handled just above, is one.
  if (!bytes.value()) return std::nullopt;
  const Result<SignedManifest> signed_pair = ParseSignedManifest(*bytes.value());
  if (!signed_pair) return signed_pair.error().message;
  // Compares bytes, not meaning: a renewed signature over the same manifest passes this test and
  // is caught by the next one.
  if (signed_pair.value().manifest != pair.manifest) {
    return std::string(kSignedManifestName) + ": its manifest differs from " + kManifestName;
  }
  if (signed_pair.value().signature != pair.signature) {
    return std::string(kSignedManifestName) + ": its signature differs from " + kSignatureName;
  }
  std::printf("%s: holds %s and %s exactly\n", kSignedManifestName, kManifestName, kSignatureName);
  return std::nullopt;
}

void print_times(const MinisignPublicKey& key, const VerifiedManifest& verified,
                 std::uint64_t now) {
  std::printf("update.txt: signed by key %s at %s\n", FormatKeyId(key.key_id).c_str(),
              FormatUtcTime(verified.signed_at).c_str());
  if (!verified.expires) {
    std::printf("update.txt: does not expire\n");
    return;
  }
  // Uses the same boundary as DescribeDistance, so "expired" goes with "ago" and "expires" with
  // "in", also when the expiry is exactly now.
  std::printf("update.txt: %s at %s, %s\n", *verified.expires < now ? "expired" : "expires",
              FormatUtcTime(*verified.expires).c_str(),
              DescribeDistance(*verified.expires, now).c_str());
}

// What every check of one server folder or one live server goes by.
struct VerifyRule {
  // The parsed key serves to print its ID, and key_line is the same key in the form VerifyManifest
  // takes. RunVerify derives the second from the first, and the two must stay a match.
  MinisignPublicKey key;
  std::string key_line;
  // The oldest signing time accepted. It is empty both without --state and when the state file
  // holds no accepted manifest; state_file tells the two cases apart when the result is printed.
  std::optional<std::uint64_t> mark;
  std::string state_file;
  // Allows the second fetch in check_served, which makes sense only where a cache may stand in
  // between.
  bool is_live = false;
};

// Checks what served serves, printing as it goes; throws check_failed on the first refusal or
// with every problem found. Gives the time the manifest was signed.
std::uint64_t check_served(ServedFiles& served, const VerifyRule& rule) {
  // Taken once, so that the first check, the repeated one and the printed distances all judge by
  // the same moment.
  const std::uint64_t now = static_cast<std::uint64_t>(std::time(nullptr));
  SignedPair pair = read_pair(served);
  // The very rule every updater applies, so that what passes here passes there.
  Result<VerifiedManifest> verified =
      VerifyManifest(pair.manifest, pair.signature, rule.key_line, rule.mark, now);
  if (!verified && rule.is_live) {
    // An updater asks once more, since a cache may have answered with one old and one new copy
    // of the pair; the publisher is told when that is what put it right.
    const std::string first_reason = verified.error().message;
    // Replaces the pair itself, because find_signed_pair_problem compares update.signed with it
    // later and must see the copies that were verified.
    pair = read_pair(served);
    verified = VerifyManifest(pair.manifest, pair.signature, rule.key_line, rule.mark, now);
    if (verified) {
      std::printf(
          "update.txt: verified when fetched again, after: %s (a cache on the way may "
          "mix old and new copies)\n",
          first_reason.c_str());
    }
  }
  if (!verified) {
    // Where the clock alone refuses it, the signature is sound and its times are worth showing.
    const Result<VerifiedManifest> sound =
        VerifyManifest(pair.manifest, pair.signature, rule.key_line, rule.mark, 0);
    if (sound) print_times(rule.key, sound.value(), now);
    throw check_failed(served.where(kSignatureName) + ": " + verified.error().message);
  }

  print_times(rule.key, verified.value(), now);
  if (!rule.state_file.empty()) {
    const std::string floor = rule.mark ? "no older than the newest manifest " + rule.state_file +
                                              " accepted, signed at " + DescribeTime(*rule.mark)
                                        : "nothing to compare with: " + rule.state_file +
                                              " holds no accepted manifest yet";
    std::printf("update.txt: %s\n", floor.c_str());
  }
  // A reference into verified, which must not be assigned again from here on.
  const IniText& manifest = verified.value().text;
  // From here on problems are collected instead of thrown, so one run shows the publisher all of
  // them.
  std::vector<std::string> problems;
  if (std::optional<std::string> problem = find_signed_pair_problem(served, pair)) {
    problems.push_back(*problem);
  }
  // Takes the lists of both kinds in one call, so that names can be judged across them, and
  // reports at most one problem.
  if (auto problem =
          FindReleaseNameProblem(SplitFileList(manifest.value(kProgramSection, "files")),
                                 SplitFileList(manifest.value(kPatchSection, "files")))) {
    problems.push_back("\"" + problem->name + "\": " + problem->rule);
  }
  // Shared by both passes of the loop, so an object that the program's index and the patch's index
  // both name is checked once.
  std::set<std::string> checked_objects;
  for (const char* kind : {kProgramSection, kPatchSection}) {
    for (const std::string& problem : check_kind(served, manifest, kind)) {
      problems.push_back(problem);
    }
    for (const std::string& problem : check_index(served, manifest, kind, checked_objects)) {
      problems.push_back(problem);
    }
  }
  for (const std::string& problem : problems) std::printf("problem: %s\n", problem.c_str());
  if (!problems.empty()) {
    // The lines above have already printed each problem; the exception carries the count and the
    // first one, as in "3 problems, the first: ...".
    throw check_failed(std::to_string(problems.size()) + " problem" +
                       (problems.size() == 1 ? "" : "s") + ", the first: " + problems.front());
  }
  return verified.value().signed_at;
}

// An updater's mirrors, each of which may be the one a user gets the release from: each is
// checked whole, in the order the updater asks them, and one that serves an older release
// than another is a problem too, since users who reach it first get that release.
void check_mirrors(const std::vector<std::string>& base_urls, bool is_quick,
                   const VerifyRule& rule) {
  std::vector<std::string> failures;
  // Holds only mirrors that passed. One that failed has no entry, so it neither sets the newest
  // time nor is compared with it.
  std::map<std::string, std::uint64_t> signed_at;
  for (const std::string& base_url : base_urls) {
    const std::string mirror = WithoutPassword(base_url);
    std::printf("mirror %s\n", mirror.c_str());
    try {
      signed_at[base_url] = check_served(*served_over_http(base_url, is_quick), rule);
    } catch (const PublishError& error) {
      // Only a failed check is put down to the mirror and lets the loop go on; an error of another
      // kind ends the whole run.
      if (error.code() != ExitCode::kCheckFailed) throw;
      const std::string why = error.what();
      // Some messages already begin with the mirror's URL, which is then not put in front a second
      // time.
      failures.push_back(why.starts_with(mirror) ? why : mirror + ": " + why);
      std::printf("problem: %s\n", failures.back().c_str());
    }
  }
  // When every mirror failed, the map is empty and newest is its end. The loop below then never
  // reads it, because each URL is missing from the map and the first half of its test skips it.
  const auto newest =
      std::max_element(signed_at.begin(), signed_at.end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; });
  for (const std::string& base_url : base_urls) {
    const auto found = signed_at.find(base_url);
    if (found == signed_at.end() || found->second == newest->second) continue;
    // With mirrors signed at 100, 200 and 200, only the first is reported. URLs go through
    // WithoutPassword before they are printed or put into an error.
    const std::string problem = WithoutPassword(base_url) + ": serves the manifest signed at " +
                                FormatUtcTime(found->second) + ", older than " +
                                WithoutPassword(newest->first) + "'s, signed at " +
                                FormatUtcTime(newest->second);
    std::printf("problem: %s\n", problem.c_str());
    failures.push_back(problem);
  }
  if (!failures.empty()) {
    // Refused mirrors come before outdated ones in failures, so the one quoted is a refusal
    // wherever there is one.
    throw check_failed(std::to_string(failures.size()) + " of " + std::to_string(base_urls.size()) +
                       " mirrors with problems, the first: " + failures.front());
  }
}

}  // namespace

void RunVerify(const std::vector<std::string>& arguments) {
  const ParsedArguments parsed =
      ParseArguments(arguments, {"--server", "--url", "-p", "--state"}, {"--quick"});
  // Answered before anything is required, so --help works without a key or a server.
  if (parsed.wants_help) {
    std::fputs(kHelp, stdout);
    return;
  }
  const std::string folder = parsed.optional("--server");
  const std::string url = parsed.optional("--url");
  // True when both are missing and also when both are given, so exactly one source gets past this
  // line.
  if (folder.empty() == url.empty()) {
    throw bad_input("give either --server DIR or --url URL (see --help)");
  }
  if (parsed.has("--quick") && url.empty()) {
    throw bad_input("--quick goes with --url: a server folder is read in full");
  }
  VerifyRule rule;
  // The key and the state file are read before the server is asked for anything, so a mistake in
  // either shows up without a download.
  rule.key = read_public_key(parsed.required("-p"));
  rule.key_line = MinisignPublicKeyLine(rule.key);
  rule.state_file = parsed.optional("--state");
  rule.mark = rule.state_file.empty() ? std::nullopt : read_floor(rule.state_file);
  rule.is_live = !url.empty();
  if (!folder.empty()) {
    check_served(*served_from_folder(folder), rule);
    return;
  }
  std::vector<std::string> base_urls;
  // Each URL is converted before the first check starts, so a bad one at the end of the list is
  // refused at once and not after the others have been downloaded.
  for (const std::string& each : SplitBaseUrls(url)) base_urls.push_back(base_url_of(each));
  // With a single URL there is nothing to compare, so the signing time is dropped and a failure
  // reaches the caller without the wording about mirrors.
  if (base_urls.size() == 1) {
    check_served(*served_over_http(base_urls.front(), parsed.has("--quick")), rule);
    return;
  }
  check_mirrors(base_urls, parsed.has("--quick"), rule);
}
