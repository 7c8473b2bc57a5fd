#pragma once
// Time for the engine, replaceable in tests.
#include <chrono>
#include <cstdint>
#include <thread>

namespace drovanel::platform {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() = 0;                            // monotonic
  virtual void sleep_for(std::chrono::nanoseconds d) = 0;  // plain blocking sleep
  virtual int64_t unix_ms() = 0;                           // wall clock, ms since 1970, 0 before
};

class SystemClock final : public Clock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::nanoseconds d) override {
    if (d.count() > 0) std::this_thread::sleep_for(d);
  }
  int64_t unix_ms() override {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return ms < 0 ? 0 : ms;
  }
};

}  // namespace drovanel::platform
