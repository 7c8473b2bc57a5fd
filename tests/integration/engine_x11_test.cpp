// The engine end to end on a real X server: hotkeys grabbed by the X11 backend start macros
// from a real store, the recorder captures what other programs inject, and recorded tracks
// are played back into a test client window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/hotkeys.hpp"
#include "engine/play.hpp"
#include "engine/record.hpp"
#include "engine/watcher.hpp"
#include "scoped_env.hpp"
#include "x11_fixture.hpp"
#include "engine_rig.hpp"  // last: it brings the X headers
#include "x11_window_props.hpp"

namespace drovanel::test {
namespace {

using rig::EngineRig;
using rig::make_macro;
using rig::OtherProgram;
using rig::SteadyClock;

std::string dump(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::string dump(const std::vector<std::string>& v, const char* sep) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : sep) + s;
  return out;
}

class EngineE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(have_display()) << "run under run-with-x.sh";
    ASSERT_TRUE(other_) << "no X connection";
    ASSERT_EQ(rig_.start(), "");
    ASSERT_TRUE(start_client(client_));
    // The pointer rests inside the client, away from the window manager's frame.
    other_.move(640, 400);
    other_.sync();
  }

  void TearDown() override { rig_.stop(); }

  // The engine reads the variable once, at its first injected event: a fresh one, started after
  // the change. The rig is stopped meanwhile, so that none of its threads reads the environment
  // while it changes.
  void restart_with_record_injected(std::optional<std::string> value) {
    rig_.stop();
    env_.set(RECORD_INJECTED_ENV, std::move(value));
    ASSERT_EQ(rig_.start(), "");
  }

  void store(const Macro& m) {
    auto st = upsert_macro(*rig_.app().db, m);
    ASSERT_TRUE(st) << st.error();
  }

  // Lines the client prints until it has been quiet for `quiet`.
  std::vector<std::string> client_lines(std::chrono::milliseconds quiet = 400ms) {
    return client_.drain_lines(quiet);
  }

  // The playback's final status ("done", "stopped", "error"), waiting for PLAYING to clear.
  std::string final_status(std::chrono::milliseconds timeout = HANG_GUARD) {
    auto e = rig_.events().wait_play_state({"done", "stopped", "error"}, timeout);
    EXPECT_TRUE(rig_.wait_idle(timeout));
    return e ? e->payload.value("status", "") : "none";
  }

  // Records while `inject` runs; the events of the finished recording.
  RecordingResult record(const std::function<void()>& inject, bool mouse_moves = true) {
    auto begun = begin_recording(rig_.app(), mouse_moves);
    EXPECT_TRUE(begun) << begun.error();
    inject();
    std::this_thread::sleep_for(300ms);  // the hook thread drains what is still queued
    auto r = finish_recording(rig_.app().engine);
    EXPECT_TRUE(r) << r.error();
    return r ? std::move(*r) : RecordingResult{};
  }

  testing::ScopedEnv env_;  // put back once the rig is gone
  EngineRig rig_;
  OtherProgram other_;
  Child client_;
};

const std::vector<RecEvent>& track_of(const RecordingResult& r) {
  return std::get<Action::Recorded>(r.macro.actions.at(0).value).events;
}

// "key 162 down", "mouseButton left up", "wheel -120", "mouseMove 400,300".
std::vector<std::string> describe(const std::vector<RecEvent>& events) {
  std::vector<std::string> out;
  for (const auto& ev : events) {
    if (auto* k = std::get_if<RecEvent::Key>(&ev.value)) {
      out.push_back("key " + std::to_string(k->vk) + (k->extended ? " ext" : "") +
                    (k->down ? " down" : " up"));
    } else if (auto* b = std::get_if<RecEvent::MouseButton>(&ev.value)) {
      out.push_back("mouseButton " + b->button + (b->down ? " down" : " up"));
    } else if (auto* w = std::get_if<RecEvent::Wheel>(&ev.value)) {
      out.push_back("wheel " + std::to_string(w->delta));
    } else if (auto* m = std::get_if<RecEvent::MouseMove>(&ev.value)) {
      out.push_back("mouseMove " + std::to_string(m->x) + "," + std::to_string(m->y));
    }
  }
  return out;
}

// --- hotkeys -----------------------------------------------------------------------------------

