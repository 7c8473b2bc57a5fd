#pragma once
// The recorder: captures keyboard and mouse input on a hook thread of its own while a
// recording runs and turns it into a new, unsaved macro of kind "recorded".
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/record_filter.hpp"
#include "model/model.hpp"
#include "platform/capture.hpp"
#include "platform/recorder_window.hpp"
#include "result.hpp"

namespace drovanel {

struct AppState;

inline constexpr int HOOK_START_TIMEOUT_MS = 3'000;
inline constexpr int CAPSULE_WIDTH = 336;  // logical pixels, used to centre the capsule
inline constexpr int CAPSULE_TOP = 24;     // logical pixels below the top of the monitor

// The OS thread name is cut to 15 bytes; this is the full name.
inline constexpr std::string_view RECORD_HOOK_THREAD_NAME = "drovanel-record-hooks";

struct LockedRecorderState {
  std::mutex mutex;
  RecorderState state;
};

struct HookThreadSlot {
  std::mutex mutex;
  std::optional<std::thread> thread;
};

struct StartReport;  // a hook thread's one-shot start report

// The hook threads' bookkeeping.
struct RecorderHooks {
  // The session of the hook thread named by HOOK_THREAD_ID, so that ending a recording can
  // end its pump. Cleared by that thread before the session goes away.
  std::mutex session_mutex;
  platform::CaptureSession* session = nullptr;
  // Hook thread identifiers are ours to hand out; 0 stays "none".
  std::atomic<uint32_t> next_id{1};
  // RECORD_INJECTED: -1 not read yet, then 0 / 1.
  std::atomic<int> record_injected{-1};
  // Hook threads whose start timed out: kept, and joined once they have left, instead of
  // being detached while they may still touch the capture. Once abandoned they touch nothing
  // of the engine.
  std::mutex abandoned_mutex;
  std::vector<std::pair<std::thread, std::shared_ptr<StartReport>>> abandoned;
};

struct Engine;

// A recording does not start while a macro plays.
inline constexpr std::string_view PLAYING_REFUSAL = "正在回放，请先停止再录制";

struct RecordingResult {
  Macro macro;  // kind "recorded", not stored
  uint64_t event_count = 0;
  bool password_skipped = false;
};

// Starts a recording: the hooks are installed and RECORDING is set on success. The caller has
// unregistered the hotkeys and shows the capsule afterwards.
// Errors: PLAYING_REFUSAL, "已经在录制中", "启动录制线程失败: {}",
// "安装键盘钩子失败（可能被杀软拦截）", "安装鼠标钩子失败（可能被杀软拦截）", "录制钩子启动超时".
Status begin_recording(AppState& app, bool record_mouse_move);
Status begin_recording(Engine& engine, platform::InputCapture& capture, bool record_mouse_move);

// Ends the recording and builds the new macro. Error: "当前没有在录制".
Result<RecordingResult> finish_recording(Engine& engine);

// Ends a running recording and discards its events; nothing when none runs.
void abort_recording(Engine& engine);

// Joins the hook threads abandoned by a timed-out start that have left by now.
void join_finished_hook_threads(Engine& engine);
// The same, and lets the others go: they touch nothing of the engine any more.
void release_hook_threads(Engine& engine);

// Places the capsule centred at the top of its monitor, shows it and focuses it.
// Error: "录制窗口未创建".
Status show_recorder_window(AppState& app);
Status show_recorder_window(platform::RecorderWindow* window);
// Hides the capsule when it exists.
void hide_recorder_window(AppState& app);
void hide_recorder_window(platform::RecorderWindow* window);

// ---- pieces of the above, exposed for tests and the benchmark ---------------------------------

// The hook procedures, run on the hook thread for every captured event: nothing unless a
// recording runs, else the filter under the recorder's lock.
void keyboard_hook(Engine& engine, const platform::CapturedEvent& ev);
void mouse_hook(Engine& engine, platform::CaptureSession& session,
                const platform::CapturedEvent& ev);

// "录制宏 HH:MM" in UTC, or "空录制（未捕获到操作）" for a recording without events.
std::string recorded_macro_name(int64_t unix_ms, bool empty);

// Where the capsule goes on `monitor`: horizontally centred, CAPSULE_TOP below its top,
// physical pixels including the monitor's origin.
platform::Point capsule_position(const platform::MonitorInfo& monitor);

}  // namespace drovanel
