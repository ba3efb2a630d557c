#include "IBInstatusCallBack.h"

#include <gtest/gtest.h>

#include "messages.h"
#include "recording_display.h"
#include "update_state.h"

namespace {

using Events = std::vector<std::string>;

class BindStatusCallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetUpdateStateForTesting();
    UseStatusDisplay(&display);
  }
  void TearDown() override {
    UseStatusDisplay(nullptr);
    ResetUpdateStateForTesting();
  }
  Events report(ULONG progress, ULONG total, std::int32_t index, std::int32_t count) {
    FileIndex = index;
    FileCount = count;
    display.clear();
    EXPECT_EQ(callback.OnProgress(progress, total, BINDSTATUS_DOWNLOADINGDATA, nullptr), S_OK);
    return display.events();
  }
  RecordingDisplay display;
  TBindStatusCallback callback;
};

TEST_F(BindStatusCallbackTest, ProgressSetsTheBarThenTheText) {
  EXPECT_EQ(report(450, 1000, 2, 5),
            (Events{"max 1000", "min 0", "position 450", "text 更新进度：45% (2/5)"}));
}

TEST_F(BindStatusCallbackTest, StatusLineFollowsTheRulesOfTheProgressText) {
  const struct {
    ULONG progress, total;
    std::int32_t index, count;
    Events texts;
  } cases[] = {
      {29, 100, 1, 1, {"更新进度：29% (1/1)"}},
      {53, 100, 1, 2, {"更新进度：52% (1/2)"}},  // 0.53 * 100 lies just below 53
      {150, 100, 1, 2, {"更新进度：150% (1/2)"}},
      {100, 100, 1, 3, {"更新进度：100% (1/3)"}},
      {100, 100, 3, 3, {"更新进度：100% (3/3)", SCopying}},
      {7, 7, 1, 1, {"更新进度：100% (1/1)", SCopying}},
      {0, 100, 2, 3, {}},   // no progress yet: the line keeps the last file's text
      {0, 0, 3, 3, {}},     // nothing ever arrived: never "copying"
      {500, 0, 1, 2, {}},   // no total to measure against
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

TEST_F(BindStatusCallbackTest, AmountsBeyondTheBarsRangeAreScaled) {
  const Events events = report(3000000000u, 4000000000u, 1, 1);
  ASSERT_GE(events.size(), 3u);
  const long long max = std::stoll(events[0].substr(4));
  const long long position = std::stoll(events[2].substr(9));
  EXPECT_LE(max, 0x7FFFFFFF);
  EXPECT_GT(max, 0x3FFFFFFF) << "scaled no more than needed";
  EXPECT_NEAR(static_cast<double>(position) / max, 0.75, 1e-6);
  EXPECT_EQ(events[3], "text 更新进度：75% (1/1)");
}

TEST_F(BindStatusCallbackTest, AnswersQueriesLikeItsInterface) {
  void* object = nullptr;
  EXPECT_EQ(callback.QueryInterface(IID_IBindStatusCallback, &object), S_OK);
  EXPECT_EQ(object, static_cast<IBindStatusCallback*>(&callback));
  EXPECT_EQ(callback.QueryInterface(IID_IUnknown, &object), S_OK);
  EXPECT_EQ(object, static_cast<IBindStatusCallback*>(&callback));
  EXPECT_EQ(callback.reference_count(), 2);
  const IID other = {0x12345678, 0, 0, {0}};
  EXPECT_EQ(callback.QueryInterface(other, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(callback.reference_count(), 2);
  EXPECT_EQ(callback.AddRef(), 3u);
  EXPECT_EQ(callback.Release(), 2u);

  std::int32_t priority = 42;
  ULONG flags = 42;
  EXPECT_EQ(callback.OnStartBinding(0, nullptr), E_NOTIMPL);
  EXPECT_EQ(callback.GetPriority(&priority), E_NOTIMPL);
  EXPECT_EQ(callback.OnLowResource(0), E_NOTIMPL);
  EXPECT_EQ(callback.OnStopBinding(S_OK, nullptr), E_NOTIMPL);
  EXPECT_EQ(callback.GetBindInfo(&flags, nullptr), E_NOTIMPL);
  EXPECT_EQ(callback.OnDataAvailable(0, 0, nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(callback.OnObjectAvailable(IID_IUnknown, nullptr), E_NOTIMPL);
  EXPECT_EQ(priority, 42) << "out-arguments stay untouched";
  EXPECT_EQ(flags, 42u);
}

}  // namespace