class HotkeyTyping : public EngineE2E {
 protected:
  // A hotkey pressed by another program, three ways, types `want` into the focused window.
  void press_and_check(const std::string& want) {
    store(make_macro("m1", "问候", "Ctrl+Shift+KeyG",
                     {Action::Text{want}, Action::Key{"Ctrl+KeyA"}}));
    rig_.main().run([&] { register_hotkeys(rig_.app()); });
    ASSERT_EQ(registered_hotkeys(rig_.app()), std::vector<std::string>{"Ctrl+Shift+KeyG"});
    EXPECT_TRUE(rig_.events().payloads("hotkey-warning").empty());

    struct Case {
      const char* name;
      std::function<void()> press;    // up to the moment the macro may run
      std::function<void()> release;  // after the playback ended
    };
    const Case cases[] = {
        {"chord released at once",
         [&] {
           for (KeySym s : {XK_Control_L, XK_Shift_L, XK_g}) other_.key(s, true);
           for (KeySym s : {XK_g, XK_Shift_L, XK_Control_L}) other_.key(s, false);
           other_.flush();
         },
         [] {}},
        {"modifiers held through the playback",
         [&] {
           for (KeySym s : {XK_Control_L, XK_Shift_L, XK_g}) other_.key(s, true);
           other_.key(XK_g, false);
           other_.flush();
         },
         [&] {
           other_.key(XK_Shift_L, false);
           other_.key(XK_Control_L, false);
           other_.flush();
         }},
        {"xdotool",
         [] {
           run_quietly({"xdotool", "key", "ctrl+shift+g"});
         },
         [] {}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      client_lines(200ms);
      rig_.events().clear();
      c.press();
      EXPECT_EQ(final_status(), "done");
      c.release();
      const auto lines = client_lines();
      EXPECT_EQ(rig_.events().play_statuses(), (std::vector<std::string>{"running", "done"}));

      // The text arrives whole, without the Ctrl and Shift that were down for the hotkey...
      std::u32string text;
      std::optional<KeyLine> ctrl_a;
      for (const auto& k : key_lines(lines)) {
        if (!k.down || !k.cp) continue;
        if (k.keycode == other_.keycode(XK_a)) {
          ctrl_a = k;
          continue;
        }
        text.push_back(k.cp);
        EXPECT_EQ(k.state & ControlMask, 0u) << "Ctrl on " << to_utf8(std::u32string(1, k.cp));
      }
      EXPECT_EQ(to_utf8(text), want) << dump(lines);
      // ...the key step carries its Ctrl, and the hotkey's own key never reached the window.
      ASSERT_TRUE(ctrl_a.has_value()) << dump(lines);
      EXPECT_NE(ctrl_a->state & ControlMask, 0u);
      for (const auto& k : key_lines(lines))
        EXPECT_FALSE(k.down && k.keycode == other_.keycode(XK_g)) << dump(lines);
      // Nothing stays pressed.
      EXPECT_EQ(dump(other_.held(), ", "), "");
    }
  }
};

TEST_F(HotkeyTyping, AHotkeyPressedByAnotherProgramTypesTheMacroIntoTheFocusedWindow) {
  press_and_check("Hi there!");
}

// The same with characters the keyboard map lacks, typed on spare keycodes bound while the
// chord's keys are still being delivered.
TEST_F(HotkeyTyping, CharactersOutsideTheKeyboardMapAfterAHotkeyChord) {
  press_and_check("Hi 德洛瓦!");
}

// A hotkey held as a hand holds it (300 ms) plays its macro as a tapped one does: the first
// step of every kind reaches the focused window whole, without the hotkey's modifiers, and the
// window sees the hotkey's keys let go.
TEST_F(EngineE2E, AHotkeyHeldAsAHandHoldsItPlaysAsATappedOne) {
  using K = RecEvent::Key;
  using B = RecEvent::MouseButton;
  struct Case {
    const char* name;
    const char* hotkey;
    const char* xdotool;  // the same chord as xdotool names it
    std::vector<Action> actions;
    std::string text;               // the text the window receives
    std::vector<KeySym> keys;       // keys it receives pressed, without a modifier
    std::vector<unsigned> buttons;  // buttons it receives pressed, without a modifier
  };
  const Case cases[] = {
      {"text with the hotkey's letter",
       "Ctrl+Alt+KeyY",
       "ctrl+alt+y",
       {Action::Text{"[y]"}},
       "[y]",
       {},
       {}},
      {"text with the letter in both cases",
       "Ctrl+Alt+KeyK",
       "ctrl+alt+k",
       {Action::Text{"kKk"}},
       "kKk",
       {},
       {}},
      {"key combination", "Ctrl+Alt+KeyM", "ctrl+alt+m", {Action::Key{"Tab"}}, "", {XK_Tab}, {}},
      {"click",
       "Ctrl+Alt+KeyC",
       "ctrl+alt+c",
       {Action::Mouse{640, 400, "left", "single"}},
       "",
       {},
       {1}},
      {"recorded track",
       "Ctrl+Alt+KeyR",
       "ctrl+alt+r",
       {Action::Recorded{{RecEvent::MouseMove{0, 650, 410}, B{0, "left", true},
                          B{20, "left", false}, K{20, 'Q', 0x10, false, true},
                          K{10, 'Q', 0x10, false, false}}}},
       "q",
       {},
       {1}},
  };
  int order = 0;
  for (const auto& c : cases) {
    Macro m = make_macro(c.name, c.name, c.hotkey, c.actions);
    m.sort_order = ++order;
    store(m);
  }
  rig_.main().run([&] { register_hotkeys(rig_.app()); });
  ASSERT_EQ(registered_hotkeys(rig_.app()).size(), std::size(cases));

  const unsigned mods = ControlMask | Mod1Mask;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client_lines(200ms);
    rig_.events().clear();
    run_quietly({"xdotool", "keydown", c.xdotool, "sleep", "0.3", "keyup", c.xdotool});
    EXPECT_EQ(final_status(), "done");
    const auto lines = client_lines();
    const auto keys = key_lines(lines);

    std::u32string text;
    std::vector<KeySym> pressed;
    for (const auto& k : keys) {
      if (!k.down) continue;
      const KeySym sym = XkbKeycodeToKeysym(other_.display(), k.keycode, 0, 0);
      // The chord's own, before its key, and the Shift of a capital.
      if (sym == XK_Control_L || sym == XK_Alt_L || sym == XK_Shift_L) continue;
      EXPECT_EQ(k.state & mods, 0u) << dump(lines);
      if (k.cp && sym != XK_Tab) {
        text.push_back(k.cp);
      } else {
        pressed.push_back(sym);
      }
    }
    EXPECT_EQ(to_utf8(text), c.text) << dump(lines);
    EXPECT_EQ(pressed, c.keys) << dump(lines);
    std::vector<unsigned> buttons;
    for (const auto& l : lines) {
      if (l.rfind("button down", 0) != 0) continue;
      buttons.push_back(static_cast<unsigned>(std::stoul(l.substr(l.find("b=") + 2))));
      EXPECT_EQ(std::stoul(l.substr(l.find("state=") + 6), nullptr, 16) & mods, 0u) << l;
    }
    EXPECT_EQ(buttons, c.buttons) << dump(lines);
    // The window saw the chord's keys come up: none of them stays down for it.
    const std::string chord = c.xdotool;
    const KeySym main_key = XStringToKeysym(chord.substr(chord.rfind('+') + 1).c_str());
    for (KeySym s : {KeySym{XK_Control_L}, KeySym{XK_Alt_L}, main_key}) {
      const auto kc = other_.keycode(s);
      EXPECT_TRUE(std::any_of(keys.begin(), keys.end(),
                              [&](const KeyLine& k) { return !k.down && k.keycode == kc; }))
          << XKeysymToString(s) << "\n"
          << dump(lines);
    }
    EXPECT_EQ(dump(other_.held(), ", "), "");
  }
}

