#pragma once
// User settings: one JSON text in the settings row, one copy in memory behind a mutex.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/json_reader.hpp"
#include "result.hpp"

namespace drovanel {

std::string default_recording_hotkey();  // "F9"

// Member initialisers are the default value (no row yet, unreadable row, lock failure).
struct Settings {
  std::string theme = "dark";  // "dark", "light" or "system"; checked by save_settings only
  bool auto_start = false;
  bool record_mouse_move = true;
  bool password_guard = true;
  bool confirm_delete = true;
  bool hide_on_close = true;
  std::string recording_hotkey = default_recording_hotkey();  // shown only, registers nothing
  bool operator==(const Settings&) const = default;
};

Settings default_settings();
// What the reader fills in for absent keys: the defaults except that hide_on_close is false,
// so a row written without "hideOnClose" comes back with hiding switched off.
Settings read_default_settings();

enum class SettingsField {
  Theme,
  AutoStart,
  RecordMouseMove,
  PasswordGuard,
  ConfirmDelete,
  HideOnClose,
  RecordingHotkey,
};

// Exact, case-sensitive; none for any other key.
std::optional<SettingsField> identify_settings_field(std::string_view key);

// Compact, all seven keys in declaration order.
std::string write_settings_json(const Settings& settings);

// Text form (the settings row) and value form (the "settings" argument of save_settings).
Result<Settings> read_settings_json(std::string_view text);
Result<Settings> decode_settings_value(const nlohmann::json& value);
Result<Settings> decode_settings_node(const JsonNode& node);

// The settings in force, shared between threads. Readers take a copy with snapshot_settings.
struct SharedSettings {
  mutable std::mutex mutex;
  Settings value;
};

// A copy of the settings in force; the default value when the lock cannot be taken.
Settings snapshot_settings(const SharedSettings& shared);
// Replaces the settings in force as a whole; fails only when the lock cannot be taken.
Status replace_settings(SharedSettings& shared, Settings settings);

// A command's answer: the settings as write_settings_json text, or the error text.
Result<std::string> respond_settings(const Result<Settings>& settings);

}  // namespace drovanel
