// The recorder with its hook thread pumping the fake capture.
#include "engine/record.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <thread>

#include "captured_events.hpp"
#include "engine_fixture.hpp"
#include "engine/hotkeys.hpp"
#include "model/unicode_text.hpp"
#include "scoped_env.hpp"

namespace drovanel {
namespace {

using testing::thread_names;

using testing::key;
using testing::rkey;

using platform::CapturedEvent;
using platform::InputOrigin;
using platform::Point;

enum class Env { Unset, Set, Empty, Invalid };

// Read by an engine at its first injected event; every test has a fresh engine. Set only while
// no recording runs, so that no hook thread is there to read the environment meanwhile.
void set_record_injected(testing::ScopedEnv& env, Env value) {
  switch (value) {
    case Env::Unset: env.set(RECORD_INJECTED_ENV, std::nullopt); break;
    case Env::Set: env.set(RECORD_INJECTED_ENV, "0"); break;
    case Env::Empty: env.set(RECORD_INJECTED_ENV, ""); break;
    case Env::Invalid: env.set(RECORD_INJECTED_ENV, "\xff\xfe"); break;
  }
}

class RecordTest : public testing::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    set_record_injected(env_, Env::Unset);
  }
  void TearDown() override {
    abort_recording(engine());
    EngineFixture::TearDown();
  }

  // Records `input` and returns the finished result.
  RecordingResult record(const std::vector<CapturedEvent>& input, bool mouse_moves = true) {
    auto started = begin_recording(*app_, mouse_moves);
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error());
    for (const auto& e : input) fake_.capture.feed(e);
    EXPECT_TRUE(fake_.capture.wait_drained());
    auto r = finish_recording(engine());
    EXPECT_TRUE(r.has_value());
    return r ? *r : RecordingResult{};
  }

  static std::vector<RecEvent> events_of(const RecordingResult& r) {
    const auto& a = std::get<Action::Recorded>(r.macro.actions.at(0).value);
    return a.events;
  }

  testing::ScopedEnv env_;
};

TEST_F(RecordTest, NoHotkeyStaysRegisteredFromAPassThatRacedTheStart) {
  Macro m;
  m.id = m.name = "m1";
  m.hotkey = "Ctrl+Shift+KeyG";
  ASSERT_TRUE(upsert_macro(*app_->db, m));
  // A pass (the watcher's) passes its last recording check; the recording starts before the
  // pass registers.
  bool once = false;
  fake_.shortcuts.on_register([&] {
    if (std::exchange(once, true)) return;
    ASSERT_TRUE(begin_recording(*app_, true).has_value());
  });
  register_hotkeys(*app_);
  fake_.shortcuts.on_register(nullptr);
  ASSERT_TRUE(engine().RECORDING.load());
  EXPECT_TRUE(fake_.shortcuts.registered().empty());
  EXPECT_TRUE(registered_hotkeys(*app_).empty());
}

TEST_F(RecordTest, TheProgramMayExitWhileARecordingRuns) {
  // Ending the program at once (the update install) must not abort on the hook thread.
  EXPECT_EXIT(
      {
        if (!begin_recording(*app_, true)) std::_Exit(7);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// DROVANEL_RECORD_INJECTED counts as present with any valid UTF-8 value, empty included.
TEST(RecordInjected, ReadFromTheEnvironmentOncePerEngine) {
  const struct {
    Env env;
    bool expected;
  } cases[] = {{Env::Unset, false}, {Env::Set, true}, {Env::Empty, true}, {Env::Invalid, false}};
  testing::ScopedEnv env;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.env));
    set_record_injected(env, c.env);
    Engine engine;
    EXPECT_EQ(init_record_injected(engine), c.expected);
    set_record_injected(env, c.expected ? Env::Unset : Env::Set);  // later changes are not seen
    EXPECT_EQ(init_record_injected(engine), c.expected);
  }
}

