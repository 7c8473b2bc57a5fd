#pragma once
// The recorder capsule window as the engine sees it.
#include <optional>

#include "platform/types.hpp"

namespace drovanel::platform {

struct MonitorInfo {
  Rect bounds;     // physical pixels, with the monitor's origin
  Rect work_area;  // physical pixels, without panels
  double scale = 1.0;
};

class RecorderWindow {
 public:
  virtual ~RecorderWindow() = default;
  virtual bool exists() = 0;
  // The monitor the window is on; nullopt when it cannot be told.
  virtual std::optional<MonitorInfo> current_monitor() = 0;
  virtual void set_position(Point physical) = 0;
  virtual void show() = 0;
  virtual void focus() = 0;
  virtual void hide() = 0;
};

}  // namespace drovanel::platform
