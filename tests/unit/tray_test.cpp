// The tray's menu and its handlers on the fake shell, with the real recorder and hotkey
// passes over the fake desktop.
#include "app/tray.hpp"

#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "engine/hotkeys.hpp"
#include "fake/fake_shell.hpp"
#include "engine/record.hpp"

namespace drovanel {
namespace {

using platform::CapturedEvent;
using platform::CapturedKind;
using platform::fake::FakeShell;

class TrayTest : public testing::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    app_->platform.events = &shell_;
    app_->platform.recorder_window = &recorder_;
    Macro m;
    m.id = "m1";
    m.name = "宏一";
    m.hotkey = "Ctrl+KeyG";
    ASSERT_TRUE(upsert_macro(*app_->db, m));
    register_hotkeys(*app_);
    ASSERT_EQ(fake_.shortcuts.registered().size(), 1u);
    ASSERT_TRUE(build_tray(*app_, shell_, [this] { ++quits_; }));
  }
  void TearDown() override {
    abort_recording(engine());
    unregister_all_hotkeys(*app_);
    EngineFixture::TearDown();
  }

  void click(std::string_view id) { shell_.tray_handlers.menu(std::string(id)); }

  std::vector<std::string> event_names() const {
    std::vector<std::string> out;
    for (const auto& e : shell_.events.events()) out.push_back(e.name);
    return out;
  }

  void feed_key(uint16_t vk, uint32_t t) {
    CapturedEvent e;
    e.kind = CapturedKind::Key;
    e.time_ms = t;
    e.vk = vk;
    e.down = true;
    fake_.capture.feed(e);
    ASSERT_TRUE(fake_.capture.wait_drained());
  }

  const std::vector<std::string> reveal_ = {"unminimize main", "show main", "focus main"};
  FakeShell shell_;
  platform::ShellRecorderWindow recorder_{shell_};
  int quits_ = 0;
};

TEST_F(TrayTest, BuildsTheIconWithItsMenuInOrder) {
  ASSERT_TRUE(shell_.tray);
  const auto& spec = *shell_.tray;
  EXPECT_EQ(spec.id, "main");
  EXPECT_EQ(spec.tooltip, "德洛瓦 Drovanel");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"open", "打开主界面"},   {"record", "开始 / 停止录制"},
      {"stop", "停止回放"},     {"", ""},
      {"settings", "打开设置"}, {"", ""},
      {"quit", "退出"}};
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& item : spec.items) got.emplace_back(item.id, item.label);
  EXPECT_EQ(got, expected);
  // Built without an icon here: no image rather than a broken one.
  EXPECT_TRUE(spec.icon_rgba.empty());
  EXPECT_EQ(spec.icon_size, 0);
}

TEST_F(TrayTest, TheImageIsSetOnlyFromAWholeSquareIcon) {
  TrayIcon whole{std::vector<uint8_t>(32 * 32 * 4, 7), 32};
  EXPECT_EQ(tray_spec(whole).icon_size, 32);
  EXPECT_EQ(tray_spec(whole).icon_rgba, whole.rgba);
  TrayIcon short_by_one{std::vector<uint8_t>(32 * 32 * 4 - 1, 7), 32};
  EXPECT_EQ(tray_spec(short_by_one).icon_size, 0);
  EXPECT_TRUE(tray_spec(short_by_one).icon_rgba.empty());
}

TEST_F(TrayTest, AnIconTheShellCannotMakeFailsWithThePrefixedText) {
  FakeShell other;
  other.tray_error = "no session bus";
  auto made = build_tray(*app_, other, [] {});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "创建托盘失败: no session bus");
}

TEST_F(TrayTest, OnlyAReleasedLeftClickRevealsTheMainWindow) {
  using K = TrayIconEvent::Kind;
  using B = TrayIconEvent::Button;
  const TrayIconEvent ignored[] = {{K::Click, B::Left, false},  {K::Click, B::Right, true},
                                   {K::Click, B::Middle, true}, {K::DoubleClick, B::Left, true},
                                   {K::Enter, B::Left, true},   {K::Move, B::Left, true},
                                   {K::Leave, B::Left, true}};
  for (const auto& ev : ignored) handle_tray_icon_event(shell_, ev);
  EXPECT_TRUE(shell_.window_calls().empty());

  shell_.tray_handlers.activate();  // what the tray service reports for a left click
  EXPECT_EQ(shell_.window_calls(), reveal_);
}