TEST_F(RecordTest, AKeyPressedBeforeAPasswordFieldGotTheFocusIsReleasedInTheTrack) {
  // Ctrl pressed in a normal field, let go once a password field has the focus: without its
  // release the replay would hold Ctrl through everything after it.
  ASSERT_TRUE(begin_recording(*app_, false));
  fake_.capture.feed(key(17, 1000));
  ASSERT_TRUE(fake_.capture.wait_drained());
  engine().PASSWORD_FOCUS_RECORD.store(true);
  for (const auto& e :
       {key(65, 1010), key(65, 1020, InputOrigin::Physical, false),
        key(17, 1030, InputOrigin::Physical, false), key(17, 1040, InputOrigin::Physical, false)})
    fake_.capture.feed(e);
  ASSERT_TRUE(fake_.capture.wait_drained());
  engine().PASSWORD_FOCUS_RECORD.store(false);
  auto r = finish_recording(engine());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(events_of(*r), (std::vector<RecEvent>{rkey(17, 0), rkey(17, 30, false)}));
  EXPECT_TRUE(r->password_skipped);
}

TEST_F(RecordTest, InjectedSettingIsReadOnceAtTheFirstInjectedEvent) {
  set_record_injected(env_, Env::Set);
  auto r = record({key(65, 1000, InputOrigin::Injected)});
  EXPECT_EQ(r.event_count, 1u);
  set_record_injected(env_, Env::Unset);  // later changes have no effect in this run
  r = record({key(65, 1000, InputOrigin::Injected)});
  EXPECT_EQ(r.event_count, 1u);
}

TEST_F(RecordTest, BufferStopsAtTheCapButTheRecordingGoesOn) {
  std::vector<CapturedEvent> input;
  for (uint32_t i = 0; i < MAX_RECORDED_EVENTS + 20; ++i) input.push_back(key(65, 1000 + i));
  ASSERT_TRUE(begin_recording(*app_, true));
  for (const auto& e : input) fake_.capture.feed(e);
  ASSERT_TRUE(fake_.capture.wait_drained(std::chrono::seconds(30)));
  EXPECT_TRUE(engine().RECORDING.load());
  {
    std::lock_guard lock(engine().RECORDER.mutex);
    EXPECT_EQ(engine().RECORDER.state.last_event_time, 1000 + MAX_RECORDED_EVENTS - 1);
  }
  auto r = finish_recording(engine());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->event_count, MAX_RECORDED_EVENTS);
  EXPECT_EQ(events_of(*r).size(), MAX_RECORDED_EVENTS);
}

TEST_F(RecordTest, FinishedMacroFields) {
  const int64_t before = now_ms();
  RecordingResult r = record({key(65, 1000), key(65, 1010, InputOrigin::Physical, false)});
  const int64_t after = now_ms();
  const Macro& m = r.macro;
  EXPECT_EQ(m.id.size(), 16u);
  EXPECT_EQ(m.id[0], 'm');
  EXPECT_EQ(m.name, recorded_macro_name(m.created_at, false));
  EXPECT_TRUE(m.name.starts_with("录制宏 "));
  EXPECT_EQ(m.hotkey, "");
  EXPECT_TRUE(m.enabled);
  EXPECT_EQ(m.kind, "recorded");
  EXPECT_FALSE(m.condition.has_value());
  ASSERT_EQ(m.actions.size(), 1u);
  EXPECT_EQ(events_of(r).size(), 2u);
  EXPECT_GE(m.created_at, before);
  EXPECT_LE(m.created_at, after);
  EXPECT_EQ(m.updated_at, m.created_at);
  EXPECT_EQ(m.sort_order, m.created_at);
  EXPECT_FALSE(r.password_skipped);

  RecordingResult empty = record({});
  EXPECT_EQ(empty.macro.name, "空录制（未捕获到操作）");
  ASSERT_EQ(empty.macro.actions.size(), 1u);
  EXPECT_TRUE(events_of(empty).empty());
  EXPECT_EQ(empty.event_count, 0u);
  EXPECT_NE(empty.macro.id, m.id);
}

