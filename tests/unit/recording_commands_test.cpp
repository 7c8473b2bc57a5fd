// Recording and playback commands on the fake capture and the fake shell: what each does, in
// which order, and what a refusal leaves alone.
#include "commands/recording_commands.hpp"

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "engine/engine.hpp"
#include "engine/hotkeys.hpp"
#include "model/macro_json.hpp"

namespace drovanel {
namespace {

using testing::Reply;

platform::CapturedEvent key(uint16_t vk, uint32_t t, bool down) {
  platform::CapturedEvent e;
  e.kind = platform::CapturedKind::Key;
  e.time_ms = t;
  e.vk = vk;
  e.down = down;
  return e;
}

class RecordingCommands : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    stored_macro("m-a", "甲", "Ctrl+KeyQ");
    register_hotkeys(*app_);
    ASSERT_EQ(registered_hotkeys(*app_).size(), 1u);
  }

  void start() {
    const Reply r = call("start_recording");
    ASSERT_TRUE(r.ok) << r.error();
    ASSERT_TRUE(fake_.capture.wait_pumping());
  }

  void press_a(uint32_t t) {
    fake_.capture.feed(key(65, t, true));
    fake_.capture.feed(key(65, t + 5, false));
    ASSERT_TRUE(fake_.capture.wait_drained());
  }
};

TEST_F(RecordingCommands, StartTurnsHotkeysOffAndShowsTheCapsule) {
  log_.clear();
  start();
  EXPECT_TRUE(engine().RECORDING.load());
  // Hotkeys go before the recorder starts (the recorder clears them once more itself).
  auto log = log_.entries();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "unregister");
  std::erase(log, "unregister");
  EXPECT_EQ(log, (std::vector<std::string>{"show capsule", "record-state recording", "answer"}));
  EXPECT_TRUE(shell_.windows["recorder"].visible);
  EXPECT_TRUE(registered_hotkeys(*app_).empty());
  EXPECT_EQ(call("get_registered_hotkeys").json, "[]");
  EXPECT_EQ(call("start_recording").error(), "已经在录制中");
}

TEST_F(RecordingCommands, StopSendsItsEventsInOrderBeforeTheAnswer) {
  for (bool password : {false, true}) {
    SCOPED_TRACE(password ? "password input skipped" : "plain input");
    start();
    engine().PASSWORD_FOCUS_RECORD.store(password);
    press_a(1000);
    engine().PASSWORD_FOCUS_RECORD.store(false);
    log_.clear();
    shell_.events.clear();
    // Hidden in the tray, or behind the program recorded in.
    shell_.windows["main"] = {};

    const Reply r = call("stop_recording");
    ASSERT_TRUE(r.ok) << r.error();
    std::vector<std::string> expected = {"recording-finished", "record-state idle", "hide capsule"};
    if (password) expected.push_back("toast");
    expected.insert(expected.end(), {"unregister", "answer"});
    EXPECT_EQ(log_.entries(), expected);

    // The answer names the macro "mac", in declaration order; the event names it "macro".
    EXPECT_EQ(r.json.rfind("{\"mac\":{", 0), 0u) << r.json;
    const auto answer = r.value();
    const auto finished = shell_.events.events_named("recording-finished").at(0).payload;
    EXPECT_EQ(finished["macro"], answer["mac"]);
    EXPECT_EQ(finished["eventCount"], answer["eventCount"]);
    EXPECT_EQ(answer["passwordSkipped"], password);
    EXPECT_EQ(finished["passwordSkipped"], password);
    EXPECT_EQ(answer["eventCount"], password ? 0 : 2);
    auto mac = decode_macro_value(answer["mac"]);
    ASSERT_TRUE(mac) << mac.error();
    EXPECT_EQ(mac->kind, "recorded");
    EXPECT_FALSE(find_macro(*app_->db, mac->id).value()) << "a recording is not stored";
    if (password) {
      const auto toast = shell_.events.events_named("toast").at(0).payload;
      EXPECT_EQ(toast["kind"], "warning");
      EXPECT_EQ(toast["message"], PASSWORD_SKIPPED_WARNING);
    }
    EXPECT_FALSE(engine().RECORDING.load());
    EXPECT_FALSE(shell_.windows["recorder"].visible);
    EXPECT_EQ(registered_hotkeys(*app_).size(), 1u);
    // The editor opens in the main window: it comes up after the capsule went.
    auto calls = shell_.window_calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
              (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
    EXPECT_TRUE(shell_.windows["main"].visible);
    EXPECT_TRUE(shell_.windows["main"].focused);
  }
}

TEST_F(RecordingCommands, StopWithoutARecordingSendsNothing) {
  log_.clear();
  EXPECT_EQ(call("stop_recording").error(), "当前没有在录制");
  EXPECT_EQ(log_.entries(), std::vector<std::string>{"answer"});
}

TEST_F(RecordingCommands, CancelAlwaysEndsIdleWithAPass) {
  for (bool recording : {true, false}) {
    SCOPED_TRACE(recording ? "while recording" : "idle");
    if (recording) {
      start();
      press_a(1000);
    }
    log_.clear();
    EXPECT_EQ(call("cancel_recording").json, "null");
    EXPECT_EQ(log_.entries(), (std::vector<std::string>{"hide capsule", "record-state idle",
                                                        "unregister", "answer"}));
    EXPECT_FALSE(engine().RECORDING.load());
    EXPECT_EQ(registered_hotkeys(*app_).size(), 1u);
  }
  EXPECT_TRUE(shell_.events.events_named("recording-finished").empty());
}

TEST_F(RecordingCommands, AFailedStartComesBackIdleWithHotkeys) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"keyboard hook refused", [&] { fake_.capture.fail_keyboard("no"); },
       "安装键盘钩子失败（可能被杀软拦截）"},
      {"no recorder window", [&] { shell_.windows.erase("recorder"); }, "录制窗口未创建"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    log_.clear();
    EXPECT_EQ(call("start_recording").error(), c.error);
    EXPECT_FALSE(engine().RECORDING.load());
    EXPECT_EQ(registered_hotkeys(*app_).size(), 1u);
    EXPECT_TRUE(shell_.events.events_named("record-state").empty());
    const auto log = log_.entries();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "unregister") << "hotkeys registered again before the answer";
    fake_.capture.fail_keyboard(std::nullopt);
  }
}

TEST_F(RecordingCommands, PlaybackFlagsDecideStopAndStart) {
  EXPECT_EQ(call("recording_status").json, R"({"recording":false,"playing":false})");
  EXPECT_EQ(call("stop_playback").json, "null");
  EXPECT_FALSE(engine().CANCEL_REQUESTED.load()) << "nothing plays: the flag stays as it was";

  engine().PLAYING.store(true);
  EXPECT_EQ(call("recording_status").json, R"({"recording":false,"playing":true})");
  log_.clear();
  EXPECT_EQ(call("start_recording").error(), "正在回放，请先停止再录制");
  EXPECT_EQ(log_.entries(), std::vector<std::string>{"answer"}) << "hotkeys left registered";
  EXPECT_EQ(registered_hotkeys(*app_).size(), 1u);
  EXPECT_EQ(call("stop_playback").json, "null");
  EXPECT_TRUE(engine().CANCEL_REQUESTED.load());
  engine().PLAYING.store(false);

  start();
  EXPECT_EQ(call("recording_status").json, R"({"recording":true,"playing":false})");
}

}  // namespace
}  // namespace drovanel
