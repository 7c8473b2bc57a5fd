/*
 * The desktop answers each query with the value the test set and counts foreground and password
 * queries; the launcher records each request unless an error is set.
 */
#include "fake/fake_desktop.hpp"

namespace drovanel::platform::fake {

using testing::bump;
using testing::Guarded;

namespace {

// Keeps the request unless the test set an error for it.
template <typename T>
Status keep_unless_failing(const Guarded<std::optional<std::string>>& failure,
                           Guarded<std::vector<T>>& kept, T request) {
  // A set error fails the request without recording it, so launches() and urls() list only
  // requests that succeeded.
  if (auto err = failure.get()) return fail(*err);
  kept.update([&](std::vector<T>& list) { list.push_back(std::move(request)); });
  return {};
}

}  // namespace

WindowInfo FakeDesktop::foreground_window() {
  bump(fg_queries_);
  return fg_.get();
}

std::optional<bool> FakeDesktop::password_focus() {
  bump(pw_queries_);
  return pw_.get();
}

Status FakeLauncher::launch(const std::string& path, const std::vector<std::string>& args) {
  return keep_unless_failing(fail_launch_, launches_, Launch{path, args});
}

Status FakeLauncher::open_url(const std::string& url) {
  return keep_unless_failing(fail_url_, urls_, url);
}

}  // namespace drovanel::platform::fake
