// Registration passes against the fake shortcut service and a real store.
#include "engine/hotkeys.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <utility>

#include "engine/play.hpp"
#include "engine_fixture.hpp"
#include "model/model.hpp"

namespace drovanel {
namespace {

using platform::MOD_ALT;
using platform::MOD_CTRL;
using platform::MOD_SHIFT;
using platform::MOD_SUPER;
using platform::ShortcutCombo;

// What "Ctrl+Shift+KeyG" parses to; the tests use it to expect that combination registered or
// refused.
constexpr ShortcutCombo CTRL_SHIFT_G{MOD_CTRL | MOD_SHIFT, 'G'};

// TearDown unregisters before the base TearDown waits for playback and destroys the state, so no
// combination stays with the fake shortcut service after a test.
class HotkeysTest : public testing::EngineFixture {
 protected:
  void TearDown() override {
    unregister_all_hotkeys(*app_);
    EngineFixture::TearDown();
  }

  // created_at and sort_order both take the next counter value, so macros come back from the store
  // in the order they were added, which the store-order tests depend on.
  void add(std::string id, std::string hotkey, bool enabled = true,
           std::optional<Condition> cond = std::nullopt, std::vector<Action> actions = {}) {
    Macro m;
    m.id = std::move(id);
    m.name = "宏" + m.id;
    m.hotkey = std::move(hotkey);
    m.enabled = enabled;
    m.condition = std::move(cond);
    m.actions = std::move(actions);
    m.created_at = m.sort_order = ++order_;
    ASSERT_TRUE(upsert_macro(*app_->db, m));
  }

  // Payloads of the "hotkey-warning" events the fake sink has seen, in the order it lists them.
  std::vector<nlohmann::json> warnings() const {
    std::vector<nlohmann::json> out;
    for (const auto& e : fake_.events.events_named("hotkey-warning")) out.push_back(e.payload);
    return out;
  }

