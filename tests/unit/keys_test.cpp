/*
 * Checks how key-combo text is parsed and how a parsed combo is sent. parse_key_combo turns text
 * into modifier codes in written order plus one main key code, or an error text, and
 * modifier_flags and is_extended_key derive flags from that result. send_key_combo feeds a fake
 * injector and a fake clock, whose recorded batches and sleeps are compared whole. Every expected
 * value is written out by hand, so the tables fix the accepted spellings, the error order and the
 * extended set.
 */
#include "model/keys.hpp"

#include "fake/fake_clock.hpp"
#include "fake/fake_input.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace drovanel {
namespace {

// One accepted text, the modifier codes it must yield with order and repeats kept, and its main
// key code.
struct ParseCase {
  std::string text;
  std::vector<uint16_t> modifiers;
  uint16_t key;
};

TEST(ParseKeyCombo, AcceptedTexts) {
  // Leading zeros in an F-key number are accepted, so "F05" and "F0005" both give 116, which is
  // F1's 112 plus four. The letter after "Key" may be lower case, though the lower-case prefix in
  // "keyA" is refused in the error test. Repeated modifiers stay repeated, and the seven long
  // aliases map onto only three codes.
  const std::vector<ParseCase> cases = {
      {"Ctrl+Shift+s", {17, 16}, 83},
      {"ctrl+KeyA", {17}, 65},
      {"Alt+F4", {18}, 115},
      {"Win+Digit5", {91}, 53},
      {"Ctrl+Numpad5", {17}, 101},
      {"Ctrl+NUMPAD5", {17}, 101},
      {"F05", {}, 116},
      {"f24", {}, 135},
      {"F1", {}, 112},
      {"F0005", {}, 116},
      {"Keya", {}, 65},
      {"KeyZ", {}, 90},
      {"Digit0", {}, 48},
      {"  Ctrl+V  ", {17}, 86},
      {"Ctrl+\u3000V", {17}, 86},  // the main key is trimmed of Unicode blanks
      {"Ctrl+Alt+Delete", {17, 18}, 46},
      {"Ctrl+Ctrl+X", {17, 17}, 88},
      {"CONTROL+OPTION+CMD+META+SUPER+COMMAND+WIN+shift+q", {17, 18, 91, 91, 91, 91, 91, 16}, 81},
      {"Enter", {}, 13},
      {"F9", {}, 120},
      {"a", {}, 65},
      {"5", {}, 53},
      {"[", {}, 219},
      {"F", {}, 70},
      {"Ctrl+End", {17}, 35},
      {"Ctrl+`", {17}, 192},
      {"Ctrl+\\", {17}, 220},
      {"Ctrl+'", {17}, 222},
      {"pgup", {}, 33},
      {"Num7", {}, 103},
      {"Plus", {}, 187},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_key_combo(c.text);
    // ASSERT_TRUE leaves the whole test at the first refused text, so later rows go unchecked
    // until it passes; the refusal's text is printed with it.
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->modifiers, c.modifiers);
    EXPECT_EQ(parsed->key, c.key);
  }
}

// Each named code is tried alone and after "Shift+", each as listed, fully lower-cased and fully
// upper-cased: six spellings that must give one key code. NumpadEnter shares 13 with Enter.
TEST(ParseKeyCombo, PageKeyCodesInAnyCase) {
  const std::vector<std::pair<std::string, uint16_t>> codes = {
      {"ArrowUp", 38},
      {"ArrowDown", 40},
      {"ArrowLeft", 37},
      {"ArrowRight", 39},
      {"Space", 32},
      {"Enter", 13},
      {"Backquote", 192},
      {"Minus", 189},
      {"Equal", 187},
      {"BracketLeft", 219},
      {"BracketRight", 221},
      {"Semicolon", 186},
      {"Quote", 222},
      {"Comma", 188},
      {"Period", 190},
      {"Slash", 191},
      {"Backslash", 220},
      {"Escape", 27},
      {"Backspace", 8},
      {"Tab", 9},
      {"Delete", 46},
      {"Insert", 45},
      {"Home", 36},
      {"End", 35},
      {"PageUp", 33},
      {"PageDown", 34},
      {"PrintScreen", 44},
      {"CapsLock", 20},
      {"Numpad0", 96},
      {"Numpad9", 105},
      {"NumpadAdd", 107},
      {"NumpadSubtract", 109},
      {"NumpadMultiply", 106},
      {"NumpadDivide", 111},
      {"NumpadDecimal", 110},
      {"NumpadEnter", 13},
  };
  for (const auto& [name, vk] : codes) {
    for (const std::string& written : {name, std::string("Shift+") + name}) {
      std::string lower, upper;
      // The unsigned char cast keeps std::tolower and std::toupper defined for any byte value.
      for (char ch : written) {
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
        upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(ch))));
      }
      for (const std::string& t : {written, lower, upper}) {
        SCOPED_TRACE(t);
        auto parsed = parse_key_combo(t);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(parsed->key, vk);
      }
    }
  }
}

