/*
 * Checks what TerminalDisplay writes for a run of status, progress and notice calls, with a
 * temporary file in place of the terminal.
 */
#include "terminal_display.h"

#include <cstdio>

#include <gtest/gtest.h>

#include "messages.h"
#include "test_support.h"

namespace {

TEST(TerminalDisplayTest, PrintsEachChangeOfTheStatusLineAndNoticesAsOneLine) {
  TempFolder folder;
  std::FILE* stream = std::fopen((folder / "stderr").c_str(), "w+");
  ASSERT_NE(stream, nullptr);
  {
    TerminalDisplay display(stream);
    display.set_status_text(SConnecting);
    display.set_progress_max(100);
    display.set_progress_position(50);
    display.set_status_text("更新进度：50% (1/2)");
    // The same text again: the expected output has it once, and the progress calls above add no
    // line to it.
    display.set_status_text("更新进度：50% (1/2)");
    display.set_status_text("更新进度：100% (1/2)");
    display.show_notice(SNoticeCaption, SConnectFailed);
  }
  std::fclose(stream);
  EXPECT_EQ(
      read_text(folder / "stderr"),
      "正在连接服务器...\n更新进度：50% (1/2)\n更新进度：100% (1/2)\n提示: 服务器连接失败！\n");
}

}  // namespace
