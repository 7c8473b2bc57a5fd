#pragma once
// Everything the engine needs from the desktop, in one bundle of references.
#include "platform/capture.hpp"
#include "platform/clock.hpp"
#include "platform/desktop.hpp"
#include "platform/events.hpp"
#include "platform/input.hpp"
#include "platform/recorder_window.hpp"
#include "platform/shortcuts.hpp"

namespace drovanel::platform {

struct Services {
  InputInjector* injector = nullptr;
  InputCapture* capture = nullptr;
  ShortcutService* shortcuts = nullptr;
  Desktop* desktop = nullptr;
  Launcher* launcher = nullptr;
  Clock* clock = nullptr;
  EventSink* events = nullptr;
  RecorderWindow* recorder_window = nullptr;
};

}  // namespace drovanel::platform
