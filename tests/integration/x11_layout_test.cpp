// Typing and key combinations under different keyboard layouts, set with setxkbmap while the
// injector runs, as a user switching layouts would.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

#include "keys.hpp"
#include "platform/linux/x11/x11_backend.hpp"
#include "x11_fixture.hpp"
#include "x11_keymap.hpp"

namespace drovanel::test {
namespace {

using platform::InputRecord;
using platform::KeyInput;

// Characters that need a shifted level, a third level, a dead key's base character or a
// spare key on one layout or another.
const std::u32string kText = U"Hello, World! @#$%^&*()_+{}|:\"<>?~`-=[]\\;',./ äöüßÄ éèàçù ñ "
                             U"Привет 中文 😀";

class Layouts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(have_display()) << "run under run-with-x.sh";
    dpy_ = XOpenDisplay(nullptr);
    ASSERT_NE(dpy_, nullptr);
    ASSERT_TRUE(start_client(client_));
    auto inj = platform::x11::make_injector();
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
      auto l = client_.read_line(5s);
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
  std::unique_ptr<platform::InputInjector> inj_;
  platform::SystemClock clock_;
};

TEST_F(Layouts, TextArrivesExactlyOnEveryLayoutAndNoKeyStaysDown) {
  for (const char* layout : {"us", "de", "fr", "us(intl)", "ru", "jp", "cn", "us,ru:2"}) {
    SCOPED_TRACE(layout);
    set_layout(layout);
    type_like_executor(*inj_, kText);
    EXPECT_EQ(to_utf8(typed_chars(lines_until_chars(kText.size()))), to_utf8(kText));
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
      {"us,ru:2", "Ctrl+Z", XK_z, 52, 0x4},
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
      // No known assignment: the US character, on a spare key when the layout has it only on
      // a third level.
      {"us(intl)", "Ctrl+'", XK_apostrophe, 0, 0x4},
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
  type_like_executor(*inj_, kText);
  EXPECT_EQ(to_utf8(typed_chars(lines_until_chars(kText.size()))), to_utf8(kText));
  set_layout("fr");
  type_like_executor(*inj_, kText);
  EXPECT_EQ(to_utf8(typed_chars(lines_until_chars(kText.size()))), to_utf8(kText));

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
    ASSERT_NE(jp.syms[static_cast<size_t>((kc - lo) * jp.per)], static_cast<KeySym>(NoSymbol)) << kc;
  type_like_executor(*inj_, many + kText);
  EXPECT_EQ(to_utf8(typed_chars(lines_until_chars(many.size() + kText.size()))),
            to_utf8(many + kText));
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

}  // namespace
}  // namespace drovanel::test
