#include "platform/thread.hpp"

#include <pthread.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace drovanel::platform {

void set_current_thread_name(std::string_view name) {
  char buf[16] = {};  // the kernel's limit, terminator included
  std::copy_n(name.data(), std::min(name.size(), sizeof buf - 1), buf);
  pthread_setname_np(pthread_self(), buf);
}

std::string current_thread_name() {
  char buf[16] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
  return buf;
}

void request_precise_wakeups() {
  // The default 50 us timer slack would dominate the overshoot of a precise wait.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

void sleep_until_steady(std::chrono::steady_clock::time_point deadline) {
  // steady_clock is CLOCK_MONOTONIC.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch());
  const timespec ts{static_cast<time_t>(ns.count() / 1'000'000'000),
                    static_cast<long>(ns.count() % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

}  // namespace drovanel::platform
