#pragma once
// The macro model: plain values that every module passes around. Copying a value copies
// everything beneath it; nothing is shared between a copy and its source.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace drovanel {

// One recorded input event. Every alternative starts with the pause since the previous event.
struct RecEvent {
  struct Key {
    uint64_t delay_ms = 0;
    uint16_t vk = 0;  // Windows virtual-key code
    uint16_t scan = 0;
    bool extended = false;
    bool down = false;
    bool operator==(const Key&) const = default;
  };
  struct MouseButton {
    uint64_t delay_ms = 0;
    std::string button;  // "left", "right", "middle", "x1", "x2"
    bool down = false;
    bool operator==(const MouseButton&) const = default;
  };
  struct MouseMove {
    uint64_t delay_ms = 0;
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const MouseMove&) const = default;
  };
  struct Wheel {
    uint64_t delay_ms = 0;
    int32_t delta = 0;  // positive up
    bool operator==(const Wheel&) const = default;
  };

  // Alternatives in tag order: "key", "mouseButton", "mouseMove", "wheel".
  using Variant = std::variant<Key, MouseButton, MouseMove, Wheel>;
  Variant value;

  RecEvent() = default;
  template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, RecEvent> && std::is_constructible_v<Variant, T>)
      RecEvent(T&& alt)
      : value(std::forward<T>(alt)) {}

  bool operator==(const RecEvent&) const = default;
};

struct Action {
  struct Launch {
    std::string path;
    std::string args;
    bool operator==(const Launch&) const = default;
  };
  struct Url {
    std::string url;
    bool operator==(const Url&) const = default;
  };
  struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
  };
  struct Key {
    std::string combo;  // e.g. "Ctrl+V"
    bool operator==(const Key&) const = default;
  };
  struct Delay {
    uint64_t ms = 0;
    bool operator==(const Delay&) const = default;
  };
  struct Mouse {
    int32_t x = 0;
    int32_t y = 0;
    std::string button = "left";
    std::string click = "single";  // "single" or "double"
    bool operator==(const Mouse&) const = default;
  };
  struct Wheel {
    int32_t delta = 0;  // positive up
    bool operator==(const Wheel&) const = default;
  };
  struct Loop {
    uint32_t count = 0;
    std::vector<Action> actions;
    bool operator==(const Loop&) const = default;
  };
  struct SetVar {
    std::string name;
    std::string value;
    bool operator==(const SetVar&) const = default;
  };
  struct Recorded {
    std::vector<RecEvent> events;
    bool operator==(const Recorded&) const = default;
  };

  // Alternatives in tag order: "launch", "url", "text", "key", "delay", "mouse", "wheel",
  // "loop", "setVar", "recorded".
  using Variant = std::variant<Launch, Url, Text, Key, Delay, Mouse, Wheel, Loop, SetVar, Recorded>;
  Variant value;

  Action() = default;
  template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, Action> && std::is_constructible_v<Variant, T>)
      Action(T&& alt)
      : value(std::forward<T>(alt)) {}

  bool operator==(const Action&) const = default;
};

// Foreground-window restriction. Both texts empty is a value of its own (matches every window).
struct Condition {
  std::string title_contains;
  std::string process_contains;
  bool operator==(const Condition&) const = default;
};

inline constexpr std::string_view DEFAULT_MACRO_KIND = "steps";

struct Macro {
  std::string id;
  std::string name;
  std::string hotkey;  // empty: no hotkey
  bool enabled = true;
  std::string kind = std::string(DEFAULT_MACRO_KIND);  // "steps" or "recorded"
  std::vector<Action> actions;
  std::optional<Condition> condition;  // none: every window
  int64_t created_at = 0;
  int64_t updated_at = 0;
  int64_t sort_order = 0;
  bool operator==(const Macro&) const = default;
};

// Tags as they appear in JSON, indexed by variant position.
inline constexpr std::string_view ACTION_TAGS[] = {"launch", "url",   "text", "key",    "delay",
                                                   "mouse",  "wheel", "loop", "setVar", "recorded"};
inline constexpr std::string_view REC_EVENT_TAGS[] = {"key", "mouseButton", "mouseMove", "wheel"};

// Numbers new macro identifiers; starts at 1 in every run and is never reset.
extern std::atomic<uint64_t> ID_COUNTER;

// Milliseconds since the Unix epoch; 0 for a clock before 1970.
int64_t now_ms();

// "m" + hex(ms) + four hex digits of the counter's low 16 bits.
std::string format_macro_id(int64_t ms, uint64_t counter);

// Takes the counter value before its atomic increment and the current time.
std::string new_macro_id();

std::vector<Action> clone_actions(const std::vector<Action>& actions);

}  // namespace drovanel
