/*
 * State keeps steady time, wall-clock milliseconds and every requested sleep behind one guard, so
 * both clocks always move by the same step and the sleep list matches what moved them.
 */
#include "fake/fake_clock.hpp"

namespace drovanel::platform::fake {

void FakeClock::State::advance(std::chrono::nanoseconds d) {
  now += std::chrono::duration_cast<time_point::duration>(d);
  // Truncated to whole milliseconds: a 1.5 ms step adds 1 to unix_ms.
  unix_ms += std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

FakeClock::time_point FakeClock::now() {
  return state_.read([](const State& s) { return s.now; });
}

int64_t FakeClock::unix_ms() {
  return state_.read([](const State& s) { return s.unix_ms; });
}

void FakeClock::sleep_for(std::chrono::nanoseconds d) {
  state_.update([&](State& s) {
    s.sleeps.push_back(d);
    // Zero or negative sleeps are recorded but do not move time.
    if (d.count() > 0) s.advance(d);
  });
  // Called after the update returns, so the hook may advance, sleep or read the clock.
  if (auto hook = on_sleep_.get()) hook(d);
}

void FakeClock::advance(std::chrono::nanoseconds d) {
  state_.update([&](State& s) { s.advance(d); });
}

void FakeClock::set_unix_ms(int64_t ms) {
  state_.update([&](State& s) { s.unix_ms = ms; });
}

std::vector<std::chrono::nanoseconds> FakeClock::sleeps() const {
  return state_.read([](const State& s) { return s.sleeps; });
}

std::chrono::nanoseconds FakeClock::slept() const {
  std::chrono::nanoseconds total{0};
  for (auto d : sleeps()) total += d;
  return total;
}

}  // namespace drovanel::platform::fake
