// Typing and key combinations under different keyboard layouts, set with setxkbmap while the
// injector runs, as a user switching layouts would.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>

// The backend's X helpers come first: they include every X header and drop Xlib's Status.
#include "platform/linux/x11/x11_util.hpp"

#include "model/keys.hpp"
#include "platform/linux/x11/x11_backend.hpp"
#include "platform/linux/x11/x11_keys.hpp"
#include "x11_fixture.hpp"
#include "x11_keymap.hpp"

namespace drovanel::test {
namespace {

using platform::InputRecord;
using platform::KeyInput;

// Characters that need a shifted level, a third level, a dead key's base character or a
// spare key on one layout or another.
const std::u32string SAMPLE_TEXT =
    U"Hello, World! @#$%^&*()_+{}|:\"<>?~`-=[]\\;',./ äöüßÄ éèàçù ñ "
    U"Привет 中文 😀";

class Layouts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(have_display()) << "run under run-with-x.sh";
    dpy_ = XOpenDisplay(nullptr);
    ASSERT_NE(dpy_, nullptr);
    ASSERT_TRUE(start_client(client_));
    auto inj = platform::x11::make_injector(shared_);
    ASSERT_TRUE(inj) << inj.error();
    inj_ = std::move(*inj);
  }
  void TearDown() override {
    inj_.reset();
    if (dpy_) XCloseDisplay(dpy_);
  }

  // "de", "us,ru:2" (second group locked), "us(intl)".
  void set_layout(const std::string& spec) {
    std::string layout = spec, variant;
    int group = 0;
    if (auto colon = layout.find(':'); colon != std::string::npos) {
      group = std::stoi(layout.substr(colon + 1)) - 1;
      layout.resize(colon);
    }
    if (auto paren = layout.find('('); paren != std::string::npos) {
      variant = layout.substr(paren + 1, layout.size() - paren - 2);
      layout.resize(paren);
    }
    std::vector<std::string> argv{"setxkbmap", "-layout", layout};
    if (!variant.empty()) argv.insert(argv.end(), {"-variant", variant});
    run_quietly(argv);
    if (group > 0) XkbLockGroup(dpy_, XkbUseCoreKbd, static_cast<unsigned>(group));
    XSync(dpy_, False);
  }

  std::vector<std::string> lines_until_chars(size_t n) {
    std::vector<std::string> lines;
    while (typed_chars(lines).size() < n) {
      auto l = client_.read_line(HANG_GUARD);
      if (!l) break;
      lines.push_back(*l);
    }
    return lines;
  }

  std::string keys_down() {
    XSync(dpy_, False);
    char keys[32];
    XQueryKeymap(dpy_, keys);
    std::string out;
    for (int kc = 0; kc < 256; ++kc)
      if (keys[kc / 8] & (1 << (kc % 8))) out += std::to_string(kc) + " ";
    return out;
  }

  void press_combo(const std::string& text) {
    auto combo = parse_key_combo(text);
    ASSERT_TRUE(combo) << combo.error();
    send_key_combo(*inj_, clock_, *combo);
  }

  Display* dpy_ = nullptr;
  Child client_;
  std::shared_ptr<platform::x11::Shared> shared_ = platform::x11::make_shared();
  std::unique_ptr<platform::InputInjector> inj_;
  platform::SystemClock clock_;
};

TEST_F(Layouts, TextArrivesExactlyOnEveryLayoutAndNoKeyStaysDown) {
  for (const char* layout : {"us", "de", "fr", "us(intl)", "ru", "jp", "cn", "us,ru:2"}) {
    SCOPED_TRACE(layout);
    set_layout(layout);
    type_like_executor(*inj_, SAMPLE_TEXT);
    EXPECT_EQ(to_utf8(typed_chars(lines_until_chars(SAMPLE_TEXT.size()))), to_utf8(SAMPLE_TEXT));
    EXPECT_EQ(keys_down(), "");
  }
}

