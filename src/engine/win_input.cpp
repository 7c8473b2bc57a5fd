/*
 * Turns the desktop backend's raw window answer into a bounded ForegroundInfo, answers whether a
 * password field has the focus, matches macro window conditions, and holds playback while the
 * engine's password-focus flag is set. The AppState overloads only reach the desktop through
 * app.platform.desktop, and match_condition(app, …) asks for the window only when
 * condition_needs_window finds a criterion with content, so a macro with no condition or only
 * blank criteria never causes a window query.
 */
#include "engine/win_input.hpp"

#include <chrono>
#include <string_view>

#include "model/settings.hpp"
#include "engine/state.hpp"
#include "model/unicode_text.hpp"

namespace drovanel {

nlohmann::json foreground_info_json(const ForegroundInfo& info) {
  return nlohmann::json{
      {"title", info.title}, {"process", info.process}, {"path", info.path}, {"pid", info.pid}};
}

namespace {

// The file name of a path: what follows the last separator, ignoring trailing separators.
std::string last_component(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Trailing slashes are stripped first, so "/opt/tool/" gives "tool"; "/" strips to empty and
  // gives an empty name.
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == "..") return {};
  return std::string(name);
}

}  // namespace

ForegroundInfo foreground_info_from(const platform::WindowInfo& window) {
  ForegroundInfo info;
  if (!window.exists) return info;
  info.title = truncate_utf16_units(window.title, MAX_TITLE_UNITS);
  info.pid = window.pid;
  // A path is kept only with a known pid and when it fits whole; an over-long path is dropped
  // rather than cut, which leaves both path and process empty.
  if (info.pid != 0 && utf16_length(window.path) <= MAX_PATH_UNITS) {
    // Invalid UTF-8 is replaced the way an unpaired surrogate would be.
    info.path = truncate_utf16_units(window.path, MAX_PATH_UNITS);
  }
  info.process = last_component(info.path);
  return info;
}

ForegroundInfo query_foreground_window(platform::Desktop& desktop) {
  return foreground_info_from(desktop.foreground_window());
}

ForegroundInfo query_foreground_window(AppState& app) {
  return query_foreground_window(*app.platform.desktop);
}

bool is_password_field_focused(platform::Desktop& desktop) {
  if (auto answer = desktop.password_focus()) return *answer;
  return desktop.focus_window_has_password_style();
}

bool is_password_field_focused(AppState& app) {
  return is_password_field_focused(*app.platform.desktop);
}

bool condition_needs_window(const std::optional<Condition>& condition) {
  return condition && (!trim_white_space(condition->title_contains).empty() ||
                       !trim_white_space(condition->process_contains).empty());
}

bool match_condition(const std::optional<Condition>& condition, const ForegroundInfo& window) {
  if (!condition) return true;
  const std::string_view title = trim_white_space(condition->title_contains);
  const std::string_view process = trim_white_space(condition->process_contains);
  // Example: the criterion " Note " is trimmed to "Note" and both sides are lower-cased, so a
  // window titled "My NOTES" matches.
  if (!title.empty() && unicode_lower(window.title).find(unicode_lower(title)) == std::string::npos)
    return false;
  if (process.empty()) return true;
  const std::string needle = unicode_lower(process);
  return unicode_lower(window.process).find(needle) != std::string::npos ||
         unicode_lower(window.path).find(needle) != std::string::npos;
}

bool match_condition(AppState& app, const std::optional<Condition>& condition) {
  if (!condition_needs_window(condition)) return true;
  return match_condition(condition, query_foreground_window(app));
}

Status guard_password_field(AppState& app) {
  Engine& engine = app.engine;
  if (engine.CANCEL_REQUESTED.load()) return fail("cancelled");
  // Returns success without emitting any event when the guard setting is off or no focused
  // password field is flagged.
  if (!snapshot_settings(app.settings).password_guard || !engine.PASSWORD_FOCUS_PLAY.load())
    return {};
  platform::EventSink& events = *app.platform.events;
  platform::Clock& clock = *app.platform.clock;
  events.emit("play-state", {{"status", "paused"}, {"message", "检测到密码框，已暂停回放"}});
  const auto start = clock.now();
  for (;;) {
    if (!engine.PASSWORD_FOCUS_PLAY.load()) {
      events.emit("play-state", {{"status", "resumed"}, {"message", "已离开密码框，继续回放"}});
      return {};
    }
    if (engine.CANCEL_REQUESTED.load()) return fail("cancelled");
    // Inside the loop the focus flag is checked before cancel and the time limit, so leaving the
    // field resumes even on the last poll; at 200 ms per poll the 60-second limit allows about 300
    // polls.
    if (clock.now() - start > std::chrono::seconds(PASSWORD_WAIT_LIMIT_S))
      return fail("密码框停留超过 60 秒，已停止回放");
    clock.sleep_for(std::chrono::milliseconds(PASSWORD_POLL_MS));
  }
}

}  // namespace drovanel
