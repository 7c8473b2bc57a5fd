#pragma once
// The recorder's filter: which captured events of a running recording become recorded events,
// and the buffer they go to. Pure decisions over one event, the switches of the moment and the
// buffer; the recording session around it (hook thread, start and end) is record.hpp's.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "model/macro_limits.hpp"
#include "model/model.hpp"
#include "platform/capture.hpp"

namespace drovanel {

struct Engine;

inline constexpr uint32_t MAX_EVENT_DELAY_MS = 60'000;
inline constexpr uint32_t MOUSE_MOVE_MIN_INTERVAL_MS = 25;
inline constexpr int64_t MOUSE_MOVE_MIN_DISTANCE = 2;  // |dx| + |dy|, pixels

// Present (any valid UTF-8 value, empty included): also record input other programs injected.
inline constexpr const char* RECORD_INJECTED_ENV = "DROVANEL_RECORD_INJECTED";

struct RecorderState {
  std::vector<RecEvent> events;  // in order of arrival, at most MAX_RECORDED_EVENTS
  uint32_t last_event_time = 0;  // hook time stamp of the last stored event; 0: none yet
  uint32_t last_move_time = 0;   // hook time stamp of the last recorded move; 0: none yet
  int32_t last_move_x = 0;
  int32_t last_move_y = 0;
  bool password_skipped = false;  // a keystroke was dropped because a password field had focus
  std::vector<std::pair<uint16_t, bool>> keys_down;  // (vk, extended) recorded down, not yet up
};

// What the filter needs beside the event: this recording's switches and the moment's flags.
struct RecordSwitches {
  bool record_injected = false;   // RECORD_INJECTED; looked at only for injected input
  bool record_mouse_move = true;  // RECORD_MOUSE_MOVE
  bool password_focus = false;    // PASSWORD_FOCUS_RECORD
};

// The recorder's filter: applies every test to one captured event of a running recording and
// appends what passes to `state`. `session` answers where the pointer is (a move reported
// without a position) and whether a point lies over one of our windows. The caller holds the
// recorder's lock.
void record_captured_event(RecorderState& state, const RecordSwitches& switches,
                           platform::CaptureSession& session, const platform::CapturedEvent& ev);
// The same for a key event and for a mouse event (button, move or wheel turn).
void record_key(RecorderState& state, const RecordSwitches& switches,
                const platform::CapturedEvent& ev);
void record_mouse(RecorderState& state, const RecordSwitches& switches,
                  platform::CaptureSession& session, const platform::CapturedEvent& ev);

// Stores the event with the time since the previous one (wrapping 32-bit difference, capped
// at MAX_EVENT_DELAY_MS); dropped when the buffer is full. The caller holds the lock.
void append_recorded_event(RecorderState& state, RecEvent ev, uint32_t time_ms);

// The switches of the moment; the environment is read only for injected input.
RecordSwitches switches_now(Engine& engine, const platform::CapturedEvent& ev);

// Whether input injected by other programs is recorded: read from the environment the first
// time this engine asks, then fixed.
bool init_record_injected(Engine& engine);

}  // namespace drovanel
