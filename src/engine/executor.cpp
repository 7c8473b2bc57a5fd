// The action executor: one handler per action kind, the waits, and the bookkeeping that
// releases whatever a playback left pressed.
#include <algorithm>
#include <chrono>
#include <span>
#include <type_traits>
#include <utility>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <variant>

#include "model/keys.hpp"
#include "engine/play.hpp"
#include "engine/state.hpp"
#include "model/unicode_text.hpp"
#include "engine/win_input.hpp"

namespace drovanel {

namespace {

using namespace std::chrono_literals;
using platform::InputRecord;
using platform::KeyInput;
using platform::MouseButtonInput;

// Passes input through and remembers every key and button that went down and has not come
// up, so that a stop or a failure in the middle of a recorded track leaves nothing held.
class HeldInputTracker final : public platform::InputInjector {
 public:
  explicit HeldInputTracker(platform::InputInjector& inner) : inner_(inner) {}
  HeldInputTracker(const HeldInputTracker&) = delete;
  HeldInputTracker& operator=(const HeldInputTracker&) = delete;

  void send(std::span<const InputRecord> records) override {
    inner_.send(records);
    for (const InputRecord& r : records) note(r);
  }
  void set_cursor_pos(int32_t x, int32_t y) override { inner_.set_cursor_pos(x, y); }
  void prepare_text(std::u32string_view text) override { inner_.prepare_text(text); }
  bool holds_down(const platform::ShortcutCombo& combo) override {
    return inner_.holds_down(combo);
  }
  void let_go(const platform::ShortcutCombo& combo) override { inner_.let_go(combo); }

  // Releases what is still down, last pressed first, in one batch.
  void release_all() {
    if (held_.empty()) return;
    std::vector<InputRecord> ups;
    ups.reserve(held_.size());
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
      if (auto* k = std::get_if<KeyInput>(&*it)) {
        ups.push_back(KeyInput{.vk = k->vk, .scan = k->scan, .extended = k->extended, .up = true});
      } else if (auto* b = std::get_if<MouseButtonInput>(&*it)) {
        ups.push_back(MouseButtonInput{.button = b->button, .up = true});
      }
    }
    held_.clear();
    inner_.send(ups);
  }

 private:
  // A held key is told apart by its code and extended flag (right Ctrl is not left Ctrl).
  static bool same_key(const InputRecord& a, const InputRecord& b) {
    if (auto* ka = std::get_if<KeyInput>(&a)) {
      auto* kb = std::get_if<KeyInput>(&b);
      return kb && ka->vk == kb->vk && ka->extended == kb->extended;
    }
    auto* ba = std::get_if<MouseButtonInput>(&a);
    auto* bb = std::get_if<MouseButtonInput>(&b);
    return ba && bb && ba->button == bb->button;
  }

  void note(const InputRecord& r) {
    bool up;
    if (auto* k = std::get_if<KeyInput>(&r)) {
      up = k->up;
    } else if (auto* b = std::get_if<MouseButtonInput>(&r)) {
      up = b->up;
    } else {
      return;
    }
    auto it = std::find_if(held_.begin(), held_.end(),
                           [&](const InputRecord& h) { return same_key(h, r); });
    if (up) {
      if (it != held_.end()) held_.erase(it);
    } else if (it == held_.end()) {
      held_.push_back(r);  // a repeated press (auto-repeat) is released once
    }
  }

  platform::InputInjector& inner_;
  std::vector<InputRecord> held_;
};

struct Exec {
  AppState& app;
  HeldInputTracker& input;
  platform::Clock& clock;
  std::optional<HotkeyStart> hotkey;  // still to be waited for
  // No step yet that may rightly have changed the window in front since the press: a launch
  // or url step (the program or page it opens comes to the front) or a delay (waited on
  // purpose).
  bool at_press = true;

  void pause_ms(uint32_t ms) { clock.sleep_for(std::chrono::milliseconds(ms)); }
  Status guard() { return guard_password_field(app); }
};

Status run_list(Exec& ex, const std::vector<Action>& actions, VariableMap& vars, uint32_t level);

void send_one(platform::InputInjector& input, const InputRecord& r) {
  input.send(std::span<const InputRecord>(&r, 1));
}

Status do_launch(Exec& ex, const Action::Launch& a, const VariableMap& vars) {
  if (auto g = ex.guard(); !g) return g;
  const std::string path = expand_variables(a.path, vars);
  const std::string args = expand_variables(a.args, vars);
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_regular_file(std::filesystem::path(path), ec))
    return fail("程序不存在: " + path);
  if (auto started = ex.app.platform.launcher->launch(path, split_launch_args(args)); !started)
    return fail("启动程序失败: " + started.error());
  return {};
}

