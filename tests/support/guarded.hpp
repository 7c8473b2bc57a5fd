#pragma once
// A value with the mutex that guards it, for state a test reads while other threads change it.
// Every change wakes the threads waiting for the value.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <type_traits>
#include <utility>

namespace drovanel::testing {

template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // A copy, taken under the lock.
  T get() const {
    std::lock_guard l(mu_);
    return value_;
  }

  void set(T value) {
    update([&](T& v) { v = std::move(value); });
  }

  // Runs `fn` on the value under the lock and returns what it returns.
  template <typename F>
  std::invoke_result_t<F&, T&> update(F&& fn) {
    Notifier notify{cv_};  // destroyed after the lock: waiters wake to a free mutex
    std::lock_guard l(mu_);
    return fn(value_);
  }

  // Runs `fn` on the value under the lock without changing it.
  template <typename F>
  std::invoke_result_t<F&, const T&> read(F&& fn) const {
    std::lock_guard l(mu_);
    return fn(std::as_const(value_));
  }

  // Waits until `pred(value)` holds; false when `timeout` passed first.
  template <typename P>
  bool wait_for(std::chrono::milliseconds timeout, P&& pred) const {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, timeout, [&] { return pred(std::as_const(value_)); });
  }

 private:
  struct Notifier {
    std::condition_variable& cv;
    ~Notifier() { cv.notify_all(); }
  };

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  T value_{};
};

// Adds one to a guarded count.
inline void bump(Guarded<int>& count) {
  count.update([](int& n) { ++n; });
}

}  // namespace drovanel::testing
