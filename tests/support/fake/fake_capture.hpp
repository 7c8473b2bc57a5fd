#pragma once
// Input capture for tests: the test feeds the events a session pumps.
// Thread-safe: the engine calls it from its own threads while the test inspects it.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "guarded.hpp"
#include "hang_guard.hpp"
#include "platform/capture.hpp"

namespace drovanel::platform::fake {

class FakeCapture;

class FakeCaptureSession final : public CaptureSession {
 public:
  explicit FakeCaptureSession(FakeCapture* owner) : owner_(owner) {}
  ~FakeCaptureSession() override;
  Status install_keyboard() override;
  Status install_mouse() override;
  Status pump(const std::function<void(const CapturedEvent&)>& on_event) override;
  void stop() override;
  std::optional<Point> pointer_pos() override;
  bool own_window_at(Point p) override;

 private:
  FakeCapture* owner_;
};

// Lets a test feed captured events to the session that is pumping.
class FakeCapture final : public InputCapture {
 public:
  Result<std::unique_ptr<CaptureSession>> open_session(const CaptureOptions& options) override;

  // Configuration (before a session starts).
  void fail_open(std::optional<std::string> err) { fail_open_.set(std::move(err)); }
  void fail_keyboard(std::optional<std::string> err) { fail_kb_.set(std::move(err)); }
  void fail_mouse(std::optional<std::string> err) { fail_mouse_.set(std::move(err)); }
  // Makes install_keyboard wait until release_install (a slow hook thread); a guard against a
  // hang lets it go by itself.
  void hold_install() { install_held_.set(true); }
  void release_install() { install_held_.set(false); }
  void set_pointer(Point p) { pointer_.set(p); }
  void add_own_window(Rect r);

  // Queues an event for the pumping session (or for the next one that pumps).
  void feed(const CapturedEvent& ev);
  // Blocks until the queue was drained by pump (or timeout); true when drained.
  bool wait_drained(std::chrono::milliseconds timeout = testing::HANG_GUARD);
  // Blocks until a session is pumping.
  bool wait_pumping(std::chrono::milliseconds timeout = testing::HANG_GUARD);

  bool pumping() const;
  int sessions_opened() const { return opened_.get(); }
  int keyboard_installs() const { return kb_.get(); }
  int mouse_installs() const { return mouse_.get(); }
  int live_sessions() const { return live_.get(); }
  const CaptureOptions& last_options() const { return options_; }

 private:
  friend class FakeCaptureSession;
  // The pump's state, which the waits watch.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<CapturedEvent> queue_;
  bool stop_ = false;
  bool pumping_ = false;
  bool in_callback_ = false;
  CaptureOptions options_;

  testing::Guarded<int> opened_, kb_, mouse_, live_;
  testing::Guarded<std::optional<std::string>> fail_open_, fail_kb_, fail_mouse_;
  testing::Guarded<bool> install_held_;
  testing::Guarded<Point> pointer_;
  testing::Guarded<std::vector<Rect>> own_windows_;
};

}  // namespace drovanel::platform::fake
