// freshen-publish's objects, index and deltas, checked with the stock zstd command: every delta
// must rebuild its file in a decoder we did not write.
#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "declared_file.h"
#include "ini_file.h"
#include "release_index.h"
#include "test_support.h"
#include "text_lines.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs the built freshen-publish as a child process, with its own path put first as argv[0]. A
// nonzero exit is only returned, not reported, so each test decides itself whether a refusal is
// what it wants.
CommandResult publish(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {FRESHEN_PUBLISH_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  CommandOptions options;
  options.timeout = 120s;
  return run_command(argv, options);
}

// The part has to lie within a single line: a message that the program wrapped over two lines
// would not be found.
bool has_line_with(const std::string& text, const std::string& part) {
  for (const std::string& line : lines_in(text)) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

// ParseSha256Hex gives an optional, so a text that did not parse would end as a default digest
// here rather than as a read of an empty optional.
Sha256Digest digest_of(const std::string& content) {
  return ParseSha256Hex(sha256_hex(content)).value_or(Sha256Digest{});
}

// Text of a few hundred words, as compressible as a program's data; the same for each seed.
std::string words_text(unsigned seed, std::size_t bytes) {
  // The C++ standard fixes the sequence of mt19937 for a seed. Taking remainders of it, rather
  // than a standard distribution, keeps the text the same with every standard library.
  std::mt19937 random(seed);
  std::vector<std::string> words;
  for (int i = 0; i < 400; ++i) {
    std::string word;
    // Gives words of 3 to 8 letters; the length is drawn once, before the first letter.
    for (int letters = 3 + random() % 6; letters > 0; --letters) word += char('a' + random() % 26);
    words.push_back(word);
  }
  // Whole words are added until the size is reached, so the result can be up to 8 bytes longer
  // than asked: a text one byte short may still take 8 letters and a space. Tests therefore use
  // size() of the result, not the number they passed.
  std::string text;
  while (text.size() < bytes) text += words[random() % words.size()] + " ";
  return text;
}

// Bytes that no compressor makes smaller.
std::string noise(unsigned seed, std::size_t bytes) {
  std::mt19937 random(seed);
  std::string text(bytes, '\0');
  // The cast keeps the low 8 bits of each 32-bit draw, so all byte values occur, zero and line
  // breaks too.
  for (char& byte : text) byte = static_cast<char>(random());
  return text;
}

// A new version of text: a few places overwritten, one stretch inserted.
std::string edited(std::string text, unsigned seed) {
  std::mt19937 random(seed);
  // The text must be longer than 100 bytes: at exactly 100 the remainder would divide by zero, and
  // below that the unsigned subtraction wraps round. Taking 100 off keeps each 40-byte overwrite
  // inside the text, so these four edits leave its length as it was.
  for (int i = 0; i < 4; ++i) text.replace(random() % (text.size() - 100), 40, noise(seed + i, 40));
  // The insertion shifts everything after it, so a delta has to find the old content at new
  // offsets, not just compare equal positions.
  text.insert(random() % text.size(), words_text(seed, 2000));
  return text;
}

// Each test gets four new folders: keys holds the key pair, release the files to publish, server
// what freshen-publish makes of them, and work the scratch files for the zstd command. A test
// changes release, publishes into server, then reads server back through index_in and the checks
// below.
class PublishObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every release needs the secret key and every verify the public one. A fatal failure in SetUp
    // makes GoogleTest skip the test body, so no test runs without them.
    ASSERT_EQ(
        publish({"keygen", "--unencrypted", "-p", keys / "k.pub", "-s", keys / "k.key"}).exit_code,
        0);
  }
  // The folder is a parameter so that the same release can go into a second server folder. The
  // extra arguments come last, after the fixed ones.
  CommandResult release_to(const std::string& folder, const std::string& kind,
                           const std::string& version, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments = {"release",      "--server",  folder,        "--kind",
                                          kind,           "--version", version,       "--from",
                                          release.path(), "-s",        keys / "k.key"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return publish(arguments);
  }
  CommandResult release_update(const std::string& version,
                               const std::vector<std::string>& extra = {}) {
    return release_to(server.path(), "update", version, extra);
  }
  // The caller says where to look, with --server and a folder or --url and an address; the public
  // key is the same for both.
  CommandResult verify(const std::vector<std::string>& where) {
    std::vector<std::string> arguments = {"verify", "-p", keys / "k.pub"};
    arguments.insert(arguments.end(), where.begin(), where.end());
    return publish(arguments);
  }
  // Reads the key of the update section only, so the index of a packet release is not reached
  // through here or through index_in.
  std::optional<DeclaredFile> index_key(const std::string& folder) {
    return ParseDeclaredFile(ReadIniString(folder + "/update.txt", "update", kIndexKey));
  }
  // The index the manifest names, checked against its key and decoded by the stock zstd.
  ReleaseIndex index_in(const std::string& folder) {
    const std::optional<DeclaredFile> key = index_key(folder);
    // ASSERT macros return without a value and cannot be used in a function that returns one. So
    // this records the failure and the next line leaves with an empty index, which the callers'
    // own ASSERT on find then stops at.
    EXPECT_TRUE(key) << read_text(folder + "/update.txt");
    if (!key) return {};
    const std::string path = folder + "/" + ObjectPath(*key);
    // The hash is of the compressed bytes as stored, so it is checked before zstd decodes them.
    EXPECT_EQ(sha256_hex(read_text(path)), ToLowerHex(key->sha256.data(), 32));
    const CommandResult text = run_command({"zstd", "-dc", path});
    const std::optional<ReleaseIndex> index = ParseReleaseIndex(text.output);
    EXPECT_TRUE(index) << text.output << text.errors;
    return index.value_or(ReleaseIndex{});
  }
  // Every object the index names is there under the name its bytes give.
  void expect_objects_intact(const std::string& folder, const ReleaseIndex& index) {
    // An entry has at most one compressed copy, and one delta for each base digest. Both kinds are
    // named by size and hash, so one list and one loop check them all.
    std::vector<ObjectRef> objects;
    for (const auto& [file, entry] : index.files) {
      if (entry.compressed) objects.push_back(*entry.compressed);
      for (const auto& [base, delta] : entry.deltas) objects.push_back(delta);
    }
    for (const ObjectRef& object : objects) {
      const std::string content = read_text(folder + "/" + ObjectPath(object));
      EXPECT_EQ(content.size(), object.size) << ObjectPath(object);
      EXPECT_EQ(digest_of(content), object.sha256) << ObjectPath(object);
    }
  }
  // The file that the stock zstd rebuilds from the delta and the base's content.
  std::string apply_with_zstd(const std::string& folder, const ObjectRef& delta,
                              const std::string& base) {
    write_text(work / "base", base);
    // The -f matters when a test calls this more than once: work / "rebuilt" is then already
    // there, and zstd would not overwrite it unasked.
    const CommandResult applied =
        run_command({"zstd", "-d", "-q", "-f", "--patch-from=" + work / "base",
                     folder + "/" + ObjectPath(delta), "-o", work / "rebuilt"});
    EXPECT_EQ(applied.exit_code, 0) << applied.errors;
    // With no file to read, these words are returned; they equal no expected content, so the
    // caller's comparison fails as well.
    return try_read_text(work / "rebuilt").value_or("zstd wrote nothing");
  }
  // Signs update.txt again with the test's key, as a publisher's hand edit would be.
  void sign_again() {
    // The signature is made over update.txt as it is on disk, so this has to come after the last
    // write to it.
    sign_with_minisign(server / "update.txt", false, trusted_comment_at(seconds_now()),
                       keys / "k.key");
  }
  // Stores bytes as an object of the server folder, as the stock zstd made them.
  ObjectRef put_object(const std::string& bytes) {
    // The size and hash of the bytes decide the path, so storing the same bytes twice lands on the
    // same file. Nothing refers to the object until the caller puts the returned reference into an
    // index or the manifest.
    const ObjectRef object{bytes.size(), digest_of(bytes)};
    fs::create_directories(fs::path(server / ObjectPath(object)).parent_path());
    write_text(server / ObjectPath(object), bytes);
    return object;
  }
  // The level is passed as the option itself, such as "-1" or "-3". With -c the compressed bytes
  // arrive in the command's output.
  std::string zstd_of(const std::string& text, const std::string& level) {
    write_text(work / "plain", text);
    return run_command({"zstd", "-q", "-c", level, work / "plain"}).output;
  }
  // Puts an index of this text into the manifest, signed again.
  void replace_index(const std::string& text) {
    const ObjectRef object = put_object(zstd_of(text, "-3"));
    std::string manifest = read_text(server / "update.txt");
    // The leading newline makes this match only at the start of a line, and + 1 steps over it. In
    // "a\nindex=K\nb" the match is at 1, so start is 2; the next newline is at 9, so the 7
    // characters "index=K" are replaced and the line break stays.
    const std::size_t start = manifest.find("\nindex=") + 1;
    manifest.replace(start, manifest.find('\n', start) - start,
                     std::string(kIndexKey) + "=" + FormatDeclaredFile(object));
    write_text(server / "update.txt", manifest);
    sign_again();
  }

  TempFolder keys, release, server, work;
};

TEST_F(PublishObjectsTest, DeltasFromTheLastVersionsRebuildEachFileWithTheStockZstd) {
  // Each version is edited from the one before, so v3 still shares most of its text with v1 and a
  // delta from either base is worthwhile.
  const std::string v1 = words_text(1, 300000);
  const std::string v2 = edited(v1, 2);
  const std::string v3 = edited(v2, 3);
  const std::string random_bytes = noise(4, 100000);
  write_text(release / "app.dat", v1);
  write_text(release / "noise.bin", random_bytes);
  write_text(release / "same.txt", words_text(5, 50000));
  const CommandResult first = release_update("1.0");
  ASSERT_EQ(first.exit_code, 0) << first.errors;
  // The text files shrink and get copies; noise.bin does not, which leaves 2 of 3.
  EXPECT_TRUE(has_line_with(first.output, "Compressed copies: 2 of 3 files, ")) << first.output;
  ReleaseIndex index = index_in(server.path());
  ASSERT_TRUE(index.find(digest_of(v1)) && index.find(digest_of(v1))->compressed);
  EXPECT_EQ(index.find(digest_of(random_bytes)), nullptr) << "a copy larger than its file";
  expect_objects_intact(server.path(), index);

  write_text(release / "app.dat", v2);
  const CommandResult second = release_update("1.1");
  ASSERT_EQ(second.exit_code, 0) << second.errors;
  // Only app.dat was rewritten since 1.0, so it is the one file counted as changed.
  EXPECT_TRUE(has_line_with(second.output, "Deltas from update 1.0: 1 of 1 changed files, "))
      << second.output;
  index = index_in(server.path());
  ASSERT_TRUE(index.find(digest_of(v2)));
  // This refers into index, so it must not be used once index is assigned again in the loop below.
  const auto& deltas_of_v2 = index.find(digest_of(v2))->deltas;
  ASSERT_EQ(deltas_of_v2.size(), 1u);
  ASSERT_TRUE(deltas_of_v2.count(digest_of(v1)));
  // The delta must be under three quarters of the compressed copy, written without fractions: for
  // a copy of 100000 bytes, a delta of 74999 passes and one of 75000 does not.
  EXPECT_LT(deltas_of_v2.at(digest_of(v1)).size * 4,
            index.find(digest_of(v2))->compressed->size * 3);
  EXPECT_EQ(apply_with_zstd(server.path(), deltas_of_v2.at(digest_of(v1)), v1), v2);
  expect_objects_intact(server.path(), index);

  TempFolder nearest;
  // Copied before 1.2 is published, so both cases below start from the same server state, with 1.0
  // and 1.1 behind it.
  fs::copy(server.path(), nearest.path(),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  write_text(release / "app.dat", v3);
  // With no option, both earlier versions serve as bases; with --deltas-from 1 only the latest
  // does, so v1 must be absent there. The size check on the deltas catches a base too many.
  const struct {
    std::string folder;
    std::vector<std::string> arguments;
    std::vector<std::string> bases;
  } cases[] = {
      {server.path(), {}, {v1, v2}},
      {nearest.path(), {"--deltas-from", "1"}, {v2}},
  };
  for (const auto& c : cases) {
    const CommandResult third = release_to(c.folder, "update", "1.2", c.arguments);
    ASSERT_EQ(third.exit_code, 0) << third.errors;
    index = index_in(c.folder);
    ASSERT_TRUE(index.find(digest_of(v3)));
    const auto& deltas = index.find(digest_of(v3))->deltas;
    EXPECT_EQ(deltas.size(), c.bases.size()) << c.arguments.size();
    for (const std::string& base : c.bases) {
      ASSERT_TRUE(deltas.count(digest_of(base)));
      EXPECT_EQ(apply_with_zstd(c.folder, deltas.at(digest_of(base)), base), v3);
    }
    expect_objects_intact(c.folder, index);
    const CommandResult verified = verify({"--server", c.folder});
    EXPECT_EQ(verified.exit_code, 0) << verified.output << verified.errors;
  }
  const auto before = snapshot(server.path());
  // One value that is no number, one below the range and one just past its upper end of 100.
  for (const std::string count : {"many", "-1", "101"}) {
    const CommandResult refused = release_update("1.3", {"--deltas-from", count});
    EXPECT_EQ(refused.exit_code, 2) << count;
    EXPECT_TRUE(has_line_with(refused.errors, "--deltas-from takes a whole number from 0 to 100"))
        << refused.errors;
  }
  EXPECT_EQ(snapshot(server.path()), before);
}

// A server folder from before objects: the file at its name, while it still holds what the
// manifest declares, is the only earlier version and becomes the base.
TEST_F(PublishObjectsTest, AFolderWithoutHistoryTakesTheBaseFromTheFileAtItsName) {
  const std::string a1 = words_text(1, 200000);
  const std::string b1 = words_text(2, 200000);
  write_text(release / "a.dat", a1);
  write_text(release / "b.dat", b1);
  ASSERT_EQ(release_update("1.0").exit_code, 0);
  // From here to sign_again the folder is stripped of objects, history and index key. The manifest
  // is edited first and signed last, since its signature has to match the new text.
  fs::remove_all(server / "freshen.objects");
  fs::remove(server / "freshen.history");
  std::string manifest = read_text(server / "update.txt");
  const std::size_t key = manifest.find("\nindex=") + 1;
  // The extra 1 takes the line's newline along, so no empty line is left behind.
  manifest.erase(key, manifest.find('\n', key) + 1 - key);
  write_text(server / "update.txt", manifest);
  sign_again();
  // b.dat no longer has the size and hash that the manifest declares, while a.dat still does. So
  // only a.dat can give a base for 1.1.
  write_text(server / "b.dat", b1 + "damaged on the server");

  const std::string a2 = edited(a1, 3);
  const std::string b2 = edited(b1, 4);
  write_text(release / "a.dat", a2);
  write_text(release / "b.dat", b2);
  const CommandResult next = release_update("1.1");
  ASSERT_EQ(next.exit_code, 0) << next.errors;
  const ReleaseIndex index = index_in(server.path());
  ASSERT_TRUE(index.find(digest_of(a2)) && index.find(digest_of(b2)));
  const auto& deltas_of_a2 = index.find(digest_of(a2))->deltas;
  ASSERT_TRUE(deltas_of_a2.count(digest_of(a1)));
  EXPECT_EQ(apply_with_zstd(server.path(), deltas_of_a2.at(digest_of(a1)), a1), a2);
  // The objects folder was removed above, so finding a1 here shows that this release stored the
  // base as an object again.
  EXPECT_EQ(read_text(server / ObjectPath(ObjectRef{a1.size(), digest_of(a1)})), a1);
  // b2 still gets an index entry, through its compressed copy, but no delta.
  EXPECT_TRUE(index.find(digest_of(b2))->deltas.empty());
}

// A file that did not change keeps the objects its old index lists, as they are: nothing is
// written to the objects, and a copy made otherwise than the publisher would make it stays.
TEST_F(PublishObjectsTest, UnchangedFilesKeepTheirObjectsAndNothingNewIsWritten) {
  const std::string v1 = words_text(1, 200000);
  const std::string same = words_text(2, 100000);
  write_text(release / "app.dat", v1);
  write_text(release / "same.txt", same);
  ASSERT_EQ(release_update("1.0").exit_code, 0);
  // This change gives the index a delta as well as copies, so the comparison after 1.2 covers both
  // kinds of object.
  write_text(release / "app.dat", edited(v1, 3));
  ASSERT_EQ(release_update("1.1").exit_code, 0);
  const auto objects = snapshot(server / "freshen.objects");
  const std::string key = ReadIniString(server / "update.txt", "update", kIndexKey);

  const CommandResult dry = release_update("1.2", {"--dry-run"});
  EXPECT_TRUE(has_line_with(dry.output,
                            "Dry run: the files would be kept as objects too, with "
                            "compressed copies where smaller"))
      << dry.output;
  // Nothing in the release folder changed since 1.1, so not only the objects but the index itself
  // comes out the same, and with it the key in the manifest.
  ASSERT_EQ(release_update("1.2").exit_code, 0);
  EXPECT_EQ(snapshot(server / "freshen.objects"), objects);
  EXPECT_EQ(ReadIniString(server / "update.txt", "update", kIndexKey), key);

  ReleaseIndex index = index_in(server.path());
  // Made at level 1, this copy is valid but not the one the index named. The object is stored
  // first, then named in the index, then the index goes into the signed manifest.
  const ObjectRef fast_copy = put_object(zstd_of(same, "-1"));
  index.files[digest_of(same)].compressed = fast_copy;
  replace_index(FormatReleaseIndex(index));
  ASSERT_EQ(release_update("1.3").exit_code, 0);
  index = index_in(server.path());
  ASSERT_TRUE(index.find(digest_of(same)) && index.find(digest_of(same))->compressed);
  // The formatted text carries both size and hash, so equality means that 1.3 kept exactly this
  // copy.
  EXPECT_EQ(FormatDeclaredFile(*index.find(digest_of(same))->compressed),
            FormatDeclaredFile(fast_copy));

  // A damaged object is put right from the release, never published as it is.
  const std::string same_object = server / ObjectPath(ObjectRef{same.size(), digest_of(same)});
  // The noise has the same length as the real content, so the size alone does not give the damage
  // away; only the hash does.
  write_text(same_object, noise(9, same.size()));
  const CommandResult repaired = release_update("1.4");
  ASSERT_EQ(repaired.exit_code, 0) << repaired.errors;
  EXPECT_EQ(read_text(same_object), same);
  EXPECT_EQ(read_text(server / "same.txt"), same);
}

TEST_F(PublishObjectsTest, VerifyNamesEachMissingOrDamagedObjectByItsPath) {
  const std::string v1 = words_text(1, 200000);
  const std::string v2 = edited(v1, 2);
  write_text(release / "app.dat", v1);
  ASSERT_EQ(release_update("1.0").exit_code, 0);
  write_text(release / "app.dat", v2);
  ASSERT_EQ(release_update("1.1").exit_code, 0);
  const ReleaseIndex index = index_in(server.path());
  ASSERT_TRUE(index.find(digest_of(v2)) && index.find(digest_of(v2))->compressed);
  // These paths are taken while the folder is intact, as a damaged or missing index could not be
  // read to find them later.
  const std::string copy = ObjectPath(*index.find(digest_of(v2))->compressed);
  const std::string delta = ObjectPath(index.find(digest_of(v2))->deltas.at(digest_of(v1)));
  const std::string index_path = ObjectPath(*index_key(server.path()));
  // Serves the same folder that the cases change on disk, so the --url cases see each change
  // without another upload.
  NginxServer nginx(server.path());
  const struct {
    const char* what;
    std::string path;
    bool is_removed;  // or else damaged, keeping its size
    bool is_over_http;
    std::string said;
  } cases[] = {
      {"copy damaged", copy, false, false,
       "problem: update object " + copy + ": SHA-256 differs from the manifest's"},
      {"delta missing", delta, true, false,
       "problem: update object " + delta + ": missing from the server folder"},
      {"delta missing on the server", delta, true, true,
       "problem: update object " + delta + ": missing on the server: HTTP 404"},
      {"index damaged", index_path, false, false,
       "problem: update index " + index_path + ": SHA-256 differs from the manifest's"},
      {"index missing on the server", index_path, true, true,
       "problem: update index " + index_path + ": missing on the server: HTTP 404"},
  };
  for (const auto& c : cases) {
    const std::string kept = read_text(server / c.path);
    if (c.is_removed) {
      fs::remove(server / c.path);
    } else {
      std::string damaged = kept;
      // Flipping one bit in the middle keeps the size and changes the hash, so the expected
      // complaint is about SHA-256 and not about the size.
      damaged[damaged.size() / 2] ^= 1;
      write_text(server / c.path, damaged);
    }
    const CommandResult result =
        verify(c.is_over_http ? std::vector<std::string>{"--url", nginx.base_url()}
                              : std::vector<std::string>{"--server", server.path()});
    // The file is put back before the results are looked at, so each case starts from an intact
    // folder even if the one before it failed.
    write_text(server / c.path, kept);
    EXPECT_EQ(result.exit_code, 1) << c.what << ": " << result.output << result.errors;
    EXPECT_TRUE(has_line_with(result.output, c.said)) << c.what << ": " << result.output;
  }
  const CommandResult intact = verify({"--url", nginx.base_url(), "--quick"});
  EXPECT_EQ(intact.exit_code, 0) << intact.output << intact.errors;
  // The two are the compressed copy of v2 and its delta from v1.
  EXPECT_TRUE(has_line_with(intact.output, "update index: 2 objects it names served with"))
      << intact.output;

  // This index is stored under its right hash and named in a signed manifest, so only its text is
  // wrong: the second line is no valid entry.
  replace_index("freshen index 1\nz not a digest\n");
  const CommandResult unreadable = verify({"--server", server.path()});
  EXPECT_EQ(unreadable.exit_code, 1);
  EXPECT_TRUE(has_line_with(unreadable.output, "unreadable: the index: its text is not"))
      << unreadable.output;
}

// Updaters from before the index read the manifest by its sections and hashes: with the index
// key taken out, the manifest is exactly what the publisher wrote before it, and a release of
// the other kind keeps this kind's section, key and all.
TEST_F(PublishObjectsTest, TheManifestKeepsEveryLineOlderUpdatersRead) {
  const std::string program = words_text(1, 100000);
  write_text(release / "main.exe", program);
  ASSERT_EQ(release_update("1.0", {"--execute", "main.exe"}).exit_code, 0);
  const std::string manifest = read_text(server / "update.txt");
  const std::size_t key = manifest.find("\nindex=") + 1;
  // When nothing is found, find returns npos, and npos + 1 wraps round to 0. So 0 means there is
  // no index line, and the erase below would have cut the wrong text.
  ASSERT_NE(key, 0u) << manifest;
  std::string without_key = manifest;
  without_key.erase(key, manifest.find('\n', key) + 1 - key);
  EXPECT_EQ(without_key,
            "[update]\nversion=1.0\nfiles=main.exe\nexecute_file=main.exe\n"
            "[update.hashes]\nmain.exe=" +
                std::to_string(program.size()) + " " + sha256_hex(program) + "\n");

  // Without this the packet would contain main.exe too, since a release takes what the folder
  // holds.
  fs::remove(release / "main.exe");
  write_text(release / "maps.dat", words_text(2, 50000));
  ASSERT_EQ(release_to(server.path(), "packet", "p1").exit_code, 0);
  const std::string both = read_text(server / "update.txt");
  // The update section must be an unchanged prefix, so the packet section can only have been added
  // after it.
  EXPECT_EQ(both.substr(0, manifest.size()), manifest);
  EXPECT_FALSE(ReadIniString(server / "update.txt", "packet", kIndexKey).empty());
  const CommandResult verified = verify({"--server", server.path()});
  EXPECT_EQ(verified.exit_code, 0) << verified.output << verified.errors;
  // The one object is the compressed copy of maps.dat; as the first packet, it has no earlier
  // version to take a delta from.
  EXPECT_TRUE(has_line_with(verified.output, "packet index: 1 object it names present and intact"))
      << verified.output;
}

}  // namespace
