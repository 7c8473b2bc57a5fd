#include "tray.hpp"

#include <nlohmann/json.hpp>

#include "hotkeys.hpp"
#include "macro_json.hpp"
#include "record.hpp"
#include "settings.hpp"
#include "state.hpp"

namespace drovanel {

namespace {

void send_toast(platform::Shell& shell, std::string_view kind, std::string_view message) {
  shell.emit("toast", {{"kind", kind}, {"message", message}});
}

void send_record_state(platform::Shell& shell, std::string_view state) {
  shell.emit("record-state", {{"state", state}});
}

void stop_recording_from_tray(AppState& app, platform::Shell& shell) {
  // A failed finish (the recording ended meanwhile) is silent, but the window still comes up.
  if (auto result = finish_recording(app.engine)) {
    shell.emit("recording-finished", {{"macro", serialize_macro_value(result->macro)},
                                      {"eventCount", result->event_count},
                                      {"passwordSkipped", result->password_skipped}});
    send_record_state(shell, "idle");
    hide_recorder_window(app);
    if (result->password_skipped) send_toast(shell, "warning", PASSWORD_SKIPPED_TEXT);
    register_hotkeys(app);
  }
  platform::reveal_main_window(shell);
}

void start_recording_from_tray(AppState& app, platform::Shell& shell) {
  const Settings settings = snapshot_settings(app.settings);
  unregister_all_hotkeys(app);
  if (auto begun = begin_recording(app, settings.record_mouse_move); !begun) {
    register_hotkeys(app);
    send_toast(shell, "error", begun.error());
    return;
  }
  if (auto shown = show_recorder_window(app); !shown) {
    abort_recording(app.engine);
    register_hotkeys(app);
    send_toast(shell, "error", shown.error());
    return;
  }
  // The capsule is what the user sees now; the main window stays where it is.
  send_record_state(shell, "recording");
}

}  // namespace

platform::TraySpec tray_spec(const TrayIcon& icon) {
  platform::TraySpec spec;
  spec.id = std::string(TRAY_ICON_ID);
  spec.tooltip = std::string(TRAY_TOOLTIP);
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
  handlers.activate = [&shell] {
    handle_tray_icon_event(shell, {TrayIconEvent::Kind::click, TrayIconEvent::Button::left, true});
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
  if (event.kind == TrayIconEvent::Kind::click && event.button == TrayIconEvent::Button::left &&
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
  if (app.engine.RECORDING.load()) {
    stop_recording_from_tray(app, shell);
  } else if (app.engine.PLAYING.load()) {
    send_toast(shell, "error", PLAYING_REFUSES_RECORD_TEXT);
  } else if (!app.engine.RECORDING.load()) {
    start_recording_from_tray(app, shell);
  }
}

}  // namespace drovanel