TEST_F(EngineE2E, PressesDuringPlaybackAndWhileRecordingStartNothing) {
  store(make_macro("m1", "慢宏", "Ctrl+Shift+KeyG", {Action::Text{"x"}, Action::Delay{1500}}));
  rig_.main().run([&] { register_hotkeys(rig_.app()); });
  ASSERT_EQ(registered_hotkeys(rig_.app()).size(), 1u);

  run_quietly({"xdotool", "key", "ctrl+shift+g"});
  ASSERT_TRUE(rig_.events().wait_play_state({"running"}, HANG_GUARD));
  run_quietly({"xdotool", "key", "ctrl+shift+g"});  // while it plays: ignored, no toast
  EXPECT_EQ(final_status(), "done");
  EXPECT_EQ(rig_.events().play_statuses(), (std::vector<std::string>{"running", "done"}));
  EXPECT_TRUE(rig_.events().payloads("toast").empty());

  // While recording a pass only unregisters: the combination reaches the window instead.
  ASSERT_TRUE(begin_recording(rig_.app(), false));
  rig_.main().run([&] { register_hotkeys(rig_.app()); });
  EXPECT_TRUE(registered_hotkeys(rig_.app()).empty());
  client_lines(200ms);
  rig_.events().clear();
  run_quietly({"xdotool", "key", "ctrl+shift+g"});
  auto lines = client_lines();
  bool g_with_mods = false;
  for (const auto& k : key_lines(lines))
    g_with_mods |= k.down && k.keysym == XK_G &&
                   (k.state & (ControlMask | ShiftMask)) == (ControlMask | ShiftMask);
  EXPECT_TRUE(g_with_mods) << dump(lines);
  EXPECT_TRUE(rig_.events().play_statuses().empty());
  abort_recording(rig_.app().engine);

  // Registered again after the recording, the press plays once more.
  rig_.main().run([&] { register_hotkeys(rig_.app()); });
  run_quietly({"xdotool", "key", "ctrl+shift+g"});
  EXPECT_EQ(final_status(), "done");
}

