/*
 * Bundles one of each fake and hands the engine a Services built from them.
 */
#pragma once
// All fakes together, wired into the Services bundle the engine takes.
#include "fake/fake_capture.hpp"
#include "fake/fake_clock.hpp"
#include "fake/fake_desktop.hpp"
#include "fake/fake_events.hpp"
#include "fake/fake_input.hpp"
#include "fake/fake_recorder_window.hpp"
#include "fake/fake_shortcuts.hpp"
#include "platform/platform.hpp"

namespace drovanel::platform::fake {

struct FakePlatform {
  FakeInjector injector;
  FakeCapture capture;
  FakeShortcuts shortcuts;
  FakeDesktop desktop;
  FakeLauncher launcher;
  FakeClock clock;
  FakeEventSink events;
  FakeRecorderWindow recorder_window;

  // The Services holds pointers into this object, so this FakePlatform must outlive every Services
  // it returns.
  Services services() {
    return Services{&injector, &capture, &shortcuts, &desktop,
                    &launcher, &clock,   &events,    &recorder_window};
  }
};

}  // namespace drovanel::platform::fake
