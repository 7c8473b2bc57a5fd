// Cost of the recorder's hook procedures per captured event: they run for every key and mouse
// event of the desktop, so they must stay a few flag tests, one short lock and one append.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/engine.hpp"
#include "engine/record.hpp"

namespace {

using drovanel::platform::CapturedEvent;
using drovanel::platform::CapturedKind;
using drovanel::platform::Point;

// A session that answers the position questions without a display.
class StillSession final : public drovanel::platform::CaptureSession {
 public:
  drovanel::Status install_keyboard() override { return {}; }
  drovanel::Status install_mouse() override { return {}; }
  drovanel::Status pump(const std::function<void(const CapturedEvent&)>&) override { return {}; }
  void stop() override {}
  std::optional<Point> pointer_pos() override { return Point{100, 100}; }
  bool own_window_at(Point p) override { return p.x < 10 && p.y < 10; }
};

// 10,000 events: keys, buttons, wheel turns and a dense mouse track (most moves thinned out).
std::vector<CapturedEvent> mixed_events() {
  std::vector<CapturedEvent> out;
  uint32_t t = 1000;
  for (int i = 0; out.size() < 10'000; ++i) {
    CapturedEvent e;
    e.time_ms = t;
    switch (i % 8) {
      case 0:
      case 1:
        e.kind = CapturedKind::Key;
        e.vk = 65 + i % 26;
        e.down = i % 2 == 0;
        break;
      case 2:
        e.kind = CapturedKind::MouseButton;
        e.down = true;
        e.pos = Point{400, 300};
        break;
      case 3:
        e.kind = CapturedKind::Wheel;
        e.wheel_delta = -120;
        e.pos = Point{400, 300};
        break;
      default:
        e.kind = CapturedKind::MouseMove;
        e.pos = Point{200 + i % 500, 300};
        break;
    }
    out.push_back(e);
    t += 4;
  }
  return out;
}

void BM_RecordHooks(benchmark::State& state) {
  const auto events = mixed_events();
  StillSession session;
  drovanel::Engine engine;
  engine.RECORDING.store(true);
  engine.RECORD_MOUSE_MOVE.store(true);
  for (auto _ : state) {
    state.PauseTiming();
    {
      std::lock_guard lock(engine.RECORDER.mutex);
      engine.RECORDER.state = drovanel::RecorderState{};
    }
    state.ResumeTiming();
    for (const auto& e : events) {
      if (e.kind == CapturedKind::Key) {
        drovanel::keyboard_hook(engine, e);
      } else {
        drovanel::mouse_hook(engine, session, e);
      }
    }
  }
  engine.RECORDING.store(false);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * events.size()));
  std::lock_guard lock(engine.RECORDER.mutex);
  state.counters["stored"] = static_cast<double>(engine.RECORDER.state.events.size());
}
BENCHMARK(BM_RecordHooks)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
