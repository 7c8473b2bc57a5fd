/*
 * Looks up key and modifier names in two constant tables and gives the virtual-key code, keeping
 * only entries tagged for the grammar asked. Each entry carries a name, a code and a bit set of
 * the grammars that accept it, so several names can share one code ("Esc" and "Escape"). Lookup is
 * a linear scan with ASCII case-insensitive comparison, and the first entry that matches both name
 * and grammar wins.
 */
#include "model/key_names.hpp"

namespace drovanel {

namespace {

// The grammar enum values used as bits: Combo is 1 and Accelerator is 2, so BOTH is 3 and a single
// AND tests membership.
constexpr uint8_t C = static_cast<uint8_t>(KeyGrammar::Combo);
constexpr uint8_t A = static_cast<uint8_t>(KeyGrammar::Accelerator);
constexpr uint8_t BOTH = C | A;

// One table entry; `grammars` holds the OR of the KeyGrammar bits that accept `name`.
struct Name {
  std::string_view name;
  uint16_t vk;
  uint8_t grammars;
};

// Letters, digits and function keys have no entry here. Entries marked C alone are short forms and
// single punctuation characters; entries marked A alone (NumLock, Pause, ContextMenu,
// IntlBackslash) cannot be named in a combination.
constexpr Name KEY_NAMES[] = {
    {"Up", vk::UP, C},
    {"ArrowUp", vk::UP, BOTH},
    {"Down", vk::DOWN, C},
    {"ArrowDown", vk::DOWN, BOTH},
    {"Left", vk::LEFT, C},
    {"ArrowLeft", vk::LEFT, BOTH},
    {"Right", vk::RIGHT, C},
    {"ArrowRight", vk::RIGHT, BOTH},
    {"Tab", vk::TAB, BOTH},
    {"Esc", vk::ESCAPE, C},
    {"Escape", vk::ESCAPE, BOTH},
    {"Del", vk::DEL, C},
    {"Delete", vk::DEL, BOTH},
    {"Ins", vk::INSERT, C},
    {"Insert", vk::INSERT, BOTH},
    {"Home", vk::HOME, BOTH},
    {"End", vk::END, BOTH},
    {"PgUp", vk::PRIOR, C},
    {"Prior", vk::PRIOR, C},
    {"PageUp", vk::PRIOR, BOTH},
    {"PgDn", vk::NEXT, C},
    {"Next", vk::NEXT, C},
    {"PageDown", vk::NEXT, BOTH},
    {"Back", vk::BACK, C},
    {"Backspace", vk::BACK, BOTH},
    {"Enter", vk::RETURN, BOTH},
    {"Return", vk::RETURN, C},
    {"NumpadEnter", vk::RETURN, BOTH},
    {"Space", vk::SPACE, BOTH},
    {"PrtSc", vk::SNAPSHOT, C},
    {"PrintScreen", vk::SNAPSHOT, BOTH},
    {"CapsLock", vk::CAPITAL, BOTH},
    {"NumLock", vk::NUMLOCK, A},
    {"ScrollLock", vk::SCROLL, A},
    {"Pause", vk::PAUSE, A},
    {"ContextMenu", vk::APPS, A},
    {"Plus", vk::OEM_PLUS, C},
    {"Equal", vk::OEM_PLUS, BOTH},
    {"Minus", vk::OEM_MINUS, BOTH},
    {"Comma", vk::OEM_COMMA, BOTH},
    {"Period", vk::OEM_PERIOD, BOTH},
    {"Slash", vk::OEM_2, BOTH},
    {"Semicolon", vk::OEM_1, BOTH},
    {"Quote", vk::OEM_7, BOTH},
    {"Apostrophe", vk::OEM_7, C},
    {"Grave", vk::OEM_3, C},
    {"Backquote", vk::OEM_3, BOTH},
    {"Backslash", vk::OEM_5, BOTH},
    {"IntlBackslash", vk::OEM_102, A},
    {"LeftBracket", vk::OEM_4, C},
    {"BracketLeft", vk::OEM_4, BOTH},
    {"RightBracket", vk::OEM_6, C},
    {"BracketRight", vk::OEM_6, BOTH},
    {"Num0", vk::NUMPAD0 + 0, C},
    {"Num1", vk::NUMPAD0 + 1, C},
    {"Num2", vk::NUMPAD0 + 2, C},
    {"Num3", vk::NUMPAD0 + 3, C},
    {"Num4", vk::NUMPAD0 + 4, C},
    {"Num5", vk::NUMPAD0 + 5, C},
    {"Num6", vk::NUMPAD0 + 6, C},
    {"Num7", vk::NUMPAD0 + 7, C},
    {"Num8", vk::NUMPAD0 + 8, C},
    {"Num9", vk::NUMPAD0 + 9, C},
    {"NumpadAdd", vk::ADD, BOTH},
    {"NumpadSubtract", vk::SUBTRACT, BOTH},
    {"NumpadMultiply", vk::MULTIPLY, BOTH},
    {"NumpadDivide", vk::DIVIDE, BOTH},
    {"NumpadDecimal", vk::DECIMAL, BOTH},
    {"'", vk::OEM_7, C},
    {",", vk::OEM_COMMA, C},
    {"-", vk::OEM_MINUS, C},
    {".", vk::OEM_PERIOD, C},
    {"/", vk::OEM_2, C},
    {";", vk::OEM_1, C},
    {"=", vk::OEM_PLUS, C},
    {"[", vk::OEM_4, C},
    {"\\", vk::OEM_5, C},
    {"]", vk::OEM_6, C},
    {"`", vk::OEM_3, C},
};

// Every code here is one of the generic MENU, CONTROL, SHIFT or LWIN, never a left or right
// variant. The CmdOr... forms map to CONTROL and exist only for accelerators, while "Cmd" and
// "Command" map to LWIN.
constexpr Name MODIFIER_NAMES[] = {
    {"Alt", vk::MENU, BOTH},
    {"Option", vk::MENU, BOTH},
    {"Ctrl", vk::CONTROL, BOTH},
    {"Control", vk::CONTROL, BOTH},
    {"CmdOrCtrl", vk::CONTROL, A},
    {"CmdOrControl", vk::CONTROL, A},
    {"CommandOrCtrl", vk::CONTROL, A},
    {"CommandOrControl", vk::CONTROL, A},
    {"Shift", vk::SHIFT, BOTH},
    {"Win", vk::LWIN, C},
    {"Meta", vk::LWIN, C},
    {"Super", vk::LWIN, BOTH},
    {"Cmd", vk::LWIN, BOTH},
    {"Command", vk::LWIN, BOTH},
};

// Only 'A'..'Z' change; every other byte, including the bytes of UTF-8 sequences, passes through
// and is compared exactly.
char ascii_lower_char(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
  return true;
}

// The grammar test runs before the name test. Example: "numlock" asked in Combo meets {"NumLock",
// A}; 2 & 1 is 0, so the entry is skipped and the result is nullopt.
template <std::size_t N>
std::optional<uint16_t> find(const Name (&table)[N], std::string_view name, KeyGrammar grammar) {
  for (const Name& n : table)
    if ((n.grammars & static_cast<uint8_t>(grammar)) && equals_ignoring_case(n.name, name))
      return n.vk;
  return std::nullopt;
}

}  // namespace

std::optional<uint16_t> named_key(std::string_view name, KeyGrammar grammar) {
  return find(KEY_NAMES, name, grammar);
}

std::optional<uint16_t> named_modifier(std::string_view name, KeyGrammar grammar) {
  return find(MODIFIER_NAMES, name, grammar);
}

}  // namespace drovanel