TEST_F(Layouts, ACombinationPressesItsVirtualKeyAtTheBaseLevelWithOnlyItsModifiers) {
  struct Case {
    const char* layout;
    const char* combo;
    unsigned long keysym;  // what the client reads
    unsigned keycode;      // 0: any key (a spare one)
    unsigned mods;         // Shift 1, Control 4, Mod1 8, Mod4 0x40
  };
  const Case cases[] = {
      {"us", "Ctrl+Shift+KeyS", XK_S, 39, 0x5},
      {"us", "Ctrl+[", XK_bracketleft, 34, 0x4},
      // A text that bound these letters on spare keys came first.
      {"ru", "Ctrl+Z", XK_z, 0, 0x4},
      {"ru", "Ctrl+A", XK_a, 0, 0x4},
      {"ru", "Ctrl+KeyM", XK_m, 0, 0x4},
      // Russian has no [ at all: the key at its US position, in the group that carries it
      // where there is one.
      {"ru", "Ctrl+[", XK_Cyrillic_ha, 34, 0x4},
      {"us,ru:2", "Ctrl+Z", XK_z, 52, 0x4},
      {"us,ru:2", "Ctrl+[", XK_bracketleft, 34, 0x4},
      // Windows' German layout: VK_OEM_4 is ß, VK_OEM_5 the ^ key, VK_OEM_1 Ü.
      {"de", "Ctrl+[", XK_ssharp, 20, 0x4},
      {"de", "Ctrl+\\", XK_dead_circumflex, 49, 0x4},
      {"de", "Ctrl+Semicolon", XK_udiaeresis, 34, 0x4},
      {"de", "Ctrl+Z", XK_z, 29, 0x4},
      // French: digits are the top row's keys unshifted; VK_OEM_6 is the ^ key.
      {"fr", "Ctrl+1", XK_ampersand, 10, 0x4},
      {"fr", "Ctrl+Digit2", XK_eacute, 11, 0x4},
      {"fr", "Ctrl+0", XK_agrave, 19, 0x4},
      {"fr", "Ctrl+]", XK_dead_circumflex, 34, 0x4},
      {"fr", "Ctrl+A", XK_a, 24, 0x4},
      {"fr", "Ctrl+M", XK_m, 47, 0x4},
      // US-International types ' and ` as dead keys: the keys at the US positions, as a
      // Windows key code names them, not the characters on a spare key.
      {"us(intl)", "Ctrl+'", XK_dead_acute, 48, 0x4},
      {"us(intl)", "Ctrl+`", XK_dead_grave, 49, 0x4},
      {"us(intl)", "Ctrl+[", XK_bracketleft, 34, 0x4},
      {"us(intl)", "Alt+1", XK_1, 10, 0x8},
  };
  std::string current;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " " + c.combo);
    if (current != c.layout) {
      set_layout(c.layout);
      current = c.layout;
      const std::u32string text = U"ZzAaMm[]\\;'1@";
      type_like_executor(*inj_, text);
      EXPECT_EQ(to_utf8(typed_chars(lines_until_chars(text.size()))), to_utf8(text));
    }
    press_combo(c.combo);
    auto lines = client_.drain_lines(400ms);
    std::string seen;
    bool found = false;
    for (const auto& k : key_lines(lines)) {
      if (!k.down) continue;
      seen += std::to_string(k.keycode) + ":" + std::to_string(k.keysym) + "/" +
              std::to_string(k.state & 0x4D) + " ";
      if (k.keysym != c.keysym) continue;
      found = true;
      if (c.keycode) {
        EXPECT_EQ(k.keycode, c.keycode);
      }
      EXPECT_EQ(k.state & 0x4Du, c.mods);
    }
    EXPECT_TRUE(found) << "key downs: " << seen;
    EXPECT_EQ(keys_down(), "");
  }
}

TEST_F(Layouts, ARecordedKeyIsPressedWhereItsScanCodePoints) {
  set_layout("de");
  struct Case {
    KeyInput key;
    unsigned keycode;
    unsigned long keysym;
  };
  const Case cases[] = {
      {{.vk = 'Z', .scan = 0x2C}, 52, XK_y},  // recorded on a US keyboard: the key left of X
      {{.vk = 'Z'}, 29, XK_z},                // no scan code: the key that types z
      {{.vk = 163, .scan = 0x1D, .extended = true}, 105, XK_Control_R},
      {{.vk = 'A', .scan = 0x7F}, 38, XK_a},  // a scan code of no key: the virtual key serves
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keycode);
    KeyInput up = c.key;
    up.up = true;
    inj_->send(std::vector<InputRecord>{c.key, up});
    auto lines = client_.drain_lines(300ms);
    auto keys = key_lines(lines);
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.front().keycode, c.keycode);
    EXPECT_EQ(keys.front().keysym, c.keysym);
  }
  EXPECT_EQ(keys_down(), "");
}

