#pragma once
// Time for the engine, replaceable in tests.
#include <chrono>
#include <cstdint>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "platform/thread.hpp"

namespace drovanel::platform {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() = 0;                            // monotonic
  virtual void sleep_for(std::chrono::nanoseconds d) = 0;  // plain blocking sleep
  // Blocks until now() reaches the deadline, as precisely as the clock allows; a deadline
  // already past returns at once.
  virtual void sleep_until(time_point deadline) { sleep_for(deadline - now()); }
  virtual int64_t unix_ms() = 0;  // wall clock, ms since 1970, 0 before
};

class SystemClock final : public Clock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  // The last part of a precise wait is spun: waking from a sleep can take longer.
  static constexpr std::chrono::milliseconds SPIN{2};

  void sleep_for(std::chrono::nanoseconds d) override {
    if (d.count() > 0) std::this_thread::sleep_for(d);
  }
  // Sleeps on the monotonic clock to SPIN before the deadline (an absolute deadline, so
  // wake-up latency does not add up), then spins with the processor's pause hint.
  void sleep_until(time_point deadline) override {
    const auto wake = deadline - SPIN;
    if (now() < wake) sleep_until_steady(wake);
    while (now() < deadline) {
#if defined(__x86_64__) || defined(__i386__)
      _mm_pause();
#endif
    }
  }
  int64_t unix_ms() override {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return ms < 0 ? 0 : ms;
  }
};

}  // namespace drovanel::platform