TEST(ParseKeyCombo, ErrorsInOrder) {
  // The modifier part is lower-cased but not trimmed, so "Ctrl + V" reports "ctrl " with its
  // blank, and "Ctrl++" or "+" report an empty name. The main key is trimmed before it is
  // reported, as "Ctrl+ 中 " shows. F numbers outside 1 to 24, even one too long for any integer
  // type, are refused with the text as written.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "按键组合为空"},
      {" \t\u3000 ", "按键组合为空"},
      {"Ctrl + V", "未知修饰键: ctrl "},
      {"Ctrl++", "未知修饰键: "},
      {"+", "未知修饰键: "},
      {"Ctrl+", "缺少主按键"},
      {"Ctrl+ ", "缺少主按键"},
      {"Ctrl+Shift", "无法识别的按键: Shift"},
      {"F25", "无法识别的按键: F25"},
      {"F0", "无法识别的按键: F0"},
      {"F100", "无法识别的按键: F100"},
      {"F99999999999999999999", "无法识别的按键: F99999999999999999999"},
      {"keyA", "无法识别的按键: keyA"},
      {"digit5", "无法识别的按键: digit5"},
      {"NumLock", "无法识别的按键: NumLock"},
      {"ScrollLock", "无法识别的按键: ScrollLock"},
      {"Pause", "无法识别的按键: Pause"},
      {"ContextMenu", "无法识别的按键: ContextMenu"},
      {"IntlBackslash", "无法识别的按键: IntlBackslash"},
      {"Ctrl+ 中 ", "无法识别的按键: 中"},
      // A bad modifier is reported before a bad main key.
      {"Hyper+Nope", "未知修饰键: hyper"},
      {"CTRL+Foo+Bad", "未知修饰键: foo"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    auto parsed = parse_key_combo(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), error);
  }
}

TEST(ParseKeyCombo, ModifierFlagsAndExtendedSet) {
  // The repeated Ctrl and the order of the names vanish in the flags, and Super sets the Win flag.
  auto parsed = parse_key_combo("Super+Alt+Shift+Ctrl+Ctrl+KeyG");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->modifier_flags(),
            MOD_ALT_FLAG | MOD_CONTROL_FLAG | MOD_SHIFT_FLAG | MOD_WIN_FLAG);
  std::vector<uint16_t> extended;
  // Scanning all 256 codes pins the extended set exactly; Enter's 13 is not in it.
  for (uint16_t vk = 0; vk < 256; ++vk)
    if (is_extended_key(vk)) extended.push_back(vk);
  EXPECT_EQ(extended, (std::vector<uint16_t>{33, 34, 35, 36, 37, 38, 39, 40, 44, 45, 46, 111}));
}

using platform::InputRecord;
using platform::KeyInput;

// Expected records for the fake injector; the extended flag is off unless asked for.
KeyInput down(uint16_t vk, bool ext = false) { return KeyInput{.vk = vk, .extended = ext}; }
KeyInput up(uint16_t vk, bool ext = false) {
  return KeyInput{.vk = vk, .extended = ext, .up = true};
}

TEST(SendKeyCombo, PressesInOrderAndReleasesInReverse) {
  platform::fake::FakeInjector injector;
  platform::fake::FakeClock clock;
  send_key_combo(injector, clock, *parse_key_combo("Ctrl+Shift+s"));
  // Each modifier goes down in its own batch, the main key goes down and up in one batch, and each
  // modifier then comes up alone.
  const std::vector<std::vector<InputRecord>> expected = {
      {down(17)}, {down(16)}, {down(83), up(83)}, {up(16)}, {up(17)}};
  EXPECT_EQ(injector.batches(), expected);
  // A pause after each modifier press and one after the main key, none between releases.
  EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::nanoseconds>(3, std::chrono::milliseconds(8)));
}

TEST(SendKeyCombo, ExtendedFlagOnlyOnExtendedMainKeys) {
  struct Case {
    std::string text;
    std::vector<std::vector<InputRecord>> batches;
  };
  // Only the main key's records carry the extended flag, never Ctrl or Alt. Ctrl+NumpadEnter sends
  // the same plain 13 as Ctrl+Enter because parsing already merged them, and a repeated Ctrl is
  // pressed and released twice.
  const std::vector<Case> cases = {
      {"Ctrl+End", {{down(17)}, {down(35, true), up(35, true)}, {up(17)}}},
      {"Ctrl+Enter", {{down(17)}, {down(13), up(13)}, {up(17)}}},
      {"Ctrl+NumpadEnter", {{down(17)}, {down(13), up(13)}, {up(17)}}},
      {"Ctrl+Alt+Delete",
       {{down(17)}, {down(18)}, {down(46, true), up(46, true)}, {up(18)}, {up(17)}}},
      {"NumpadDivide", {{down(111, true), up(111, true)}}},
      {"[", {{down(219), up(219)}}},
      {"Ctrl+Ctrl+A", {{down(17)}, {down(17)}, {down(65), up(65)}, {up(17)}, {up(17)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    platform::fake::FakeInjector injector;
    platform::fake::FakeClock clock;
    send_key_combo(injector, clock, *parse_key_combo(c.text));
    EXPECT_EQ(injector.batches(), c.batches);
  }
}

}  // namespace
}  // namespace drovanel
