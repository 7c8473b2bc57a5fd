// The library's page commands beside one big macro: 1,000 stored macros, one of which types a
// 15 MiB text. Each benchmark times whole calls on the calling thread (the read of the
// message, the dispatch, the answer's text), as the command worker runs them: saving a small
// macro with a hotkey, saving the big one, listing, and importing share files of the big one
// (21 MB) and of one with a 40 MiB text (57 MB).
// The condition watcher ticks on its own thread meanwhile, as in the program, so waits for the
// store's lock count too. The longest single call is printed at the end; what the page and the
// main loop see of these calls, page_bench.mjs measures.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "commands/dispatch.hpp"
#include "model/json_reader.hpp"
#include "model/macro_json.hpp"
#include "fake/fake_platform.hpp"
#include "fake/fake_shell.hpp"
#include "library_fixture.hpp"
#include "model/settings.hpp"
#include "exchange/share_file.hpp"
#include "engine/state.hpp"
#include "store/store.hpp"
#include "temp_dir.hpp"
#include "engine/watcher.hpp"

namespace drovanel {
namespace {

using bench::small_macro;

// One answer as the page would get it.
class Sink final : public ReplySink {
 public:
  explicit Sink(std::string& out, bool& ok) : out_(out), ok_(ok) {}
  void succeed(std::string json) override { put(true, std::move(json)); }
  void fail(std::string json) override { put(false, std::move(json)); }

 private:
  void put(bool ok, std::string json) {
    ok_ = ok;
    out_ = std::move(json);
  }
  std::string& out_;
  bool& ok_;
};

struct Library {
  Library() {
    auto conn = open_database((temp.path() / "drovanel.db").string());
    if (!conn) std::abort();
    app = std::make_unique<AppState>(std::make_unique<Database>(std::move(*conn)),
                                     default_settings(), fake.services());
    ctx = std::make_unique<CommandContext>(CommandContext{*app, shell, "main"});
    big = bench::big_macro();
    if (!bench::fill_library(*app->db, big)) std::abort();
    share_path = (temp.path() / "big.dvx").string();
    if (!write_share_file(big, share_path)) std::abort();
    longer_share_path = (temp.path() / "longer.dvx").string();
    if (!write_share_file(bench::big_macro(size_t{40} << 20), longer_share_path)) std::abort();
    watcher = std::thread([this] {
      WatcherState ws;
      while (!stop.load()) {
        condition_watcher_tick(*app, ws);
        for (int i = 0; i < 40 && !stop.load(); ++i) ::usleep(10'000);
      }
    });
  }
  ~Library() {
    stop = true;
    watcher.join();
  }

  // One call as the bridge delivers it: the message text read as the bridge reads it, then
  // dispatched. Gives the answer; `longest` and the run's longest_ms keep the longest call.
  std::string call(const std::string& message, benchmark::State& state, double& longest) {
    const auto start = std::chrono::steady_clock::now();
    std::string answer;
    bool ok = false;
    auto msg = parse_json_value(message);
    if (!msg) {
      state.SkipWithError(msg.error().c_str());
      return answer;
    }
    CommandCall c{(*msg)["cmd"].get<std::string>(), std::move((*msg)["args"]), "main",
                  Responder(std::make_unique<Sink>(answer, ok))};
    dispatch_command(*ctx, c);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    longest = std::max(longest, ms);
    longest_ms = std::max(longest_ms, ms);
    if (!ok) state.SkipWithError(answer.c_str());
    return answer;
  }

  drovanel::testing::TempDir temp{"drovanel-bench-library"};
  platform::fake::FakePlatform fake;
  platform::fake::FakeShell shell;
  std::unique_ptr<AppState> app;
  std::unique_ptr<CommandContext> ctx;
  Macro big;
  std::string share_path, longer_share_path;
  std::atomic<bool> stop{false};
  std::thread watcher;
  double longest_ms = 0;
};

Library& library() {
  static Library* lib = new Library;
  return *lib;
}

std::string message(std::string_view cmd, const std::string& args_json) {
  return "{\"cmd\":" + json_string(cmd) + ",\"args\":" + args_json + "}";
}

// An ordinary edit among them: a small macro with a hotkey of its own.
void BM_SaveSmall(benchmark::State& state) {
  Library& lib = library();
  Macro m = small_macro(5000);
  m.hotkey = "Ctrl+Alt+KeyQ";
  const std::string msg = message("save_macro", "{\"mac\":" + write_macro_json(m) + "}");
  double longest = 0;
  for (auto _ : state) benchmark::DoNotOptimize(lib.call(msg, state, longest));
  state.counters["longest_ms"] = longest;
}

// Saving the big macro itself again.
void BM_SaveBig(benchmark::State& state) {
  Library& lib = library();
  const std::string msg = message("save_macro", "{\"mac\":" + write_macro_json(lib.big) + "}");
  double longest = 0;
  for (auto _ : state) benchmark::DoNotOptimize(lib.call(msg, state, longest));
  state.counters["longest_ms"] = longest;
}

void BM_List(benchmark::State& state) {
  Library& lib = library();
  const std::string msg = message("list_macros", "{}");
  double longest = 0;
  for (auto _ : state) benchmark::DoNotOptimize(lib.call(msg, state, longest));
  state.counters["longest_ms"] = longest;
}

// A share file of the big macro (about 21 MB), or of one with a 40 MiB text (about 57 MB);
// each imported copy is deleted again untimed.
void BM_Import(benchmark::State& state) {
  Library& lib = library();
  const std::string& path = state.range(0) ? lib.longer_share_path : lib.share_path;
  const std::string msg = message("import_macro_file", "{\"path\":" + json_string(path) + "}");
  double longest = 0;
  for (auto _ : state) {
    const std::string answer = lib.call(msg, state, longest);
    state.PauseTiming();
    // The answer begins {"id":"...": the new macro's id.
    const size_t open = answer.find(":\"") + 2;
    if (!remove_macro(*lib.app->db, answer.substr(open, answer.find('"', open) - open)))
      state.SkipWithError("remove failed");
    state.ResumeTiming();
  }
  state.counters["longest_ms"] = longest;
}

BENCHMARK(BM_SaveSmall)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SaveBig)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_List)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Import)->Unit(benchmark::kMillisecond)->Iterations(5)->Arg(0)->Arg(1);

}  // namespace
}  // namespace drovanel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("longest single call: %.0f ms\n", drovanel::library().longest_ms);
  benchmark::Shutdown();
  return 0;
}
