#pragma once
// Global capture of keyboard and mouse input (the recorder's low-level hooks). A session is
// created, installed and pumped on one thread (the hook thread); `stop` may be called from
// any thread, also before `pump` starts. Capture never holds input back.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/types.hpp"
#include "result.hpp"

namespace drovanel::platform {

enum class InputOrigin : uint8_t {
  Physical,  // from a real device
  Injected,  // synthesised by another program
  Own,       // synthesised by this program (its injector, or anything while it plays back)
};

enum class CapturedKind : uint8_t { Key, MouseButton, MouseMove, Wheel };

struct CapturedEvent {
  CapturedKind kind = CapturedKind::Key;
  InputOrigin origin = InputOrigin::Physical;
  uint32_t time_ms = 0;  // event time stamp, milliseconds, wraps at 2^32
  // Key events.
  uint16_t vk = 0;    // Windows virtual-key code; 0 when the key has none
  uint16_t scan = 0;  // set-1 scan code, without the E0 prefix
  bool extended = false;
  bool down = false;  // key or button pressed (true) or released
  // Mouse events.
  MouseButton button = MouseButton::Left;
  int32_t wheel_delta = 0;  // +120 per notch away from the user
  // Cursor position of a mouse event when the backend knows it cheaply (always for buttons and
  // wheel turns; moves may leave it empty: ask CaptureSession::pointer_pos then).
  std::optional<Point> pos;
};

class CaptureSession {
 public:
  virtual ~CaptureSession() = default;

  // Starts receiving keyboard / mouse input. Called on the pumping thread, keyboard first.
  virtual Status install_keyboard() = 0;
  virtual Status install_mouse() = 0;

  // Delivers events to `on_event` on the calling thread until `stop` is called. Returns at once
  // when `stop` was called before. An error means the input source went away.
  virtual Status pump(const std::function<void(const CapturedEvent&)>& on_event) = 0;

  // Ends `pump` (any thread, any time, idempotent).
  virtual void stop() = 0;

  // Current cursor position, for the pumping thread.
  virtual std::optional<Point> pointer_pos() = 0;

  // Whether the screen point lies over one of this program's own windows. A point over no
  // window (the bare desktop) is not ours.
  virtual bool own_window_at(Point p) = 0;
};

struct CaptureOptions {
  // True while this program plays a macro: every synthesised event seen then counts as Own,
  // whoever sent it.
  std::function<bool()> playback_active;
};

class InputCapture {
 public:
  virtual ~InputCapture() = default;
  // Creates a session for the calling thread. Nothing is captured before install_*.
  virtual Result<std::unique_ptr<CaptureSession>> open_session(const CaptureOptions& options) = 0;
};

}  // namespace drovanel::platform