TEST_F(EngineE2E, ConditionsOnTheForegroundWindowAndForeignGrabsDecideTheRegistrations) {
  // The client's title is "drovanel xclient", its program drovanel_xclient.
  struct Case {
    const char* id;
    const char* hotkey;
    std::optional<Condition> condition;
    const char* warning;  // expected "reason", or "" for none
    bool registered;
  };
  const Case cases[] = {
      {"none", "Ctrl+Alt+Digit1", std::nullopt, "", true},
      {"title", "Ctrl+Alt+Digit2", Condition{"  XCLIENT ", ""}, "", true},
      {"other-title", "Ctrl+Alt+Digit3", Condition{"记事本", ""}, "", false},
      {"process", "Ctrl+Alt+Digit4", Condition{"", "Drovanel_XClient"}, "", true},
      {"both-must-hold", "Ctrl+Alt+Digit5", Condition{"drovanel", "notepad"}, "", false},
      {"duplicate", "ctrl+alt+digit1", std::nullopt, "duplicate", false},
      {"held-elsewhere", "Ctrl+Alt+Digit6", std::nullopt, "register-failed: 组合键已被其他程序占用",
       false},
  };
  // Another program holds Ctrl+Alt+6.
  auto foreign = platform::x11::make_shortcuts(platform::x11::make_shared());
  ASSERT_TRUE(foreign) << foreign.error();
  ASSERT_TRUE(
      (*foreign)->register_shortcut({platform::MOD_CTRL | platform::MOD_ALT, '6'}, [](bool) {}));
  int order = 0;
  for (const auto& c : cases) {
    Macro m = make_macro(c.id, c.id, c.hotkey, {Action::Text{c.id}});
    m.condition = c.condition;
    m.sort_order = ++order;
    store(m);
  }
  rig_.main().run([&] { register_hotkeys(rig_.app()); });

  std::vector<std::string> want_registered;
  for (const auto& c : cases)
    if (c.registered) want_registered.push_back(c.hotkey);
  EXPECT_EQ(registered_hotkeys(rig_.app()), want_registered);
  const auto warnings = rig_.events().payloads("hotkey-warning");
  for (const auto& c : cases) {
    std::string reason;
    for (const auto& w : warnings)
      if (w.value("macroId", "") == c.id) reason = w.value("reason", "");
    EXPECT_EQ(reason, c.warning) << c.id;
  }

  // The macro whose condition did not hold has no grab: its keys go to the window.
  client_lines(200ms);
  run_quietly({"xdotool", "key", "ctrl+alt+3"});
  bool three = false;
  for (const auto& k : key_lines(client_lines()))
    three |= k.down && k.keysym == XK_3 && (k.state & ControlMask);
  EXPECT_TRUE(three);
  EXPECT_TRUE(rig_.events().play_statuses().empty());
  // A registered one plays its own text.
  run_quietly({"xdotool", "key", "ctrl+alt+4"});
  EXPECT_EQ(final_status(), "done");
  EXPECT_EQ(to_utf8(typed_chars(client_lines())), "process");
}

TEST_F(EngineE2E, AHotkeyWhoseKeyALayoutTakesAwayIsWarnedOfAndPlaysAgainOnceItIsBack) {
  store(make_macro("caps", "大写", "Ctrl+CapsLock", {Action::Text{"back"}}));
  rig_.main().run([&] { register_hotkeys(rig_.app()); });
  ASSERT_EQ(registered_hotkeys(rig_.app()), std::vector<std::string>{"Ctrl+CapsLock"});

  // Colemak has Backspace where Caps Lock was, and no Caps Lock anywhere.
  run_quietly({"setxkbmap", "-layout", "us", "-variant", "colemak"});
  ASSERT_TRUE(rig_.events().wait_for("hotkey-warning"));
  EXPECT_EQ(rig_.events().payloads("hotkey-warning").at(0),
            (nlohmann::json{{"macroId", "caps"},
                            {"hotkey", "Ctrl+CapsLock"},
                            {"reason", "register-failed: 当前键盘布局中没有这个按键"}}));

  // Back on a layout with the key: grabbed again, without a word, and the press plays.
  run_quietly({"setxkbmap", "-layout", "us"});
  client_lines(300ms);
  // Pressed and let go at once: a Caps Lock still held would shift the text.
  other_.key(XK_Control_L, true);
  XTestFakeKeyEvent(other_.display(), 66, True, CurrentTime);
  XTestFakeKeyEvent(other_.display(), 66, False, CurrentTime);
  other_.key(XK_Control_L, false);
  other_.sync();
  EXPECT_EQ(final_status(), "done");
  EXPECT_EQ(to_utf8(typed_chars(client_lines())), "back");
  EXPECT_EQ(rig_.events().payloads("hotkey-warning").size(), 1u);
}

