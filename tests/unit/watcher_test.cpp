// The condition watcher's tick against the fake desktop and a real store.
#include "engine/watcher.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>

#include "engine_fixture.hpp"
#include "hang_guard.hpp"
#include "engine/hotkeys.hpp"
#include "engine/win_input.hpp"

namespace drovanel {
namespace {

using testing::HANG_GUARD;
using testing::thread_names;

using platform::MOD_ALT;
using platform::ShortcutCombo;

class WatcherTest : public testing::EngineFixture {
 protected:
  void TearDown() override {
    unregister_all_hotkeys(*app_);
    EngineFixture::TearDown();
  }

  void add(std::string id, std::string hotkey, std::optional<Condition> cond = std::nullopt,
           bool enabled = true) {
    Macro m;
    m.id = std::move(id);
    m.name = m.id;
    m.hotkey = std::move(hotkey);
    m.enabled = enabled;
    m.condition = std::move(cond);
    m.created_at = m.sort_order = ++order_;
    ASSERT_TRUE(upsert_macro(*app_->db, m));
  }
  void set_guard(bool on) {
    Settings s = snapshot_settings(app_->settings);
    s.password_guard = on;
    ASSERT_TRUE(replace_settings(app_->settings, s));
  }
  std::vector<bool> guard_events() const {
    std::vector<bool> out;
    for (const auto& e : fake_.events.events_named("password-guard"))
      out.push_back(e.payload.at("focused").get<bool>());
    return out;
  }
  int passes() const { return fake_.shortcuts.unregister_calls(); }

