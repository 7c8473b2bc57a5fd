#pragma once
// Captured input as the recorder's tests build it: key events get scan code vk + 1000 and the
// extended flag for vk 46 (Delete); mouse events are at (500, 500) unless told otherwise.
#include <cstdint>

#include "model/model.hpp"
#include "platform/capture.hpp"

namespace drovanel::testing {

using platform::CapturedEvent;
using platform::CapturedKind;
using platform::InputOrigin;
using platform::MouseButton;
using platform::Point;

inline CapturedEvent key(uint16_t vk, uint32_t t, InputOrigin origin = InputOrigin::Physical,
                         bool down = true) {
  CapturedEvent e;
  e.kind = CapturedKind::Key;
  e.origin = origin;
  e.time_ms = t;
  e.vk = vk;
  e.scan = static_cast<uint16_t>(vk + 1000);
  e.extended = vk == 46;
  e.down = down;
  return e;
}
inline CapturedEvent move(int32_t x, int32_t y, uint32_t t, bool with_pos = true) {
  CapturedEvent e;
  e.kind = CapturedKind::MouseMove;
  e.time_ms = t;
  if (with_pos) e.pos = Point{x, y};
  return e;
}
inline CapturedEvent button(MouseButton b, bool down, uint32_t t, Point pos = {500, 500}) {
  CapturedEvent e;
  e.kind = CapturedKind::MouseButton;
  e.time_ms = t;
  e.button = b;
  e.down = down;
  e.pos = pos;
  return e;
}
inline CapturedEvent wheel(int32_t delta, uint32_t t) {
  CapturedEvent e;
  e.kind = CapturedKind::Wheel;
  e.time_ms = t;
  e.wheel_delta = delta;
  e.pos = Point{500, 500};
  return e;
}

inline RecEvent::Key rkey(uint16_t vk, uint64_t delay, bool down = true) {
  return RecEvent::Key{delay, vk, static_cast<uint16_t>(vk + 1000), vk == 46, down};
}

}  // namespace drovanel::testing
