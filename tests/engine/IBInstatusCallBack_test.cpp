/*
 * Checks how OnProgress() turns a byte count and a total, together with the shared FileIndex and
 * FileCount, into display events: bar range, position, then status text. report() sets both
 * globals, empties the recorder and returns the events of that one call, so expectations never mix
 * calls.
 */
#include "IBInstatusCallBack.h"

#include <gtest/gtest.h>

#include "messages.h"
#include "recording_display.h"
#include "scoped_shared_state.h"
#include "update_state.h"

namespace {

using Events = std::vector<std::string>;

class BindStatusCallbackTest : public ::testing::Test {
 protected:
  void SetUp() override { UseStatusDisplay(display); }
  Events report(std::uint64_t progress, std::uint64_t total, std::int32_t index,
                std::int32_t count) {
    FileIndex = index;
    FileCount = count;
    display->clear();
    EXPECT_TRUE(callback.OnProgress(progress, total));
    return display->events();
  }
  ScopedSharedState shared_state;
  std::shared_ptr<RecordingDisplay> display = std::make_shared<RecordingDisplay>();
  TBindStatusCallback callback;
};

TEST_F(BindStatusCallbackTest, ProgressSetsTheBarThenTheText) {
  EXPECT_EQ(report(450, 1000, 2, 5),
            (Events{"max 1000", "min 0", "position 450", "text 更新进度：45% (2/5)"}));
}

TEST_F(BindStatusCallbackTest, StatusLineFollowsTheRulesOfTheProgressText) {
  // The percentage is cut to a whole number and not capped at 100. SCopying follows only when the
  // last file is complete, so 100 of 100 in file 1 of 3 does not show it. Zero progress or a zero
  // total gives no text.
  const struct {
    std::uint64_t progress, total;
    std::int32_t index, count;
    Events texts;
  } cases[] = {
      {29, 100, 1, 1, {"更新进度：29% (1/1)"}},
      {53, 100, 1, 2, {"更新进度：52% (1/2)"}},  // 0.53 * 100 lies just below 53
      {150, 100, 1, 2, {"更新进度：150% (1/2)"}},
      {100, 100, 1, 3, {"更新进度：100% (1/3)"}},
      {100, 100, 3, 3, {"更新进度：100% (3/3)", SCopying}},
      {7, 7, 1, 1, {"更新进度：100% (1/1)", SCopying}},
      {0, 100, 2, 3, {}},  // no progress yet: the line keeps the last file's text
      {0, 0, 3, 3, {}},    // nothing ever arrived: never "copying"
      {500, 0, 1, 2, {}},  // no total to measure against
  };
  for (const auto& c : cases) {
    Events texts;
    for (const std::string& event : report(c.progress, c.total, c.index, c.count)) {
      if (event.rfind("text ", 0) == 0) texts.push_back(event.substr(5));
    }
    EXPECT_EQ(texts, c.texts) << c.progress << " of " << c.total;
  }
}

TEST_F(BindStatusCallbackTest, ZeroProgressStillMovesTheBar) {
  EXPECT_EQ(report(0, 2048, 2, 3), (Events{"max 2048", "min 0", "position 0"}));
  EXPECT_EQ(report(500, 0, 2, 3), (Events{"max 0", "min 0", "position 500"}));
}

TEST_F(BindStatusCallbackTest, AmountsBeyond32BitsShowTheirTruePercentage) {
  // 6 GiB of 8 GiB. Cut to 32 bits the total would become 0 and the percentage would be lost.
  const Events events = report(std::uint64_t{6} << 30, std::uint64_t{8} << 30, 2, 2);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[3], "text 更新进度：75% (2/2)");
  EXPECT_EQ(report(std::uint64_t{8} << 30, std::uint64_t{8} << 30, 2, 2).back(),
            std::string("text ") + SCopying);
}

TEST_F(BindStatusCallbackTest, AmountsBeyondTheBarsRangeAreScaled) {
  // 4000000000 exceeds the signed 32-bit limit of 2147483647. Halving both amounts gives
  // 1500000000 of 2000000000, which fits and keeps the ratio at 0.75.
  const Events events = report(3000000000u, 4000000000u, 1, 1);
  ASSERT_GE(events.size(), 3u);
  // Skips the 4 characters of "max "; the position below skips the 9 of "position ".
  const long long max = std::stoll(events[0].substr(4));
  const long long position = std::stoll(events[2].substr(9));
  EXPECT_LE(max, 0x7FFFFFFF);
  EXPECT_GT(max, 0x3FFFFFFF) << "scaled no more than needed";
  EXPECT_NEAR(static_cast<double>(position) / max, 0.75, 1e-6);
  EXPECT_EQ(events[3], "text 更新进度：75% (1/1)");
}

}  // namespace