// Whether a client other than the engine's could grab Ctrl+Alt+W now; when it could, its grab
// is let go at once.
bool ctrl_alt_w_free(Display* dpy) {
  static int denied;
  denied = 0;
  auto prev = XSetErrorHandler([](Display*, XErrorEvent* e) {
    if (e->error_code == BadAccess) denied = 1;
    return 0;
  });
  const KeyCode kc = XKeysymToKeycode(dpy, XK_w);
  XGrabKey(dpy, kc, ControlMask | Mod1Mask, DefaultRootWindow(dpy), False, GrabModeAsync,
           GrabModeAsync);
  XSync(dpy, False);
  if (!denied) XUngrabKey(dpy, kc, ControlMask | Mod1Mask, DefaultRootWindow(dpy));
  XSync(dpy, False);
  XSetErrorHandler(prev);
  return !denied;
}

// While a window of the program has the focus the shell lets go of the grabs. A hotkey daemon
// started meanwhile takes the combination: when the focus leaves, the hotkey is warned of once,
// stays quiet while the daemon holds it, and plays again once the daemon has quit, without a
// second warning. Each loss is warned of once; the second round presses with Num Lock lit.
TEST_F(EngineE2E, AHotkeyAnotherProgramTookWhileTheWindowHadTheFocusComesBackWhenItQuits) {
  store(make_macro("w", "回来", "Ctrl+Alt+KeyW", {Action::Text{"back"}}));
  rig_.main().run([&] { register_hotkeys(rig_.app()); });
  ASSERT_EQ(registered_hotkeys(rig_.app()), std::vector<std::string>{"Ctrl+Alt+KeyW"});
  platform::ShortcutService& shortcuts = *rig_.app().platform.shortcuts;
  // What the shell does when the focus comes to a window of the program and leaves it.
  const auto set_focus_ours = [&](bool ours) {
    rig_.main().run([&] { shortcuts.set_suspended(ours); });
  };
  const auto warnings = [&] { return rig_.events().payloads("hotkey-warning"); };
  // Held as a hand holds a chord.
  const auto press_ctrl_alt_w = [&] {
    for (KeySym s : {XK_Control_L, XK_Alt_L, XK_w}) {
      other_.key(s, true);
      other_.flush();
      std::this_thread::sleep_for(60ms);
    }
    std::this_thread::sleep_for(150ms);
    for (KeySym s : {XK_w, XK_Alt_L, XK_Control_L}) other_.key(s, false);
    other_.sync();
  };
  const nlohmann::json lost{{"macroId", "w"},
                            {"hotkey", "Ctrl+Alt+KeyW"},
                            {"reason", "register-failed: 组合键已被其他程序占用"}};

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    rig_.events().clear();
    set_focus_ours(true);
    Child daemon({DROVANEL_XGRAB, "w", "control", "mod1"});
    ASSERT_EQ(daemon.read_line(HANG_GUARD).value_or("none"), "grabbed");
    set_focus_ours(false);
    ASSERT_TRUE(rig_.events().wait_for("hotkey-warning"));
    EXPECT_EQ(warnings(), std::vector<nlohmann::json>{lost});

    // The daemon's: a press reaches it and plays nothing; trying again warns no more.
    press_ctrl_alt_w();
    EXPECT_EQ(daemon.read_line(HANG_GUARD).value_or("none"), "pressed");
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(warnings().size(), 1u);
    EXPECT_TRUE(rig_.events().play_statuses().empty());

    daemon.kill_and_wait();
    // Taken back once free: no other client can take it any more.
    const auto until = SteadyClock::now() + HANG_GUARD;
    while (ctrl_alt_w_free(other_.display()) && SteadyClock::now() < until)
      std::this_thread::sleep_for(50ms);
    ASSERT_FALSE(ctrl_alt_w_free(other_.display())) << "not taken back";
    if (round == 2) run_quietly({"xdotool", "key", "Num_Lock"});
    client_lines(200ms);
    press_ctrl_alt_w();
    EXPECT_EQ(final_status(), "done");
    if (round == 2) run_quietly({"xdotool", "key", "Num_Lock"});
    EXPECT_EQ(to_utf8(typed_chars(client_lines())), "back");
    EXPECT_EQ(warnings().size(), 1u);
  }
}