TEST_F(Layouts, ALayoutChangeWhileTypingLosesNoCharacterAndLeavesEveryKeyItsSymbols) {
  // Right after a change of the whole map, spare bindings of the old map are gone.
  set_layout("de");
  type_like_executor(*inj_, SAMPLE_TEXT);
  EXPECT_EQ(to_utf8(typed_chars(lines_until_chars(SAMPLE_TEXT.size()))), to_utf8(SAMPLE_TEXT));
  set_layout("fr");
  type_like_executor(*inj_, SAMPLE_TEXT);
  EXPECT_EQ(to_utf8(typed_chars(lines_until_chars(SAMPLE_TEXT.size()))), to_utf8(SAMPLE_TEXT));

  // Keys without symbols on the US map are real keys on the Japanese one: those labelled ろ
  // and ¥ (backslash, underscore and bar there).
  set_layout("us");
  std::u32string many;
  for (char32_t cp = 0x4E00; cp < 0x4E00 + 80; ++cp) many.push_back(cp);
  type_like_executor(*inj_, many);
  EXPECT_EQ(to_utf8(typed_chars(lines_until_chars(many.size()))), to_utf8(many));
  set_layout("jp");
  const Keymap jp = read_keymap(dpy_);
  int lo = 0, hi = 0;
  XDisplayKeycodes(dpy_, &lo, &hi);
  for (int kc : {97, 132})
    ASSERT_NE(jp.syms[static_cast<size_t>((kc - lo) * jp.per)], static_cast<KeySym>(NoSymbol))
        << kc;
  type_like_executor(*inj_, many + SAMPLE_TEXT);
  EXPECT_EQ(to_utf8(typed_chars(lines_until_chars(many.size() + SAMPLE_TEXT.size()))),
            to_utf8(many + SAMPLE_TEXT));
  EXPECT_EQ(keymap_when(dpy_, jp), jp) << "a key of the map lost its symbols";
  // And the real keys still type.
  const std::u32string own_keys = U"_|";
  type_like_executor(*inj_, own_keys);
  auto lines = lines_until_chars(own_keys.size());
  EXPECT_EQ(to_utf8(typed_chars(lines)), to_utf8(own_keys));
  for (const auto& k : key_lines(lines))
    if (k.down && k.cp) {
      EXPECT_TRUE(k.keycode == 97 || k.keycode == 132) << k.keycode;
    }
}

TEST_F(Layouts, ALayoutChangeIsTakenBeforeTheNextCharacter) {
  // Letters that QWERTZ and AZERTY move: a character typed by a stale map comes out swapped.
  const std::u32string letters = U"yzaqwm";
  // Types while `changed` says no, then 20 more; answers the index typed first after it said
  // yes. Paced as the executor paces a text step.
  const auto type_around = [&](std::u32string& sent, const std::function<bool()>& changed) {
    size_t first_after = std::u32string::npos;
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while ((first_after == std::u32string::npos || sent.size() < first_after + 20) &&
           std::chrono::steady_clock::now() < limit) {
      if (first_after == std::u32string::npos && changed()) first_after = sent.size();
      const std::u32string one(1, letters[sent.size() % letters.size()]);
      type_like_executor(*inj_, one);
      sent += one;
      std::this_thread::sleep_for(2ms);
    }
    return first_after;
  };
  // Right before the text step.
  for (const char* layout : {"de", "fr", "us"}) {
    SCOPED_TRACE(layout);
    set_layout(layout);
    std::u32string sent;
    type_around(sent, [] { return true; });
    EXPECT_EQ(to_utf8(typed_chars(lines_until_chars(sent.size()))), to_utf8(sent));
  }
  // During it: what is typed from the moment the change is complete (setxkbmap names the new
  // layout only after it) comes out right. What went before it is left out: a client decodes
  // the key events it has not looked up yet by the map of the notice it read with them.
  for (const char* layout : {"de", "fr", "us"}) {
    SCOPED_TRACE(std::string("during ") + layout);
    Child change({"setxkbmap", "-layout", layout});
    std::u32string sent;
    const size_t after = type_around(sent, [&] {
      auto l = platform::x11::read_layouts(dpy_);
      return !l.empty() && l[0] == layout;
    });
    ASSERT_NE(after, std::u32string::npos) << "the layout did not change";
    const std::u32string got = typed_chars(lines_until_chars(sent.size()));
    ASSERT_EQ(got.size(), sent.size());
    EXPECT_EQ(to_utf8(got.substr(after)), to_utf8(sent.substr(after)));
  }
  EXPECT_EQ(keys_down(), "");
}

