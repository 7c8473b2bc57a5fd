// Store throughput on a real WAL database file:
//  - load_macros of 10,000 macros with 20 steps each, against a bare SELECT of the same rows
//    with nlohmann::json::parse of their JSON columns (the ratio is printed; target <= 1.2);
//  - upsert_macro rate (macros per second, printed);
//  - what an idle condition-watcher tick costs, reading the macro heads or keeping them, and
//    the thread CPU of a tick after its real pause.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "model/model.hpp"
#include "platform/desktop.hpp"
#include "model/settings.hpp"
#include "engine/state.hpp"
#include "store/store.hpp"
#include "engine/watcher.hpp"
#include "temp_dir.hpp"

namespace drovanel {
namespace {

namespace fs = std::filesystem;

constexpr int STORED_MACROS = 10000;
constexpr int STEPS_PER_MACRO = 20;

// A mix of step kinds as composed and recorded macros hold them.
Macro bench_macro(int i) {
  Macro m;
  m.id = format_macro_id(1700000000000 + i, static_cast<uint64_t>(i));
  m.name = "宏 " + std::to_string(i);
  m.hotkey = i % 3 == 0 ? "Ctrl+Alt+Digit" + std::to_string(i % 10) : "";
  m.kind = i % 2 ? "recorded" : "steps";
  if (i % 4 == 0) m.condition = Condition{"记事本", "notepad.exe"};
  for (int s = 0; m.actions.size() < STEPS_PER_MACRO; ++s) {
    switch (s % 10) {
      case 0:
        m.actions.push_back(Action::Launch{"C:\\Windows\\notepad.exe", "/A report.txt"});
        break;
      case 1:
        m.actions.push_back(Action::Url{"https://example.com/path?q=" + std::to_string(s)});
        break;
      case 2: m.actions.push_back(Action::Text{"你好，世界 line\n\t\"quoted\""}); break;
      case 3: m.actions.push_back(Action::Key{"Ctrl+Shift+KeyV"}); break;
      case 4: m.actions.push_back(Action::Delay{300}); break;
      case 5: m.actions.push_back(Action::Mouse{1024, -768, "left", "double"}); break;
      case 6: m.actions.push_back(Action::Wheel{-120}); break;
      case 7:
        m.actions.push_back(Action::Loop{3, {Action::Delay{50}, Action::Key{"Enter"}}});
        break;
      case 8: m.actions.push_back(Action::SetVar{"name", "value"}); break;
      case 9:
        m.actions.push_back(Action::Recorded{
            {RecEvent::Key{0, 65, 30, false, true}, RecEvent::Key{42, 65, 30, false, false},
             RecEvent::MouseMove{16, 400, 300}, RecEvent::MouseButton{8, "left", true}}});
        break;
    }
  }
  m.created_at = 1700000000000 + i;
  m.updated_at = m.created_at;
  m.sort_order = m.created_at;
  return m;
}

struct Fixture {
  ~Fixture() { db.reset(); }
  std::unique_ptr<Database> open(const std::string& file) {
    auto conn = open_database((dir / file).string());
    if (!conn) {
      std::fprintf(stderr, "%s\n", conn.error().c_str());
      std::abort();
    }
    return std::make_unique<Database>(std::move(*conn));
  }
  drovanel::testing::TempDir temp{"drovanel-bench"};
  const fs::path& dir = temp.path();
  std::unique_ptr<Database> db;
};

size_t bare_select_parse(Database& db);

Fixture& loaded_store() {
  static Fixture* f = [] {
    auto* fx = new Fixture;
    fx->db = fx->open("load.db");
    // One transaction for the set-up only, so filling the file takes seconds, not minutes.
    auto exec = [&](const char* sql) {
      auto locked = fx->db->lock();
      sqlite3_exec(locked->conn().get(), sql, nullptr, nullptr, nullptr);
    };
    exec("BEGIN");
    for (int i = 0; i < STORED_MACROS; ++i) {
      if (!upsert_macro(*fx->db, bench_macro(i))) std::abort();
    }
    exec("COMMIT");
    // One untimed read each way: the first read after filling pays for the heap the filling
    // left behind (malloc searching its freed chunks, fresh pages), up to twice the time of
    // the next, and it would fall on whichever benchmark runs first.
    if (!load_macros(*fx->db) || bare_select_parse(*fx->db) != STORED_MACROS) std::abort();
    return fx;
  }();
  return *f;
}

void BM_LoadMacros(benchmark::State& state) {
  auto& fx = loaded_store();
  for (auto _ : state) {
    auto all = load_macros(*fx.db);
    if (!all || all->size() != STORED_MACROS) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(all);
  }
  state.SetItemsProcessed(state.iterations() * STORED_MACROS);
}
BENCHMARK(BM_LoadMacros)->Unit(benchmark::kMillisecond);

// The floor: the same statement and rows, the JSON columns only parsed into DOM values.
size_t bare_select_parse(Database& db) {
  auto locked = db.lock();
  auto stmt = Statement::prepare(locked->conn(), SQL_SELECT_MACROS);
  size_t rows = 0;
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) break;
    sqlite3_stmt* s = stmt->get();
    std::string id(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    std::string name(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
    std::string hotkey(reinterpret_cast<const char*>(sqlite3_column_text(s, 2)));
    const bool enabled = sqlite3_column_int64(s, 3) != 0;
    std::string kind(reinterpret_cast<const char*>(sqlite3_column_text(s, 4)));
    auto actions = nlohmann::json::parse(reinterpret_cast<const char*>(sqlite3_column_text(s, 5)),
                                         nullptr, false);
    nlohmann::json condition;
    if (sqlite3_column_type(s, 6) != SQLITE_NULL)
      condition = nlohmann::json::parse(reinterpret_cast<const char*>(sqlite3_column_text(s, 6)),
                                        nullptr, false);
    const int64_t times =
        sqlite3_column_int64(s, 7) + sqlite3_column_int64(s, 8) + sqlite3_column_int64(s, 9);
    benchmark::DoNotOptimize(id);
    benchmark::DoNotOptimize(name);
    benchmark::DoNotOptimize(hotkey);
    benchmark::DoNotOptimize(enabled);
    benchmark::DoNotOptimize(kind);
    benchmark::DoNotOptimize(actions);
    benchmark::DoNotOptimize(condition);
    benchmark::DoNotOptimize(times);
    ++rows;
  }
  return rows;
}

void BM_BareSelectParse(benchmark::State& state) {
  auto& fx = loaded_store();
  for (auto _ : state) {
    if (bare_select_parse(*fx.db) != STORED_MACROS) state.SkipWithError("select failed");
  }
  state.SetItemsProcessed(state.iterations() * STORED_MACROS);
}
BENCHMARK(BM_BareSelectParse)->Unit(benchmark::kMillisecond);

// Each upsert is its own transaction in WAL mode, as the program runs them.
void BM_UpsertMacro(benchmark::State& state) {
  Fixture fx;
  fx.db = fx.open("upsert.db");
  const Macro base = bench_macro(1);
  int64_t n = 0;
  for (auto _ : state) {
    Macro m = base;
    m.id = format_macro_id(1700000000000, static_cast<uint64_t>(n % 1000));
    m.updated_at = ++n;
    if (!upsert_macro(*fx.db, m)) state.SkipWithError("upsert failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UpsertMacro)->Unit(benchmark::kMicrosecond);

// Two macros, the one looked up ("hk") with a single step.
void fill_lookup_store(Fixture& fx) {
  fx.db = fx.open("find.db");
  Macro small = bench_macro(2);
  small.id = "hk";
  small.actions.resize(1);
  if (!upsert_macro(*fx.db, small) || !upsert_macro(*fx.db, bench_macro(3))) std::abort();
}

// The lookup behind every hotkey press: a small macro among a few, alone (0) or beside a
// stored recording of 5,000 events (1).
void BM_FindMacro(benchmark::State& state) {
  Fixture fx;
  fill_lookup_store(fx);
  if (state.range(0) == 1) {
    Macro big = bench_macro(4);
    big.kind = "recorded";
    Action::Recorded rec;
    for (int i = 0; i < 5000; ++i) {
      switch (i % 4) {
        case 0: rec.events.push_back(RecEvent::Key{40, 65, 30, false, true}); break;
        case 1: rec.events.push_back(RecEvent::Key{60, 65, 30, false, false}); break;
        case 2: rec.events.push_back(RecEvent::MouseMove{16, 400 + i % 300, 300}); break;
        default: rec.events.push_back(RecEvent::Wheel{30, -120}); break;
      }
    }
    big.actions = {rec};
    if (!upsert_macro(*fx.db, big)) std::abort();
  }
  for (auto _ : state) {
    auto found = find_macro(*fx.db, "hk");
    if (!found || !*found) state.SkipWithError("lookup failed");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_FindMacro)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Ten recordings at the recorder's cap of 50,000 events each.
Fixture& recordings_store() {
  static Fixture* fx = [] {
    auto* f = new Fixture;
    f->db = f->open("watch.db");
    for (int m = 0; m < 10; ++m) {
      Macro big = bench_macro(100 + m);
      big.kind = "recorded";
      big.hotkey = "Ctrl+Alt+Digit" + std::to_string(m);
      Action::Recorded rec;
      for (int i = 0; i < 50'000; ++i) {
        if (i % 2)
          rec.events.push_back(RecEvent::Key{40, 65, 30, false, i % 4 == 1});
        else
          rec.events.push_back(RecEvent::MouseMove{16, 400 + i % 300, 300});
      }
      big.actions = {rec};
      if (!upsert_macro(*f->db, big)) std::abort();
    }
    return f;
  }();
  return *fx;
}

// What an idle watcher tick reads beside the ten recordings: every macro with its steps (0),
// or without them as the tick needs (1).
void BM_WatcherRead(benchmark::State& state) {
  Fixture& fx = recordings_store();
  for (auto _ : state) {
    auto all = state.range(0) == 0 ? load_macros(*fx.db) : load_macro_heads(*fx.db);
    if (!all || all->size() != 10) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(all);
  }
}
BENCHMARK(BM_WatcherRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A desktop that never changes: a window in front, no password field.
class StillDesktop final : public platform::Desktop {
 public:
  platform::WindowInfo foreground_window() override {
    return {true, "Report - Notepad", 42, "/usr/bin/notepad"};
  }
  std::optional<bool> password_focus() override { return false; }
  std::optional<platform::Point> cursor_pos() override { return std::nullopt; }
};

// One idle watcher tick (nothing changes, no pass) on 30 composed macros (range 1 = 0) or
// beside the ten recordings (1): reading the macro heads on every tick (range 0 = 0, as
// before the store's version was looked at) or only when the store changed (1). At one tick
// per 400 ms, 40 us per tick is 0.01 % of a core.
void BM_WatcherIdleTick(benchmark::State& state) {
  static Fixture* small = [] {
    auto* f = new Fixture;
    f->db = f->open("tick.db");
    for (int i = 0; i < 30; ++i)
      if (!upsert_macro(*f->db, bench_macro(i))) std::abort();
    return f;
  }();
  Fixture& fx = state.range(1) == 0 ? *small : recordings_store();
  auto conn = open_database((fx.dir / (state.range(1) == 0 ? "tick.db" : "watch.db")).string());
  if (!conn) {
    state.SkipWithError(conn.error().c_str());
    return;
  }
  StillDesktop desktop;
  platform::Services services;
  services.desktop = &desktop;
  AppState app(std::make_unique<Database>(std::move(*conn)), default_settings(), services);
  const bool reread = state.range(0) == 0;
  WatcherState ws;
  condition_watcher_tick(app, ws);  // the first tick reads and starts its pass
  for (auto _ : state) {
    if (reread) ws.heads_version.reset();
    condition_watcher_tick(app, ws);
  }
  state.counters["macros"] = static_cast<double>(ws.heads.size());
}
BENCHMARK(BM_WatcherIdleTick)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The watcher's CPU per tick as its thread spends it: the 400 ms pause alone (0), the pause and
// the store's version query an idle tick starts with (1), the pause and the whole idle tick on
// 30 macros (2). Times are the thread's CPU, not the wall clock; after a real pause the caches
// are cold, so a tick costs more than in a tight loop. Times 2.5 ticks per second, 400 us per
// tick is 0.1 % of a core.
void BM_WatcherTickCpu(benchmark::State& state) {
  Fixture fx;
  fx.db = fx.open("cycle.db");
  for (int i = 0; i < 30; ++i)
    if (!upsert_macro(*fx.db, bench_macro(i))) std::abort();
  StillDesktop desktop;
  platform::Services services;
  services.desktop = &desktop;
  AppState app(std::move(fx.db), default_settings(), services);
  WatcherState ws;
  WatcherStop stop;
  condition_watcher_tick(app, ws);
  for (auto _ : state) {
    const double t0 = thread_cpu_seconds();
    stop.wait_for(std::chrono::milliseconds(WATCHER_TICK_MS));
    if (state.range(0) == 1 && !store_version(*app.db)) state.SkipWithError("version failed");
    if (state.range(0) == 2) condition_watcher_tick(app, ws);
    state.SetIterationTime(thread_cpu_seconds() - t0);
  }
}
BENCHMARK(BM_WatcherTickCpu)
    ->DenseRange(0, 2)
    ->UseManualTime()
    ->Iterations(25)
    ->Unit(benchmark::kMicrosecond);

// The same lookup after an idle pause, as a hotkey press meets it: caches are cold.
void BM_FindMacroAfterPause(benchmark::State& state) {
  Fixture fx;
  fill_lookup_store(fx);
  for (auto _ : state) {
    state.PauseTiming();
    ::usleep(5000);
    state.ResumeTiming();
    auto found = find_macro(*fx.db, "hk");
    if (!found || !*found) state.SkipWithError("lookup failed");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_FindMacroAfterPause)->Iterations(300)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's time per iteration and rate for the summary.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  CollectingReporter() : ConsoleReporter(::isatty(1) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      seconds[run.run_name.function_name] = run.GetAdjustedRealTime();
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rate[run.run_name.function_name] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
  std::map<std::string, double> rate;
};

}  // namespace
}  // namespace drovanel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  drovanel::CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = reporter.seconds;
  if (t.count("BM_LoadMacros") && t.count("BM_BareSelectParse")) {
    std::printf("load_macros vs bare SELECT + json::parse: %.2fx (target <= 1.2x)\n",
                t["BM_LoadMacros"] / t["BM_BareSelectParse"]);
  }
  if (reporter.rate.count("BM_UpsertMacro")) {
    std::printf("upsert_macro in WAL mode: %.0f macros/s\n", reporter.rate["BM_UpsertMacro"]);
  }
  benchmark::Shutdown();
  return 0;
}