// The watcher's ticks, one look each, see a retitled window and a new window in front within
// the tick that follows the change.
TEST_F(EngineE2E, TheWatcherSeesANewTitleAndANewWindowWithinOneTick) {
  Macro m = make_macro("cond", "条件", "Ctrl+Alt+Digit7", {Action::Text{"x"}});
  m.condition = Condition{"甲窗口", ""};
  store(m);
  WatcherState state;
  const auto tick = std::chrono::milliseconds(WATCHER_TICK_MS);
  std::this_thread::sleep_for(tick);
  condition_watcher_tick(rig_.app(), state);
  EXPECT_TRUE(registered_hotkeys(rig_.app()).empty());
  condition_watcher_tick(rig_.app(), state);  // nothing changed

  // The client's window, as the window manager names it, gets a title that matches.
  Display* dpy = other_.display();
  const Window front = front_window(dpy);
  ASSERT_NE(front, None);
  retitle(dpy, front, "drovanel 甲窗口");
  std::this_thread::sleep_for(tick);
  condition_watcher_tick(rig_.app(), state);
  EXPECT_EQ(registered_hotkeys(rig_.app()), std::vector<std::string>{"Ctrl+Alt+Digit7"});

  // Another window comes to the front: the next tick lets the hotkey go.
  Child second;
  ASSERT_TRUE(start_client(second));
  std::this_thread::sleep_for(tick);
  condition_watcher_tick(rig_.app(), state);
  EXPECT_TRUE(registered_hotkeys(rig_.app()).empty());
}

// Another program lets go of Ctrl while the macro is typing. The typing lifts the held Ctrl;
// the server drops the holder's later release, so Ctrl must not be pressed again afterwards.
TEST_F(EngineE2E, ReleasingAModifierWhileTextIsTypedLeavesItReleased) {
  store(make_macro("m1", "长文本", "", {Action::Text{std::string(200, 'q')}}));
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    other_.key(XK_Control_L, true);
    other_.sync();
    rig_.events().clear();
    rig_.main().run([&] { play_macro(rig_.app(), "m1"); });
    ASSERT_TRUE(rig_.events().wait_play_state({"running"}, HANG_GUARD));
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 7 * round));
    other_.key(XK_Control_L, false);
    other_.sync();
    EXPECT_EQ(final_status(), "done");
    client_lines(100ms);
    EXPECT_EQ(dump(other_.held(), ", "), "");
    other_.key(XK_Control_L, false);  // whatever stayed down, for the next round
    other_.sync();
  }
}

// --- recorder ----------------------------------------------------------------------------------

TEST_F(EngineE2E, InputInjectedByAnotherProgramIsRecordedAsTheExpectedEvents) {
  restart_with_record_injected("");  // present, even empty
  const auto t0 = SteadyClock::now();
  const RecordingResult r = record([&] {
    // Keys and the move through a plain XTest connection (xdotool adds releases of its own
    // around chords and warps the pointer without any device event); clicks through xdotool.
    for (auto [sym, down] : {std::pair{XK_Control_L, true},
                             {XK_Home, true},
                             {XK_Home, false},
                             {XK_Control_L, false},
                             {XK_a, true},
                             {XK_a, false},
                             {XK_KP_Enter, true},
                             {XK_KP_Enter, false}})
      other_.key(sym, down);
    other_.move(400, 300);
    other_.sync();
    std::this_thread::sleep_for(50ms);
    run_quietly({"xdotool", "click", "1", "click", "3", "click", "4", "click", "5", "click", "2"});
  });
  const auto elapsed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t0).count();

  const auto& events = track_of(r);
  const std::vector<std::string> want = {"key 162 down",         "key 36 ext down",
                                         "key 36 ext up",        "key 162 up",
                                         "key 65 down",          "key 65 up",
                                         "key 13 ext down",      "key 13 ext up",
                                         "mouseMove 400,300",    "mouseButton left down",
                                         "mouseButton left up",  "mouseButton right down",
                                         "mouseButton right up", "wheel 120",
                                         "wheel -120",           "mouseButton middle down",
                                         "mouseButton middle up"};
  EXPECT_EQ(describe(events), want) << dump(describe(events), "\n");
  EXPECT_EQ(r.event_count, events.size());
  EXPECT_FALSE(r.password_skipped);

  // Delays: 0 first, then the real gaps, which add up to no more than the recording took.
  uint64_t sum = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    const uint64_t d = std::visit([](const auto& e) { return e.delay_ms; }, events[i].value);
    if (i == 0) {
      EXPECT_EQ(d, 0u);
    }
    sum += d;
  }
  EXPECT_GT(sum, 40u);  // the 50 ms pause before the clicks
  EXPECT_LE(sum, static_cast<uint64_t>(elapsed_ms));

  const Macro& m = r.macro;
  EXPECT_EQ(m.kind, "recorded");
  EXPECT_TRUE(m.name.starts_with("录制宏 ")) << m.name;
  EXPECT_EQ(m.hotkey, "");
  EXPECT_TRUE(m.enabled);
  ASSERT_EQ(m.actions.size(), 1u);
}