// A text step as the executor types it: one hint for the whole text, then one batch per
// character with the executor's pause after it.
void type_text_step(platform::InputInjector& inj, const std::u32string& text) {
  inj.prepare_text(text);
  for (char32_t cp : text) {
    platform::InputRecord recs[2] = {platform::CharInput{cp, false}, platform::CharInput{cp, true}};
    inj.send(recs);
    std::this_thread::sleep_for(2ms);
  }
}

// Whether `got` is `sent` with at most one character changed or left out: the one whose key
// events were on their way while the server loaded the new map.
bool differs_at_most_by_the_character_in_flight(const std::u32string& sent,
                                                const std::u32string& got) {
  size_t head = 0;
  while (head < sent.size() && head < got.size() && sent[head] == got[head]) ++head;
  size_t tail = 0;
  while (tail < sent.size() - head && tail < got.size() - head &&
         sent[sent.size() - 1 - tail] == got[got.size() - 1 - tail])
    ++tail;
  const size_t sent_mid = sent.size() - head - tail, got_mid = got.size() - head - tail;
  return sent_mid <= 1 && got_mid <= sent_mid;
}

TEST_F(Layouts, AMapLoadedDuringALongTextStepTypesNothingByTheMapItReplaced) {
  // Keys that AZERTY, QWERTZ and the Russian map give other symbols (letters, digits and their
  // shifted level, punctuation), characters that are spare bindings on the US map and real
  // keys on the new one (ß Ä é Б), and characters no map has.
  std::u32string text;
  while (text.size() < 360) text += U"azqwyzm $%&*()4 5 [];',./ ßÄÖÜéèàç Привет 中文😀 ";
  // Each run starts on the US map; another program loads the next map at a random moment of
  // the text, while it is being typed.
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> moment_ms(20, 600);
  const char* layouts[] = {"fr", "de", "ru"};
  int wrong = 0;
  for (int run = 0; run < 12; ++run) {
    const char* layout = layouts[run % 3];
    set_layout("us");
    const auto at = std::chrono::milliseconds(moment_ms(rng));
    SCOPED_TRACE(std::string("us -> ") + layout + " after " + std::to_string(at.count()) + " ms");
    std::chrono::steady_clock::time_point loaded;
    std::thread change([&] {
      std::this_thread::sleep_for(at);
      run_quietly({"setxkbmap", "-layout", layout});
      loaded = std::chrono::steady_clock::now();
    });
    type_text_step(*inj_, text);
    const auto typed = std::chrono::steady_clock::now();
    change.join();
    auto l = platform::x11::read_layouts(dpy_);
    ASSERT_TRUE(!l.empty() && l[0] == layout) << "the map was not loaded";
    ASSERT_LT(loaded, typed) << "the map was loaded after the text";
    std::u32string got;
    for (const auto& line : client_.drain_lines(1s)) got += typed_chars({line});
    if (!differs_at_most_by_the_character_in_flight(text, got)) {
      ++wrong;
      ADD_FAILURE() << "typed:\n" << to_utf8(got);
    }
  }
  EXPECT_EQ(wrong, 0);
  set_layout("us");
  EXPECT_EQ(keys_down(), "");
}

// --- global shortcuts ----------------------------------------------------------------------------

constexpr unsigned CTRL_KC = 37, SHIFT_KC = 50, ALT_KC = 64;

// A hotkey, the modifier keys that press it, and the physical key of its main key per layout.
struct Hotkey {
  const char* name;
  platform::ShortcutCombo combo;
  std::vector<unsigned> mod_keys;
  unsigned mods;  // as grabbed
  std::map<std::string, unsigned> key;
};

