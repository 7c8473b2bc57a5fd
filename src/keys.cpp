/*
 * Turns key-combination text such as "Ctrl+Shift+F5" into a KeyCombo of modifier codes plus one
 * main-key code, and plays a combo back through an input injector. parse_key_combo splits on '+',
 * matches every token but the last against MODIFIER_NAMES, and hands the last token to
 * main_key_code. main_key_code tries fixed patterns before the KEY_NAMES table. send_key_combo
 * presses the modifiers in order, taps the main key, then releases the modifiers in reverse;
 * modifier_flags turns the same list into a bit set.
 */
#include "keys.hpp"

#include <array>
#include <optional>
#include <utility>

#include "unicode_text.hpp"

namespace drovanel {

namespace {

struct Name {
  std::string_view name;
  uint16_t vk;
};

// Compared after ASCII lower-casing.
constexpr std::array<Name, 10> MODIFIER_NAMES{{
    {"alt", VK_MENU_CODE},
    {"option", VK_MENU_CODE},
    {"ctrl", VK_CONTROL_CODE},
    {"control", VK_CONTROL_CODE},
    {"shift", VK_SHIFT_CODE},
    {"win", VK_LWIN_CODE},
    {"cmd", VK_LWIN_CODE},
    {"meta", VK_LWIN_CODE},
    {"super", VK_LWIN_CODE},
    {"command", VK_LWIN_CODE},
}};

// Compared after ASCII upper-casing; the single characters are compared as they are.
constexpr Name KEY_NAMES[] = {
    {"UP", 38},           {"ARROWUP", 38},       {"DOWN", 40},         {"ARROWDOWN", 40},
    {"LEFT", 37},         {"ARROWLEFT", 37},     {"RIGHT", 39},        {"ARROWRIGHT", 39},
    {"TAB", 9},           {"ESC", 27},           {"ESCAPE", 27},       {"DEL", 46},
    {"DELETE", 46},       {"INS", 45},           {"INSERT", 45},       {"HOME", 36},
    {"END", 35},          {"PGUP", 33},          {"PRIOR", 33},        {"PAGEUP", 33},
    {"PGDN", 34},         {"NEXT", 34},          {"PAGEDOWN", 34},     {"BACK", 8},
    {"BACKSPACE", 8},     {"ENTER", 13},         {"RETURN", 13},       {"NUMPADENTER", 13},
    {"SPACE", 32},        {"PRTSC", 44},         {"PRINTSCREEN", 44},  {"CAPSLOCK", 20},
    {"PLUS", 187},        {"EQUAL", 187},        {"MINUS", 189},       {"COMMA", 188},
    {"PERIOD", 190},      {"SLASH", 191},        {"SEMICOLON", 186},   {"QUOTE", 222},
    {"APOSTROPHE", 222},  {"GRAVE", 192},        {"BACKQUOTE", 192},   {"BACKSLASH", 220},
    {"LEFTBRACKET", 219}, {"BRACKETLEFT", 219},  {"RIGHTBRACKET", 221}, {"BRACKETRIGHT", 221},
    {"NUM0", 96},         {"NUM1", 97},          {"NUM2", 98},         {"NUM3", 99},
    {"NUM4", 100},        {"NUM5", 101},         {"NUM6", 102},        {"NUM7", 103},
    {"NUM8", 104},        {"NUM9", 105},         {"NUMPADADD", 107},   {"NUMPADSUBTRACT", 109},
    {"NUMPADMULTIPLY", 106}, {"NUMPADDIVIDE", 111}, {"NUMPADDECIMAL", 110},
    {"'", 222},           {",", 188},            {"-", 189},           {".", 190},
    {"/", 191},           {";", 186},            {"=", 187},           {"[", 219},
    {"\\", 220},          {"]", 221},            {"`", 192},
};

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
// Lower-case letters map to their upper-case character code, so 'a' and 'A' both give 65; every
// other character passes through unchanged.
uint16_t upper_code(char c) {
  return static_cast<uint16_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
}

// Rules in order; they exclude one another, so the first hit is the only one.
std::optional<uint16_t> main_key_code(std::string_view key) {
  // The "Key" and "Digit" prefixes are matched case-sensitively on the raw text. "keya" misses
  // this rule and, upper-cased to "KEYA", matches nothing later.
  if (key.size() == 4 && key.starts_with("Key") && is_ascii_letter(key[3]))
    return upper_code(key[3]);
  if (key.size() == 6 && key.starts_with("Digit") && is_ascii_digit(key[5]))
    return static_cast<uint16_t>(key[5]);
  const std::string upper = ascii_upper(key);
  // This rule works on the upper-cased text, so "numpad3" gives 96 + 3 = 99.
  if (upper.size() == 7 && upper.starts_with("NUMPAD") && is_ascii_digit(upper[6]))
    return static_cast<uint16_t>(96 + (upper[6] - '0'));
  // A lone letter or digit is its own code. This runs before the F rule, which is why that rule
  // needs at least two characters: "f" alone gives 70 here.
  if (key.size() == 1 && (is_ascii_letter(key[0]) || is_ascii_digit(key[0])))
    return upper_code(key[0]);
  // Example: "f05" becomes "F05", the zero is stripped to "5", and 111 + 5 gives 116. "F0" and
  // "F25" fall through to the table and match nothing.
  if (upper.size() >= 2 && upper[0] == 'F') {
    std::string_view digits = std::string_view(upper).substr(1);
    bool all_digits = true;
    for (char c : digits) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) {
      // Leading zeros carry no value; more than two significant digits cannot be 1..24.
      while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
      if (digits.size() <= 2) {
        int value = 0;
        for (char c : digits) value = value * 10 + (c - '0');
        if (value >= 1 && value <= 24) return static_cast<uint16_t>(111 + value);
      }
    }
  }
  // Named keys and single punctuation are looked up here. A '+' never reaches this point because
  // the caller splits on it, so the plus key is spelled "PLUS" or "EQUAL".
  for (const Name& n : KEY_NAMES)
    if (n.name == upper) return n.vk;
  return std::nullopt;
}

}  // namespace