TEST_F(EngineE2E, OnlyOtherProgramsInputIsRecordedAndOnlyWithTheVariable) {
  auto xdotool_keys = [] { run_quietly({"xdotool", "key", "b", "c"}); };
  auto own_keys = [&] {
    const platform::InputRecord recs[] = {
        platform::KeyInput{.vk = 'Q'}, platform::KeyInput{.vk = 'Q', .up = true},
        platform::MouseButtonInput{.button = platform::MouseButton::Left},
        platform::MouseButtonInput{.button = platform::MouseButton::Left, .up = true},
        platform::WheelInput{.delta = -120}};
    rig_.injector().send(recs);
    rig_.injector().set_cursor_pos(500, 350);
  };
  struct Case {
    const char* name;
    const char* env;  // nullptr: unset
    std::function<void()> inject;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"another program, variable unset", nullptr, xdotool_keys, {}},
      {"our own input, variable set", "0", own_keys, {}},
      {"both, variable set",
       "1",
       [&] {
         own_keys();
         xdotool_keys();
         own_keys();
       },
       {"key 66 down", "key 66 up", "key 67 down", "key 67 up"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart_with_record_injected(c.env ? std::optional<std::string>(c.env) : std::nullopt);
    const RecordingResult r = record(c.inject);
    EXPECT_EQ(describe(track_of(r)), c.want);
    EXPECT_EQ(r.event_count, c.want.size());
    if (c.want.empty()) {
      EXPECT_EQ(r.macro.name, "空录制（未捕获到操作）");
    }
  }
}

// A top-level window of this process, placed where asked.
class OwnWindow {
 public:
  OwnWindow(int x, int y, int w, int h) : dpy_(XOpenDisplay(nullptr)) {
    if (!dpy_) return;
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), x, y, w, h, 0, 0,
                               WhitePixel(dpy_, DefaultScreen(dpy_)));
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = x, hints.y = y, hints.width = w, hints.height = h;
    XSetWMNormalHints(dpy_, win_, &hints);
    XStoreName(dpy_, win_, "drovanel capsule");
    XSelectInput(dpy_, win_, StructureNotifyMask);
    XMapRaised(dpy_, win_);
    for (int i = 0; i < 200; ++i) {
      XEvent ev;
      if (XCheckTypedWindowEvent(dpy_, win_, MapNotify, &ev)) break;
      std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(200ms);  // the window manager has placed the frame
  }
  ~OwnWindow() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  // The window's centre in root coordinates.
  std::optional<platform::Point> centre() {
    if (!dpy_) return std::nullopt;
    XWindowAttributes a;
    XGetWindowAttributes(dpy_, win_, &a);
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(dpy_, win_, DefaultRootWindow(dpy_), a.width / 2, a.height / 2, &rx, &ry,
                          &child);
    return platform::Point{rx, ry};
  }

 private:
  Display* dpy_;
  Window win_ = 0;
};

TEST_F(EngineE2E, MouseInputOverTheProgramsOwnWindowIsNotRecorded) {
  restart_with_record_injected("1");
  OwnWindow own(900, 500, 200, 150);
  const auto c = own.centre();
  ASSERT_TRUE(c.has_value());
  const RecordingResult r = record([&] {
    other_.move(c->x, c->y);
    other_.sync();
    run_quietly({"xdotool", "click", "1", "click", "4"});
    std::this_thread::sleep_for(50ms);
    other_.move(300, 300);
    other_.sync();
    run_quietly({"xdotool", "click", "3"});
    std::this_thread::sleep_for(50ms);  // a click over a framed window may reach us late
    run_quietly({"xdotool", "key", "z"});
  });
  EXPECT_EQ(describe(track_of(r)),
            (std::vector<std::string>{"mouseMove 300,300", "mouseButton right down",
                                      "mouseButton right up", "key 90 down", "key 90 up"}));
}