TEST(RecordedMacroName, IsUtcHourAndMinute) {
  using namespace std::chrono;
  auto ms = [](sys_seconds t) { return duration_cast<milliseconds>(t.time_since_epoch()).count(); };
  // 23:59:30 in a zone eight hours ahead of UTC.
  const sys_seconds local_2359 = sys_days{2024y / 3 / 1} + 15h + 59min + 30s;
  EXPECT_EQ(recorded_macro_name(ms(local_2359), false), "录制宏 15:59");
  EXPECT_EQ(recorded_macro_name(ms(sys_days{2024y / 3 / 1} + 9h + 5min), false), "录制宏 09:05");
  EXPECT_EQ(recorded_macro_name(0, false), "录制宏 00:00");
  EXPECT_EQ(recorded_macro_name(ms(local_2359), true), "空录制（未捕获到操作）");
}

TEST_F(RecordTest, StartAndEndErrors) {
  EXPECT_EQ(finish_recording(engine()).error(), "当前没有在录制");
  abort_recording(engine());  // nothing runs: nothing happens
  EXPECT_FALSE(engine().RECORDING.load());

  // A hotkey may have started a playback after the caller looked.
  engine().PLAYING.store(true);
  const Status refused = begin_recording(*app_, true);
  engine().PLAYING.store(false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "正在回放，请先停止再录制");
  EXPECT_FALSE(engine().RECORDING.load());
  EXPECT_EQ(fake_.capture.live_sessions(), 0);

  ASSERT_TRUE(begin_recording(*app_, true));
  EXPECT_EQ(begin_recording(*app_, true).error(), "已经在录制中");
  EXPECT_TRUE(engine().RECORDING.load());
  const auto names = thread_names();  // the system keeps 15 bytes of the name
  EXPECT_NE(std::find(names.begin(), names.end(), "drovanel-record"), names.end());
  fake_.capture.feed(key(65, 1000));
  ASSERT_TRUE(fake_.capture.wait_drained());
  auto r = finish_recording(engine());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->event_count, 1u);  // the running recording was not disturbed
  EXPECT_EQ(engine().HOOK_THREAD_ID.load(), 0u);
  EXPECT_EQ(fake_.capture.live_sessions(), 0);

  struct Case {
    const char* name;
    void (platform::fake::FakeCapture::*fail)(std::optional<std::string>);
    const char* text;
  } cases[] = {
      {"session", &platform::fake::FakeCapture::fail_open, "安装键盘钩子失败（可能被杀软拦截）"},
      {"keyboard", &platform::fake::FakeCapture::fail_keyboard,
       "安装键盘钩子失败（可能被杀软拦截）"},
      {"mouse", &platform::fake::FakeCapture::fail_mouse, "安装鼠标钩子失败（可能被杀软拦截）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (fake_.capture.*c.fail)("denied");
    auto st = begin_recording(*app_, true);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), c.text);
    EXPECT_FALSE(engine().RECORDING.load());
    EXPECT_EQ(fake_.capture.live_sessions(), 0);  // the keyboard hook went with the session
    (fake_.capture.*c.fail)(std::nullopt);
  }
  // A failed start leaves nothing behind: the next one works.
  EXPECT_TRUE(record({key(66, 5)}).event_count == 1);
}

TEST_F(RecordTest, AbortDiscardsTheEvents) {
  ASSERT_TRUE(begin_recording(*app_, true));
  fake_.capture.feed(key(65, 1000));
  ASSERT_TRUE(fake_.capture.wait_drained());
  abort_recording(engine());
  EXPECT_FALSE(engine().RECORDING.load());
  EXPECT_EQ(fake_.capture.live_sessions(), 0);
  {
    std::lock_guard lock(engine().RECORDER.mutex);
    EXPECT_TRUE(engine().RECORDER.state.events.empty());
  }
  EXPECT_EQ(finish_recording(engine()).error(), "当前没有在录制");
}

