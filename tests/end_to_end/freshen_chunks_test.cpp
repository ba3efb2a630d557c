// A file too large for a delta, published by the real freshen-publish as content-defined
// chunks and updated by the real freshen against nginx on the port it was built for: the
// access log tells which bytes travelled.
#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "chunk_list.h"
#include "ini_file.h"
#include "release_index.h"
#include "release_objects.h"
#include "test_support.h"
#include "text_lines.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Just above the size from which files are chunked.
constexpr std::size_t kDataBytes = (64 << 20) + (300 << 10);
constexpr const char* kDataName = "data/maps.big.dat";

std::string random_bytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (std::size_t at = 0; at + 8 <= size; at += 8) {
    const std::uint64_t value = random();
    std::memcpy(bytes.data() + at, &value, 8);
  }
  return bytes;
}

// The one frame at path, decoded by the stock zstd command.
std::string zstd_decoded(const std::string& path) {
  const CommandResult result = run_command({"zstd", "-q", "-d", "-c", path});
  EXPECT_EQ(result.exit_code, 0) << result.errors;
  return result.output;
}

// Release 1.0 installed in the program folder, 2.0 in the server folder next to 1.0's objects:
// 2.0's big file is 1.0's with three regions overwritten and one inserted.
struct ChunkScenario {
  ChunkScenario() {
    old_data = random_bytes(kDataBytes, 1);
    new_data = old_data;
    for (std::size_t at : {5u << 20, 30u << 20, 60u << 20}) {
      new_data.replace(at, 100 << 10, random_bytes(100 << 10, at));
    }
    new_data.insert(20 << 20, random_bytes(50 << 10, 2));
    for (const auto& [folder, data] : {std::pair{&release_1, &old_data}, {&release_2, &new_data}}) {
      fs::create_directories(*folder / "data");
      write_text(*folder / "main.exe", "#!/bin/sh\n");
      write_text(*folder / kDataName, *data);
    }
    publish(release_1, "1.0");
    old_chunks = chunks_of(old_data);
    release_2_summary = publish(release_2, "2.0");
    new_chunks = chunks_of(new_data);

    fs::copy(release_1.path(), program.path(), fs::copy_options::recursive);
    write_text(program / "update.ini", "[update]\nversion=1.0\n");
    fs::copy_file(FRESHEN_BINARY, program / "freshen");
    fs::permissions(program / "freshen", fs::perms::owner_all);
  }

  // The publisher's line about chunks.
  std::string publish(const TempFolder& from, const std::string& version) {
    CommandOptions options;
    options.timeout = 120s;
    const CommandResult published =
        run_command({FRESHEN_PUBLISH_BINARY, "release", "--server", server.path(), "--kind",
                     "update", "--version", version, "--from", from.path(), "--execute", "main.exe",
                     "-s", TEST_SECRET_KEY},
                    options);
    EXPECT_EQ(published.exit_code, 0) << published.output << published.errors;
    std::smatch match;
    const std::regex chunks_line("Chunks: 1 file, [0-9]+ chunks, [0-9]+ new");
    EXPECT_TRUE(std::regex_search(published.output, match, chunks_line)) << published.output;
    return match.empty() ? "" : match[0].str();
  }

  // freshen-publish verify on the server folder.
  CommandResult verify() const {
    write_text(logs / "test.pub",
               "untrusted comment: test key\n" + std::string(TEST_PUBLIC_KEY) + "\n");
    CommandOptions options;
    options.timeout = 120s;
    return run_command(
        {FRESHEN_PUBLISH_BINARY, "verify", "--server", server.path(), "-p", logs / "test.pub"},
        options);
  }

  // The objects the index lists for content, as the manifest now names it.
  ObjectRef index_object() const {
    return ParseDeclaredFile(ReadIniString(server / "update.txt", "update", kIndexKey)).value();
  }
  ObjectRef list_object(const std::string& content) const {
    const std::optional<ReleaseIndex> index =
        ParseReleaseIndex(zstd_decoded(object_file(server.path(), index_object())));
    EXPECT_TRUE(index && index->find(sha256_of(content)));
    return index->find(sha256_of(content))->chunks.value();
  }
  std::vector<FileChunk> chunks_of(const std::string& content) const {
    const std::optional<std::vector<FileChunk>> chunks = ParseChunkList(
        zstd_decoded(object_file(server.path(), list_object(content))), content.size());
    EXPECT_TRUE(chunks);
    return chunks.value_or(std::vector<FileChunk>{});
  }

