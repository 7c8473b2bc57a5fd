#pragma once
// System-wide hotkeys: whole registration passes over the stored macros, the list of what the
// current pass registered, and the handler that turns a press into a playback.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/shortcuts.hpp"
#include "engine/win_input.hpp"
#include "result.hpp"

namespace drovanel {

struct AppState;

// The stored (untrimmed) hotkey texts of the registrations the current pass made, in order.
// Informational only.
struct RegisteredHotkeys {
  std::mutex mutex;
  std::vector<std::string> texts;
};

// Passes never wait for each other: a pass asked for while one runs is run by the thread that
// runs the current one, right after it. The latest request wins: an unregistering asked for
// after a pass request ends in nothing registered, a pass asked for after an unregistering in
// a full pass.
struct HotkeyPasses {
  enum class Pending { None, Pass, Unregister };
  std::mutex mutex;
  bool running = false;
  Pending pending = Pending::None;
  std::optional<ForegroundInfo> pending_seen;  // the foreground the pending pass was asked with
};

// A copy of the engine's REGISTERED_HOTKEYS.
std::vector<std::string> registered_hotkeys(AppState& app);

// Payload of "hotkey-warning".
struct HotkeyWarningPayload {
  std::string macro_id;
  std::string hotkey;  // as stored, untrimmed
  std::string reason;  // "duplicate" or "register-failed: {error}"
};
nlohmann::json to_json(const HotkeyWarningPayload& payload);  // {"macroId","hotkey","reason"}

inline constexpr std::string_view HOTKEY_WARNING_EVENT = "hotkey-warning";

// Parses an accelerator text: tokens joined by "+", blanks around a token ignored, letter case
// ignored; modifiers (Ctrl, Shift, Alt, Super and their aliases Control, Option, Cmd, Command,
// CmdOrCtrl, CmdOrControl, CommandOrCtrl, CommandOrControl) first, then exactly one main key
// named by its key code (KeyG, Digit0, F9, PrintScreen, NumpadAdd, ...) or a single letter or
// digit. An empty token, a second main key or a modifier after the main key does not parse.
Result<platform::ShortcutCombo> parse_accelerator(std::string_view text);

// The duplicate-detection form of a hotkey text: trimmed and Unicode lower-cased.
std::string normalize_hotkey(std::string_view text);

// One registration pass: unregisters everything, then (unless a recording runs) registers the
// hotkey of every enabled macro whose condition holds for the foreground window. Problems are
// reported as "hotkey-warning" events, never to the caller. Passes are serialised; a pass
// requested while another runs is carried out by the running one, right after it, so the
// caller never blocks on another thread's pass. `seen`: the foreground window the caller has
// just looked at (the watcher), so that the pass registers for the window the caller's
// decision was made on; without it the pass looks itself.
void register_hotkeys(AppState& app, std::optional<ForegroundInfo> seen = std::nullopt);

// Unregisters every hotkey of the program and empties REGISTERED_HOTKEYS. A pass running on
// another thread meanwhile unregisters everything again when it ends, unless a pass was asked
// for after this call.
void unregister_all_hotkeys(AppState& app);

// The handler of one registration of `combo`: a press while nothing records or plays starts
// the macro, which waits for the combination's keys to come up before its first input.
// Called on whatever thread the shortcut service delivers presses on.
void handle_macro_hotkey(AppState& app, const std::string& macro_id,
                         const platform::ShortcutCombo& combo, bool pressed);

// What the shortcut service tells of one registration after a layout change: a hotkey whose
// key is gone is warned of as a refused registration is; its coming back needs no word.
void handle_hotkey_grab(AppState& app, const std::string& macro_id, const std::string& hotkey,
                        const Status& grab);

}  // namespace drovanel