  // Starts at 0, so the first added macro gets 1.
  int64_t order_ = 0;
};

// Case and blanks around parts are ignored, and alias names fold into the same modifier bits:
// "Cmd+Command+Control+1" sets super and ctrl once each.
TEST(ParseAccelerator, AcceptsTheAcceleratorGrammar) {
  struct Case {
    const char* text;
    uint32_t mods;
    uint16_t vk;
  } cases[] = {
      {"Ctrl+Shift+KeyG", MOD_CTRL | MOD_SHIFT, 'G'},
      {"ctrl+shift+keyg", MOD_CTRL | MOD_SHIFT, 'G'},
      {" Ctrl + Alt + Digit5 ", MOD_CTRL | MOD_ALT, '5'},
      {"Super+F9", MOD_SUPER, 120},
      {"F24", 0, 135},
      {"PrintScreen", 0, 44},
      {"Shift+PrintScreen", MOD_SHIFT, 44},
      {"CmdOrCtrl+V", MOD_CTRL, 'V'},
      {"CommandOrControl+Option+a", MOD_CTRL | MOD_ALT, 'A'},
      {"Cmd+Command+Control+1", MOD_SUPER | MOD_CTRL, '1'},
      {"Ctrl+NumpadAdd", MOD_CTRL, 107},
      {"Alt+Numpad7", MOD_ALT, 103},
      {"Ctrl+ArrowUp", MOD_CTRL, 38},
      {"Ctrl+Enter", MOD_CTRL, 13},
      {"Ctrl+Backquote", MOD_CTRL, 192},
      // Key codes that only hotkeys name.
      {"Ctrl+NumLock", MOD_CTRL, 144},
      {"Pause", 0, 19},
      {"Shift+ContextMenu", MOD_SHIFT, 93},
      {"Alt+IntlBackslash", MOD_ALT, 226},
  };
  // The ASSERT stops the case before *r is read on a failed parse; the text names the failing
  // case.
  for (const auto& c : cases) {
    auto r = parse_accelerator(c.text);
    ASSERT_TRUE(r.has_value()) << c.text;
    EXPECT_EQ(*r, (ShortcutCombo{c.mods, c.vk})) << c.text;
  }
}

// Covers empty or blank texts, empty parts, a key before a modifier, two keys, modifiers alone, an
// unknown modifier, F-numbers outside 1 to 24 or with a leading zero, bad Key suffixes, a
// non-ASCII key, and spellings that only key steps accept.
TEST(ParseAccelerator, RefusesMalformedTexts) {
  for (const char* text :
       {"", "   ", "Ctrl++", "Ctrl+", "+G", "KeyG+Ctrl", "Ctrl+KeyG+KeyH", "Ctrl+Shift", "Ctrl",
        "Hyper+KeyG", "F0", "F25", "F05", "Key", "KeyGG", "Ctrl+Ä",
        // names that only key steps accept
        "Ctrl+Esc", "Win+KeyG", "Meta+KeyG", "PgUp", "Ctrl+[", "Num5"}) {
    EXPECT_FALSE(parse_accelerator(text).has_value()) << '"' << text << '"';
  }
}

TEST(NormalizeHotkey, TrimsUnicodeBlanksAndLowerCases) {
  // The leading ideographic space and the trailing tab are trimmed like ASCII blanks before the
  // text is lowercased.
  EXPECT_EQ(normalize_hotkey("\u3000 Ctrl+Shift+KeyG\t"), "ctrl+shift+keyg");
  // Both sigma forms end up as the same text, so the folding reaches past ASCII.
  EXPECT_EQ(normalize_hotkey("Ctrl+KeyΣ"), normalize_hotkey("ctrl+keyς"));
}

// Disabled, empty and blank-only hotkeys, the last with a no-break space, register nothing and
// emit no event; the pass still unregisters once, which clears what an earlier pass held.
TEST_F(HotkeysTest, NothingToRegisterSendsNothing) {
  add("a", "Ctrl+KeyA", false);
  add("b", "");
  add("c", " \u00a0 ");
  register_hotkeys(*app_);
  EXPECT_TRUE(fake_.shortcuts.registered().empty());
  EXPECT_TRUE(registered_hotkeys(*app_).empty());
  EXPECT_TRUE(fake_.events.events().empty());
  EXPECT_EQ(fake_.shortcuts.unregister_calls(), 1);
}

// One pass over a store holding every kind of skip, in store order.
TEST_F(HotkeysTest, PassSkipsAndWarnsInStoreOrder) {
  // The title "Untitled - Notepad" meets the condition "notepad" and the path meets "GEDIT" even
  // though the case differs; "Excel" matches nothing.
  fake_.desktop.set_foreground({true, "Untitled - Notepad", 7, "/usr/bin/gedit"});
  add("off", "Alt+KeyQ", false);                                 // disabled: no part in duplicates
  add("other", "Alt+KeyQ", true, Condition{"Excel", ""});        // condition false: no part either
  add("bad", "Ctrl++");                                          // does not parse: silent
  add("q", "Alt+KeyQ");                                          // registers
  add("bad2", "Ctrl++");                                         // not a duplicate of "bad"
  add("spaced", " Ctrl+Shift+KeyG ");                            // registers, text kept untrimmed
  add("dup", "ctrl+shift+keyg");                                 // duplicate of "spaced"
  add("alias", "Control+Shift+KeyG");                            // same keys, other text: refused
  add("cond", "Super+F9", true, Condition{"notepad", "GEDIT"});  // condition holds
  register_hotkeys(*app_);

  // The service gets three combinations, in store order. "dup" is caught by its normalized text
  // before any call, while "alias" has different text, reaches the service and is refused there
  // because "spaced" holds the combination.
  EXPECT_EQ(fake_.shortcuts.registered(),
            (std::vector<ShortcutCombo>{{MOD_ALT, 'Q'}, CTRL_SHIFT_G, {MOD_SUPER, 120}}));
  // The texts are listed exactly as stored, untrimmed.
  EXPECT_EQ(registered_hotkeys(*app_),
            (std::vector<std::string>{"Alt+KeyQ", " Ctrl+Shift+KeyG ", "Super+F9"}));
  const auto w = warnings();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0], (nlohmann::json{
                      {"macroId", "dup"}, {"hotkey", "ctrl+shift+keyg"}, {"reason", "duplicate"}}));
  EXPECT_EQ(w[1]["macroId"], "alias");
  EXPECT_EQ(w[1]["hotkey"], "Control+Shift+KeyG");
  EXPECT_EQ(w[1]["reason"], "register-failed: 热键已被注册");
  // One look at the foreground window for the whole pass.
  EXPECT_EQ(fake_.desktop.foreground_queries(), 1);
}