TEST_F(RecordTest, CaptureTreatsEverythingAsOwnWhilePlaying) {
  ASSERT_TRUE(begin_recording(*app_, true));
  const auto& opts = fake_.capture.last_options();
  ASSERT_TRUE(opts.playback_active);
  EXPECT_FALSE(opts.playback_active());
  engine().PLAYING.store(true);
  EXPECT_TRUE(opts.playback_active());
  engine().PLAYING.store(false);
  abort_recording(engine());
}

// A hook thread that gets its hooks after the time limit must leave on its own and must not
// disturb the next recording.
TEST_F(RecordTest, LateHookThreadLeavesByItself) {
  // The hooks come only once the start has given up: it must not wait for them.
  fake_.capture.hold_install();
  auto st = begin_recording(*app_, true);
  const int installs_when_given_up = fake_.capture.keyboard_installs();
  fake_.capture.release_install();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "录制钩子启动超时");
  EXPECT_FALSE(engine().RECORDING.load());
  EXPECT_EQ(installs_when_given_up, 0);

  const auto deadline = std::chrono::steady_clock::now() + testing::HANG_GUARD;
  while (fake_.capture.live_sessions() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(fake_.capture.live_sessions(), 0);
  EXPECT_FALSE(fake_.capture.pumping());
  EXPECT_EQ(engine().HOOK_THREAD_ID.load(), 0u);
  EXPECT_EQ(record({key(65, 10)}).event_count, 1u);
}

TEST(CapsulePosition, CentredAtTheTopOfItsMonitor) {
  struct Case {
    platform::Rect bounds;
    double scale;
    Point expected;
  } cases[] = {
      {{0, 0, 1920, 1080}, 1.5, {708, 36}},
      {{0, 0, 1920, 1080}, 1.0, {792, 24}},
      {{1920, 0, 2560, 1440}, 1.0, {1920 + 1112, 24}},  // secondary monitor to the right
      {{-1280, -200, 1280, 1024}, 1.25, {-1280 + 430, -200 + 30}},
      {{0, 0, 300, 200}, 1.0, {0, 24}},  // narrower than the capsule
      {{0, 0, 1000, 800}, std::numeric_limits<double>::quiet_NaN(), {500, 0}},
  };
  for (const auto& c : cases) {
    const Point p = capsule_position({c.bounds, c.bounds, c.scale});
    EXPECT_EQ(p, c.expected) << c.bounds.x << "," << c.bounds.width << " @" << c.scale;
  }
}

TEST_F(RecordTest, RecorderWindowOperations) {
  fake_.recorder_window.set_monitor(platform::MonitorInfo{{1920, 0, 1920, 1080}, {}, 1.5});
  ASSERT_TRUE(show_recorder_window(*app_));
  EXPECT_EQ(fake_.recorder_window.calls(),
            (std::vector<std::string>{"position 2628,36", "show", "focus"}));
  hide_recorder_window(*app_);
  EXPECT_FALSE(fake_.recorder_window.visible());

  platform::fake::FakePlatform other;
  other.recorder_window.set_monitor(std::nullopt);
  ASSERT_TRUE(show_recorder_window(&other.recorder_window));
  EXPECT_EQ(other.recorder_window.calls(), (std::vector<std::string>{"show", "focus"}));

  platform::fake::FakePlatform gone;
  gone.recorder_window.set_exists(false);
  EXPECT_EQ(show_recorder_window(&gone.recorder_window).error(), "录制窗口未创建");
  hide_recorder_window(&gone.recorder_window);
  EXPECT_TRUE(gone.recorder_window.calls().empty());
}

TEST(Utf8, Validity) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("0"));
  EXPECT_TRUE(is_valid_utf8("录制😀"));
  EXPECT_FALSE(is_valid_utf8("\xff"));
  EXPECT_FALSE(is_valid_utf8("\xc0\x80"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xe5\xbd"));          // cut short
}

}  // namespace
}  // namespace drovanel
