#include "commands/recording_commands.hpp"

#include "engine/hotkeys.hpp"
#include "model/macro_json.hpp"
#include "engine/state.hpp"

namespace drovanel {

namespace {

void emit(AppState& app, std::string_view event, const nlohmann::json& payload) {
  if (app.platform.events) app.platform.events->emit(event, payload);
}

}  // namespace

void emit_record_state(AppState& app, std::string_view state) {
  emit(app, RECORD_STATE_EVENT, {{"state", state}});
}

Status start_recording_session(AppState& app) {
  const Settings settings = snapshot_settings(app.settings);
  // No macro hotkey may fire, and every key press must reach the recorder.
  unregister_all_hotkeys(app);
  if (auto st = begin_recording(app, settings.record_mouse_move); !st) {
    register_hotkeys(app);
    return st;
  }
  if (auto st = show_recorder_window(app); !st) {
    abort_recording(app.engine);
    register_hotkeys(app);
    return st;
  }
  emit_record_state(app, RECORD_STATE_RECORDING);
  return {};
}

Result<RecordingResult> stop_recording_session(AppState& app) {
  auto result = finish_recording(app.engine);
  if (!result) return result;
  emit(app, RECORDING_FINISHED_EVENT,
       {{"macro", serialize_macro_value(result->macro)},
        {"eventCount", result->event_count},
        {"passwordSkipped", result->password_skipped}});
  emit_record_state(app, RECORD_STATE_IDLE);
  hide_recorder_window(app);
  if (result->password_skipped) {
    emit(app, "toast", {{"kind", "warning"}, {"message", PASSWORD_SKIPPED_WARNING}});
  }
  register_hotkeys(app);
  return result;
}

std::string write_recording_result(const RecordingResult& result) {
  std::string out = "{\"mac\":";
  append_macro_json(out, result.macro);
  out += ",\"eventCount\":" + std::to_string(result.event_count);
  out += ",\"passwordSkipped\":";
  out += json_bool(result.password_skipped);
  out += '}';
  return out;
}

Answer start_recording_command(const CommandContext& ctx) {
  if (ctx.app.engine.PLAYING.load()) return fail(std::string(PLAYING_REFUSAL));
  if (ctx.app.engine.RECORDING.load()) return fail("已经在录制中");
  return answer_null(start_recording_session(ctx.app));
}

Answer stop_recording_command(const CommandContext& ctx) {
  auto result = TRY(stop_recording_session(ctx.app));
  // Stopped at the capsule, the recording opens in the main window's editor, which may be
  // hidden in the tray or behind the program the user recorded in: brought up as the tray's
  // stop does, so that the editor and its notice are seen.
  platform::reveal_main_window(ctx.shell);
  return write_recording_result(result);
}

Answer cancel_recording_command(const CommandContext& ctx) {
  // Also with no recording: the windows see "idle" again and the hotkeys come back.
  abort_recording(ctx.app.engine);
  hide_recorder_window(ctx.app);
  emit_record_state(ctx.app, RECORD_STATE_IDLE);
  register_hotkeys(ctx.app);
  return answer_null();
}

Answer stop_playback_command(const CommandContext& ctx) {
  ctx.app.engine.request_cancel();
  return answer_null();
}

Answer recording_status_command(const CommandContext& ctx) {
  std::string out = "{\"recording\":";
  out += json_bool(ctx.app.engine.RECORDING.load());
  out += ",\"playing\":";
  out += json_bool(ctx.app.engine.PLAYING.load());
  out += '}';
  return out;
}

}  // namespace drovanel
