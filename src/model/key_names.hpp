#pragma once
// The one table of key names, modifier names and Windows virtual-key codes. Key combinations
// ("key" steps), hotkey accelerators and the platform key maps all name keys through it.
#include <cstdint>
#include <optional>
#include <string_view>

namespace drovanel {

// Windows virtual-key codes.
namespace vk {
inline constexpr uint16_t BACK = 0x08, TAB = 0x09, CLEAR = 0x0C, RETURN = 0x0D;
inline constexpr uint16_t SHIFT = 0x10, CONTROL = 0x11, MENU = 0x12, PAUSE = 0x13, CAPITAL = 0x14;
inline constexpr uint16_t ESCAPE = 0x1B, SPACE = 0x20, PRIOR = 0x21, NEXT = 0x22, END = 0x23;
inline constexpr uint16_t HOME = 0x24, LEFT = 0x25, UP = 0x26, RIGHT = 0x27, DOWN = 0x28;
inline constexpr uint16_t SELECT = 0x29, EXECUTE = 0x2B, SNAPSHOT = 0x2C, INSERT = 0x2D;
inline constexpr uint16_t DEL = 0x2E, HELP = 0x2F;
inline constexpr uint16_t DIGIT0 = 0x30, KEY_A = 0x41;  // '0'..'9', 'A'..'Z'
inline constexpr uint16_t LWIN = 0x5B, RWIN = 0x5C, APPS = 0x5D, SLEEP = 0x5F;
inline constexpr uint16_t NUMPAD0 = 0x60, MULTIPLY = 0x6A, ADD = 0x6B, SEPARATOR = 0x6C;
inline constexpr uint16_t SUBTRACT = 0x6D, DECIMAL = 0x6E, DIVIDE = 0x6F, F1 = 0x70, F24 = 0x87;
inline constexpr uint16_t NUMLOCK = 0x90, SCROLL = 0x91;
inline constexpr uint16_t LSHIFT = 0xA0, RSHIFT = 0xA1, LCONTROL = 0xA2, RCONTROL = 0xA3;
inline constexpr uint16_t LMENU = 0xA4, RMENU = 0xA5;
inline constexpr uint16_t BROWSER_BACK = 0xA6, BROWSER_FORWARD = 0xA7, BROWSER_REFRESH = 0xA8;
inline constexpr uint16_t BROWSER_STOP = 0xA9, BROWSER_SEARCH = 0xAA, BROWSER_FAVORITES = 0xAB;
inline constexpr uint16_t BROWSER_HOME = 0xAC, VOLUME_MUTE = 0xAD, VOLUME_DOWN = 0xAE;
inline constexpr uint16_t VOLUME_UP = 0xAF, MEDIA_NEXT_TRACK = 0xB0, MEDIA_PREV_TRACK = 0xB1;
inline constexpr uint16_t MEDIA_STOP = 0xB2, MEDIA_PLAY_PAUSE = 0xB3, LAUNCH_MAIL = 0xB4;
// Punctuation keys; the names give their meaning on the US layout (other layouts assign
// them to other keys).
inline constexpr uint16_t OEM_1 = 0xBA, OEM_PLUS = 0xBB, OEM_COMMA = 0xBC, OEM_MINUS = 0xBD;
inline constexpr uint16_t OEM_PERIOD = 0xBE, OEM_2 = 0xBF, OEM_3 = 0xC0, OEM_4 = 0xDB;
inline constexpr uint16_t OEM_5 = 0xDC, OEM_6 = 0xDD, OEM_7 = 0xDE, OEM_8 = 0xDF, OEM_102 = 0xE2;
}  // namespace vk

// The grammars that name keys. A key step's combination accepts short names ("Esc", "PgUp")
// and punctuation characters; a hotkey accelerator names keys by the web platform's key codes
// ("Escape", "PageUp") and its modifiers also as "CmdOrCtrl" and the like.
enum class KeyGrammar : uint8_t { Combo = 1, Accelerator = 2 };

// The virtual-key code of a main key's name in the grammar, letter case ignored (ASCII).
std::optional<uint16_t> named_key(std::string_view name, KeyGrammar grammar);

// The virtual-key code of a modifier's name in the grammar (SHIFT, CONTROL, MENU or LWIN),
// letter case ignored (ASCII).
std::optional<uint16_t> named_modifier(std::string_view name, KeyGrammar grammar);

}  // namespace drovanel
