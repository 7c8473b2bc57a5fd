#pragma once
// The recorder window for tests: keeps the calls made on it.
// Thread-safe: the engine calls it from its own threads while the test inspects it.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/recorder_window.hpp"

namespace drovanel::platform::fake {

class FakeRecorderWindow final : public RecorderWindow {
 public:
  bool exists() override;
  std::optional<MonitorInfo> current_monitor() override;
  void set_position(Point physical) override;
  void show() override;
  void focus() override;
  void hide() override;

  void set_exists(bool v);
  void set_monitor(std::optional<MonitorInfo> m);
  // Calls in order: "position x,y", "show", "focus", "hide".
  std::vector<std::string> calls() const;
  std::optional<Point> position() const;
  bool visible() const;

 private:
  mutable std::mutex mu_;
  bool exists_ = true;
  std::optional<MonitorInfo> monitor_ = MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};
  std::vector<std::string> calls_;
  std::optional<Point> pos_;
  bool visible_ = false;
};

}  // namespace drovanel::platform::fake
