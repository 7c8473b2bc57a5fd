/*
 * Writes settings as compact JSON text, reads them back from text, a parsed value or a node, and
 * guards the in-memory copy with a mutex. Reading fails on a duplicated field key, skips unknown
 * keys, and leaves absent keys at read_default_settings values. A failed lock gives the defaults
 * on read and an error on write.
 */
#include "model/settings.hpp"

#include <array>
#include <system_error>

#include "model/macro_json.hpp"

namespace drovanel {

std::string default_recording_hotkey() { return "F9"; }

Settings default_settings() { return Settings{}; }

Settings read_default_settings() {
  Settings s;
  s.hide_on_close = false;
  return s;
}

namespace {
// The order must match SettingsField, since identify_settings_field turns an index into the enum
// and the decoder turns it back.
constexpr std::array<std::string_view, 7> SETTINGS_KEYS = {
    "theme",         "autoStart",   "recordMouseMove", "passwordGuard",
    "confirmDelete", "hideOnClose", "recordingHotkey"};
}  // namespace

std::optional<SettingsField> identify_settings_field(std::string_view key) {
  for (size_t i = 0; i < SETTINGS_KEYS.size(); ++i)
    if (key == SETTINGS_KEYS[i]) return static_cast<SettingsField>(i);
  return std::nullopt;
}

std::string write_settings_json(const Settings& s) {
  std::string out;
  // With every flag false the fixed part takes 139 bytes, so the default "dark" and "F9" fit;
  // longer texts grow the buffer as usual.
  out.reserve(160);
  // Each flag carries its own leading comma, and the theme is written first without one, so no
  // stray comma appears.
  auto boolean = [&](std::string_view key, bool v) {
    out += ",\"";
    out += key;
    out += "\":";
    out += v ? "true" : "false";
  };
  out += "{\"theme\":";
  append_json_string(out, s.theme);
  boolean("autoStart", s.auto_start);
  boolean("recordMouseMove", s.record_mouse_move);
  boolean("passwordGuard", s.password_guard);
  boolean("confirmDelete", s.confirm_delete);
  boolean("hideOnClose", s.hide_on_close);
  out += ",\"recordingHotkey\":";
  append_json_string(out, s.recording_hotkey);
  out += '}';
  return out;
}

Result<Settings> decode_settings_node(const JsonNode& node) {
  if (auto st = expect_object(node, "a settings object"); !st) return fail(std::move(st.error()));
  // seen[i] points at field i's node, or stays null while its key is absent; gathering them first
  // makes a duplicate fail before any field is read.
  const JsonNode* seen[SETTINGS_KEYS.size()] = {};
  // Field keys once each; any other key (wrongly cased ones included) is skipped.
  for (const auto& [key, value] : node.members) {
    auto field = identify_settings_field(key);
    if (!field) continue;
    const size_t i = static_cast<size_t>(*field);
    if (seen[i]) return fail(json_error_duplicate_field(key));
    seen[i] = &value;
  }
  Settings s = read_default_settings();
  Status st;
  // Fields are read in declaration order and the loop stops at the first failure, so that field's
  // error is returned.
  for (size_t i = 0; i < SETTINGS_KEYS.size() && st; ++i) {
    const auto key = SETTINGS_KEYS[i];
    switch (static_cast<SettingsField>(i)) {
      case SettingsField::Theme: st = read_string(seen[i], key, false, s.theme); break;
      case SettingsField::AutoStart: st = read_bool(seen[i], key, false, s.auto_start); break;
      case SettingsField::RecordMouseMove:
        st = read_bool(seen[i], key, false, s.record_mouse_move);
        break;
      case SettingsField::PasswordGuard:
        st = read_bool(seen[i], key, false, s.password_guard);
        break;
      case SettingsField::ConfirmDelete:
        st = read_bool(seen[i], key, false, s.confirm_delete);
        break;
      case SettingsField::HideOnClose: st = read_bool(seen[i], key, false, s.hide_on_close); break;
      case SettingsField::RecordingHotkey:
        st = read_string(seen[i], key, false, s.recording_hotkey);
        break;
    }
  }
  if (!st) return fail(std::move(st.error()));
  return s;
}

Result<Settings> read_settings_json(std::string_view text) {
  return decode_json_text(text, decode_settings_node);
}

Result<Settings> decode_settings_value(const nlohmann::json& value) {
  return decode_json_value(value, decode_settings_node);
}

// lock_guard throws std::system_error when the mutex cannot be locked; readers then get
// default_settings rather than an error.
Settings snapshot_settings(const SharedSettings& shared) {
  try {
    std::lock_guard lock(shared.mutex);
    return shared.value;
  } catch (const std::system_error&) {
    return default_settings();
  }
}

Status replace_settings(SharedSettings& shared, Settings settings) {
  try {
    std::lock_guard lock(shared.mutex);
    shared.value = std::move(settings);
    return {};
  } catch (const std::system_error&) {
    // The exception comes from taking the lock, so the settings in force stay as they were.
    return fail("设置锁失败");
  }
}

Result<std::string> respond_settings(const Result<Settings>& settings) {
  if (!settings) return fail(settings.error());
  return write_settings_json(*settings);
}

}  // namespace drovanel
