#include "fake/fake_recorder_window.hpp"

namespace drovanel::platform::fake {

using Lock = std::lock_guard<std::mutex>;

bool FakeRecorderWindow::exists() {
  Lock l(mu_);
  return exists_;
}
std::optional<MonitorInfo> FakeRecorderWindow::current_monitor() {
  Lock l(mu_);
  return monitor_;
}
void FakeRecorderWindow::set_position(Point physical) {
  Lock l(mu_);
  pos_ = physical;
  calls_.push_back("position " + std::to_string(physical.x) + "," + std::to_string(physical.y));
}
void FakeRecorderWindow::show() {
  Lock l(mu_);
  visible_ = true;
  calls_.push_back("show");
}
void FakeRecorderWindow::focus() {
  Lock l(mu_);
  calls_.push_back("focus");
}
void FakeRecorderWindow::hide() {
  Lock l(mu_);
  visible_ = false;
  calls_.push_back("hide");
}
void FakeRecorderWindow::set_exists(bool v) {
  Lock l(mu_);
  exists_ = v;
}
void FakeRecorderWindow::set_monitor(std::optional<MonitorInfo> m) {
  Lock l(mu_);
  monitor_ = m;
}
std::vector<std::string> FakeRecorderWindow::calls() const {
  Lock l(mu_);
  return calls_;
}
std::optional<Point> FakeRecorderWindow::position() const {
  Lock l(mu_);
  return pos_;
}
bool FakeRecorderWindow::visible() const {
  Lock l(mu_);
  return visible_;
}

}  // namespace drovanel::platform::fake