const std::vector<Hotkey> HOTKEYS = {
    // Russian alone has no Latin letters: the key that carries the letter on the US layout.
    {"Ctrl+Shift+KeyG",
     {platform::MOD_CTRL | platform::MOD_SHIFT, 'G'},
     {CTRL_KC, SHIFT_KC},
     ControlMask | ShiftMask,
     {{"us", 42}, {"de", 42}, {"fr", 42}, {"ru", 42}}},
    // French types & there unshifted: digits are the top row's keys.
    {"Ctrl+Digit1",
     {platform::MOD_CTRL, '1'},
     {CTRL_KC},
     ControlMask,
     {{"us", 10}, {"de", 10}, {"fr", 10}, {"ru", 10}}},
    // Z sits where the layout puts it: QWERTZ and AZERTY move it.
    {"Alt+KeyZ",
     {platform::MOD_ALT, 'Z'},
     {ALT_KC},
     Mod1Mask,
     {{"us", 52}, {"de", 29}, {"fr", 25}, {"ru", 52}}},
};

class ShortcutLayouts : public Layouts {
 protected:
  void SetUp() override {
    Layouts::SetUp();
    auto probe = platform::x11::open_display({});
    ASSERT_TRUE(probe) << probe.error();
    probe_ = *probe;
  }
  void TearDown() override {
    svc_.reset();
    if (probe_) XCloseDisplay(probe_);
    Layouts::TearDown();
  }

  void start_service() {
    // The program's one backend object: the service knows the injector's spare keys.
    auto svc = platform::x11::make_shortcuts(shared_);
    ASSERT_TRUE(svc) << svc.error();
    svc_ = std::move(*svc);
  }

  void register_all() {
    for (size_t i = 0; i < HOTKEYS.size(); ++i) {
      auto r = svc_->register_shortcut(HOTKEYS[i].combo, [this, i](bool p) { presses_[i].add(p); });
      ASSERT_TRUE(r) << HOTKEYS[i].name << ": " << r.error();
    }
  }

  // Presses and releases a physical key with the modifier keys held, as a keyboard would.
  void press(const Hotkey& h, unsigned kc) {
    for (unsigned m : h.mod_keys) XTestFakeKeyEvent(dpy_, m, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, kc, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, kc, False, CurrentTime);
    for (auto it = h.mod_keys.rbegin(); it != h.mod_keys.rend(); ++it)
      XTestFakeKeyEvent(dpy_, *it, False, CurrentTime);
    XSync(dpy_, False);
  }

  // Whether a press of the key reports a press and a release; tries again while the service
  // may still be taking a layout change (a press before that reaches the focused window).
  bool fires(size_t i, unsigned kc, int tries = 1) {
    for (int t = 0; t < tries; ++t) {
      const size_t before = presses_[i].wait(0, 0ms).size();
      press(HOTKEYS[i], kc);
      if (presses_[i].wait(before + 2, 500ms).size() == before + 2) return true;
    }
    return false;
  }

  // Whether another client can grab the key with these modifiers (nobody holds it).
  bool free_for_others(unsigned kc, unsigned mods) {
    Window root = DefaultRootWindow(probe_);
    platform::x11::ErrorTrap trap(probe_);
    XGrabKey(probe_, static_cast<int>(kc), mods, root, False, GrabModeAsync, GrabModeAsync);
    const int err = trap.sync_error();
    XUngrabKey(probe_, static_cast<int>(kc), mods, root);
    return err == 0;
  }

  Display* probe_ = nullptr;
  std::unique_ptr<platform::ShortcutService> svc_;
  Presses presses_[3];
};

TEST_F(ShortcutLayouts, AHotkeyGrabsThePhysicalKeyOfItsVirtualKeyOnEveryLayout) {
  for (const char* layout : {"us", "de", "fr", "ru"}) {
    SCOPED_TRACE(layout);
    set_layout(layout);
    start_service();
    register_all();
    for (size_t i = 0; i < HOTKEYS.size(); ++i) {
      SCOPED_TRACE(HOTKEYS[i].name);
      const unsigned kc = HOTKEYS[i].key.at(layout);
      EXPECT_TRUE(fires(i, kc));
      EXPECT_FALSE(free_for_others(kc, HOTKEYS[i].mods));
    }
    // Caps Lock lit: the lock variants are grabbed too.
    XkbLockModifiers(dpy_, XkbUseCoreKbd, LockMask, LockMask);
    EXPECT_TRUE(fires(2, HOTKEYS[2].key.at(layout)));
    XkbLockModifiers(dpy_, XkbUseCoreKbd, LockMask, 0);
    svc_.reset();
  }
}

