#pragma once
// A shell for unit tests: windows are flags, posted jobs wait in a queue until the test runs
// them, dialogs answer what the test scripted, and every emitted event is kept.
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fake/fake_events.hpp"
#include "fake/fake_recorder_window.hpp"
#include "guarded.hpp"
#include "platform/shell.hpp"

namespace drovanel::platform::fake {

class FakeShell final : public Shell {
 public:
  struct Window {
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    std::optional<Point> position;
  };
  struct Dialog {
    FileDialogSpec spec;
    DialogDone done;
  };

  FakeShell();

  void emit(std::string_view event, const nlohmann::json& payload) override;
  void post(std::function<void()> job) override;

  bool has_window(std::string_view label) override;
  void show_window(std::string_view label) override;
  void hide_window(std::string_view label) override;
  void focus_window(std::string_view label) override;
  void unminimize_window(std::string_view label) override;
  std::optional<MonitorInfo> window_monitor(std::string_view label) override;
  void set_window_position(std::string_view label, Point physical) override;

  Status create_tray(const TraySpec& spec, TrayHandlers handlers) override;
  void hide_tray(std::string_view id) override;

  void show_file_dialog(const FileDialogSpec& spec, DialogDone done) override;

  Result<bool> autostart_enabled() override;
  Status set_autostart(bool enabled) override;
  Status open_folder(const std::string& path) override;
  void set_dark_preference(std::optional<bool> dark) override;

  bool request_exit(int code) override;
  [[noreturn]] void exit_now(int code) override;

  // ---- for the test ----
  FakeEventSink events;  // everything emitted, in order
  // Runs the posted jobs (and the jobs they post) on the calling thread; returns how many ran.
  size_t run_posted();
  size_t posted_count() const {
    return posted_.read([](const auto& posted) { return posted.size(); });
  }

  std::map<std::string, Window, std::less<>> windows;  // "main" and "recorder" at start
  // "show main", "hide recorder", "focus main", "unminimize main", "position recorder x,y"
  std::vector<std::string> window_calls() const { return window_calls_.get(); }
  std::optional<MonitorInfo> monitor = FAKE_MONITOR;

  std::optional<std::string> tray_error;  // create_tray fails with it
  std::optional<TraySpec> tray;
  TrayHandlers tray_handlers;
  bool tray_visible = false;

  // Dialogs wait here until the test answers them (answer_dialog) or looks at their spec.
  std::deque<Dialog> dialogs;
  void answer_dialog(std::optional<std::string> path);

  bool autostart = false;
  std::optional<std::string> autostart_error;
  std::vector<std::string> opened_folders;
  std::optional<std::string> open_folder_error;

  std::vector<std::optional<bool>> dark_preferences;  // every call, in order

  std::vector<int> exit_requests;
  bool exit_deliverable = true;

 private:
  testing::Guarded<std::deque<std::function<void()>>> posted_;
  testing::Guarded<std::vector<std::string>> window_calls_;
  void note(std::string call);
};

}  // namespace drovanel::platform::fake