// The first macro claims its normalized text even when the service refuses it, so "b" is still a
// duplicate; "c" is unaffected.
TEST_F(HotkeysTest, FirstMacroKeepsItsTextEvenWhenItsRegistrationFails) {
  fake_.shortcuts.refuse(CTRL_SHIFT_G, "held by another program");
  add("a", "Ctrl+Shift+KeyG");
  add("b", "CTRL+SHIFT+KEYG");
  add("c", "Alt+KeyW");
  register_hotkeys(*app_);
  const auto w = warnings();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0]["macroId"], "a");
  EXPECT_EQ(w[0]["reason"], "register-failed: held by another program");
  EXPECT_EQ(w[1]["macroId"], "b");
  EXPECT_EQ(w[1]["reason"], "duplicate");
  EXPECT_EQ(registered_hotkeys(*app_), std::vector<std::string>{"Alt+KeyW"});
}

// Losing a grab after the pass emits one warning with the stored, untrimmed text; getting it back
// emits none, and the registration list stays as it was.
TEST_F(HotkeysTest, AHotkeyALayoutChangeTookAwayIsWarnedOfAndItsReturnIsNot) {
  add("a", " Alt+KeyA");
  add("b", "Alt+KeyB");
  register_hotkeys(*app_);
  const ShortcutCombo alt_a{MOD_ALT, 'A'};
  ASSERT_TRUE(fake_.shortcuts.change_grab(alt_a, fail("no such key here")));
  ASSERT_TRUE(fake_.shortcuts.change_grab(alt_a, {}));
  const auto w = warnings();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0], (nlohmann::json{{"macroId", "a"},
                                  {"hotkey", " Alt+KeyA"},
                                  {"reason", "register-failed: no such key here"}}));
  // Still registered: a press plays.
  EXPECT_EQ(registered_hotkeys(*app_), (std::vector<std::string>{" Alt+KeyA", "Alt+KeyB"}));
  // true is a press, as the release case in PressPlaysOnlyWhenIdleAndReleaseDoesNothing shows, so
  // this press starts a playback.
  ASSERT_TRUE(fake_.shortcuts.fire(alt_a, true));
  ASSERT_TRUE(fake_.events.wait_for("play-state", 2));
}

TEST_F(HotkeysTest, PassReplacesThePreviousOne) {
  add("a", "Alt+KeyA");
  register_hotkeys(*app_);
  ASSERT_EQ(registered_hotkeys(*app_).size(), 1u);
  // The edited hotkey is read back from the store by the next pass.
  Macro m = *find_macro(*app_->db, "a").value();
  m.hotkey = "Alt+KeyB";
  ASSERT_TRUE(upsert_macro(*app_->db, m));
  // The old combination is dropped rather than kept alongside the new one.
  register_hotkeys(*app_);
  EXPECT_EQ(fake_.shortcuts.registered(), (std::vector<ShortcutCombo>{{MOD_ALT, 'B'}}));
  EXPECT_EQ(registered_hotkeys(*app_), std::vector<std::string>{"Alt+KeyB"});
  unregister_all_hotkeys(*app_);
  EXPECT_TRUE(fake_.shortcuts.registered().empty());
  EXPECT_TRUE(registered_hotkeys(*app_).empty());
}

// Even with a duplicate in the store, a pass under RECORDING makes no register call and emits no
// warning.
TEST_F(HotkeysTest, DuringARecordingAPassOnlyUnregisters) {
  add("a", "Alt+KeyA");
  add("b", "alt+keya");
  register_hotkeys(*app_);
  fake_.events.clear();
  const int calls = fake_.shortcuts.register_calls();
  engine().RECORDING.store(true);
  register_hotkeys(*app_);
  EXPECT_TRUE(fake_.shortcuts.registered().empty());
  EXPECT_TRUE(registered_hotkeys(*app_).empty());
  EXPECT_EQ(fake_.shortcuts.register_calls(), calls);
  EXPECT_TRUE(fake_.events.events().empty());
  // Cleared so TearDown and later tests see the idle state.
  engine().RECORDING.store(false);
}

