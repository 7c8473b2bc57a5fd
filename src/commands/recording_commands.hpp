#pragma once
// Recording and playback from the pages: start, stop and cancel a recording, stop a playback,
// and ask what the engine is doing. The tray's record item runs the same sessions.
#include <string_view>

#include "commands/dispatch.hpp"
#include "engine/record.hpp"

namespace drovanel {

inline constexpr std::string_view RECORD_STATE_EVENT = "record-state";
inline constexpr std::string_view RECORDING_FINISHED_EVENT = "recording-finished";
inline constexpr std::string_view RECORD_STATE_RECORDING = "recording";
inline constexpr std::string_view RECORD_STATE_IDLE = "idle";
inline constexpr std::string_view PASSWORD_SKIPPED_WARNING =
    "录制时检测到密码框，相关输入已跳过，未记录敏感内容。";

// "record-state" with {"state": state}.
void emit_record_state(AppState& app, std::string_view state);

// Starts a recording once the caller has ruled out a playback and a running recording:
// hotkeys off, recorder on, capsule shown, "record-state" "recording". On failure the
// recording is undone and the hotkeys are registered again; the error is the recorder's text.
Status start_recording_session(AppState& app);
// Ends the running recording and tells the windows: "recording-finished", "record-state"
// "idle", capsule hidden, the password warning when input was skipped, a registration pass.
// Error (nothing sent, no pass): the recorder's "当前没有在录制".
Result<RecordingResult> stop_recording_session(AppState& app);

// {"mac","eventCount","passwordSkipped"}
std::string write_recording_result(const RecordingResult& result);

Answer start_recording_command(const CommandContext& ctx);
Answer stop_recording_command(const CommandContext& ctx);
Answer cancel_recording_command(const CommandContext& ctx);
Answer stop_playback_command(const CommandContext& ctx);
Answer recording_status_command(const CommandContext& ctx);

}  // namespace drovanel
