#include "engine/record_filter.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/engine.hpp"
#include "model/unicode_text.hpp"

namespace drovanel {
namespace {

constexpr uint16_t VK_PROCESSKEY = 229;  // reported while an input method composes

std::string_view button_name(platform::MouseButton b) {
  switch (b) {
    case platform::MouseButton::Left: return "left";
    case platform::MouseButton::Right: return "right";
    case platform::MouseButton::Middle: return "middle";
    case platform::MouseButton::X1: return "x1";
    case platform::MouseButton::X2: return "x2";
  }
  return "x2";
}

// The origin tests every hook applies first. Our own injection is never recorded.
bool origin_passes(const RecordSwitches& sw, const platform::CapturedEvent& ev) {
  if (ev.origin == platform::InputOrigin::Own) return false;
  if (ev.origin == platform::InputOrigin::Injected && !sw.record_injected) return false;
  return true;
}

}  // namespace

void record_key(RecorderState& st, const RecordSwitches& sw, const platform::CapturedEvent& ev) {
  if (!origin_passes(sw, ev)) return;
  if (ev.vk == 0 || ev.vk == VK_PROCESSKEY) return;
  auto& down = st.keys_down;
  const auto it = std::find(down.begin(), down.end(), std::pair{ev.vk, ev.extended});
  // Keystrokes in a password field are dropped, except the release of a key whose press was
  // recorded before the focus moved there: the replay would hold that key for good.
  if (sw.password_focus && (ev.down || it == down.end())) {
    st.password_skipped = true;
    return;
  }
  if (!ev.down && it != down.end()) {
    down.erase(it);
  } else if (ev.down && it == down.end()) {
    down.push_back({ev.vk, ev.extended});
  }
  append_recorded_event(st, RecEvent::Key{0, ev.vk, ev.scan, ev.extended, ev.down}, ev.time_ms);
}

void record_mouse(RecorderState& st, const RecordSwitches& sw, platform::CaptureSession& session,
                  const platform::CapturedEvent& ev) {
  if (!origin_passes(sw, ev)) return;
  const uint32_t t = ev.time_ms;
  switch (ev.kind) {
    case platform::CapturedKind::MouseMove: {
      if (!sw.record_mouse_move) return;
      // The time test is free and drops most moves, so it runs before the position is
      // fetched; a dropped move changes nothing, so the order of the tests is not visible.
      if (static_cast<uint32_t>(t - st.last_move_time) < MOUSE_MOVE_MIN_INTERVAL_MS) return;
      const std::optional<platform::Point> pos = ev.pos ? ev.pos : session.pointer_pos();
      if (!pos) return;
      if (session.own_window_at(*pos)) return;
      if (st.last_move_time != 0) {
        const int64_t dist =
            std::abs(int64_t{pos->x} - st.last_move_x) + std::abs(int64_t{pos->y} - st.last_move_y);
        if (dist < MOUSE_MOVE_MIN_DISTANCE) return;
      }
      st.last_move_time = t;
      st.last_move_x = pos->x;
      st.last_move_y = pos->y;
      append_recorded_event(st, RecEvent::MouseMove{0, pos->x, pos->y}, t);
      return;
    }
    case platform::CapturedKind::MouseButton: {
      if (ev.pos && session.own_window_at(*ev.pos)) return;
      append_recorded_event(
          st, RecEvent::MouseButton{0, std::string(button_name(ev.button)), ev.down}, t);
      return;
    }
    case platform::CapturedKind::Wheel: {
      if (ev.pos && session.own_window_at(*ev.pos)) return;
      if (ev.wheel_delta == 0) return;
      append_recorded_event(st, RecEvent::Wheel{0, ev.wheel_delta}, t);
      return;
    }
    case platform::CapturedKind::Key: return;
  }
}

void record_captured_event(RecorderState& state, const RecordSwitches& switches,
                           platform::CaptureSession& session, const platform::CapturedEvent& ev) {
  if (ev.kind == platform::CapturedKind::Key) {
    record_key(state, switches, ev);
  } else {
    record_mouse(state, switches, session, ev);
  }
}

void append_recorded_event(RecorderState& st, RecEvent ev, uint32_t time_ms) {
  if (st.events.size() >= MAX_RECORDED_EVENTS) return;
  uint64_t delay = 0;
  if (st.last_event_time != 0) {
    // Unsigned difference: a wrap of the 32-bit counter still gives the true distance, and a
    // stamp slightly older than the previous one lands on the cap.
    delay = std::min<uint32_t>(time_ms - st.last_event_time, MAX_EVENT_DELAY_MS);
  }
  std::visit([delay](auto& alt) { alt.delay_ms = delay; }, ev.value);
  st.last_event_time = time_ms;
  st.events.push_back(std::move(ev));
}

RecordSwitches switches_now(Engine& engine, const platform::CapturedEvent& ev) {
  RecordSwitches sw;
  sw.record_injected = ev.origin == platform::InputOrigin::Injected && init_record_injected(engine);
  sw.record_mouse_move = engine.RECORD_MOUSE_MOVE.load();
  sw.password_focus = engine.PASSWORD_FOCUS_RECORD.load(std::memory_order_relaxed);
  return sw;
}

bool init_record_injected(Engine& engine) {
  std::atomic<int>& slot = engine.hooks.record_injected;
  int v = slot.load();
  if (v >= 0) return v == 1;
  const char* value = std::getenv(RECORD_INJECTED_ENV);
  const int computed = (value != nullptr && is_valid_utf8(value)) ? 1 : 0;
  // The first computation wins; a concurrent one reads the same environment anyway.
  slot.compare_exchange_strong(v, computed);
  return slot.load() == 1;
}

}  // namespace drovanel
