#include "fake/fake_desktop.hpp"

namespace drovanel::platform::fake {

using Lock = std::lock_guard<std::mutex>;

WindowInfo FakeDesktop::foreground_window() {
  Lock l(mu_);
  ++fg_queries_;
  return fg_;
}
std::optional<bool> FakeDesktop::password_focus() {
  Lock l(mu_);
  ++pw_queries_;
  return pw_;
}
bool FakeDesktop::focus_window_has_password_style() {
  Lock l(mu_);
  return pw_style_;
}
std::optional<Point> FakeDesktop::cursor_pos() {
  Lock l(mu_);
  return cursor_;
}
void FakeDesktop::set_foreground(WindowInfo w) {
  Lock l(mu_);
  fg_ = std::move(w);
}
void FakeDesktop::set_password_focus(std::optional<bool> v) {
  Lock l(mu_);
  pw_ = v;
}
void FakeDesktop::set_password_style(bool v) {
  Lock l(mu_);
  pw_style_ = v;
}
void FakeDesktop::set_cursor(std::optional<Point> p) {
  Lock l(mu_);
  cursor_ = p;
}
int FakeDesktop::foreground_queries() const {
  Lock l(mu_);
  return fg_queries_;
}
int FakeDesktop::password_queries() const {
  Lock l(mu_);
  return pw_queries_;
}

Status FakeLauncher::launch(const std::string& path, const std::vector<std::string>& args) {
  Lock l(mu_);
  if (fail_launch_) return fail(*fail_launch_);
  launches_.push_back(Launch{path, args});
  return {};
}
Status FakeLauncher::open_url(const std::string& url) {
  Lock l(mu_);
  if (fail_url_) return fail(*fail_url_);
  urls_.push_back(url);
  return {};
}
void FakeLauncher::fail_launch(std::optional<std::string> err) {
  Lock l(mu_);
  fail_launch_ = std::move(err);
}
void FakeLauncher::fail_url(std::optional<std::string> err) {
  Lock l(mu_);
  fail_url_ = std::move(err);
}
std::vector<FakeLauncher::Launch> FakeLauncher::launches() const {
  Lock l(mu_);
  return launches_;
}
std::vector<std::string> FakeLauncher::urls() const {
  Lock l(mu_);
  return urls_;
}

}  // namespace drovanel::platform::fake
