#pragma once
// The engine's state, owned by one Engine that the application state holds: built with it,
// ended by shutdown (at the latest when it is dropped).
//
// Flags, all false at start:
//   RECORDING         set by begin_recording, cleared when a recording ends or fails to start
//   PLAYING           owned by whoever exchanges it from false to true in play_macro;
//                     cleared at the very end of run_playback or by a refused start
//   CANCEL_REQUESTED  set by the shell while PLAYING; cleared only by play_macro before a start
//   PASSWORD_FOCUS_*  written every tick by the condition watcher (plain stores)
// RECORDING, PLAYING and CANCEL_REQUESTED change only by exchange and are read with
// sequentially consistent loads.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "engine/hotkeys.hpp"
#include "engine/play.hpp"
#include "engine/record.hpp"
#include "engine/watcher.hpp"

namespace drovanel {

struct Engine {
  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  // Ends everything first, waiting for the playback as long as it takes: its thread works on
  // the state this engine belongs to.
  ~Engine();

  std::atomic<bool> RECORDING{false};
  std::atomic<bool> PLAYING{false};
  std::atomic<bool> CANCEL_REQUESTED{false};
  std::atomic<bool> PASSWORD_FOCUS_PLAY{false};
  std::atomic<bool> PASSWORD_FOCUS_RECORD{false};

  // Recorder: the buffer of the current (or last) recording, the hook thread and its id while
  // its hooks are installed (0 otherwise), and whether mouse moves are recorded (set by every
  // begin_recording).
  LockedRecorderState RECORDER;
  std::atomic<uint32_t> HOOK_THREAD_ID{0};
  std::atomic<bool> RECORD_MOUSE_MOVE{true};
  HookThreadSlot HOOK_THREAD;
  RecorderHooks hooks;

  // Hotkeys: what the current registration pass registered, and the passes' hand-over.
  RegisteredHotkeys REGISTERED_HOTKEYS;
  HotkeyPasses passes;

  PlaybackThread playback;
  PlayedMacros played;
  ConditionWatcher watcher;

  // Held for the checks of a start up to its flag (playback or recording) and for a stop
  // request: starts come from the main thread and from the shortcut service's thread.
  std::mutex starting;

  // The shell's stop request: sets CANCEL_REQUESTED, only while a macro plays.
  void request_cancel() {
    std::lock_guard lock(starting);
    if (PLAYING.load()) CANCEL_REQUESTED.exchange(true);
  }

  // Stops the watcher, asks a running playback to stop, ends a running recording and waits
  // up to `playback_wait` for the playback thread. false: the playback still runs, so the
  // state must not be dropped. Idempotent; never from the watcher or playback thread.
  bool shutdown(std::chrono::milliseconds playback_wait);
};

}  // namespace drovanel