// With the macros table gone the store read fails; the pass ends with nothing registered and emits
// no event.
TEST_F(HotkeysTest, StoreFailureEndsThePassSilently) {
  add("a", "Alt+KeyA");
  register_hotkeys(*app_);
  ASSERT_EQ(registered_hotkeys(*app_).size(), 1u);
  {
    // The lock is released when this block ends, before the pass runs.
    auto locked = app_->db->lock();
    ASSERT_TRUE(locked);
    Statement::prepare(locked->conn(), "DROP TABLE macros").value().run().value();
  }
  register_hotkeys(*app_);
  EXPECT_TRUE(fake_.shortcuts.registered().empty());
  EXPECT_TRUE(registered_hotkeys(*app_).empty());
  EXPECT_TRUE(fake_.events.events().empty());
}

// Overlapping passes must not interleave: an interleaving shows up as a combination refused
// because the other pass holds it, or as texts listed twice.
TEST_F(HotkeysTest, ConcurrentPassesEndInOneCompletePass) {
  // Ten distinct combinations. 80 passes on two threads must end as one clean pass does: ten
  // registered, each text listed once in store order, and no warnings.
  const char* keys[] = {"Alt+KeyA", "Alt+KeyB", "Alt+KeyC", "Alt+KeyD", "Alt+KeyE",
                        "Alt+KeyF", "Alt+KeyH", "Alt+KeyI", "Alt+KeyJ", "Alt+KeyK"};
  for (int i = 0; i < 10; ++i) add("m" + std::to_string(i), keys[i]);
  auto work = [&] {
    for (int i = 0; i < 40; ++i) register_hotkeys(*app_);
  };
  std::thread t1(work), t2(work);
  t1.join();
  t2.join();
  EXPECT_TRUE(warnings().empty());
  EXPECT_EQ(fake_.shortcuts.registered().size(), 10u);
  EXPECT_EQ(registered_hotkeys(*app_), std::vector<std::string>(std::begin(keys), std::end(keys)));
}

// Quitting or starting a recording unregisters while the watcher's pass may be half-way:
// whichever came last decides the end state.
TEST_F(HotkeysTest, UnregisteringDuringAnotherThreadsPassLeavesNothingRegistered) {
  for (const char* k : {"Alt+KeyA", "Alt+KeyB", "Alt+KeyC"}) add(std::string("m") + k, k);
  struct Case {
    const char* name;
    bool pass_after;  // another pass is asked for after the unregistering
    size_t registered;
  };
  // Exactly what the other thread did last decides the end: an unregister leaves nothing, and a
  // full pass after it leaves all three.
  for (const Case c : {Case{"unregister last", false, 0}, Case{"pass last", true, 3}}) {
    SCOPED_TRACE(c.name);
    bool once = true;
    // The hook runs inside the first pass's first register call, and the join means the other
    // thread's work finishes in the middle of that pass.
    fake_.shortcuts.on_register([&] {
      // std::exchange returns true only on the first call, so the nested pass's own register calls
      // do not start another thread.
      if (!std::exchange(once, false)) return;
      std::thread other([&] {
        unregister_all_hotkeys(*app_);
        if (c.pass_after) register_hotkeys(*app_);
      });
      other.join();
    });
    register_hotkeys(*app_);
    fake_.shortcuts.on_register(nullptr);
    EXPECT_EQ(fake_.shortcuts.registered().size(), c.registered);
    EXPECT_EQ(registered_hotkeys(*app_).size(), c.registered);
  }
}

TEST_F(HotkeysTest, PressPlaysOnlyWhenIdleAndReleaseDoesNothing) {
  add("a", "Alt+KeyA");
  register_hotkeys(*app_);
  const ShortcutCombo alt_a{MOD_ALT, 'A'};

  // A release does nothing; presses while PLAYING or RECORDING are set are ignored, and none of
  // the three emits any event.
  ASSERT_TRUE(fake_.shortcuts.fire(alt_a, false));
  engine().PLAYING.store(true);
  ASSERT_TRUE(fake_.shortcuts.fire(alt_a, true));
  engine().PLAYING.store(false);
  engine().RECORDING.store(true);
  ASSERT_TRUE(fake_.shortcuts.fire(alt_a, true));
  engine().RECORDING.store(false);
  EXPECT_TRUE(fake_.events.events().empty());

  // Only an idle press plays, and its first play-state reports running with the macro id.
  ASSERT_TRUE(fake_.shortcuts.fire(alt_a, true));
  ASSERT_TRUE(fake_.events.wait_for("play-state", 2));
  auto states = fake_.events.events_named("play-state");
  EXPECT_EQ(states[0].payload["status"], "running");
  EXPECT_EQ(states[0].payload["macroId"], "a");
}

