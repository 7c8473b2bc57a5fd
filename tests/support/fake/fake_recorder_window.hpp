#pragma once
// The recorder window for tests: keeps the calls made on it.
// Thread-safe: the engine calls it from its own threads while the test inspects it.
#include <optional>
#include <string>
#include <vector>

#include "guarded.hpp"
#include "platform/recorder_window.hpp"

namespace drovanel::platform::fake {

// The monitor the fakes put their windows on: 1920x1080 with a 40-pixel panel at the bottom.
inline constexpr MonitorInfo FAKE_MONITOR{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};

class FakeRecorderWindow final : public RecorderWindow {
 public:
  bool exists() override { return exists_.get(); }
  std::optional<MonitorInfo> current_monitor() override { return monitor_.get(); }
  void set_position(Point physical) override;
  void show() override;
  void focus() override;
  void hide() override;

  void set_exists(bool v) { exists_.set(v); }
  void set_monitor(std::optional<MonitorInfo> m) { monitor_.set(m); }
  // Calls in order: "position x,y", "show", "focus", "hide".
  std::vector<std::string> calls() const { return calls_.get(); }
  std::optional<Point> position() const { return pos_.get(); }
  bool visible() const { return visible_.get(); }

 private:
  void note(std::string call);

  testing::Guarded<bool> exists_{true};
  testing::Guarded<std::optional<MonitorInfo>> monitor_{FAKE_MONITOR};
  testing::Guarded<std::vector<std::string>> calls_;
  testing::Guarded<std::optional<Point>> pos_;
  testing::Guarded<bool> visible_;
};

}  // namespace drovanel::platform::fake
