#include "engine/hotkeys.hpp"

#include <optional>
#include <set>
#include <utility>

#include "model/key_names.hpp"
#include "engine/play.hpp"
#include "engine/state.hpp"
#include "store/store.hpp"
#include "model/unicode_text.hpp"
#include "engine/win_input.hpp"

namespace drovanel {

namespace {

// The shortcut service's flag of a modifier's virtual key.
std::optional<uint32_t> modifier_flag(std::string_view name) {
  switch (named_modifier(name, KeyGrammar::Accelerator).value_or(0)) {
    case vk::CONTROL: return platform::MOD_CTRL;
    case vk::SHIFT: return platform::MOD_SHIFT;
    case vk::MENU: return platform::MOD_ALT;
    case vk::LWIN: return platform::MOD_SUPER;
    default: return std::nullopt;
  }
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }

std::optional<uint16_t> main_key_code(std::string_view lower) {
  if (lower.size() == 1) {
    const char c = lower[0];
    if (is_ascii_lower(c)) return static_cast<uint16_t>(c - 'a' + 'A');
    if (is_ascii_digit(c)) return static_cast<uint16_t>(c);
    return std::nullopt;
  }
  if (lower.size() == 4 && lower.starts_with("key") && is_ascii_lower(lower[3]))
    return static_cast<uint16_t>(lower[3] - 'a' + 'A');
  if (lower.size() == 6 && lower.starts_with("digit") && is_ascii_digit(lower[5]))
    return static_cast<uint16_t>(lower[5]);
  if (lower.size() == 7 && lower.starts_with("numpad") && is_ascii_digit(lower[6]))
    return static_cast<uint16_t>(vk::NUMPAD0 + (lower[6] - '0'));
  if ((lower.size() == 2 || lower.size() == 3) && lower[0] == 'f' && is_ascii_digit(lower[1]) &&
      lower[1] != '0' && (lower.size() == 2 || is_ascii_digit(lower[2]))) {
    const int n = lower.size() == 2 ? lower[1] - '0' : (lower[1] - '0') * 10 + (lower[2] - '0');
    if (n >= 1 && n <= 24) return static_cast<uint16_t>(vk::F1 - 1 + n);
    return std::nullopt;
  }
  return named_key(lower, KeyGrammar::Accelerator);
}

void emit_warning(AppState& app, const HotkeyWarningPayload& payload) {
  if (app.platform.events != nullptr)
    app.platform.events->emit(HOTKEY_WARNING_EVENT, to_json(payload));
}

void warn_register_failed(AppState& app, const std::string& macro_id, const std::string& hotkey,
                          const Status& refusal) {
  emit_warning(app, {macro_id, hotkey, "register-failed: " + refusal.error()});
}

void unregister_everything(AppState& app) {
  if (app.platform.shortcuts != nullptr) app.platform.shortcuts->unregister_all();
  std::lock_guard lock(app.engine.REGISTERED_HOTKEYS.mutex);
  app.engine.REGISTERED_HOTKEYS.texts.clear();
}

void run_registration_pass(AppState& app, const std::optional<ForegroundInfo>& seen) {
  unregister_everything(app);
  if (app.engine.RECORDING.load()) return;
  if (!app.db || app.platform.shortcuts == nullptr) return;
  auto macros = load_macro_heads(*app.db);
  if (!macros) return;  // silently: nothing registered until the next pass

  // One look at the foreground window serves the whole pass, and only when some condition
  // needs it.
  std::optional<ForegroundInfo> foreground = seen;
  std::set<std::string> taken;
  for (const Macro& m : *macros) {
    if (!m.enabled) continue;
    const std::string_view trimmed = trim_white_space(m.hotkey);
    if (trimmed.empty()) continue;
    if (condition_needs_window(m.condition)) {
      if (!foreground) foreground = query_foreground_window(app);
      if (!match_condition(m.condition, *foreground)) continue;
    }
    const auto combo = parse_accelerator(trimmed);
    if (!combo) continue;
    // The entry is made before registering, so the first macro keeps the text even when its
    // own registration fails.
    if (!taken.insert(normalize_hotkey(trimmed)).second) {
      emit_warning(app, {m.id, m.hotkey, "duplicate"});
      continue;
    }
    // A recording that began during this pass gets no hotkeys either.
    if (app.engine.RECORDING.load()) {
      unregister_everything(app);
      return;
    }
    const std::string id = m.id;
    AppState* state = &app;
    const Status st = app.platform.shortcuts->register_shortcut(
        *combo,
        [state, id, combo = *combo](bool pressed) {
          handle_macro_hotkey(*state, id, combo, pressed);
        },
        [state, id, hotkey = m.hotkey](const Status& grab) {
          handle_hotkey_grab(*state, id, hotkey, grab);
        });
    if (st) {
      std::lock_guard lock(app.engine.REGISTERED_HOTKEYS.mutex);
      app.engine.REGISTERED_HOTKEYS.texts.push_back(m.hotkey);
    } else {
      warn_register_failed(app, m.id, m.hotkey, st);
    }
  }
}

using Pending = HotkeyPasses::Pending;

// A caller never blocks on a pass of another thread, which may itself be waiting for the
// caller's thread inside the shortcut service.
// True when the request was handed to the thread that runs a pass right now.
bool hand_over_to_running_pass(HotkeyPasses& passes, Pending request) {
  std::lock_guard lock(passes.mutex);
  if (!passes.running) return false;
  passes.pending = request;
  passes.pending_seen.reset();
  return true;
}

}  // namespace

std::vector<std::string> registered_hotkeys(AppState& app) {
  std::lock_guard lock(app.engine.REGISTERED_HOTKEYS.mutex);
  return app.engine.REGISTERED_HOTKEYS.texts;
}

nlohmann::json to_json(const HotkeyWarningPayload& p) {
  return nlohmann::json{{"macroId", p.macro_id}, {"hotkey", p.hotkey}, {"reason", p.reason}};
}

std::string normalize_hotkey(std::string_view text) {
  return unicode_lower(trim_white_space(text));
}

Result<platform::ShortcutCombo> parse_accelerator(std::string_view text) {
  const auto bad = [&] { return fail("无法识别的热键: " + std::string(text)); };
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = text.find('+', start);
    tokens.push_back(trim_white_space(text.substr(start, plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  platform::ShortcutCombo combo;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].empty()) return bad();
    const std::string lower = ascii_lower(tokens[i]);
    if (i + 1 < tokens.size()) {
      const auto flag = modifier_flag(lower);
      if (!flag) return bad();  // a second main key, or a modifier after the main key
      combo.mods |= *flag;
    } else {
      const auto vk = main_key_code(lower);
      if (!vk) return bad();  // also a trailing modifier: no main key
      combo.vk = *vk;
    }
  }
  return combo;
}

void register_hotkeys(AppState& app, std::optional<ForegroundInfo> seen) {
  HotkeyPasses& passes = app.engine.passes;
  {
    std::lock_guard lock(passes.mutex);
    if (passes.running) {
      passes.pending = Pending::Pass;
      passes.pending_seen = std::move(seen);
      return;
    }
    passes.running = true;
  }
  Pending next = Pending::Pass;
  while (true) {
    try {
      if (next == Pending::Pass) {
        run_registration_pass(app, seen);
      } else {
        unregister_everything(app);
      }
    } catch (...) {
      // A failed allocation ends this pass; the next request starts a fresh one.
    }
    std::lock_guard lock(passes.mutex);
    next = std::exchange(passes.pending, Pending::None);
    seen = std::exchange(passes.pending_seen, std::nullopt);
    if (next == Pending::None) {
      passes.running = false;
      return;
    }
  }
}

void unregister_all_hotkeys(AppState& app) {
  // A pass running on another thread may still register after this: it unregisters
  // everything again when it ends.
  hand_over_to_running_pass(app.engine.passes, Pending::Unregister);
  unregister_everything(app);
}

void handle_hotkey_grab(AppState& app, const std::string& macro_id, const std::string& hotkey,
                        const Status& grab) {
  if (!grab) warn_register_failed(app, macro_id, hotkey, grab);
}

void handle_macro_hotkey(AppState& app, const std::string& macro_id,
                         const platform::ShortcutCombo& combo, bool pressed) {
  if (pressed) play_pressed_macro(app, macro_id, combo);
}

}  // namespace drovanel