// Codes other than the four modifiers add no flag. A modifier listed twice sets the same bit once.
uint32_t KeyCombo::modifier_flags() const {
  uint32_t flags = 0;
  for (uint16_t m : modifiers) {
    switch (m) {
      case VK_MENU_CODE: flags |= MOD_ALT_FLAG; break;
      case VK_CONTROL_CODE: flags |= MOD_CONTROL_FLAG; break;
      case VK_SHIFT_CODE: flags |= MOD_SHIFT_FLAG; break;
      case VK_LWIN_CODE: flags |= MOD_WIN_FLAG; break;
      default: break;
    }
  }
  return flags;
}

Result<KeyCombo> parse_key_combo(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return fail("按键组合为空");

  // Splitting keeps empty tokens. "Ctrl+" ends with an empty main key and fails as missing.
  // "Ctrl++" has an empty modifier token and fails as unknown.
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = trimmed.find('+', start);
    if (plus == std::string_view::npos) {
      tokens.push_back(trimmed.substr(start));
      break;
    }
    tokens.push_back(trimmed.substr(start, plus - start));
    start = plus + 1;
  }

  KeyCombo combo;
  // Every token but the last is a modifier, so text with no '+' gives a main key and no modifiers.
  // A repeated modifier is pushed again.
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    // Modifier tokens are not trimmed: "Ctrl + V" names "ctrl " and fails.
    const std::string lowered = ascii_lower(tokens[i]);
    bool found = false;
    for (const Name& n : MODIFIER_NAMES) {
      if (n.name == lowered) {
        combo.modifiers.push_back(n.vk);
        found = true;
        break;
      }
    }
    if (!found) return fail("未知修饰键: " + lowered);
  }

  // Unlike the modifiers, the main key is trimmed, so "Ctrl+ V" parses.
  const std::string_view key = trim_white_space(tokens.back());
  if (key.empty()) return fail("缺少主按键");
  const auto code = main_key_code(key);
  if (!code) return fail("无法识别的按键: " + std::string(key));
  combo.key = *code;
  return combo;
}

// These are the codes the table gives to the page, end, home and arrow keys, print screen, insert,
// delete and numpad divide; send_key_combo marks them as extended.
bool is_extended_key(uint16_t vk) {
  return (vk >= 33 && vk <= 40) || vk == 44 || vk == 45 || vk == 46 || vk == 111;
}

void send_key_combo(platform::InputInjector& injector, platform::Clock& clock,
                    const KeyCombo& combo) {
  using platform::InputRecord;
  using platform::KeyInput;
  // Each modifier press is followed by one step of delay. The main key's down and up go out in a
  // single send, followed by one more step. The releases are sent back to back with no delay.
  const auto step = std::chrono::milliseconds(KEY_STEP_DELAY_MS);
  for (uint16_t m : combo.modifiers) {
    const InputRecord down[] = {KeyInput{.vk = m}};
    injector.send(down);
    clock.sleep_for(step);
  }
  const bool ext = is_extended_key(combo.key);
  const InputRecord press[] = {KeyInput{.vk = combo.key, .extended = ext},
                               KeyInput{.vk = combo.key, .extended = ext, .up = true}};
  injector.send(press);
  clock.sleep_for(step);
  // Releasing in reverse order of pressing means Ctrl+Shift lets go of Shift first.
  for (auto it = combo.modifiers.rbegin(); it != combo.modifiers.rend(); ++it) {
    const InputRecord up[] = {KeyInput{.vk = *it, .up = true}};
    injector.send(up);
  }
}

}  // namespace drovanel
