#include "fake/fake_capture.hpp"

#include <algorithm>
#include <thread>

namespace drovanel::platform::fake {

using Lock = std::lock_guard<std::mutex>;

Result<std::unique_ptr<CaptureSession>> FakeCapture::open_session(const CaptureOptions& options) {
  Lock l(mu_);
  if (fail_open_) return fail(*fail_open_);
  ++opened_;
  ++live_;
  stop_ = false;
  options_ = options;
  return std::unique_ptr<CaptureSession>(new FakeCaptureSession(this));
}

void FakeCapture::fail_open(std::optional<std::string> err) {
  Lock l(mu_);
  fail_open_ = std::move(err);
}
void FakeCapture::fail_keyboard(std::optional<std::string> err) {
  Lock l(mu_);
  fail_kb_ = std::move(err);
}
void FakeCapture::fail_mouse(std::optional<std::string> err) {
  Lock l(mu_);
  fail_mouse_ = std::move(err);
}
void FakeCapture::delay_install(std::chrono::milliseconds d) {
  Lock l(mu_);
  install_delay_ = d;
}
void FakeCapture::set_pointer(Point p) {
  Lock l(mu_);
  pointer_ = p;
}
void FakeCapture::add_own_window(Rect r) {
  Lock l(mu_);
  own_windows_.push_back(r);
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
int FakeCapture::sessions_opened() const {
  Lock l(mu_);
  return opened_;
}
int FakeCapture::keyboard_installs() const {
  Lock l(mu_);
  return kb_;
}
int FakeCapture::mouse_installs() const {
  Lock l(mu_);
  return mouse_;
}
int FakeCapture::live_sessions() const {
  Lock l(mu_);
  return live_;
}

FakeCaptureSession::~FakeCaptureSession() {
  Lock l(owner_->mu_);
  --owner_->live_;
}

Status FakeCaptureSession::install_keyboard() {
  std::chrono::milliseconds delay;
  {
    Lock l(owner_->mu_);
    delay = owner_->install_delay_;
  }
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  Lock l(owner_->mu_);
  if (owner_->fail_kb_) return fail(*owner_->fail_kb_);
  ++owner_->kb_;
  return {};
}

Status FakeCaptureSession::install_mouse() {
  Lock l(owner_->mu_);
  if (owner_->fail_mouse_) return fail(*owner_->fail_mouse_);
  ++owner_->mouse_;
  return {};
}

Status FakeCaptureSession::pump(const std::function<void(const CapturedEvent&)>& on_event) {
  std::unique_lock l(owner_->mu_);
  owner_->pumping_ = true;
  owner_->cv_.notify_all();
  while (true) {
    owner_->cv_.wait(l, [&] { return owner_->stop_ || !owner_->queue_.empty(); });
    if (owner_->stop_) break;
    CapturedEvent ev = owner_->queue_.front();
    owner_->queue_.pop_front();
    owner_->in_callback_ = true;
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

std::optional<Point> FakeCaptureSession::pointer_pos() {
  Lock l(owner_->mu_);
  return owner_->pointer_;
}

bool FakeCaptureSession::own_window_at(Point p) {
  Lock l(owner_->mu_);
  return std::any_of(owner_->own_windows_.begin(), owner_->own_windows_.end(), [&](const Rect& r) {
    return p.x >= r.x && p.y >= r.y && p.x < r.x + r.width && p.y < r.y + r.height;
  });
}

}  // namespace drovanel::platform::fake
