#pragma once
// The tray icon "main" with its menu, and what its clicks do: reveal the main window, toggle
// a recording, stop a playback, open the settings page, quit.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.hpp"
#include "result.hpp"

namespace drovanel {

struct AppState;

inline constexpr std::string_view TRAY_ICON_ID = "main";
inline constexpr std::string_view TRAY_TOOLTIP = "德洛瓦 Drovanel";

inline constexpr std::string_view TRAY_ITEM_OPEN = "open";
inline constexpr std::string_view TRAY_ITEM_RECORD = "record";
inline constexpr std::string_view TRAY_ITEM_STOP = "stop";
inline constexpr std::string_view TRAY_ITEM_SETTINGS = "settings";
inline constexpr std::string_view TRAY_ITEM_QUIT = "quit";

// The window icon, straight RGBA rows of a square; empty: the tray item gets no image.
struct TrayIcon {
  std::vector<uint8_t> rgba;
  int size = 0;
};

// The icon's description: id, tooltip, image and the menu in order (separators have no id).
platform::TraySpec tray_spec(const TrayIcon& icon);

// Creates the icon and its menu and attaches the handlers below; `quit` runs for "quit".
// Errors: the shell's text for the menu, "创建托盘失败: {}" for the icon.
Status build_tray(AppState& app, platform::Shell& shell, std::function<void()> quit,
                  const TrayIcon& icon = {});

// What the tray service reports about the icon itself.
struct TrayIconEvent {
  enum class Button { Left, Middle, Right };
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  bool released = true;  // for clicks: the button has come up again
};

// A released left click brings the main window up; everything else is ignored.
void handle_tray_icon_event(platform::Shell& shell, const TrayIconEvent& event);

// A chosen menu item by id; unknown ids do nothing.
void handle_tray_menu_event(AppState& app, platform::Shell& shell, std::string_view item_id,
                            const std::function<void()>& quit);

// Stops a running recording (and shows the main window) or starts one; failures become
// error toasts.
void toggle_recording_from_tray(AppState& app, platform::Shell& shell);

}  // namespace drovanel
