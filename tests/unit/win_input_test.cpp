/*
 * Tests the window-condition matcher, Unicode lower-casing and trimming, the limits applied when a
 * platform window becomes a ForegroundInfo, and the password guard that pauses playback. Pure
 * functions are checked with a case table or direct calls. Fixture tests drive a fake desktop,
 * event sink and clock, so sleeps are recorded instead of waited out. The guard tests set the
 * engine's flags directly and use the fake clock's sleep hook to clear or raise them mid-pause,
 * which stands for the focus leaving or a cancel arriving.
 */
#include "engine/win_input.hpp"

#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "model/unicode_text.hpp"

namespace drovanel {
namespace {

using testing::EngineFixture;

// The pid is fixed at 42; no case in the table depends on it.
ForegroundInfo window(std::string title, std::string process, std::string path) {
  return ForegroundInfo{std::move(title), std::move(process), std::move(path), 42};
}

TEST(MatchCondition, Table) {
  const ForegroundInfo notepad =
      window("Notepad - 报告.txt", "notepad.exe", "C:\\Windows\\System32\\notepad.exe");
  const ForegroundInfo greek = window("ΟΔΟΣ ΚΑΙ İSTANBUL", "ed", "/usr/bin/ed");
  const ForegroundInfo none{};
  struct Case {
    const char* label;
    std::optional<Condition> condition;
    const ForegroundInfo* fg;
    bool expected;
  };
  // Criteria are trimmed of Unicode White_Space first, so an all-blank criterion counts as absent.
  // A title criterion matches a case-insensitive substring of the title. A process criterion may
  // match the file name or anything in the full path. With no window, any non-empty criterion
  // fails.
  const std::vector<Case> cases = {
      {"no condition", std::nullopt, &none, true},
      {"both empty", Condition{"", ""}, &none, true},
      {"blanks only count as absent", Condition{" \t\u3000", "\u00a0 "}, &none, true},
      {"title ignoring case", Condition{"NOTE", ""}, &notepad, true},
      {"title criterion trimmed", Condition{"  报告 ", ""}, &notepad, true},
      {"title mismatch", Condition{"Word", ""}, &notepad, false},
      {"process by file name", Condition{"", "NOTEPAD"}, &notepad, true},
      {"process through the full path", Condition{"", "system32"}, &notepad, true},
      {"process mismatch", Condition{"", "word"}, &notepad, false},
      {"both hold", Condition{"notepad", "notepad"}, &notepad, true},
      {"title holds, process fails", Condition{"notepad", "excel"}, &notepad, false},
      {"process holds, title fails", Condition{"excel", "notepad"}, &notepad, false},
      {"no window: title criterion fails", Condition{"a", ""}, &none, false},
      {"no window: process criterion fails", Condition{"", "a"}, &none, false},
      // Full Unicode lower-casing, final sigma included: ΟΔΟΣ -> οδος.
      {"greek final sigma", Condition{"οδος", ""}, &greek, true},
      {"greek upper criterion", Condition{"ΟΔΟΣ ΚΑΙ", ""}, &greek, true},
      // İ lower-cases to i + combining dot above (root locale), which contains "i".
      {"dotted capital I", Condition{"i\u0307stanbul", ""}, &greek, true},
      {"dotted capital I plain i", Condition{"istanbul", ""}, &greek, false},
  };
  for (const auto& c : cases) {
    // Names the failing case in the output, since all cases share one EXPECT.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(match_condition(c.condition, *c.fg), c.expected);
  }
}

TEST(UnicodeText, LowerAndTrim) {
  EXPECT_EQ(unicode_lower("ΟΔΟΣ"), "οδος");
  EXPECT_EQ(unicode_lower("ΣΑΣ ΑΣ"), "σας ας");
  // One capital letter becomes two code points here, which is why the table's plain "istanbul"
  // does not match "İSTANBUL".
  EXPECT_EQ(unicode_lower("İ"), "i\u0307");
  EXPECT_EQ(unicode_lower("ÄÖÜ ABC"), "äöü abc");
  EXPECT_EQ(trim_white_space("\u2028\u3000 a b\u00a0\t\u205f"), "a b");
  EXPECT_EQ(trim_white_space("\u200b a"), "\u200b a");  // zero-width space is not White_Space
  EXPECT_EQ(trim_white_space(" \u3000 "), "");
}

TEST(ForegroundInfoLimits, TitleAndPathLimits) {
  platform::WindowInfo w;
  w.exists = true;
  w.pid = 7;
  w.title = std::string(600, 'a');
  w.path = "/opt/app/bin/tool";
  ForegroundInfo info = foreground_info_from(w);
  // 600 bytes of 'a' are cut to 511, the title limit.
  EXPECT_EQ(info.title, std::string(511, 'a'));
  EXPECT_EQ(info.path, "/opt/app/bin/tool");
  // The process name is the path's last component.
  EXPECT_EQ(info.process, "tool");
  EXPECT_EQ(info.pid, 7u);

  // A surrogate pair cut by the limit leaves an unpaired high half: U+FFFD.
  w.title = std::string(510, 'b') + "😀x";
  // The emoji takes two UTF-16 units. After 510 'b' only its high half fits under the limit of
  // 511, so it becomes U+FFFD. With 509 'b' both halves fit exactly, and the trailing 'x' is
  // dropped.
  EXPECT_EQ(foreground_info_from(w).title, std::string(510, 'b') + "\uFFFD");
  w.title = std::string(509, 'b') + "😀x";
  EXPECT_EQ(foreground_info_from(w).title, std::string(509, 'b') + "😀");

  // 1023 units are readable, 1024 are not (and then the process name is unknown too).
  w.path = "/" + std::string(1022, 'p');
  EXPECT_EQ(foreground_info_from(w).path.size(), 1023u);
  w.path = "/" + std::string(1023, 'p');
  info = foreground_info_from(w);
  EXPECT_EQ(info.path, "");
  EXPECT_EQ(info.process, "");

  // No foreground window: everything empty.
  w.exists = false;
  EXPECT_EQ(foreground_info_from(w), ForegroundInfo{});
}

using WinInputTest = EngineFixture;

// The app-level overload reads the foreground window only when some criterion is non-blank, so the
// blank and absent conditions leave the query count at 0.
TEST_F(WinInputTest, ConditionLooksAtTheWindowOnlyWhenNeeded) {
  fake_.desktop.set_foreground({true, "报告 - Writer", 9, "/usr/lib/office/soffice.bin"});
  EXPECT_TRUE(match_condition(*app_, Condition{" ", ""}));
  EXPECT_TRUE(match_condition(*app_, std::nullopt));
  EXPECT_EQ(fake_.desktop.foreground_queries(), 0);
  EXPECT_TRUE(match_condition(*app_, Condition{"报告", "SOFFICE"}));
  EXPECT_EQ(fake_.desktop.foreground_queries(), 1);
  // The stored process is the file name "soffice.bin", while the criterion "SOFFICE" matched it
  // ignoring case.
  EXPECT_EQ(query_foreground_window(*app_).process, "soffice.bin");
}

// A definite answer from the focus probe wins over the window style: style true but focus false
// gives false. Only an unknown answer (nullopt) falls back to the style.
TEST_F(WinInputTest, PasswordFocusFallsBackToTheWindowStyle) {
  fake_.desktop.set_password_style(true);
  fake_.desktop.set_password_focus(false);
  EXPECT_FALSE(is_password_field_focused(*app_));
  fake_.desktop.set_password_focus(true);
  EXPECT_TRUE(is_password_field_focused(*app_));
  fake_.desktop.set_password_focus(std::nullopt);
  EXPECT_TRUE(is_password_field_focused(*app_));
  fake_.desktop.set_password_style(false);
  EXPECT_FALSE(is_password_field_focused(*app_));
}

// With the play flag clear, the guard returns at once. With the guard setting off, even a set flag
// is ignored: no events and no sleeps.
TEST_F(WinInputTest, GuardPassesWhenNoPasswordFieldOrGuardOff) {
  EXPECT_TRUE(guard_password_field(*app_).has_value());
  engine().PASSWORD_FOCUS_PLAY = true;
  Settings off;
  off.password_guard = false;
  ASSERT_TRUE(replace_settings(app_->settings, off).has_value());
  EXPECT_TRUE(guard_password_field(*app_).has_value());
  EXPECT_TRUE(fake_.events.events().empty());
  EXPECT_TRUE(clock_.sleeps().empty());
}

// The guard polls every 200 ms. The hook clears the flag during the third sleep, so exactly three
// polls happen, bracketed by one "paused" and one "resumed" event.
TEST_F(WinInputTest, GuardPausesUntilTheFocusLeaves) {
  engine().PASSWORD_FOCUS_PLAY = true;
  int polls = 0;
  clock_.on_sleep([&](std::chrono::nanoseconds d) {
    EXPECT_EQ(d, std::chrono::milliseconds(200));
    if (++polls == 3) engine().PASSWORD_FOCUS_PLAY = false;
  });
  EXPECT_TRUE(guard_password_field(*app_).has_value());
  auto events = fake_.events.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "play-state");
  EXPECT_EQ(events[0].payload,
            (nlohmann::json{{"status", "paused"}, {"message", "检测到密码框，已暂停回放"}}));
  EXPECT_EQ(events[1].payload,
            (nlohmann::json{{"status", "resumed"}, {"message", "已离开密码框，继续回放"}}));
  EXPECT_EQ(polls, 3);
}

// Nothing clears the flag, so the guard runs until its 60 s limit. The fake clock only adds up the
// sleeps, so the test takes no real time.
TEST_F(WinInputTest, GuardGivesUpAfterSixtySeconds) {
  engine().PASSWORD_FOCUS_PLAY = true;
  auto result = guard_password_field(*app_);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "密码框停留超过 60 秒，已停止回放");
  // The first poll after the limit: 301 polls of 200 ms (60.2 s).
  EXPECT_EQ(clock_.slept(), std::chrono::milliseconds(60'200));
  auto events = fake_.events.events();
  ASSERT_EQ(events.size(), 1u);  // paused, and no resumed
  EXPECT_EQ(events[0].payload["status"], "paused");
}

// A cancel already set returns before any event is sent. A cancel raised during the first sleep
// ends the pause after that one sleep, leaving only the "paused" event.
TEST_F(WinInputTest, GuardStopsOnCancelBeforeAndDuringThePause) {
  engine().CANCEL_REQUESTED = true;
  auto before = guard_password_field(*app_);
  ASSERT_FALSE(before.has_value());
  EXPECT_EQ(before.error(), "cancelled");
  EXPECT_TRUE(fake_.events.events().empty());

  engine().CANCEL_REQUESTED = false;
  engine().PASSWORD_FOCUS_PLAY = true;
  clock_.on_sleep([this](std::chrono::nanoseconds) { engine().CANCEL_REQUESTED = true; });
  auto during = guard_password_field(*app_);
  ASSERT_FALSE(during.has_value());
  EXPECT_EQ(during.error(), "cancelled");
  EXPECT_EQ(clock_.sleeps().size(), 1u);
  ASSERT_EQ(fake_.events.events().size(), 1u);  // no resumed
}

}  // namespace
}  // namespace drovanel
