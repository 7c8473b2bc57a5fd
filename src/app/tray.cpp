/*
 * Builds the tray icon's description and handlers and routes what the tray reports. A released
 * left click or the open item reveals the main window, the record item toggles a recording
 * session, the stop item raises the engine's cancel flag, the settings item reveals the window and
 * emits a navigate event, and quit runs the callback passed in at build time. build_tray connects
 * the shell's activate and menu callbacks to handle_tray_icon_event and handle_tray_menu_event, so
 * those callbacks and direct calls take the same paths.
 */
#include "app/tray.hpp"

#include <nlohmann/json.hpp>

#include "commands/recording_commands.hpp"
#include "engine/state.hpp"

namespace drovanel {

namespace {

void send_toast(platform::Shell& shell, std::string_view kind, std::string_view message) {
  shell.emit("toast", {{"kind", kind}, {"message", message}});
}

// The same sessions as the pages' record buttons; a failed finish (the recording ended
// meanwhile) is silent, but the window still comes up.
void stop_recording_from_tray(AppState& app, platform::Shell& shell) {
  (void)stop_recording_session(app);
  platform::reveal_main_window(shell);
}

// The capsule is what the user sees now; the main window stays where it is.
void start_recording_from_tray(AppState& app, platform::Shell& shell) {
  if (auto begun = start_recording_session(app); !begun) send_toast(shell, "error", begun.error());
}

}  // namespace

platform::TraySpec tray_spec(const TrayIcon& icon) {
  platform::TraySpec spec;
  spec.id = std::string(TRAY_ICON_ID);
  spec.tooltip = std::string(TRAY_TOOLTIP);
  // The image is used only when its byte count matches a square of `size` RGBA pixels: size 32
  // needs 32 × 32 × 4 = 4096 bytes. A size of 0 or any other byte count leaves the tray item
  // without an image.
  if (icon.size > 0 && icon.rgba.size() == size_t(icon.size) * size_t(icon.size) * 4) {
    spec.icon_rgba = icon.rgba;
    spec.icon_size = icon.size;
  }
  spec.items = {
      {std::string(TRAY_ITEM_OPEN), "打开主界面"},
      {std::string(TRAY_ITEM_RECORD), "开始 / 停止录制"},
      {std::string(TRAY_ITEM_STOP), "停止回放"},
      {"", ""},
      {std::string(TRAY_ITEM_SETTINGS), "打开设置"},
      {"", ""},
      {std::string(TRAY_ITEM_QUIT), "退出"},
  };
  return spec;
}

Status build_tray(AppState& app, platform::Shell& shell, std::function<void()> quit,
                  const TrayIcon& icon) {
  platform::TrayHandlers handlers;
  // Both handlers keep references to `app` and `shell`, so both must outlive the tray. An
  // activation is passed on as a released left click, so it meets the same test as a click the
  // tray service reports.
  handlers.activate = [&shell] {
    handle_tray_icon_event(shell, {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left, true});
  };
  handlers.menu = [&app, &shell, quit = std::move(quit)](const std::string& id) {
    handle_tray_menu_event(app, shell, id, quit);
  };
  if (auto made = shell.create_tray(tray_spec(icon), std::move(handlers)); !made) {
    return fail("创建托盘失败: " + made.error());
  }
  return {};
}

void handle_tray_icon_event(platform::Shell& shell, const TrayIconEvent& event) {
  if (event.kind == TrayIconEvent::Kind::Click && event.button == TrayIconEvent::Button::Left &&
      event.released) {
    platform::reveal_main_window(shell);
  }
}

void handle_tray_menu_event(AppState& app, platform::Shell& shell, std::string_view item_id,
                            const std::function<void()>& quit) {
  if (item_id == TRAY_ITEM_OPEN) {
    platform::reveal_main_window(shell);
  } else if (item_id == TRAY_ITEM_RECORD) {
    toggle_recording_from_tray(app, shell);
  } else if (item_id == TRAY_ITEM_STOP) {
    // The playback notices the flag at its next check and reports "stopped" itself.
    app.engine.request_cancel();
  } else if (item_id == TRAY_ITEM_SETTINGS) {
    platform::reveal_main_window(shell);
    shell.emit("navigate", "settings");
  } else if (item_id == TRAY_ITEM_QUIT) {
    if (quit) quit();
  }
}

void toggle_recording_from_tray(AppState& app, platform::Shell& shell) {
  // Recording is checked first, so a running recording is always stopped. A start is refused with
  // a toast only while a playback runs and no recording does.
  if (app.engine.RECORDING.load()) {
    stop_recording_from_tray(app, shell);
  } else if (app.engine.PLAYING.load()) {
    send_toast(shell, "error", PLAYING_REFUSAL);
  } else {
    start_recording_from_tray(app, shell);
  }
}

}  // namespace drovanel
