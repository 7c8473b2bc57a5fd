/*
 * Logs each window call as a text line through note() after updating the guarded position or
 * visibility, so once a test sees a call in calls() the matching state is already set.
 */
#include "fake/fake_recorder_window.hpp"

#include <utility>

namespace drovanel::platform::fake {

void FakeRecorderWindow::note(std::string call) {
  calls_.update([&](std::vector<std::string>& calls) { calls.push_back(std::move(call)); });
}

void FakeRecorderWindow::set_position(Point physical) {
  pos_.set(physical);
  note("position " + std::to_string(physical.x) + "," + std::to_string(physical.y));
}

void FakeRecorderWindow::show() {
  visible_.set(true);
  note("show");
}

void FakeRecorderWindow::focus() { note("focus"); }

void FakeRecorderWindow::hide() {
  visible_.set(false);
  note("hide");
}

}  // namespace drovanel::platform::fake
