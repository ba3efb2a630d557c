#include "free_space_check.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "folder_paths.h"
#include "test_support.h"
#include "volume_space.h"

namespace {

constexpr std::uint64_t kMaxBytes = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kMiB = 1 << 20;

TEST(FreeSpaceCheckTest, NeedsOnePercentMoreAndAtLeastSixteenMebibytesMore) {
  const struct {
    std::uint64_t download_bytes;
    std::uint64_t needed_bytes;
  } cases[] = {
      {0, 16 * kMiB},
      {1000, 1000 + 16 * kMiB},
      {1600 * kMiB, 1616 * kMiB},        // 1 % is exactly the minimum
      {10'000'000'000, 10'100'000'000},  // 1 % is more
      {kMaxBytes - 100, kMaxBytes},      // saturates rather than wrapping round
      {kMaxBytes, kMaxBytes},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bytes_needed_for(c.download_bytes), c.needed_bytes) << c.download_bytes;
  }
}

TEST(FreeSpaceCheckTest, ShortageIsToldInMegabytesNeededRoundedUpAndFreeRoundedDown) {
  EXPECT_EQ(describe_shortage({"/p/", 20'000'001, 3'999'999}),
            "not enough space: the update needs 21 MB there, 3 MB are free");
  EXPECT_EQ(describe_shortage({"/p/", 17'000'000, 16'999'999}),
            "not enough space: the update needs 17 MB there, 16 MB are free");
}

// Against the real volume of a temporary folder: what it holds free decides, as the system
// reports it.
TEST(FreeSpaceCheckTest, ComparesEachVolumesDownloadsWithItsFreeSpace) {
  TempFolder program;
  ASSERT_TRUE(create_folders_for(program.directory(), "data/x"));
  const Result<VolumeSpace> volume = volume_space_of(program.path());
  ASSERT_TRUE(volume) << volume.error().message;
  ASSERT_GT(volume.value().free_bytes, 16 * kMiB) << "the test needs a little room";

  const Result<std::optional<SpaceShortage>> small =
      find_space_shortage(program.directory(), {{"main.exe", 1000}, {"data/level.pak", 1000}});
  ASSERT_TRUE(small) << small.error().message;
  EXPECT_EQ(small.value(), std::nullopt);

  const struct {
    const char* entry;
    std::string folder;
  } cases[] = {
      {"main.exe", program.directory()},
      {"data/level.pak", program.directory() + "data"},
      // A folder still to be made takes its room from the one it is made in.
      {"data/new/deeper/level.pak", program.directory() + "data"},
      {"new/level.pak", program.directory()},
  };
  for (const auto& c : cases) {
    // Two downloads of half of all bytes there are: on one volume, more than any disk holds.
    const Result<std::optional<SpaceShortage>> large = find_space_shortage(
        program.directory(), {{c.entry, kMaxBytes / 2 + 1}, {c.entry, kMaxBytes / 2 + 1}});
    ASSERT_TRUE(large) << c.entry << ": " << large.error().message;
    ASSERT_TRUE(large.value().has_value()) << c.entry;
    EXPECT_EQ(large.value()->folder, c.folder);
    EXPECT_EQ(large.value()->needed_bytes, kMaxBytes);
    EXPECT_GT(large.value()->free_bytes, 16 * kMiB) << c.entry;
  }

  // Room for the downloads but not for the margin.
  const std::uint64_t almost = volume.value().free_bytes - 8 * kMiB;
  const Result<std::optional<SpaceShortage>> no_margin =
      find_space_shortage(program.directory(), {{"main.exe", almost}});
  ASSERT_TRUE(no_margin);
  EXPECT_TRUE(no_margin.value().has_value());
}

TEST(FreeSpaceCheckTest, AProgramFolderThatIsNotThereIsAnError) {
  TempFolder parent;
  const Result<std::optional<SpaceShortage>> checked =
      find_space_shortage(parent / "missing/", {{"main.exe", 1}});
  ASSERT_FALSE(checked);
  EXPECT_NE(checked.error().message.find("missing"), std::string::npos) << checked.error().message;
}

}  // namespace