Status do_url(Exec& ex, const Action::Url& a, const VariableMap& vars) {
  if (auto g = ex.guard(); !g) return g;
  const std::string url = expand_variables(a.url, vars);
  if (auto ok = check_url(url); !ok) return ok;
  if (!ex.app.platform.launcher->open_url(url)) return fail("打开网址失败");
  return {};
}

void press_and_release(platform::InputInjector& input, uint16_t vk) {
  send_one(input, KeyInput{.vk = vk});
  send_one(input, KeyInput{.vk = vk, .up = true});
}

Status do_text(Exec& ex, const Action::Text& a, const VariableMap& vars) {
  const std::u32string chars = utf8_to_code_points(expand_variables(a.text, vars));
  for (std::size_t start = 0; start < chars.size(); start += TEXT_CHUNK_CHARS) {
    if (auto g = ex.guard(); !g) return g;
    // One hint for the whole text, once the guard let it through: a backend that binds
    // characters to spare keys then changes its keymap once instead of once per chunk, which
    // clients can read late.
    if (start == 0) ex.input.prepare_text(chars);
    const std::u32string_view chunk = std::u32string_view(chars).substr(start, TEXT_CHUNK_CHARS);
    for (char32_t cp : chunk) {
      if (cp == U'\r') continue;  // CR LF types one Enter
      if (cp == U'\t') {
        press_and_release(ex.input, 9);
      } else if (cp == U'\n') {
        press_and_release(ex.input, 13);
      } else {
        const InputRecord pair[] = {platform::CharInput{cp}, platform::CharInput{cp, true}};
        ex.input.send(pair);
      }
      ex.pause_ms(TEXT_CHAR_DELAY_MS);
    }
  }
  return {};
}

Status do_key(Exec& ex, const Action::Key& a, const VariableMap& vars) {
  if (auto g = ex.guard(); !g) return g;
  auto combo = TRY(parse_key_combo(expand_variables(a.combo, vars)));
  send_key_combo(ex.input, ex.clock, combo);
  return {};
}

Status do_mouse(Exec& ex, const Action::Mouse& a) {
  if (auto g = ex.guard(); !g) return g;
  ex.input.set_cursor_pos(a.x, a.y);
  ex.pause_ms(MOUSE_SETTLE_MS);
  const int clicks = a.click == "double" ? 2 : 1;
  for (int i = 0; i < clicks; ++i) {
    if (i > 0) ex.pause_ms(DOUBLE_CLICK_GAP_MS);
    if (auto s = send_mouse_button(ex.input, a.button, true); !s) return s;
    if (auto s = send_mouse_button(ex.input, a.button, false); !s) return s;
  }
  return {};
}

void send_wheel(platform::InputInjector& input, int32_t delta) {
  send_one(input, platform::WheelInput{.delta = delta});
}

Status sleep_until_interruptible(platform::Clock& clock, const std::atomic<bool>& cancel,
                                 platform::Clock::time_point end);

Status do_recorded(Exec& ex, const Action::Recorded& a) {
  // Each event is due its delay after the previous one was due, not after it was sent: the
  // cost of sending and waking up then does not add up over a long track. A send that ends
  // later than that (a busy server, the injector waiting for a click to settle) moves the
  // rest of the track instead, so that no recorded pause is cut short.
  auto due = ex.clock.now();
  for (std::size_t i = 0; i < a.events.size(); ++i) {
    if (ex.app.engine.CANCEL_REQUESTED.load()) return fail("cancelled");
    const RecEvent& ev = a.events[i];
    const uint64_t delay = std::visit([](const auto& e) { return e.delay_ms; }, ev.value);
    due += std::chrono::milliseconds(std::min(delay, MAX_SLEEP_MS));
    if (auto s = sleep_until_interruptible(ex.clock, ex.app.engine.CANCEL_REQUESTED, due); !s)
      return s;
    if (i % GUARD_EVERY_EVENTS == 0) {
      // Time spent waiting for a password field to lose the focus is not caught up afterwards.
      const auto guard_start = ex.clock.now();
      if (auto g = ex.guard(); !g) return g;
      due += ex.clock.now() - guard_start;
    }
    if (auto* k = std::get_if<RecEvent::Key>(&ev.value)) {
      send_one(ex.input,
               KeyInput{.vk = k->vk, .scan = k->scan, .extended = k->extended, .up = !k->down});
    } else if (auto* b = std::get_if<RecEvent::MouseButton>(&ev.value)) {
      if (auto s = send_mouse_button(ex.input, b->button, b->down); !s) return s;
    } else if (auto* m = std::get_if<RecEvent::MouseMove>(&ev.value)) {
      ex.input.set_cursor_pos(m->x, m->y);
    } else if (auto* w = std::get_if<RecEvent::Wheel>(&ev.value)) {
      send_wheel(ex.input, w->delta);
    }
    if (const auto sent = ex.clock.now(); sent - due > RECORDED_CATCH_UP) due = sent;
  }
  return {};
}