TEST_F(TrayTest, MenuItemsRevealNavigateQuitAndIgnoreUnknownIds) {
  click("nonsense");
  click("");
  EXPECT_TRUE(shell_.window_calls().empty());
  EXPECT_TRUE(shell_.events.events().empty());

  click("open");
  EXPECT_EQ(shell_.window_calls(), reveal_);
  EXPECT_TRUE(shell_.events.events().empty());

  click("settings");
  std::vector<std::string> twice = reveal_;
  twice.insert(twice.end(), reveal_.begin(), reveal_.end());
  EXPECT_EQ(shell_.window_calls(), twice);
  ASSERT_EQ(event_names(), std::vector<std::string>{"navigate"});
  EXPECT_EQ(shell_.events.events()[0].payload.dump(), R"("settings")");

  EXPECT_EQ(quits_, 0);
  click("quit");
  EXPECT_EQ(quits_, 1);
}

// Whether a stop reaches a playback that does not run is the engine's; the tray passes it on.
TEST_F(TrayTest, StopAsksTheRunningPlaybackToEnd) {
  engine().PLAYING.store(true);
  click("stop");
  EXPECT_TRUE(engine().CANCEL_REQUESTED.load());
  engine().PLAYING.store(false);
}

// The tray runs the same recording sessions as the pages' buttons (their events, hotkeys and
// capsule are tested with the commands); its own part is the toggle, a stop that keeps the
// recording (finished, not discarded), and the main window coming up after it, not at the start.
TEST_F(TrayTest, RecordStartsThenStopsARecordingAndRevealsTheMainWindowAfterwards) {
  click("record");
  EXPECT_TRUE(engine().RECORDING.load());
  for (const auto& call : shell_.window_calls()) EXPECT_EQ(call.find("main"), std::string::npos);

  feed_key(65, 1000);
  shell_.events.clear();
  const size_t calls_before = shell_.window_calls().size();
  click("record");
  EXPECT_FALSE(engine().RECORDING.load());
  EXPECT_EQ(shell_.events.events_named("recording-finished").size(), 1u);
  const auto calls = shell_.window_calls();
  const std::vector<std::string> after(calls.begin() + calls_before, calls.end());
  EXPECT_EQ(after, (std::vector<std::string>{"hide recorder", "unminimize main", "show main",
                                             "focus main"}));
}

TEST_F(TrayTest, RecordWhilePlayingGivesOneToastAndNothingElse) {
  engine().PLAYING.store(true);
  click("record");
  engine().PLAYING.store(false);
  EXPECT_FALSE(engine().RECORDING.load());
  ASSERT_EQ(event_names(), std::vector<std::string>{"toast"});
  EXPECT_EQ(shell_.events.events()[0].payload,
            (nlohmann::json{{"kind", "error"}, {"message", "正在回放，请先停止再录制"}}));
  EXPECT_TRUE(shell_.window_calls().empty());
  EXPECT_EQ(fake_.shortcuts.registered().size(), 1u);
}

// What a failed start undoes is the session's; the tray shows its reason as a toast.
TEST_F(TrayTest, AFailedStartIsAnErrorToast) {
  fake_.capture.fail_keyboard("安装键盘钩子失败（可能被杀软拦截）");
  click("record");
  EXPECT_FALSE(engine().RECORDING.load());
  ASSERT_EQ(event_names(), std::vector<std::string>{"toast"});
  EXPECT_EQ(shell_.events.events()[0].payload,
            (nlohmann::json{{"kind", "error"}, {"message", "安装键盘钩子失败（可能被杀软拦截）"}}));
  fake_.capture.fail_keyboard(std::nullopt);
}

}  // namespace
}  // namespace drovanel
