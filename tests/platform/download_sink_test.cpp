#include "download_sink_posix.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"

namespace {

std::string pattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed) >> 3);
  return bytes;
}

// Appends in pieces of an odd size, so that pieces straddle every chunk boundary.
bool append_in_pieces(DownloadSink& file, const std::string& bytes, std::size_t piece = 65537) {
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    if (!file.append(bytes.data() + at, std::min(piece, bytes.size() - at))) return false;
  }
  return true;
}

// Files from 4 MiB bypass the cache here, so that a few chunks show every path.
constexpr std::uint64_t kDirectFrom = 4 << 20;

class DownloadSinkTest : public ::testing::Test {
 protected:
  TempFolder folder;
};

TEST_F(DownloadSinkTest, WritesExactlyWhatWasAppendedPastTheCacheOrThroughIt) {
  struct Case {
    std::uint64_t announced;
    std::size_t size;
    bool is_direct;
  };
  for (const Case& c : {Case{0, 300000, false},         // size unknown
                        Case{0, (3 << 20) + 1, false},  // several writes through the cache
                        Case{300000, 300000, false},    // small
                        Case{(6 << 20) + 123, (6 << 20) + 123, true},  // ragged last block
                        Case{8 << 20, 8 << 20, true}}) {               // whole chunks only
    SCOPED_TRACE(c.size);
    const std::string bytes = pattern(c.size, static_cast<unsigned>(c.size));
    PosixDownloadSink file(kDirectFrom);
    ASSERT_TRUE(file.create(folder / "download"));
    file.expect_size(c.announced);
    EXPECT_EQ(file.is_direct(), c.is_direct);
    ASSERT_TRUE(append_in_pieces(file, bytes));
    EXPECT_EQ(file.size(), c.size);
    ASSERT_TRUE(file.finish());
    EXPECT_EQ(read_text(folder / "download"), bytes);
  }
}

TEST_F(DownloadSinkTest, RestartDropsEverythingSoFarAlsoWhatIsOnItsWayToTheDisk) {
  const std::string first = pattern(5 << 20, 1), second = pattern((4 << 20) + 77, 2);
  for (const bool is_direct : {true, false}) {
    SCOPED_TRACE(is_direct);
    PosixDownloadSink file(kDirectFrom);
    ASSERT_TRUE(file.create(folder / "download"));
    file.expect_size(is_direct ? first.size() : 0);
    ASSERT_EQ(file.is_direct(), is_direct);
    // Ends part way into a write, so that something is still gathered when it restarts.
    ASSERT_TRUE(append_in_pieces(file, first.substr(0, first.size() - 1000)));
    ASSERT_TRUE(file.restart());
    EXPECT_EQ(file.size(), 0u);
    ASSERT_TRUE(append_in_pieces(file, second, 4096 * 3 + 5));
    ASSERT_TRUE(file.finish());
    EXPECT_EQ(read_text(folder / "download"), second);
  }
}

// A write that fails on the writer thread (here: past the file size limit) fails the download,
// and the downloading thread is never left waiting for a chunk.
TEST_F(DownloadSinkTest, FailedWriteIsReportedInBothModes) {
  for (std::uint64_t announced : {std::uint64_t{0}, std::uint64_t{32} << 20}) {
    SCOPED_TRACE(announced);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{3 << 20, 3 << 20};
      setrlimit(RLIMIT_FSIZE, &limit);
      PosixDownloadSink file(kDirectFrom);
      if (!file.create(folder / "download")) _exit(10);
      file.expect_size(announced);
      const bool appended = append_in_pieces(file, pattern(32 << 20, 3));
      const bool finished = appended && file.finish();
      _exit(finished ? 11 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write went unnoticed";
  }
}

}  // namespace
