/*
 * Implements the test shell: window operations are logged and then applied to flags in the windows
 * map, posted jobs and file dialogs queue until the test runs or answers them, and the tray,
 * autostart, folder and exit calls either fail with a scripted text or record what was asked. Only
 * the posted-job queue and the window-call log are guarded; the other fields are plain members
 * with no lock.
 */
#include "fake/fake_shell.hpp"

#include <cstdlib>

namespace drovanel::platform::fake {

FakeShell::FakeShell() {
  // The main window starts visible; the recorder entry is created with default flags, hidden and
  // unfocused.
  windows[std::string(MAIN_WINDOW)].visible = true;
  windows[std::string(RECORDER_WINDOW)];
}

void FakeShell::emit(std::string_view event, const nlohmann::json& payload) {
  events.emit(event, payload);
}

void FakeShell::post(std::function<void()> job) {
  posted_.update([&](auto& posted) { posted.push_back(std::move(job)); });
}

size_t FakeShell::run_posted() {
  size_t n = 0;
  for (;;) {
    // Pops one job per lock and runs it after the lock is released, so a job may post more and
    // they run in this same call: a job that posts one job makes this return 2.
    auto job = posted_.update([](auto& posted) {
      std::function<void()> front;
      if (!posted.empty()) {
        front = std::move(posted.front());
        posted.pop_front();
      }
      return front;
    });
    if (!job) return n;
    job();
    ++n;
  }
}

void FakeShell::note(std::string call) {
  window_calls_.update([&](auto& calls) { calls.push_back(std::move(call)); });
}

bool FakeShell::has_window(std::string_view label) { return windows.find(label) != windows.end(); }

void FakeShell::show_window(std::string_view label) {
  // Every window call is logged, even for a label not in windows; only known labels change state.
  note("show " + std::string(label));
  if (auto it = windows.find(label); it != windows.end()) it->second.visible = true;
}

void FakeShell::hide_window(std::string_view label) {
  note("hide " + std::string(label));
  if (auto it = windows.find(label); it != windows.end()) {
    // Hiding also clears focus, so a hidden window never reads as focused.
    it->second.visible = false;
    it->second.focused = false;
  }
}

void FakeShell::focus_window(std::string_view label) {
  note("focus " + std::string(label));
  if (auto it = windows.find(label); it != windows.end()) it->second.focused = true;
}

void FakeShell::unminimize_window(std::string_view label) {
  note("unminimize " + std::string(label));
  if (auto it = windows.find(label); it != windows.end()) it->second.minimized = false;
}

std::optional<MonitorInfo> FakeShell::window_monitor(std::string_view label) {
  // Unknown labels have no monitor; known ones all share the single monitor field.
  if (!has_window(label)) return std::nullopt;
  return monitor;
}

void FakeShell::set_window_position(std::string_view label, Point physical) {
  note("position " + std::string(label) + " " + std::to_string(physical.x) + "," +
       std::to_string(physical.y));
  if (auto it = windows.find(label); it != windows.end()) it->second.position = physical;
}

Status FakeShell::create_tray(const TraySpec& spec, TrayHandlers handlers) {
  if (tray_error) return fail(*tray_error);
  tray = spec;
  tray_handlers = std::move(handlers);
  tray_visible = true;
  return {};
}

void FakeShell::hide_tray(std::string_view id) {
  // Hides only when the id matches the tray that was created; any other id is ignored.
  if (tray && tray->id == id) tray_visible = false;
}

void FakeShell::show_file_dialog(const FileDialogSpec& spec, DialogDone done) {
  dialogs.push_back({spec, std::move(done)});
}

void FakeShell::answer_dialog(std::optional<std::string> path) {
  // Dialogs are answered first in, first out; with none pending this does nothing.
  if (dialogs.empty()) return;
  auto d = std::move(dialogs.front());
  dialogs.pop_front();
  // The dialog is removed before its callback runs, so the callback may open another.
  d.done(std::move(path));
}

Result<bool> FakeShell::autostart_enabled() {
  if (autostart_error) return fail(*autostart_error);
  return autostart;
}

Status FakeShell::set_autostart(bool enabled) {
  if (autostart_error) return fail(*autostart_error);
  autostart = enabled;
  return {};
}

Status FakeShell::open_folder(const std::string& path) {
  if (open_folder_error) return fail(*open_folder_error);
  opened_folders.push_back(path);
  return {};
}

void FakeShell::set_dark_preference(std::optional<bool> dark) { dark_preferences.push_back(dark); }

bool FakeShell::request_exit(int code) {
  exit_requests.push_back(code);
  // The request is always logged; exit_deliverable decides what the caller hears back.
  return exit_deliverable;
}

// Ends the process at once through std::_Exit, without running destructors or atexit handlers.
void FakeShell::exit_now(int code) { std::_Exit(code); }

}  // namespace drovanel::platform::fake
