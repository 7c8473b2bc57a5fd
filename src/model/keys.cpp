/*
 * Turns text such as "Ctrl+Shift+KeyS" into a KeyCombo of modifier codes and a main key code, and
 * presses a parsed combination through the injector with pauses taken from the clock.
 * parse_key_combo splits on '+', looks up every token but the last as a modifier and passes the
 * last to main_key_code. main_key_code tries the letter, digit, numpad and function-key forms
 * before the shared name table in the combo grammar. modifier_flags folds the list into
 * RegisterHotKey bits, and send_key_combo uses is_extended_key to flag the main key.
 */
#include "model/keys.hpp"

#include <optional>
#include <utility>

#include "model/unicode_text.hpp"

namespace drovanel {

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
// Letter codes equal the ASCII capitals, so 'v' gives 0x56.
uint16_t upper_code(char c) {
  return static_cast<uint16_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
}

// Rules in order; they exclude one another, so the first hit is the only one.
std::optional<uint16_t> main_key_code(std::string_view key) {
  // The "Key" prefix is case-sensitive. "KeyS" gives 0x53, while "keyS" matches no rule and fails.
  if (key.size() == 4 && key.starts_with("Key") && is_ascii_letter(key[3]))
    return upper_code(key[3]);
  // "Digit7" gives '7', which is 0x37.
  if (key.size() == 6 && key.starts_with("Digit") && is_ascii_digit(key[5]))
    return static_cast<uint16_t>(key[5]);
  // The Numpad and F rules compare `upper`, so "numpad3" and "f5" are accepted.
  const std::string upper = ascii_upper(key);
  // "Numpad3" gives 0x60 + 3 = 0x63; the shorter "Num3" is left to the table.
  if (upper.size() == 7 && upper.starts_with("NUMPAD") && is_ascii_digit(upper[6]))
    return static_cast<uint16_t>(vk::NUMPAD0 + (upper[6] - '0'));
  // Only a letter or digit is taken here; a single punctuation character such as "/" goes on to
  // the table.
  if (key.size() == 1 && (is_ascii_letter(key[0]) || is_ascii_digit(key[0])))
    return upper_code(key[0]);
  // A lone "F" never reaches this rule, because the letter rule already returned 0x46 for it.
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
        if (value >= 1 && value <= 24) return static_cast<uint16_t>(vk::F1 - 1 + value);
      }
    }
  }
  return named_key(key, KeyGrammar::Combo);
}

}  // namespace

// Codes other than the four generic modifiers add nothing. Ctrl+Ctrl+Alt gives 0x0002 | 0x0001 =
// 0x0003.
uint32_t KeyCombo::modifier_flags() const {
  uint32_t flags = 0;
  for (uint16_t m : modifiers) {
    switch (m) {
      case vk::MENU: flags |= MOD_ALT_FLAG; break;
      case vk::CONTROL: flags |= MOD_CONTROL_FLAG; break;
      case vk::SHIFT: flags |= MOD_SHIFT_FLAG; break;
      case vk::LWIN: flags |= MOD_WIN_FLAG; break;
      default: break;
    }
  }
  return flags;
}

Result<KeyCombo> parse_key_combo(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return fail("按键组合为空");

  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  // Empty pieces are kept. "Ctrl++" splits into "Ctrl", "" and "", and the middle piece fails as
  // an unknown modifier, so '+' as a main key has to be written "Plus".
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
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    // Modifier tokens are not trimmed: "Ctrl + V" names "ctrl " and fails.
    const auto modifier = named_modifier(tokens[i], KeyGrammar::Combo);
    // The token is shown lowercased in the error.
    if (!modifier) return fail("未知修饰键: " + ascii_lower(tokens[i]));
    combo.modifiers.push_back(*modifier);
  }

  // Only the main key is trimmed, so "Ctrl+ V" works, while "Ctrl+" leaves an empty key and gives
  // the missing-main-key error.
  const std::string_view key = trim_white_space(tokens.back());
  if (key.empty()) return fail("缺少主按键");
  const auto code = main_key_code(key);
  if (!code) return fail("无法识别的按键: " + std::string(key));
  combo.key = *code;
  return combo;
}

bool is_extended_key(uint16_t code) {
  return (code >= vk::PRIOR && code <= vk::DOWN) || code == vk::SNAPSHOT || code == vk::INSERT ||
         code == vk::DEL || code == vk::DIVIDE;
}

// Only the main key gets the extended flag. Example "Ctrl+Shift+V": Ctrl down, pause, Shift down,
// pause, V down and up together, pause, Shift up, Ctrl up. That is five injections and three
// pauses of 8 ms, with no pause after the releases.
void send_key_combo(platform::InputInjector& injector, platform::Clock& clock,
                    const KeyCombo& combo) {
  using platform::InputRecord;
  using platform::KeyInput;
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
  for (auto it = combo.modifiers.rbegin(); it != combo.modifiers.rend(); ++it) {
    const InputRecord up[] = {KeyInput{.vk = *it, .up = true}};
    injector.send(up);
  }
}

}  // namespace drovanel
