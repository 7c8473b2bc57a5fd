/*
 * FakeCapture and its sessions share one mutex-guarded queue and condition variable: feed appends
 * events, a session's pump pops them one at a time and calls the engine's callback without the
 * lock, and stop ends the loop. The waits watch queue_, pumping_ and in_callback_ under that same
 * lock, so a test can tell when every fed event has been handled. Opening and installing fail with
 * whatever error the test set; otherwise they are counted.
 */
#include "fake/fake_capture.hpp"

#include <algorithm>

namespace drovanel::platform::fake {

using Lock = std::lock_guard<std::mutex>;
using testing::bump;

Result<std::unique_ptr<CaptureSession>> FakeCapture::open_session(const CaptureOptions& options) {
  if (auto err = fail_open_.get()) return fail(*err);
  bump(opened_);
  bump(live_);
  {
    Lock l(mu_);
    // Cleared so that a session opened after an earlier stop pumps instead of leaving its loop at
    // once.
    stop_ = false;
    options_ = options;
  }
  // The bump of live_ above is undone by this session's destructor.
  return std::unique_ptr<CaptureSession>(new FakeCaptureSession(this));
}

void FakeCapture::add_own_window(Rect r) {
  own_windows_.update([&](auto& windows) { windows.push_back(r); });
}

void FakeCapture::feed(const CapturedEvent& ev) {
  {
    Lock l(mu_);
    queue_.push_back(ev);
  }
  cv_.notify_all();
}

bool FakeCapture::wait_drained(std::chrono::milliseconds timeout) {
  std::unique_lock l(mu_);
  // An empty queue alone is not enough: pump pops an event before handing it on, so the last event
  // may still be in the callback.
  return cv_.wait_for(l, timeout, [&] { return queue_.empty() && !in_callback_; });
}

bool FakeCapture::wait_pumping(std::chrono::milliseconds timeout) {
  std::unique_lock l(mu_);
  return cv_.wait_for(l, timeout, [&] { return pumping_; });
}

bool FakeCapture::pumping() const {
  Lock l(mu_);
  return pumping_;
}

FakeCaptureSession::~FakeCaptureSession() {
  owner_->live_.update([](int& n) { --n; });
}

Status FakeCaptureSession::install_keyboard() {
  // The wait's result is ignored, so once HANG_GUARD passes the install goes on as if released.
  owner_->install_held_.wait_for(testing::HANG_GUARD, [](bool held) { return !held; });
  if (auto err = owner_->fail_kb_.get()) return fail(*err);
  bump(owner_->kb_);
  return {};
}

Status FakeCaptureSession::install_mouse() {
  if (auto err = owner_->fail_mouse_.get()) return fail(*err);
  bump(owner_->mouse_);
  return {};
}

Status FakeCaptureSession::pump(const std::function<void(const CapturedEvent&)>& on_event) {
  std::unique_lock l(owner_->mu_);
  owner_->pumping_ = true;
  owner_->cv_.notify_all();
  while (true) {
    // stop_ is checked before the queue, so events still queued at stop stay for the next session
    // that pumps.
    owner_->cv_.wait(l, [&] { return owner_->stop_ || !owner_->queue_.empty(); });
    if (owner_->stop_) break;
    CapturedEvent ev = owner_->queue_.front();
    owner_->queue_.pop_front();
    owner_->in_callback_ = true;
    // The lock is dropped around the callback so it may feed or stop without deadlock;
    // in_callback_ keeps wait_drained false meanwhile.
    l.unlock();
    on_event(ev);
    l.lock();
    owner_->in_callback_ = false;
    owner_->cv_.notify_all();
  }
  owner_->pumping_ = false;
  owner_->cv_.notify_all();
  return {};
}

void FakeCaptureSession::stop() {
  {
    Lock l(owner_->mu_);
    owner_->stop_ = true;
  }
  owner_->cv_.notify_all();
}

std::optional<Point> FakeCaptureSession::pointer_pos() { return owner_->pointer_.get(); }

bool FakeCaptureSession::own_window_at(Point p) {
  return owner_->own_windows_.read([&](const std::vector<Rect>& windows) {
    return std::any_of(windows.begin(), windows.end(), [&](const Rect& r) {
      // Half-open: for Rect{10, 10, 5, 5}, x 10 to 14 is inside and a point at x 15 is not.
      return p.x >= r.x && p.y >= r.y && p.x < r.x + r.width && p.y < r.y + r.height;
    });
  });
}

}  // namespace drovanel::platform::fake
