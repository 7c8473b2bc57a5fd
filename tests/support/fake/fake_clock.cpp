#include "fake/fake_clock.hpp"

namespace drovanel::platform::fake {

using Lock = std::lock_guard<std::mutex>;

FakeClock::time_point FakeClock::now() {
  Lock l(mu_);
  return now_;
}
void FakeClock::sleep_for(std::chrono::nanoseconds d) {
  std::function<void(std::chrono::nanoseconds)> hook;
  {
    Lock l(mu_);
    sleeps_.push_back(d);
    if (d.count() > 0) {
      now_ += std::chrono::duration_cast<time_point::duration>(d);
      unix_ms_ += std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    }
    hook = on_sleep_;
  }
  if (hook) hook(d);
}
void FakeClock::on_sleep(std::function<void(std::chrono::nanoseconds)> hook) {
  Lock l(mu_);
  on_sleep_ = std::move(hook);
}
int64_t FakeClock::unix_ms() {
  Lock l(mu_);
  return unix_ms_;
}
void FakeClock::advance(std::chrono::nanoseconds d) {
  Lock l(mu_);
  now_ += std::chrono::duration_cast<time_point::duration>(d);
  unix_ms_ += std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}
void FakeClock::set_unix_ms(int64_t ms) {
  Lock l(mu_);
  unix_ms_ = ms;
}
std::vector<std::chrono::nanoseconds> FakeClock::sleeps() const {
  Lock l(mu_);
  return sleeps_;
}
std::chrono::nanoseconds FakeClock::slept() const {
  Lock l(mu_);
  std::chrono::nanoseconds total{0};
  for (auto d : sleeps_) total += d;
  return total;
}

}  // namespace drovanel::platform::fake