// Whether the action sends input itself (a loop's steps answer for themselves).
bool sends_input(const Action& action) {
  return std::holds_alternative<Action::Text>(action.value) ||
         std::holds_alternative<Action::Key>(action.value) ||
         std::holds_alternative<Action::Mouse>(action.value) ||
         std::holds_alternative<Action::Wheel>(action.value) ||
         std::holds_alternative<Action::Recorded>(action.value);
}

// The keys of the hotkey that started the playback may still be held: the server drops a
// press of a key that is down (the hotkey's own letter in a text), and held modifiers join
// every key, click and recorded event (Ctrl+Alt+Tab is even the window manager's). So the
// first input waits until they are up, whether the hotkey was tapped or held; past the bound
// it lets go of them, as typed text lets go of held modifiers.
// The window condition held at the press, but the user may have gone to a window it excludes
// meanwhile: it is looked at again when the wait ends, and a miss ends the playback as a stop,
// before any input (nor are the keys let go of: the user holds them).
Status await_hotkey_release(Exec& ex) {
  const HotkeyStart start = *std::exchange(ex.hotkey, std::nullopt);
  const auto end = ex.clock.now() + std::chrono::milliseconds(HOTKEY_RELEASE_WAIT_MS);
  bool past_bound = false;
  while (ex.input.holds_down(start.combo)) {
    if (ex.app.engine.CANCEL_REQUESTED.load()) return fail("cancelled");
    if (ex.clock.now() >= end) {
      past_bound = true;
      break;
    }
    ex.pause_ms(HOTKEY_RELEASE_POLL_MS);
  }
  if (ex.at_press && !match_condition(ex.app, start.condition)) return fail("cancelled");
  if (past_bound) ex.input.let_go(start.combo);
  return {};
}

bool may_change_the_front_window(const Action& action) {
  return std::holds_alternative<Action::Launch>(action.value) ||
         std::holds_alternative<Action::Url>(action.value) ||
         std::holds_alternative<Action::Delay>(action.value);
}

Status run_action(Exec& ex, const Action& action, VariableMap& vars, uint32_t level) {
  if (ex.hotkey && sends_input(action))
    if (auto s = await_hotkey_release(ex); !s) return s;
  if (may_change_the_front_window(action)) ex.at_press = false;
  return std::visit(
      [&](const auto& a) -> Status {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, Action::Launch>) {
          return do_launch(ex, a, vars);
        } else if constexpr (std::is_same_v<T, Action::Url>) {
          return do_url(ex, a, vars);
        } else if constexpr (std::is_same_v<T, Action::Text>) {
          return do_text(ex, a, vars);
        } else if constexpr (std::is_same_v<T, Action::Key>) {
          return do_key(ex, a, vars);
        } else if constexpr (std::is_same_v<T, Action::Delay>) {
          return sleep_interruptible(ex.clock, ex.app.engine.CANCEL_REQUESTED, a.ms);
        } else if constexpr (std::is_same_v<T, Action::Mouse>) {
          return do_mouse(ex, a);
        } else if constexpr (std::is_same_v<T, Action::Wheel>) {
          if (auto g = ex.guard(); !g) return g;
          send_wheel(ex.input, a.delta);
          return {};
        } else if constexpr (std::is_same_v<T, Action::Loop>) {
          const uint32_t times = std::min(a.count, MAX_LOOP_COUNT);
          for (uint32_t i = 0; i < times; ++i)
            if (auto s = run_list(ex, a.actions, vars, level + 1); !s) return s;
          return {};
        } else if constexpr (std::is_same_v<T, Action::SetVar>) {
          std::string value = expand_variables(a.value, vars);
          vars[a.name] = std::move(value);
          return {};
        } else {
          static_assert(std::is_same_v<T, Action::Recorded>);
          return do_recorded(ex, a);
        }
      },
      action.value);
}