TEST_F(ShortcutLayouts, RegisteredHotkeysFollowALayoutChangeAndLeaveNoGrabBehind) {
  set_layout("us");
  start_service();
  register_all();
  std::string prev = "us";
  for (const char* layout : {"de", "fr", "ru", "us"}) {
    SCOPED_TRACE(prev + " -> " + layout);
    set_layout(layout);
    for (size_t i = 0; i < HOTKEYS.size(); ++i) {
      SCOPED_TRACE(HOTKEYS[i].name);
      const unsigned kc = HOTKEYS[i].key.at(layout), old = HOTKEYS[i].key.at(prev);
      EXPECT_TRUE(fires(i, kc, 10));
      EXPECT_FALSE(free_for_others(kc, HOTKEYS[i].mods));
      if (old == kc) continue;
      EXPECT_TRUE(free_for_others(old, HOTKEYS[i].mods)) << "stale grab on " << old;
      EXPECT_FALSE(fires(i, old));
    }
    prev = layout;
  }
}

// A layout change that moves a hotkey onto a key another program holds loses it, once; it
// comes back when that program quits, with no further change of layout.
TEST_F(ShortcutLayouts, AHotkeyMovedOntoAKeyAnotherProgramHoldsComesBackWhenItQuits) {
  set_layout("us");
  start_service();
  std::mutex told_mu;
  std::vector<std::string> told;
  const auto told_after = [&](size_t n) {
    for (auto end = std::chrono::steady_clock::now() + HANG_GUARD;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(20ms)) {
      std::lock_guard l(told_mu);
      if (told.size() >= n) break;
    }
    std::this_thread::sleep_for(100ms);
    std::lock_guard l(told_mu);
    return told;
  };
  const Hotkey& alt_z = HOTKEYS[2];
  ASSERT_TRUE(svc_->register_shortcut(
      alt_z.combo, [this](bool p) { presses_[2].add(p); },
      [&](const Status& grab) {
        std::lock_guard l(told_mu);
        told.push_back(grab ? "back" : grab.error());
      }));
  // Alt on the key where QWERTZ puts Z (Y on the US layout).
  Child daemon({DROVANEL_XGRAB, "y", "mod1"});
  ASSERT_EQ(daemon.read_line(HANG_GUARD).value_or("none"), "grabbed");
  set_layout("de");
  EXPECT_EQ(told_after(1), std::vector<std::string>{"组合键已被其他程序占用"});
  std::this_thread::sleep_for(1s);  // tried again meanwhile, without a word
  EXPECT_EQ(told_after(1).size(), 1u);

  daemon.kill_and_wait();
  EXPECT_EQ(told_after(2), (std::vector<std::string>{"组合键已被其他程序占用", "back"}));
  EXPECT_TRUE(fires(2, alt_z.key.at("de")));
  EXPECT_FALSE(free_for_others(alt_z.key.at("de"), alt_z.mods));
}

TEST_F(ShortcutLayouts, TypingLatinLettersOnRussianLeavesTheGrabOnTheUserKey) {
  // The injector binds the letters on spare keys for a moment: the hotkey stays where it was.
  set_layout("ru");
  auto inj = platform::x11::make_injector(shared_);  // one that starts on this layout
  ASSERT_TRUE(inj) << inj.error();
  inj_ = std::move(*inj);
  start_service();
  register_all();
  const std::u32string text = U"gGzZ1";
  type_like_executor(*inj_, text);
  EXPECT_EQ(to_utf8(typed_chars(lines_until_chars(text.size()))), to_utf8(text));
  std::this_thread::sleep_for(200ms);  // the service has seen the map change; no restore yet
  EXPECT_TRUE(fires(0, 42));
  EXPECT_TRUE(fires(2, 52));
}

}  // namespace
}  // namespace drovanel::test
