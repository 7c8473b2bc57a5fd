#pragma once
// Process-wide engine flags, all false at start.
//   RECORDING         set by begin_recording, cleared when a recording ends or fails to start
//   PLAYING           owned by whoever exchanges it from false to true in play_macro;
//                     cleared at the very end of run_playback or by a refused start
//   CANCEL_REQUESTED  set by the shell while PLAYING; cleared only by play_macro before a start
//   PASSWORD_FOCUS_*  written every tick by the condition watcher (plain stores)
// RECORDING, PLAYING and CANCEL_REQUESTED change only by exchange and are read with
// sequentially consistent loads.
#include <atomic>

namespace drovanel {

extern std::atomic<bool> RECORDING;
extern std::atomic<bool> PLAYING;
extern std::atomic<bool> CANCEL_REQUESTED;
extern std::atomic<bool> PASSWORD_FOCUS_PLAY;
extern std::atomic<bool> PASSWORD_FOCUS_RECORD;

// Tests only: every flag back to false.
void reset_engine_flags_for_tests();

}  // namespace drovanel