  // The chunks of the new file that the old one lacks, in order.
  std::vector<FileChunk> missing_chunks() const {
    std::set<Sha256Digest> held;
    for (const FileChunk& chunk : old_chunks) held.insert(chunk.raw.sha256);
    std::vector<FileChunk> missing;
    for (const FileChunk& chunk : new_chunks) {
      if (!held.count(chunk.raw.sha256)) missing.push_back(chunk);
    }
    return missing;
  }

  CommandResult run_freshen() {
    const NginxServer nginx(server.path(), TEST_UPDATE_PORT,
                            "access_log " + (logs / "access.log") + ";");
    return run_headless_to_success({program / "freshen", "--quiet"}, program.path());
  }

  // "PATH STATUS" of every request nginx served, in order, and the bytes of their bodies.
  Lines requests(std::uint64_t* bytes) const { return served_requests(logs / "access.log", bytes); }

  void expect_new_release_installed() const {
    EXPECT_TRUE(read_text(program / kDataName) == new_data) << "the big file is not 2.0's";
    EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "2.0");
    for (const std::string& name : folder_entries(program.path())) {
      EXPECT_EQ(name.find(".part"), std::string::npos) << name << " is left";
    }
  }

  TempFolder release_1, release_2, server, program, logs;
  std::string old_data, new_data;
  std::vector<FileChunk> old_chunks, new_chunks;
  std::string release_2_summary;
};

TEST(FreshenChunksTest, UpdateFetchesOnlyTheListAndTheChunksTheInstalledFileLacks) {
  ChunkScenario update;
  const std::vector<FileChunk> missing = update.missing_chunks();
  ASSERT_FALSE(missing.empty());
  ASSERT_LT(missing.size(), update.new_chunks.size() / 20) << "the changes touch few chunks";
  // The publisher compressed only the chunks that 1.0 did not have.
  EXPECT_EQ(update.release_2_summary, "Chunks: 1 file, " +
                                          std::to_string(update.new_chunks.size()) + " chunks, " +
                                          std::to_string(missing.size()) + " new");
  const CommandResult verified = update.verify();
  EXPECT_EQ(verified.exit_code, 0) << verified.output << verified.errors;
  // The chunk list and every chunk it names (main.exe is too small for a compressed copy).
  EXPECT_NE(verified.output.find("update index: " + std::to_string(update.new_chunks.size() + 1)),
            std::string::npos)
      << verified.output;

  const CommandResult result = update.run_freshen();
  update.expect_new_release_installed();
  EXPECT_EQ(reasons_in(result.errors), Lines{}) << result.errors;
  Lines expected = {"update.signed 200", ObjectPath(update.index_object()) + " 200",
                    ObjectPath(update.list_object(update.new_data)) + " 200"};
  for (const FileChunk& chunk : missing) expected.push_back(ObjectPath(chunk.object) + " 200");
  std::uint64_t bytes = 0;
  EXPECT_EQ(update.requests(&bytes), expected);
  // Four changes of at most 100 KiB each cost a few chunks each, not the file.
  EXPECT_LT(bytes, update.new_data.size() / 20);
}

TEST(FreshenChunksTest, ADamagedChunkOnTheServerFallsBackToTheFileItself) {
  ChunkScenario update;
  const std::vector<FileChunk> missing = update.missing_chunks();
  ASSERT_GE(missing.size(), 2u);
  const std::string damaged = object_file(update.server.path(), missing[1].object);
  std::string bytes = read_text(damaged);
  bytes[bytes.size() / 2] ^= 0x55;
  write_text(damaged, bytes);
  const CommandResult verified = update.verify();
  EXPECT_NE(verified.exit_code, 0);
  EXPECT_NE((verified.output + verified.errors).find(ObjectPath(missing[1].object)),
            std::string::npos)
      << verified.output << verified.errors;

  const CommandResult result = update.run_freshen();
  update.expect_new_release_installed();
  const Lines reasons = reasons_in(result.errors);
  ASSERT_EQ(reasons.size(), 1u) << result.errors;
  for (const char* words : {"data/maps.big.dat: its chunks: ",
                            "SHA-256 differs from the chunk list", "; the file itself instead"}) {
    EXPECT_NE(reasons[0].find(words), std::string::npos) << reasons[0];
  }
  std::uint64_t served_bytes = 0;
  const Lines served = update.requests(&served_bytes);
  ASSERT_FALSE(served.empty());
  EXPECT_EQ(served.back(), std::string(kDataName) + " 200");
}

}  // namespace
