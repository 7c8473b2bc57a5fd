// Reading a macro list of about 1 MiB: our strict reader against a plain DOM parse of the
// same text. Prints the ratio of the two mean times measured in this run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/macro_json.hpp"

namespace {

using namespace drovanel;

// Builds macro number i with every action kind, non-ASCII text, quotes and escapes, so the reader
// meets each path. Ids and timestamps grow with i, so no two macros in the list are alike.
Macro sample_macro(int i) {
  Macro m;
  m.id = format_macro_id(1700000000000 + i, static_cast<uint64_t>(i));
  m.name = "宏 " + std::to_string(i) + " \"报表\"";
  // The hotkey letter cycles through A to Z, for example i = 27 gives "Ctrl+Shift+KeyB".
  m.hotkey = "Ctrl+Shift+Key" + std::string(1, static_cast<char>('A' + i % 26));
  m.kind = i % 2 ? "recorded" : "steps";
  m.condition = Condition{"Excel", "excel.exe"};
  m.created_at = 1700000000000 + i;
  m.updated_at = m.created_at + 5;
  m.sort_order = m.created_at;
  m.actions = {Action::Launch{"C:\\Program Files\\app.exe", "--x"},
               Action::Text{"你好，世界\n第二行"},
               Action::Key{"Ctrl+V"},
               Action::Delay{300},
               Action::Mouse{100, -200, "right", "double"},
               Action::Loop{3, {Action::Wheel{-120}, Action::SetVar{"v", "1"}}},
               Action::Url{"https://example.com/path?q=1"}};
  Action::Recorded rec;
  // Twenty rounds of a key event and a mouse move give 40 recorded events; the key flag alternates
  // with k.
  for (int k = 0; k < 20; ++k) {
    rec.events.push_back(RecEvent::Key{static_cast<uint64_t>(k), 65, 30, false, k % 2 == 0});
    rec.events.push_back(RecEvent::MouseMove{16, 1000 + k, 500 - k});
  }
  m.actions.push_back(std::move(rec));
  return m;
}

const std::string& list_text() {
  // Built once on first use; both benchmarks and main share the same text.
  static const std::string text = [] {
    std::string s = "[";
    // Appends whole macros until the text reaches 1 MiB (1,048,576 bytes), so the last macro
    // usually carries it a little past that size.
    for (int i = 0; s.size() < (1u << 20); ++i) {
      if (i) s += ',';
      append_macro_json(s, sample_macro(i));
    }
    s += ']';
    return s;
  }();
  return text;
}

void BM_OurReader(benchmark::State& state) {
  const std::string& text = list_text();
  for (auto _ : state) {
    auto node = parse_json_node(text);
    if (!node) state.SkipWithError(node.error().c_str());
    std::vector<Macro> macros;
    macros.reserve(node->items.size());
    for (auto& item : node->items) {
      auto m = decode_macro_node(item);
      if (!m) state.SkipWithError(m.error().c_str());
      macros.push_back(std::move(*m));
    }
    // Keeps the decoded vector observable so the decode loop is not optimised away.
    benchmark::DoNotOptimize(macros.data());
  }
  // Bytes per iteration times iterations lets the library report throughput next to time.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OurReader)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = list_text();
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Only iteration runs count, not aggregates; millisecond times are scaled by 1e6 to
    // nanoseconds, for example 12 ms becomes 12,000,000 ns.
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        mean_ns[r.benchmark_name()] =
            r.GetAdjustedRealTime() * (r.time_unit == benchmark::kMillisecond ? 1e6 : 1.0);
    // Still forwards to the console reporter so the usual table is printed.
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> mean_ns;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Calling list_text here builds the text before any benchmark starts.
  std::printf("macro list text: %zu bytes\n", list_text().size());
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto ours = reporter.mean_ns.find("BM_OurReader");
  const auto dom = reporter.mean_ns.find("BM_NlohmannParse");
  // The ratio is printed only when both benchmarks ran and the DOM time is positive, for example
  // 12 ms over 10 ms gives 1.20x.
  if (ours != reporter.mean_ns.end() && dom != reporter.mean_ns.end() && dom->second > 0)
    std::printf("ratio strict reader / nlohmann::json::parse: %.2fx (target <= 1.0x)\n",
                ours->second / dom->second);
  return 0;
}
