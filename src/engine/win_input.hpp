#pragma once
// The engine's questions about the desktop: the foreground window, whether a password field
// has the focus, whether a macro's window condition holds, and the playback's password-field
// guard built on the watcher's flag.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "model/model.hpp"
#include "platform/desktop.hpp"
#include "result.hpp"

namespace drovanel {

struct AppState;

inline constexpr uint32_t PASSWORD_POLL_MS = 200;
inline constexpr uint32_t PASSWORD_WAIT_LIMIT_S = 60;
// Longest title kept, in UTF-16 units (a title buffer of 512 units with its terminator).
inline constexpr std::size_t MAX_TITLE_UNITS = 511;
// Longest readable executable path, in UTF-16 units; a longer one reads as no path.
inline constexpr std::size_t MAX_PATH_UNITS = 1023;

struct ForegroundInfo {
  std::string title;    // at most MAX_TITLE_UNITS UTF-16 units
  std::string process;  // last path component; empty when the path is unknown
  std::string path;     // full executable path; empty when it cannot be read
  uint32_t pid = 0;     // 0 when unknown
  bool operator==(const ForegroundInfo&) const = default;
};

// {"title","process","path","pid"}
nlohmann::json foreground_info_json(const ForegroundInfo& info);

// The backend's answer with the limits applied. No foreground window: empty texts, pid 0.
ForegroundInfo foreground_info_from(const platform::WindowInfo& window);
ForegroundInfo query_foreground_window(platform::Desktop& desktop);
ForegroundInfo query_foreground_window(AppState& app);

// The focused control's password property when the backend can tell, else the window style.
bool is_password_field_focused(platform::Desktop& desktop);
bool is_password_field_focused(AppState& app);

// Whether a condition needs the foreground window at all (some criterion is not blank).
bool condition_needs_window(const std::optional<Condition>& condition);
// Pure matching against one look at the foreground window: title first, then the process
// name or else the full path; trimmed criteria, full Unicode lower-casing, substring tests.
bool match_condition(const std::optional<Condition>& condition, const ForegroundInfo& window);
// Asks the desktop for the foreground window only when a criterion has content.
bool match_condition(AppState& app, const std::optional<Condition>& condition);

// Before input is sent: waits while the watcher reports a focused password field and the
// guard setting is on. Errors: "cancelled", "密码框停留超过 60 秒，已停止回放".
Status guard_password_field(AppState& app);

}  // namespace drovanel
