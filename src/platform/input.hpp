#pragma once
// Synthesised keyboard and mouse input. One `send` call corresponds to one SendInput batch:
// the records are delivered in order, as one unit, and tagged as the program's own input so
// that the capture side reports them as InputOrigin::Own.
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

#include "platform/shortcuts.hpp"
#include "platform/types.hpp"

namespace drovanel::platform {

// A key, named as Windows names it: `vk` is a virtual-key code, `extended` the
// KEYEVENTF_EXTENDEDKEY flag (it picks the right-hand Ctrl/Alt and the keypad Enter). `scan`,
// when not 0, is the set-1 scan code of a recorded key: the physical key, which a backend
// presses where it has that key; the virtual key serves otherwise.
struct KeyInput {
  uint16_t vk = 0;
  uint16_t scan = 0;
  bool extended = false;
  bool up = false;
  bool operator==(const KeyInput&) const = default;
};

// One whole Unicode character (a scalar value), pressed or released: typed text.
struct CharInput {
  char32_t code_point = 0;
  bool up = false;
  bool operator==(const CharInput&) const = default;
};

// A mouse button press or release at the current cursor position.
struct MouseButtonInput {
  MouseButton button = MouseButton::Left;
  bool up = false;
  bool operator==(const MouseButtonInput&) const = default;
};

// A vertical wheel turn; 120 is one notch, positive turns away from the user.
struct WheelInput {
  int32_t delta = 0;
  bool operator==(const WheelInput&) const = default;
};

using InputRecord = std::variant<KeyInput, CharInput, MouseButtonInput, WheelInput>;

class InputInjector {
 public:
  virtual ~InputInjector() = default;

  // Sends the records as one batch. Like SendInput, the outcome is not reported.
  virtual void send(std::span<const InputRecord> records) = 0;

  // Moves the cursor to screen coordinates (clamped to the screen by the backend).
  virtual void set_cursor_pos(int32_t x, int32_t y) = 0;

  // Optional hint: the characters about to be typed. A backend that has to bind characters
  // to keys may bind all of them at once instead of one per send. Calling it is never needed
  // for correctness.
  virtual void prepare_text(std::u32string_view /*text*/) {}

  // Whether a key of the combination is down now, whoever pressed it: its main key, or a key
  // of one of its modifiers. A backend that cannot tell answers false.
  virtual bool holds_down(const ShortcutCombo& /*combo*/) { return false; }

  // Lets go of the combination's keys that are down, as typed text lets go of held modifiers.
  // A key held on a device the backend cannot speak for may stay down.
  virtual void let_go(const ShortcutCombo& /*combo*/) {}
};

}  // namespace drovanel::platform