// A press plays once its keys are up; if the user went to a window the macro's condition
// excludes while they were down, nothing is typed there: the playback ends as stopped. A window
// that a step of the macro brought to the front is its own doing and does not stop it.
TEST_F(HotkeysTest, APressWhoseWindowChangedDuringTheKeyWaitSendsNothing) {
  const ShortcutCombo ctrl_alt_y{MOD_CTRL | MOD_ALT, 'Y'};
  const platform::WindowInfo report{true, "周报告 - Writer", 7, "/usr/bin/writer"};
  const platform::WindowInfo browser{true, "搜索 - Chromium", 8, "/usr/bin/chromium"};
  const platform::WindowInfo other_report{true, "月报告 - Writer", 9, "/usr/bin/writer"};
  const std::string tool = (dir_ / "tool").string();
  // The launch case needs a file that exists at this path.
  std::ofstream(tool) << "#!/bin/sh\n";
  struct Case {
    const char* name;
    std::vector<Action> actions;
    platform::WindowInfo front_during_wait;
    bool released;  // false: held past the bound
    std::vector<std::string> statuses;
  };
  const Case cases[] = {
      {"another window", {Action::Text{"hi"}}, browser, true, {"running", "stopped"}},
      {"another window, keys held past the bound",
       {Action::Text{"hi"}},
       browser,
       false,
       {"running", "stopped"}},
      {"the same window", {Action::Text{"hi"}}, report, true, {"running", "done"}},
      {"another window the condition holds for",
       {Action::Text{"hi"}},
       other_report,
       true,
       {"running", "done"}},
      {"the program the macro launched first",
       {Action::Launch{tool, ""}, Action::Text{"hi"}},
       browser,
       true,
       {"running", "done"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.desktop.set_foreground(report);
    // The same id each round, so the upsert replaces the macro. The condition's title text appears
    // in both Writer titles but not in the browser's.
    add("m", "Ctrl+Alt+KeyY", true, Condition{"报告", ""}, c.actions);
    register_hotkeys(*app_);
    fake_.events.clear();
    fake_.injector.clear();
    // The keys are reported down, so the playback must wait before its first input.
    fake_.injector.hold(ctrl_alt_y);
    // The window changes at the first look at the keys; they come up 50 ms later.
    std::chrono::nanoseconds waited{0};
    clock_.on_sleep([&](std::chrono::nanoseconds d) {
      // Only the key-wait polls switch the window and add to the wait; other sleeps, such as the
      // text's per-character pauses, leave both alone.
      if (d != std::chrono::milliseconds(HOTKEY_RELEASE_POLL_MS)) return;
      fake_.desktop.set_foreground(c.front_during_wait);
      waited += d;
      // When released is false the keys stay down, so the wait runs to its bound.
      if (c.released && waited >= std::chrono::milliseconds(50)) fake_.injector.release();
    });
    ASSERT_TRUE(fake_.shortcuts.fire(ctrl_alt_y, true));
    ASSERT_TRUE(wait_idle());
    clock_.on_sleep(nullptr);
    EXPECT_EQ(fake_.events.play_statuses(), c.statuses);
    // A playback that ends done has sent input; one that ends stopped has sent none.
    const bool plays = c.statuses.back() == "done";
    EXPECT_EQ(fake_.injector.ops().empty(), !plays);
    // No case here expects a let-go call: released keys need none, and the held case ends stopped
    // before letting go.
    EXPECT_EQ(fake_.injector.let_go_calls().empty(), c.released || !plays);
    EXPECT_TRUE(fake_.events.events_named("toast").empty());
  }
}

}  // namespace
}  // namespace drovanel
