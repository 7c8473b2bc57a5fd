#pragma once
// Key combinations written as text ("Ctrl+V", "Alt+F4", "Ctrl+Shift+KeyS"): the grammar with
// its Windows virtual-key codes, and pressing/releasing a parsed combination.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/key_names.hpp"
#include "platform/clock.hpp"
#include "platform/input.hpp"
#include "result.hpp"

namespace drovanel {

// Windows RegisterHotKey modifier bits, for callers that need the set rather than the list.
inline constexpr uint32_t MOD_ALT_FLAG = 0x0001;
inline constexpr uint32_t MOD_CONTROL_FLAG = 0x0002;
inline constexpr uint32_t MOD_SHIFT_FLAG = 0x0004;
inline constexpr uint32_t MOD_WIN_FLAG = 0x0008;

// Pause after each modifier press and after the main key (a plain sleep; no cancel check).
inline constexpr uint32_t KEY_STEP_DELAY_MS = 8;

struct KeyCombo {
  std::vector<uint16_t> modifiers;  // in written order, repetitions kept
  uint16_t key = 0;                 // the main key

  // The MOD_* bits of the modifiers (repetitions collapse).
  uint32_t modifier_flags() const;
  bool operator==(const KeyCombo&) const = default;
};

// Errors: "按键组合为空", "未知修饰键: {token}", "缺少主按键", "无法识别的按键: {key}".
Result<KeyCombo> parse_key_combo(std::string_view text);

// Main keys sent with the extended-key flag: 33-40, 44, 45, 46, 111.
bool is_extended_key(uint16_t vk);

// Presses the modifiers in order (one injection and one pause each), the main key down and up
// in one injection, pauses, then releases the modifiers in reverse order, one injection each.
// Cannot fail; checks no cancellation, so a combination is always released completely.
void send_key_combo(platform::InputInjector& injector, platform::Clock& clock,
                    const KeyCombo& combo);

}  // namespace drovanel
