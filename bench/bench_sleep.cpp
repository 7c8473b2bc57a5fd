// Wait precision of sleep_interruptible against a plain clock_nanosleep of the same length:
// overshoot percentiles per length, and the CPU time a long wait costs.
//   build-*/bench_sleep            (about 30 s)
// The process runs with a timer slack of 1 ns, as the playback thread does.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/thread.hpp"
#include "engine/play.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

void report(benchmark::State& state, const std::vector<double>& over_us) {
  state.counters["p50_us"] = percentile(over_us, 0.50);
  state.counters["p99_us"] = percentile(over_us, 0.99);
  state.counters["max_us"] = *std::max_element(over_us.begin(), over_us.end());
}

template <class Wait>
void measure(benchmark::State& state, Wait wait) {
  const auto ms = static_cast<uint64_t>(state.range(0));
  std::vector<double> over_us;
  for (auto _ : state) {
    const auto start = Clock::now();
    wait(ms);
    const auto took = Clock::now() - start;
    over_us.push_back(
        std::chrono::duration<double, std::micro>(took - std::chrono::milliseconds(ms)).count());
  }
  report(state, over_us);
}

// Never set: the waits run to their deadline.
const std::atomic<bool> NO_CANCEL{false};

void BM_SleepInterruptible(benchmark::State& state) {
  measure(state, [](uint64_t ms) {
    benchmark::DoNotOptimize(drovanel::sleep_interruptible(NO_CANCEL, ms));
  });
}

void BM_ClockNanosleep(benchmark::State& state) {
  measure(state, [](uint64_t ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1'000'000)};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
  });
}

double thread_cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// CPU share of one long wait (target: below 1 %).
void BM_SleepInterruptibleCpu(benchmark::State& state) {
  const auto ms = static_cast<uint64_t>(state.range(0));
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const double c0 = thread_cpu_seconds();
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(drovanel::sleep_interruptible(NO_CANCEL, ms));
    wall += std::chrono::duration<double>(Clock::now() - t0).count();
    cpu += thread_cpu_seconds() - c0;
  }
  state.counters["cpu_ms"] = cpu * 1e3;
  state.counters["cpu_pct"] = 100.0 * cpu / wall;
}

void lengths(benchmark::internal::Benchmark* b) {
  // Few samples for the long lengths keep the run short.
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_SleepInterruptible)->Apply(lengths)->Arg(1)->Iterations(300);
BENCHMARK(BM_ClockNanosleep)->Apply(lengths)->Arg(1)->Iterations(300);
BENCHMARK(BM_SleepInterruptible)->Apply(lengths)->Arg(5)->Iterations(200);
BENCHMARK(BM_ClockNanosleep)->Apply(lengths)->Arg(5)->Iterations(200);
BENCHMARK(BM_SleepInterruptible)->Apply(lengths)->Arg(20)->Iterations(100);
BENCHMARK(BM_ClockNanosleep)->Apply(lengths)->Arg(20)->Iterations(100);
BENCHMARK(BM_SleepInterruptible)->Apply(lengths)->Arg(100)->Iterations(30);
BENCHMARK(BM_ClockNanosleep)->Apply(lengths)->Arg(100)->Iterations(30);
BENCHMARK(BM_SleepInterruptible)->Apply(lengths)->Arg(1000)->Iterations(5);
BENCHMARK(BM_ClockNanosleep)->Apply(lengths)->Arg(1000)->Iterations(5);
BENCHMARK(BM_SleepInterruptibleCpu)->Apply(lengths)->Arg(10'000)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  drovanel::platform::request_precise_wakeups();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
