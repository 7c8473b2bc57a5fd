#pragma once
// A clock for tests whose time moves only when someone sleeps or the test advances it.
// Thread-safe: the engine calls it from its own threads while the test inspects it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "guarded.hpp"
#include "platform/clock.hpp"

namespace drovanel::platform::fake {

// Time moves only when someone sleeps or the test advances it.
class FakeClock final : public Clock {
 public:
  time_point now() override;
  void sleep_for(std::chrono::nanoseconds d) override;
  int64_t unix_ms() override;

  void advance(std::chrono::nanoseconds d);
  void set_unix_ms(int64_t ms);
  // Runs with every requested sleep, after time has moved and outside the lock: lets a test
  // act in the middle of a wait. Null removes it.
  void on_sleep(std::function<void(std::chrono::nanoseconds)> hook) {
    on_sleep_.set(std::move(hook));
  }
  std::vector<std::chrono::nanoseconds> sleeps() const;
  std::chrono::nanoseconds slept() const;  // total

 private:
  struct State {
    time_point now{std::chrono::hours(1)};
    int64_t unix_ms = 1'700'000'000'000;
    std::vector<std::chrono::nanoseconds> sleeps;
    void advance(std::chrono::nanoseconds d);  // both clocks together
  };
  testing::Guarded<State> state_;
  testing::Guarded<std::function<void(std::chrono::nanoseconds)>> on_sleep_;
};

}  // namespace drovanel::platform::fake