// --- recorded tracks played back ---------------------------------------------------------------

TEST_F(EngineE2E, ARecordedTrackPlaysBackIntoTheWindow) {
  restart_with_record_injected("1");
  const RecordingResult r = record(
      [] {
        run_quietly({"xdotool", "type", "--delay", "30", "Hello, world"});
      },
      false);
  ASSERT_GE(r.event_count, 24u);

  // Saved as the editor would, then played from the store.
  Macro m = r.macro;
  m.name = "录制回放";
  store(m);
  client_lines(200ms);
  rig_.main().run([&] { play_macro(rig_.app(), m.id); });
  EXPECT_EQ(final_status(), "done");
  const auto lines = client_lines();
  EXPECT_EQ(to_utf8(typed_chars(lines)), "Hello, world") << dump(lines);
  EXPECT_EQ(dump(other_.held(), ", "), "");
}

TEST_F(EngineE2E, AStopOrAFailureInTheMiddleOfATrackLeavesNothingPressed) {
  using K = RecEvent::Key;
  using B = RecEvent::MouseButton;
  std::vector<RecEvent> head = {
      RecEvent::MouseMove{0, 640, 400},
      K{0, 160, 0x2A, false, true},   // left Shift down
      K{10, 'A', 0x1E, false, true},  // A down: typed as "A"
      B{10, "left", true},            // left button down
      K{10, 163, 0x1D, true, true},   // right Ctrl down
  };
  struct Case {
    const char* name;
    std::vector<RecEvent> tail;
    std::string status;
  };
  std::vector<RecEvent> slow;
  for (int i = 0; i < 30; ++i) {
    slow.push_back(K{100, 'B', 0x30, false, true});
    slow.push_back(K{0, 'B', 0x30, false, false});
  }
  const Case cases[] = {
      {"stop", slow, "stopped"},
      {"unknown button", {B{50, "Left", true}, K{0, 'C', 0x2E, false, true}}, "error"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RecEvent> events = head;
    events.insert(events.end(), c.tail.begin(), c.tail.end());
    Macro m = make_macro("t" + std::to_string(++n), c.name, "", {Action::Recorded{events}});
    m.kind = "recorded";
    store(m);
    client_lines(200ms);
    rig_.events().clear();
    rig_.main().run([&] { play_macro(rig_.app(), m.id); });
    ASSERT_TRUE(rig_.events().wait_play_state({"running"}, HANG_GUARD));
    if (c.status == "stopped") {
      // Some of the slow part has reached the client: B pressed, as "B" or "b".
      client_.read_until(
          [](const std::string& out) {
            return out.find(" ks=0x42 ") != std::string::npos ||
                   out.find(" ks=0x62 ") != std::string::npos;
          },
          HANG_GUARD);
      ASSERT_TRUE(rig_.app().engine.PLAYING.load());
      rig_.app().engine.request_cancel();
    }
    EXPECT_EQ(final_status(), c.status);
    const auto lines = client_lines();

    EXPECT_EQ(dump(other_.held(), ", "), "") << dump(lines);
    // The client saw the presses and, after them, their releases.
    auto seen = [&](const std::string& what) {
      return std::any_of(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.rfind(what, 0) == 0; });
    };
    EXPECT_TRUE(seen("button down b=1")) << dump(lines);
    EXPECT_TRUE(seen("button up b=1")) << dump(lines);
    int shift_up = 0, ctrl_up = 0, b_down = 0;
    for (const auto& k : key_lines(lines)) {
      shift_up += !k.down && k.keysym == XK_Shift_L;
      ctrl_up += !k.down && k.keysym == XK_Control_R;
      b_down += k.down && (k.keysym == XK_b || k.keysym == XK_B);
      if (k.down && k.cp == U'A') {
        EXPECT_NE(k.state & ShiftMask, 0u);
      }
    }
    EXPECT_EQ(shift_up, 1) << dump(lines);
    EXPECT_EQ(ctrl_up, 1) << dump(lines);
    if (c.status == "stopped") {
      EXPECT_GE(b_down, 1);
      EXPECT_LT(b_down, 30);  // the rest of the track never ran
    } else {
      EXPECT_FALSE(seen("key down kc=" + std::to_string(other_.keycode(XK_c)) + " "))
          << dump(lines);
      const auto states = rig_.events().payloads("play-state");
      ASSERT_FALSE(states.empty());
      EXPECT_EQ(states.back().value("message", ""), "未知鼠标按键: Left");
    }
  }
}

}  // namespace
}  // namespace drovanel::test
