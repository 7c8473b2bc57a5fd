#pragma once
// The application shell as the core sees it: the program's windows by label, events to every
// page, the main loop, the tray, native file dialogs, start at login, the file manager and the
// program's exit. Work reaches the main loop only through `post`.
//
// Threads: `post` and `emit` may be called from any thread; everything else only on the main
// thread (the thread of the event loop), where every callback given here is also called.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/events.hpp"
#include "platform/recorder_window.hpp"
#include "platform/types.hpp"
#include "result.hpp"

namespace drovanel::platform {

// Window labels: the only way back-end code names a window.
inline constexpr std::string_view MAIN_WINDOW = "main";
inline constexpr std::string_view RECORDER_WINDOW = "recorder";
// The windows' web profile folder (site data and cache) when set: portable mode puts it beside
// the program, so nothing of the pages is kept in the user's folders.
inline constexpr std::string_view WEBVIEW_DATA_ENV_VAR = "WEBVIEW2_USER_DATA_FOLDER";

// ---- file dialogs ---------------------------------------------------------------------------

struct FileFilter {
  std::string name;                     // shown to the user
  std::vector<std::string> extensions;  // without the dot, matched in any letter case
  std::vector<std::string> mime_types;  // further types the filter takes (programs on Linux)
};

struct FileDialogSpec {
  enum class Kind { Open, Save };
  Kind kind = Kind::Open;
  std::vector<FileFilter> filters;
  std::string default_name;       // save dialogs: the proposed file name
  std::string default_extension;  // save dialogs: appended to a name without one, before the
                                  // overwrite question, so a name that gains it is asked too
  std::string asker;  // label of the window whose page asked: such a question stays above it
};

// The chosen path, or nullopt when the user cancelled or no dialog could be shown.
using DialogDone = std::function<void(std::optional<std::string> path)>;

// ---- tray -----------------------------------------------------------------------------------

struct TrayMenuItem {
  std::string id;  // empty: a separator
  std::string label;
};

struct TraySpec {
  std::string id;  // the icon's identifier ("main")
  std::string tooltip;
  std::vector<uint8_t> icon_rgba;  // square, straight RGBA rows
  int icon_size = 0;               // width = height in pixels
  std::vector<TrayMenuItem> items;
};

struct TrayHandlers {
  std::function<void()> activate;                        // the icon itself was clicked
  std::function<void(const std::string& item_id)> menu;  // a menu item was chosen
};

// ---- the shell ------------------------------------------------------------------------------

class Shell : public EventSink {
 public:
  ~Shell() override = default;

  // Any thread: `emit` (EventSink) sends to every window; whether it arrived is not known.

  // Any thread: runs `job` on the main loop, after the work already queued there.
  virtual void post(std::function<void()> job) = 0;

  // Windows by label. Requests to a label without a window do nothing.
  virtual bool has_window(std::string_view label) = 0;
  virtual void show_window(std::string_view label) = 0;
  virtual void hide_window(std::string_view label) = 0;
  virtual void focus_window(std::string_view label) = 0;
  virtual void unminimize_window(std::string_view label) = 0;
  virtual std::optional<MonitorInfo> window_monitor(std::string_view label) = 0;
  virtual void set_window_position(std::string_view label, Point physical) = 0;

  // The tray icon with its menu; an error text when the icon cannot be made.
  virtual Status create_tray(const TraySpec& spec, TrayHandlers handlers) = 0;
  virtual void hide_tray(std::string_view id) = 0;

  // A native open or save dialog. Returns at once: the loop keeps serving while the dialog is
  // open, and `done` is called exactly once, on the main thread.
  virtual void show_file_dialog(const FileDialogSpec& spec, DialogDone done) = 0;

  // Start at login.
  virtual Result<bool> autostart_enabled() = 0;
  virtual Status set_autostart(bool enabled) = 0;

  // Opens a folder in the desktop's file manager.
  virtual Status open_folder(const std::string& path) = 0;

  // The look of the shell's own parts (its dialogs, the pages' native pop-ups): dark, light,
  // or nullopt for whatever the desktop prefers.
  virtual void set_dark_preference(std::optional<bool> dark) = 0;

  // Asks the event loop to end with `code`; false when the request cannot be delivered.
  virtual bool request_exit(int code) = 0;
  // Performs the shell's clean-up and ends the process with `code` at once.
  [[noreturn]] virtual void exit_now(int code) = 0;
};

// Brings the main window to the front: unminimised, shown and focused.
inline void reveal_main_window(Shell& shell) {
  shell.unminimize_window(MAIN_WINDOW);
  shell.show_window(MAIN_WINDOW);
  shell.focus_window(MAIN_WINDOW);
}

// The recorder capsule as the engine sees it: the shell's "recorder" window.
class ShellRecorderWindow final : public RecorderWindow {
 public:
  explicit ShellRecorderWindow(Shell& shell) : shell_(shell) {}
  bool exists() override { return shell_.has_window(RECORDER_WINDOW); }
  std::optional<MonitorInfo> current_monitor() override {
    return shell_.window_monitor(RECORDER_WINDOW);
  }
  void set_position(Point physical) override {
    shell_.set_window_position(RECORDER_WINDOW, physical);
  }
  void show() override { shell_.show_window(RECORDER_WINDOW); }
  void focus() override { shell_.focus_window(RECORDER_WINDOW); }
  void hide() override { shell_.hide_window(RECORDER_WINDOW); }

 private:
  Shell& shell_;
};

}  // namespace drovanel::platform