  WatcherState state_;
  int64_t order_ = 0;
};

TEST(HotkeySignature, KeepsQualifyingMacrosInOrder) {
  auto mk = [](std::string id, std::string hk, bool en, std::optional<Condition> c) {
    Macro m;
    m.id = std::move(id);
    m.hotkey = std::move(hk);
    m.enabled = en;
    m.condition = std::move(c);
    return m;
  };
  const std::vector<Macro> macros = {
      mk("a", " Alt+KeyA", true, std::nullopt),
      mk("b", "Alt+KeyB", false, std::nullopt),
      mk("c", " \t", true, std::nullopt),
      mk("d", "Alt+KeyD", true, Condition{"word", ""}),
      mk("e", "Alt+KeyE", true, Condition{" ", ""}),
      mk("f", "not parsed++", true, std::nullopt),
  };
  const ForegroundInfo word{"Report - Word", "word", "/opt/word", 3};
  EXPECT_EQ(hotkey_signature(macros, word), "a| Alt+KeyA;d|Alt+KeyD;e|Alt+KeyE;f|not parsed++;");
  EXPECT_EQ(hotkey_signature(macros, std::nullopt), "a| Alt+KeyA;e|Alt+KeyE;f|not parsed++;");
  EXPECT_EQ(hotkey_signature({}, word), "");
}

TEST_F(WatcherTest, PassOnlyWhenTheSignatureChanges) {
  set_guard(false);
  condition_watcher_tick(*app_, state_);  // no macro qualifies: no pass
  EXPECT_EQ(passes(), 0);

  add("a", "Alt+KeyA", Condition{"notepad", ""});
  condition_watcher_tick(*app_, state_);
  EXPECT_EQ(passes(), 0);  // the condition does not hold

  fake_.desktop.set_foreground({true, "Untitled - Notepad", 1, "/usr/bin/notepad"});
  condition_watcher_tick(*app_, state_);
  EXPECT_EQ(passes(), 1);
  EXPECT_EQ(fake_.shortcuts.registered(), (std::vector<ShortcutCombo>{{MOD_ALT, 'A'}}));
  condition_watcher_tick(*app_, state_);
  EXPECT_EQ(passes(), 1);

  // Same qualifying set with another condition text: no pass.
  Macro m = *find_macro(*app_->db, "a").value();
  m.condition = Condition{"NOTE", ""};
  ASSERT_TRUE(upsert_macro(*app_->db, m));
  condition_watcher_tick(*app_, state_);
  EXPECT_EQ(passes(), 1);

  // Another window in front: the next pass unregisters it.
  fake_.desktop.set_foreground({true, "Terminal", 2, "/usr/bin/xterm"});
  condition_watcher_tick(*app_, state_);
  EXPECT_EQ(passes(), 2);
  EXPECT_TRUE(fake_.shortcuts.registered().empty());
}

// Idle ticks keep the heads they read; a write to the file, from any connection, is seen by
// the next tick.
TEST_F(WatcherTest, TheNextTickSeesWhatAnotherConnectionWrote) {
  set_guard(false);
  add("a", "Alt+KeyA");
  condition_watcher_tick(*app_, state_);
  condition_watcher_tick(*app_, state_);
  ASSERT_EQ(passes(), 1);
  auto other = open_connection((dir_ / "drovanel.db").string());
  ASSERT_TRUE(other) << other.error();
  ASSERT_EQ(
      sqlite3_exec(other->get(), "UPDATE macros SET hotkey='Alt+KeyB'", nullptr, nullptr, nullptr),
      SQLITE_OK);
  condition_watcher_tick(*app_, state_);
  EXPECT_EQ(passes(), 2);
  EXPECT_EQ(fake_.shortcuts.registered(), (std::vector<ShortcutCombo>{{MOD_ALT, 'B'}}));
}

TEST_F(WatcherTest, ThePassRegistersForTheWindowTheWatcherSaw) {
  // Answers in order, the last one repeating.
  class ScriptedDesktop final : public platform::Desktop {
   public:
    std::deque<platform::WindowInfo> script;
    platform::WindowInfo foreground_window() override {
      std::lock_guard l(mu_);
      platform::WindowInfo w = script.front();
      if (script.size() > 1) script.pop_front();
      return w;
    }
    std::optional<bool> password_focus() override { return false; }
    std::optional<platform::Point> cursor_pos() override { return std::nullopt; }

   private:
    std::mutex mu_;
  } desk;
  auto win = [](std::string title) {
    return platform::WindowInfo{true, std::move(title), 42, "/usr/bin/app"};
  };
  app_->platform.desktop = &desk;
  set_guard(false);
  add("a", "Alt+KeyA", Condition{"Alpha", ""});
  add("b", "Alt+KeyB", Condition{"Beta", ""});
  desk.script = {win("Alpha")};
  condition_watcher_tick(*app_, state_);
  ASSERT_EQ(fake_.shortcuts.registered(), (std::vector<ShortcutCombo>{{MOD_ALT, 'A'}}));
  // The user switched to Beta; a transient window held the focus for a moment after the
  // watcher looked, then Beta stayed in front. A pass that looked again would register for
  // the transient window while the watcher remembers Beta's set, and no later tick would mend it.
  desk.script = {win("Beta"), win("popup"), win("Beta")};
  for (int i = 0; i < 3; ++i) condition_watcher_tick(*app_, state_);
  EXPECT_EQ(fake_.shortcuts.registered(), (std::vector<ShortcutCombo>{{MOD_ALT, 'B'}}));
  app_->platform.desktop = &fake_.desktop;
}

TEST_F(WatcherTest, NoPassWhileRecordingOrPlayingButFlagsStayCurrent) {
  add("a", "Alt+KeyA");
  fake_.desktop.set_password_focus(true);
  for (std::atomic<bool>* flag : {&engine().RECORDING, &engine().PLAYING}) {
    flag->store(true);
    condition_watcher_tick(*app_, state_);
    EXPECT_TRUE(engine().PASSWORD_FOCUS_PLAY.load());
    EXPECT_TRUE(engine().PASSWORD_FOCUS_RECORD.load());
    EXPECT_EQ(passes(), 0);
    flag->store(false);
  }
  condition_watcher_tick(*app_, state_);  // idle again: compares against the empty signature
  EXPECT_EQ(passes(), 1);
}

TEST_F(WatcherTest, StoreFailureSkipsTheHotkeyPart) {
  add("a", "Alt+KeyA");
  {
    auto locked = app_->db->lock();
    ASSERT_TRUE(locked);
    Statement::prepare(locked->conn(), "DROP TABLE macros").value().run().value();
  }
  fake_.desktop.set_password_focus(true);
  condition_watcher_tick(*app_, state_);
  condition_watcher_tick(*app_, state_);
  EXPECT_EQ(passes(), 0);
  EXPECT_TRUE(engine().PASSWORD_FOCUS_PLAY.load());
  EXPECT_EQ(guard_events(), std::vector<bool>{true});
}

TEST_F(WatcherTest, PasswordFlagsAndEvents) {
  // Guard on: one event per change, flags every tick.
  condition_watcher_tick(*app_, state_);
  EXPECT_TRUE(guard_events().empty());
  fake_.desktop.set_password_focus(true);
  condition_watcher_tick(*app_, state_);
  condition_watcher_tick(*app_, state_);
  EXPECT_TRUE(engine().PASSWORD_FOCUS_PLAY.load());
  EXPECT_TRUE(engine().PASSWORD_FOCUS_RECORD.load());
  EXPECT_EQ(guard_events(), std::vector<bool>{true});
  fake_.desktop.set_password_focus(false);
  condition_watcher_tick(*app_, state_);
  EXPECT_FALSE(engine().PASSWORD_FOCUS_PLAY.load());
  EXPECT_EQ(guard_events(), (std::vector<bool>{true, false}));

  // Switching the guard off while in a password field: one last "false", no probing after.
  fake_.desktop.set_password_focus(true);
  condition_watcher_tick(*app_, state_);
  set_guard(false);
  const int probes = fake_.desktop.password_queries();
  condition_watcher_tick(*app_, state_);
  condition_watcher_tick(*app_, state_);
  EXPECT_EQ(fake_.desktop.password_queries(), probes);
  EXPECT_FALSE(engine().PASSWORD_FOCUS_PLAY.load());
  EXPECT_FALSE(engine().PASSWORD_FOCUS_RECORD.load());
  EXPECT_EQ(guard_events(), (std::vector<bool>{true, false, true, false}));
}

TEST_F(WatcherTest, GuardOffNeverProbes) {
  set_guard(false);
  fake_.desktop.set_password_focus(true);
  for (int i = 0; i < 3; ++i) condition_watcher_tick(*app_, state_);
  EXPECT_EQ(fake_.desktop.password_queries(), 0);
  EXPECT_FALSE(engine().PASSWORD_FOCUS_PLAY.load());
  EXPECT_TRUE(guard_events().empty());
}

// The thread ticks on its own and ends on stop (joined), so the state can go after it.
TEST_F(WatcherTest, ThreadTicksAndStops) {
  add("a", "Alt+KeyA");
  fake_.desktop.set_password_focus(true);
  ConditionWatcher watcher;
  ASSERT_TRUE(watcher.start(*app_));
  EXPECT_TRUE(watcher.running());
  ASSERT_TRUE(fake_.events.wait_for("password-guard"));
  const auto names = thread_names();  // the system keeps 15 bytes of the name
  EXPECT_NE(std::find(names.begin(), names.end(), "drovanel-condit"), names.end());
  const auto deadline = std::chrono::steady_clock::now() + HANG_GUARD;
  while (fake_.shortcuts.registered().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(fake_.shortcuts.registered(), (std::vector<ShortcutCombo>{{MOD_ALT, 'A'}}));

  watcher.stop();
  EXPECT_FALSE(watcher.running());
  watcher.stop();  // idempotent
}

// Programs are asked to expose their controls while the guard is on, from the first tick, and
// the request is withdrawn when the guard goes off and when the watcher ends (the program
// quits); with the guard off nothing is asked or withdrawn.
TEST_F(WatcherTest, AccessibilityIsRequestedWhileTheGuardIsOn) {
  using Requests = std::vector<bool>;
  auto requests = [&] { return fake_.desktop.accessibility_requests(); };
  set_guard(false);
  condition_watcher_tick(*app_, state_);
  EXPECT_EQ(requests(), Requests{});
  set_guard(true);
  condition_watcher_tick(*app_, state_);
  condition_watcher_tick(*app_, state_);
  EXPECT_EQ(requests(), Requests{true});
  set_guard(false);
  condition_watcher_tick(*app_, state_);
  condition_watcher_tick(*app_, state_);
  EXPECT_EQ(requests(), (Requests{true, false}));

  set_guard(true);
  ConditionWatcher watcher;
  ASSERT_TRUE(watcher.start(*app_));
  const auto deadline = std::chrono::steady_clock::now() + HANG_GUARD;
  while (requests().size() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  watcher.stop();
  EXPECT_EQ(requests(), (Requests{true, false, true, false}));
}

// A stop request ends the watcher's pause at once rather than at the pause's end: a pause of
// an hour, asked to stop from another thread, is over before the guard against a hang.
TEST(WatcherStop, ARequestEndsAPauseAtOnce) {
  // Shared with a detached waiter: should the request not wake it, the test fails, not hangs.
  auto stop = std::make_shared<WatcherStop>();
  std::promise<bool> woke;
  auto paused = woke.get_future();
  std::thread([stop, woke = std::move(woke)]() mutable {
    woke.set_value(stop->wait_for(std::chrono::hours(1)));
  }).detach();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // mostly in its pause by now
  stop->request();
  ASSERT_EQ(paused.wait_for(HANG_GUARD), std::future_status::ready);
  EXPECT_TRUE(paused.get());
  EXPECT_TRUE(stop->wait_for(std::chrono::hours(1)));  // still requested: no pause at all
  stop->clear();
  EXPECT_FALSE(stop->requested());
  EXPECT_FALSE(stop->wait_for(std::chrono::milliseconds(1)));
}

}  // namespace
}  // namespace drovanel
