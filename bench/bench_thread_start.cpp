// What a playback pays for its own thread: from the call that starts it to the first line of
// its body, a new thread per start (as the engine does: the finished one joined, a new one
// named and given precise wake-ups) against one parked thread woken through a condition
// variable. The difference is all that reusing one thread could save of a hotkey's latency.
//   build-*/bench_thread_start     (a few seconds)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/play.hpp"
#include "platform/thread.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int STARTS = 2000;

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

double us_since(Clock::time_point t0, Clock::time_point t1) {
  return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

// The starter sleeps meanwhile, as the program's main loop does, so that it does not hold a CPU
// the started thread may want; the figure is the started thread's own clock reading.
void wait_for(const std::atomic<int64_t>& began) {
  while (began == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
}

void report(benchmark::State& state, const std::vector<double>& us) {
  state.counters["p50_us"] = percentile(us, 0.50);
  state.counters["p99_us"] = percentile(us, 0.99);
  state.counters["max_us"] = *std::max_element(us.begin(), us.end());
}

void BM_ThreadPerStart(benchmark::State& state) {
  std::vector<double> us;
  std::thread previous;
  for (auto _ : state) {
    for (int i = 0; i < STARTS; ++i) {
      std::atomic<int64_t> began{0};
      const auto t0 = Clock::now();
      if (previous.joinable()) previous.join();
      previous = std::thread([&began] {
        drovanel::platform::set_current_thread_name(drovanel::PLAYBACK_THREAD_OS_NAME);
        drovanel::platform::request_precise_wakeups();
        began = Clock::now().time_since_epoch().count();
      });
      wait_for(began);
      us.push_back(us_since(t0, Clock::time_point(Clock::duration(began.load()))));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  if (previous.joinable()) previous.join();
  report(state, us);
}
BENCHMARK(BM_ThreadPerStart)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ParkedThreadWake(benchmark::State& state) {
  std::mutex m;
  std::condition_variable cv;
  bool job = false, quit = false;
  std::atomic<int64_t> began{0};
  std::thread worker([&] {
    std::unique_lock lock(m);
    for (;;) {
      cv.wait(lock, [&] { return job || quit; });
      if (quit) return;
      job = false;
      began = Clock::now().time_since_epoch().count();
    }
  });
  std::vector<double> us;
  for (auto _ : state) {
    for (int i = 0; i < STARTS; ++i) {
      began = 0;
      const auto t0 = Clock::now();
      {
        std::lock_guard lock(m);
        job = true;
      }
      cv.notify_one();
      wait_for(began);
      us.push_back(us_since(t0, Clock::time_point(Clock::duration(began.load()))));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  {
    std::lock_guard lock(m);
    quit = true;
  }
  cv.notify_one();
  worker.join();
  report(state, us);
}
BENCHMARK(BM_ParkedThreadWake)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