Status run_list(Exec& ex, const std::vector<Action>& actions, VariableMap& vars, uint32_t level) {
  if (level > MAX_EXEC_DEPTH) return fail("循环嵌套过深");
  for (const Action& action : actions) {
    if (ex.app.engine.CANCEL_REQUESTED.load()) return fail("cancelled");
    if (auto s = run_action(ex, action, vars, level); !s) return s;
  }
  return {};
}

// ---- waits ---------------------------------------------------------------------------------

static_assert(platform::SystemClock::SPIN == std::chrono::milliseconds(SLEEP_SPIN_MS));

// Slices of at most SLEEP_SLICE_MS with a cancellation check before each; the last one ends
// with the clock's precise wait for the deadline itself, so the slices' own wake-up latency
// does not add up.
Status sleep_until_interruptible(platform::Clock& clock, const std::atomic<bool>& cancel,
                                 platform::Clock::time_point end) {
  constexpr auto SLICE = std::chrono::milliseconds(SLEEP_SLICE_MS);
  for (;;) {
    const auto now = clock.now();
    if (now >= end) return {};
    if (cancel.load()) return fail("cancelled");
    if (end - now > SLICE) {
      clock.sleep_for(SLICE);
    } else {
      clock.sleep_until(end);
      return {};
    }
  }
}

}  // namespace

Status execute_actions(AppState& app, const std::vector<Action>& actions, VariableMap& vars,
                       uint32_t level, std::optional<HotkeyStart> hotkey) {
  HeldInputTracker input(*app.platform.injector);
  Exec ex{app, input, *app.platform.clock, std::move(hotkey)};
  Status result;
  // A playback thread must not die of an exception (a variable doubling itself in a loop runs
  // out of memory): it ends as a failed playback, with nothing left held.
  try {
    result = run_list(ex, actions, vars, level);
  } catch (const std::bad_alloc&) {
    result = fail("内存不足");
  } catch (const std::length_error&) {
    result = fail("内存不足");
  } catch (const std::exception& e) {
    result = fail(e.what());
  }
  input.release_all();
  return result;
}

std::string expand_variables(std::string_view text, const VariableMap& vars) {
  std::string out(text);
  auto replace_all = [&out](const std::string& needle, const std::string& value) {
    std::size_t pos = 0;
    while ((pos = out.find(needle, pos)) != std::string::npos) {
      out.replace(pos, needle.size(), value);
      pos += value.size();
    }
  };
  for (const auto& [name, value] : vars) {
    replace_all("{{" + name + "}}", value);
    replace_all("${" + name + "}", value);
  }
  return out;
}

std::vector<std::string> split_launch_args(std::string_view args) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false;
  for (char c : args) {
    if (c == '"') {
      quoted = !quoted;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

Status check_url(std::string_view url) {
  auto has_web_prefix = [](std::string_view u) {
    const std::string lower = ascii_lower(u.substr(0, 8));
    return lower.starts_with("https://") || lower.starts_with("http://");
  };
  if (!has_web_prefix(trim_white_space(url))) return fail("网址必须以 http:// 或 https:// 开头");
  if (!has_web_prefix(url)) return fail("只允许打开 http/https 网址");
  return {};
}

Status send_mouse_button(platform::InputInjector& injector, std::string_view button, bool down) {
  using platform::MouseButton;
  MouseButton b;
  if (button == "left") {
    b = MouseButton::Left;
  } else if (button == "right") {
    b = MouseButton::Right;
  } else if (button == "middle") {
    b = MouseButton::Middle;
  } else if (button == "x1") {
    b = MouseButton::X1;
  } else if (button == "x2") {
    b = MouseButton::X2;
  } else {
    return fail("未知鼠标按键: " + std::string(button));
  }
  send_one(injector, MouseButtonInput{.button = b, .up = !down});
  return {};
}

Status sleep_interruptible(const std::atomic<bool>& cancel, uint64_t ms) {
  platform::SystemClock clock;
  return sleep_interruptible(clock, cancel, ms);
}

Status sleep_interruptible(platform::Clock& clock, const std::atomic<bool>& cancel, uint64_t ms) {
  if (ms == 0) return {};
  return sleep_until_interruptible(
      clock, cancel, clock.now() + std::chrono::milliseconds(std::min(ms, MAX_SLEEP_MS)));
}

std::u16string encode_wide(std::string_view text) {
  std::u16string out;
  for (char32_t cp : utf8_to_code_points(text)) {
    char16_t units[2];
    const int n = utf16_units(cp, units);
    out.append(units, units + n);
  }
  out.push_back(u'\0');
  return out;
}

}  // namespace drovanel
