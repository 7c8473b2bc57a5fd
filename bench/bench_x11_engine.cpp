// The engine on the real X11 backend, under Xvfb (run through bench/run-engine-bench.sh):
//   ReplayFidelity  a 5,000-event recorded track with 0-20 ms gaps played back; drift of the
//                   playback against the sum of its "delayMs" (wall clock, and server time
//                   between the first and the last event the X server saw); the same track
//                   without gaps gives the injection cost per event, as does a track of
//                   moves and clicks alone
//   ReplayFloor     those two tracks sent by a bare XTest client that waits only where a
//                   replay must: before a move after a click, until the click's release is taken
//   HotkeyLatency   from another program's hotkey tap to the macro's first injected event
//                   arriving at the server (XI2 raw event), p50 / p99: "first" is the notch or
//                   the typed character; also press to "running"; beside it, pressed in the same
//                   loop, the floor: the same press delivered to a bare Xlib client holding a
//                   passive grab, which answers with one XTest wheel notch (to the notch at the
//                   server: "floor"; to the delivery: "floor_delivery"); with a small store and
//                   with a large recording stored beside the macro
//   RecorderFlood   10,000 events injected by another program while recording with
//                   DROVANEL_RECORD_INJECTED set: events lost or out of place, hook-thread
//                   CPU per event; keys only, and keys mixed with clicks and wheel turns;
//                   the order is checked across all events and within each device;
//                   keys only also as a ratio to XinputReference
//   XinputReference `xinput test-xi2 --root` under the same 10,000-key flood, CPU per event
//   MouseEventQueries  the backend questions behind every recorded click or wheel turn
//   HotkeyBareGrab  the floor alone, its reader blocking in poll() (0) or spinning (1), which
//                   hides the wake-up of an idle thread
// The hotkey figures rest on DROVANEL_HOTKEY_PRESSES presses each (default 1,000).
// Each runs once (Iterations(1)); the figures are the counters.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/hotkeys.hpp"
#include "engine/play.hpp"
#include "engine/record.hpp"
#include "../tests/integration/helpers.hpp"
#include "../tests/integration/engine_rig.hpp"  // last: it brings the X headers

namespace {

using drovanel::Action;
using drovanel::Macro;
using drovanel::RecEvent;
using drovanel::rig::EngineRig;
using drovanel::rig::OtherProgram;
using drovanel::rig::SteadyClock;
using namespace std::chrono_literals;

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

double us_between(SteadyClock::time_point a, SteadyClock::time_point b) {
  return std::chrono::duration<double, std::micro>(b - a).count();
}

// Hands every event of the connection to `on_event` until `quit`, waiting for more in poll()
// (at most 20 ms, to see `quit`) or, with `spin`, yielding instead.
template <typename OnEvent>
void pump_events(Display* dpy, const std::atomic<bool>& quit, bool spin, OnEvent&& on_event) {
  while (!quit) {
    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      on_event(ev);
    }
    if (spin) {
      std::this_thread::yield();
    } else {
      pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
      poll(&fd, 1, 20);
    }
  }
}

// Raw key and button presses as the server delivers them, seen by an independent client.
class RawListener {
 public:
  struct Seen {
    int type;  // XI_RawKeyPress, XI_RawButtonPress, ...
    unsigned detail;
    unsigned long server_ms;
    SteadyClock::time_point at;
  };

  RawListener() : dpy_(XOpenDisplay(nullptr)) {
    if (!dpy_) return;
    int ev = 0, err = 0;
    if (!XQueryExtension(dpy_, "XInputExtension", &opcode_, &ev, &err)) return;
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    for (int t :
         {XI_RawKeyPress, XI_RawKeyRelease, XI_RawButtonPress, XI_RawButtonRelease, XI_RawMotion})
      XISetMask(mask, t);
    XIEventMask em{XIAllMasterDevices, sizeof mask, mask};
    XISelectEvents(dpy_, DefaultRootWindow(dpy_), &em, 1);
    XSync(dpy_, False);
    thread_ = std::thread([this] { loop(); });
  }
  ~RawListener() {
    quit_ = true;
    if (thread_.joinable()) thread_.join();
    if (dpy_) XCloseDisplay(dpy_);
  }

  void clear() {
    std::lock_guard l(mu_);
    seen_.clear();
  }
  std::vector<Seen> seen() {
    std::lock_guard l(mu_);
    return seen_;
  }
  // The first event of `type` with `detail` that arrived at or after `from`.
  std::optional<Seen> wait_for(int type, unsigned detail, SteadyClock::time_point from,
                               std::chrono::milliseconds timeout) {
    const auto end = SteadyClock::now() + timeout;
    for (;;) {
      {
        std::lock_guard l(mu_);
        for (const auto& s : seen_)
          if (s.type == type && s.detail == detail && s.at >= from) return s;
      }
      if (SteadyClock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(50us);
    }
  }

 private:
  void loop() {
    pump_events(dpy_, quit_, false, [this](XEvent& ev) {
      const auto at = SteadyClock::now();
      if (ev.type != GenericEvent || ev.xcookie.extension != opcode_) return;
      if (!XGetEventData(dpy_, &ev.xcookie)) return;
      auto* re = static_cast<XIRawEvent*>(ev.xcookie.data);
      {
        std::lock_guard l(mu_);
        seen_.push_back({ev.xcookie.evtype, static_cast<unsigned>(re->detail), re->time, at});
      }
      XFreeEventData(dpy_, &ev.xcookie);
    });
  }

  Display* dpy_;
  int opcode_ = -1;
  std::atomic<bool> quit_{false};
  std::mutex mu_;
  std::vector<Seen> seen_;
  std::thread thread_;
};

// The test client window (its path in DROVANEL_XCLIENT), with its output read continuously so
// that it never blocks on a full pipe.
class Client {
 public:
  Client() {
    const char* path = std::getenv("DROVANEL_XCLIENT");
    if (!path || !child_.start({path})) return;
    auto line = child_.read_line(10s);
    ready_ = line && line->rfind("ready", 0) == 0;
    reader_ = std::thread([this] {
      while (!quit_) child_.read_line(100ms), child_.buffer().clear();
    });
  }
  ~Client() {
    quit_ = true;
    if (reader_.joinable()) reader_.join();
  }
  bool ready() const { return ready_; }

 private:
  drovanel::test::Child child_;
  bool ready_ = false;
  std::atomic<bool> quit_{false};
  std::thread reader_;
};

struct World {
  EngineRig rig;
  OtherProgram other;
  std::string error;
  std::unique_ptr<Client> client;
  std::unique_ptr<RawListener> raw;

  World() {
    if (!other) {
      error = "no X display (run through bench/run-engine-bench.sh)";
      return;
    }
    // The recorder benchmark records another program's input (only the recorder reads this):
    // set before the engine and its backend start their threads.
    setenv(drovanel::RECORD_INJECTED_ENV, "1", 1);
    error = rig.start();
    if (!error.empty()) return;
    client = std::make_unique<Client>();
    raw = std::make_unique<RawListener>();
    other.move(640, 400);
    other.sync();
  }
};

World& world() {
  static World w;
  return w;
}

bool ready(benchmark::State& state) {
  if (!world().error.empty()) {
    state.SkipWithError(world().error.c_str());
    return false;
  }
  return true;
}

void store(World& w, const Macro& m) {
  if (auto st = drovanel::upsert_macro(*w.rig.app().db, m); !st) std::abort();
}

// --- replay fidelity ---------------------------------------------------------------------------

// Key taps, moves, left clicks and wheel notches; `pointer_only`: moves and clicks alone.
std::vector<RecEvent> realistic_track(size_t n, bool pointer_only = false) {
  std::mt19937 rng(20261215);
  std::uniform_int_distribution<int> gap(1, 20), coin(0, 99), px(100, 1180), py(100, 700);
  auto delay = [&]() -> uint64_t { return coin(rng) < 30 ? 0 : static_cast<uint64_t>(gap(rng)); };
  std::vector<RecEvent> out;
  out.reserve(n);
  while (out.size() < n) {
    const int kind = pointer_only ? 55 + coin(rng) % 40 : coin(rng);
    if (kind < 55) {  // a key tap
      const auto vk = static_cast<uint16_t>('A' + coin(rng) % 26);
      out.push_back(RecEvent::Key{delay(), vk, 0, false, true});
      out.push_back(RecEvent::Key{delay(), vk, 0, false, false});
    } else if (kind < 85) {
      out.push_back(RecEvent::MouseMove{delay(), px(rng), py(rng)});
    } else if (kind < 95) {
      out.push_back(RecEvent::MouseButton{delay(), "left", true});
      out.push_back(RecEvent::MouseButton{delay(), "left", false});
    } else {
      out.push_back(RecEvent::Wheel{delay(), coin(rng) < 50 ? 120 : -120});
    }
  }
  out.erase(out.begin() + static_cast<long>(n), out.end());
  // Nothing left pressed by the cut.
  std::visit([](auto& e) { e.delay_ms = 0; }, out.front().value);
  if (auto* k = std::get_if<RecEvent::Key>(&out.back().value)) k->down = false;
  if (auto* b = std::get_if<RecEvent::MouseButton>(&out.back().value)) b->down = false;
  return out;
}

void BM_ReplayFidelity(benchmark::State& state) {
  if (!ready(state)) return;
  World& w = world();
  // Arg 1 = 1: the same track without any gap, which is what injecting it costs by itself;
  // 2: moves and clicks alone without gaps (a move after a click waits for the click's release).
  auto track = realistic_track(static_cast<size_t>(state.range(0)), state.range(1) == 2);
  if (state.range(1) >= 1)
    for (auto& e : track) std::visit([](auto& a) { a.delay_ms = 0; }, e.value);
  uint64_t sum_ms = 0;
  for (const auto& e : track)
    sum_ms += std::visit([](const auto& a) { return a.delay_ms; }, e.value);
  Macro m = drovanel::rig::make_macro("replay", "回放", "", {Action::Recorded{track}});
  m.kind = "recorded";
  store(w, m);

  for (auto _ : state) {
    w.rig.events().clear();
    w.raw->clear();
    w.rig.main().run([&] { drovanel::play_macro(w.rig.app(), m.id); });
    auto running = w.rig.events().wait_play_state({"running"}, 10s);
    auto done = w.rig.events().wait_play_state({"done", "stopped", "error"}, 600s);
    w.rig.wait_idle(10s);
    if (!running || !done || done->payload.value("status", "") != "done") {
      state.SkipWithError("playback did not finish");
      return;
    }
    std::this_thread::sleep_for(200ms);
    const double wall_ms = us_between(running->at, done->at) / 1000.0;
    const auto seen = w.raw->seen();
    double server_ms = 0;
    if (seen.size() >= 2)
      server_ms = static_cast<double>(seen.back().server_ms - seen.front().server_ms);
    state.counters["events"] = static_cast<double>(track.size());
    state.counters["delay_sum_ms"] = static_cast<double>(sum_ms);
    state.counters["wall_ms"] = wall_ms;
    state.counters["us_per_event"] =
        (wall_ms - static_cast<double>(sum_ms)) * 1000.0 / static_cast<double>(track.size());
    state.counters["server_span_ms"] = server_ms;
    if (sum_ms > 0) {
      state.counters["drift_pct"] =
          (wall_ms - static_cast<double>(sum_ms)) * 100.0 / static_cast<double>(sum_ms);
      state.counters["server_drift_pct"] =
          (server_ms - static_cast<double>(sum_ms)) * 100.0 / static_cast<double>(sum_ms);
    }
  }
}
BENCHMARK(BM_ReplayFidelity)
    ->Args({5000, 0})
    ->Args({5000, 1})
    ->Args({5000, 2})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The floor under a replay without gaps: the same track sent by a bare Xlib client through
// XTest, flushed after every event, which before a move that follows a click waits until the
// master pointer has taken the click's release (its raw event), as a replay must under a window
// manager that freezes the pointer on each press.
void BM_ReplayFloor(benchmark::State& state) {
  if (!ready(state)) return;
  auto track = realistic_track(static_cast<size_t>(state.range(0)), state.range(1) == 2);
  Display* d = XOpenDisplay(nullptr);
  int opcode = 0, ev = 0, err = 0, major = 2, minor = 2;
  if (!d || !XQueryExtension(d, "XInputExtension", &opcode, &ev, &err) ||
      XIQueryVersion(d, &major, &minor) != Success) {
    state.SkipWithError("no XInput 2.2");
    if (d) XCloseDisplay(d);
    return;
  }
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawButtonRelease);
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
  XSync(d, False);
  int unseen = 0;  // left releases sent that the master (the only one) has not taken yet
  auto take_releases = [&] {
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type != GenericEvent || e.xcookie.extension != opcode || !XGetEventData(d, &e.xcookie))
        continue;
      const auto* raw = static_cast<const XIRawEvent*>(e.xcookie.data);
      if (raw->detail == 1) --unseen;
      XFreeEventData(d, &e.xcookie);
    }
  };
  for (auto _ : state) {
    const auto t0 = SteadyClock::now();
    double waited_us = 0;
    int waits = 0;
    for (const auto& e : track) {
      if (const auto* k = std::get_if<RecEvent::Key>(&e.value)) {
        const KeySym sym = XK_a + (k->vk - 'A');
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), k->down ? True : False, CurrentTime);
      } else if (const auto* b = std::get_if<RecEvent::MouseButton>(&e.value)) {
        XTestFakeButtonEvent(d, 1, b->down ? True : False, CurrentTime);
        if (!b->down) ++unseen;
      } else if (const auto* m = std::get_if<RecEvent::MouseMove>(&e.value)) {
        take_releases();
        if (unseen > 0) {
          const auto w0 = SteadyClock::now();
          for (; unseen > 0; take_releases()) {
            pollfd fd{ConnectionNumber(d), POLLIN, 0};
            poll(&fd, 1, 500);
          }
          waited_us += us_between(w0, SteadyClock::now());
          ++waits;
        }
        XTestFakeMotionEvent(d, DefaultScreen(d), m->x, m->y, CurrentTime);
      } else if (const auto* w = std::get_if<RecEvent::Wheel>(&e.value)) {
        const unsigned notch = w->delta > 0 ? 4 : 5;
        XTestFakeButtonEvent(d, notch, True, CurrentTime);
        XTestFakeButtonEvent(d, notch, False, CurrentTime);
      }
      XFlush(d);
    }
    XSync(d, False);
    state.counters["events"] = static_cast<double>(track.size());
    state.counters["us_per_event"] =
        us_between(t0, SteadyClock::now()) / static_cast<double>(track.size());
    // What the window manager takes to let go of a click, where the move had to wait.
    state.counters["waits"] = waits;
    state.counters["us_per_wait"] = waits ? waited_us / waits : 0;
  }
  XCloseDisplay(d);
}
BENCHMARK(BM_ReplayFloor)
    ->Args({5000, 1})
    ->Args({5000, 2})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// --- hotkey latency ----------------------------------------------------------------------------

// A bare Xlib client holding a passive grab of Ctrl+Shift+`sym`: the X server's own delivery of
// a grabbed press, with no program code on the way. Its reader blocks in poll() as a real
// program does, or spins, which hides the wake-up of an idle thread. With `inject`, it answers
// each press with one wheel notch through XTest, as a macro of one notch does: the least a
// hotkey tool can do between a press and its first injected event.
class BareGrab {
 public:
  BareGrab(KeySym sym, bool spin, bool inject = false)
      : dpy_(XOpenDisplay(nullptr)), spin_(spin), inject_(inject) {
    if (!dpy_) return;
    root_ = DefaultRootWindow(dpy_);
    kc_ = XKeysymToKeycode(dpy_, sym);
    XGrabKey(dpy_, kc_, ControlMask | ShiftMask, root_, True, GrabModeAsync, GrabModeAsync);
    XSync(dpy_, False);
    reader_ = std::thread([this] { loop(); });
  }
  ~BareGrab() {
    quit_ = true;
    if (reader_.joinable()) reader_.join();
    if (!dpy_) return;
    XUngrabKey(dpy_, kc_, ControlMask | ShiftMask, root_);
    XCloseDisplay(dpy_);
  }
  explicit operator bool() const { return dpy_ != nullptr; }

  void arm() { hit_ = 0; }
  // When the last press arrived, waiting for it as the program's presses are waited for.
  std::optional<SteadyClock::time_point> wait(std::chrono::milliseconds timeout) {
    const auto end = SteadyClock::now() + timeout;
    while (hit_ == 0) {
      if (SteadyClock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(50us);
    }
    return SteadyClock::time_point(SteadyClock::duration(hit_.load()));
  }

 private:
  void loop() {
    pump_events(dpy_, quit_, spin_, [this](XEvent& ev) {
      if (ev.type != KeyPress) return;
      hit_ = SteadyClock::now().time_since_epoch().count();
      XUngrabKeyboard(dpy_, ev.xkey.time);
      if (inject_) {
        XTestFakeButtonEvent(dpy_, 4, True, CurrentTime);
        XTestFakeButtonEvent(dpy_, 4, False, CurrentTime);
      }
      XFlush(dpy_);
    });
  }

  Display* dpy_;
  bool spin_;
  bool inject_;
  Window root_ = 0;
  KeyCode kc_ = 0;
  std::atomic<int64_t> hit_{0};
  std::atomic<bool> quit_{false};
  std::thread reader_;
};

// One tap of Ctrl+Shift+`sym` by the other program, the way every hotkey benchmark presses: the
// keys are let go right after the main key went down (a macro waits for its hotkey's keys to
// come up before its first input), and `wait` is called with the moment the main key went down
// and says when it was seen.
template <typename Wait>
auto press_ctrl_shift(OtherProgram& other, KeySym sym, Wait&& wait) {
  other.key(XK_Control_L, true);
  other.key(XK_Shift_L, true);
  other.sync();
  const auto t0 = SteadyClock::now();
  other.key(sym, true);
  other.key(sym, false);
  other.key(XK_Shift_L, false);
  other.key(XK_Control_L, false);
  other.flush();
  auto seen = wait(t0);
  other.sync();
  return seen;
}

struct Percentiles {
  std::vector<double> us;
  void count(benchmark::State& state, const std::string& name) const {
    state.counters[name + "_p50_us"] = percentile(us, 0.50);
    state.counters[name + "_p99_us"] = percentile(us, 0.99);
  }
};

// How many presses each hotkey figure rests on (DROVANEL_HOTKEY_PRESSES, default 1,000): the
// p99 is then the 10th-worst of them, not the 3rd.
int hotkey_presses() {
  const char* env = std::getenv("DROVANEL_HOTKEY_PRESSES");
  const int n = env ? std::atoi(env) : 0;
  return n > 0 ? n : 1000;
}

// Arg 0 = 0: the macro is one wheel notch (button 4); 1: it types "x". Arg 1 = 1: a 5,000-event
// recording is stored beside it (every start reads the whole table).
// The floor (a bare grab of Ctrl+Shift+H, its reader blocking in poll(), answering with one
// XTest wheel notch) is pressed in the same loop, one floor press beside each program press in
// an order that alternates, so that both see the same machine at the same moments. Each floor
// press gives two figures: "floor", press to its notch at the server, the same span as the
// program's "first"; and "floor_delivery", press to the grab's delivery alone.
void BM_HotkeyLatency(benchmark::State& state) {
  if (!ready(state)) return;
  World& w = world();
  const bool text = state.range(0) == 1;
  if (state.range(1) == 1) {
    Macro big =
        drovanel::rig::make_macro("big", "大录制", "", {Action::Recorded{realistic_track(5000)}});
    big.kind = "recorded";
    store(w, big);
  } else {
    for (const char* id : {"big", "replay"}) (void)drovanel::remove_macro(*w.rig.app().db, id);
  }
  Macro m =
      drovanel::rig::make_macro("hk", "热键", "Ctrl+Shift+KeyG",
                                {text ? Action{Action::Text{"x"}} : Action{Action::Wheel{120}}});
  store(w, m);
  w.rig.main().run([&] { drovanel::register_hotkeys(w.rig.app()); });
  if (drovanel::registered_hotkeys(w.rig.app()).size() != 1) {
    state.SkipWithError("hotkey not registered");
    return;
  }
  BareGrab floor(XK_h, false, /*inject=*/true);
  if (!floor) {
    state.SkipWithError("no display for the floor");
    return;
  }
  const int type = text ? XI_RawKeyPress : XI_RawButtonPress;
  const unsigned detail = text ? w.other.keycode(XK_x) : 4u;
  const int presses = hotkey_presses();
  Percentiles first, running, bare, delivery;
  int missed = 0, floor_missed = 0;

  auto program_press = [&] {
    w.rig.events().clear();
    w.raw->clear();
    std::optional<RawListener::Seen> hit;
    SteadyClock::time_point t0;
    press_ctrl_shift(w.other, XK_g, [&](SteadyClock::time_point at) {
      t0 = at;
      hit = w.raw->wait_for(type, detail, t0, 2s);
      return 0;
    });
    auto started = w.rig.events().wait_play_state({"running"}, 2s);
    w.rig.events().wait_play_state({"done", "stopped", "error"}, 5s);
    w.rig.wait_idle(5s);
    if (!hit || !started) {
      ++missed;
      return;
    }
    first.us.push_back(us_between(t0, hit->at));
    running.us.push_back(us_between(t0, started->at));
  };
  auto floor_press = [&] {
    w.raw->clear();
    floor.arm();
    std::optional<SteadyClock::time_point> delivered;
    std::optional<RawListener::Seen> notch;
    SteadyClock::time_point t0;
    press_ctrl_shift(w.other, XK_h, [&](SteadyClock::time_point at) {
      t0 = at;
      delivered = floor.wait(2s);
      if (delivered) notch = w.raw->wait_for(XI_RawButtonPress, 4u, t0, 2s);
      return 0;
    });
    if (delivered && notch) {
      delivery.us.push_back(us_between(t0, *delivered));
      bare.us.push_back(us_between(t0, notch->at));
    } else {
      ++floor_missed;
    }
  };

  for (auto _ : state) {
    for (int i = 0; i < presses; ++i) {
      if (i % 2 == 0) {
        program_press();
        std::this_thread::sleep_for(5ms);
        floor_press();
      } else {
        floor_press();
        std::this_thread::sleep_for(5ms);
        program_press();
      }
      std::this_thread::sleep_for(5ms);
    }
  }
  w.rig.main().run([&] { drovanel::unregister_all_hotkeys(w.rig.app()); });
  state.counters["presses"] = presses;
  state.counters["missed"] = missed + floor_missed;
  first.count(state, "first");
  state.counters["first_max_us"] =
      first.us.empty() ? 0 : *std::max_element(first.us.begin(), first.us.end());
  running.count(state, "running");
  bare.count(state, "floor");
  delivery.count(state, "floor_delivery");
  const double first_p99 = percentile(first.us, 0.99);
  if (const double p99 = percentile(bare.us, 0.99); p99 > 0)
    state.counters["first_p99_x_floor"] = first_p99 / p99;
  if (const double p99 = percentile(delivery.us, 0.99); p99 > 0)
    state.counters["first_p99_x_delivery"] = first_p99 / p99;
}
BENCHMARK(BM_HotkeyLatency)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The floor alone, as above, also with a spinning reader (Arg 1).
void BM_HotkeyBareGrab(benchmark::State& state) {
  OtherProgram other;
  BareGrab grab(XK_g, state.range(0) == 1);
  if (!other || !grab) {
    state.SkipWithError("no display");
    return;
  }
  const int presses = hotkey_presses();
  Percentiles bare;
  for (auto _ : state) {
    for (int i = 0; i < presses; ++i) {
      grab.arm();
      auto us = press_ctrl_shift(other, XK_g, [&](SteadyClock::time_point t0) {
        auto at = grab.wait(2s);
        return at ? std::optional<double>(us_between(t0, *at)) : std::nullopt;
      });
      if (us) bare.us.push_back(*us);
      std::this_thread::sleep_for(5ms);
    }
  }
  state.counters["presses"] = static_cast<double>(bare.us.size());
  state.counters["p50_us"] = percentile(bare.us, 0.50);
  state.counters["p99_us"] = percentile(bare.us, 0.99);
}
BENCHMARK(BM_HotkeyBareGrab)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// --- recorder flood ----------------------------------------------------------------------------

double thread_cpu_ms(pthread_t t) {
  clockid_t id;
  if (pthread_getcpuclockid(t, &id) != 0) return 0;
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

size_t recorded_so_far(drovanel::Engine& engine) {
  std::lock_guard l(engine.RECORDER.mutex);
  return engine.RECORDER.state.events.size();
}

// The key taps of one flood cycle, as another program injects them.
void inject_taps(OtherProgram& other, size_t cycle, int taps) {
  for (int k = 0; k < taps; ++k) {
    const KeySym s = XK_a + static_cast<KeySym>((cycle * taps + k) % 26);
    other.key(s, true);
    other.key(s, false);
  }
}

// CPU time of a process so far, user and system, in milliseconds.
double process_cpu_ms(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return 0;
  char buf[1024] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  // Fields after the command name, which is in parentheses and may hold blanks.
  const char* p = std::strrchr(buf, ')');
  if (!p || static_cast<size_t>(p - buf) >= n) return 0;
  unsigned long utime = 0, stime = 0;
  if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) !=
      2)
    return 0;
  return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double xinput_us_per_event = 0;  // set by BM_XinputReference, read by the keys-only flood

// The reference for the recorder's cost: `xinput test-xi2 --root` (its output thrown away)
// under the same 10,000-key flood, CPU per event.
void BM_XinputReference(benchmark::State& state) {
  if (!ready(state)) return;
  World& w = world();
  const auto events = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"xinput", "test-xi2", "--root", nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      state.SkipWithError("xinput not found (Debian package xinput)");
      return;
    }
    std::this_thread::sleep_for(1s);  // connected and listening
    const double cpu0 = process_cpu_ms(pid);
    for (size_t c = 0; c < events / 10; ++c) {
      inject_taps(w.other, c, 5);
      if (c % 50 == 49) w.other.sync();
    }
    w.other.sync();
    // Until it has read everything: its CPU time stops growing.
    double cpu = cpu0, last = -1;
    for (int i = 0; i < 100 && cpu != last; ++i) {
      last = cpu;
      std::this_thread::sleep_for(300ms);
      cpu = process_cpu_ms(pid);
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    xinput_us_per_event = (cpu - cpu0) * 1000.0 / static_cast<double>(events);
    state.counters["cpu_us_per_event"] = xinput_us_per_event;
  }
}
BENCHMARK(BM_XinputReference)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Per cycle 10 recorded events. Arg 1 = 0: five key taps; 1: three key taps, one left click and
// one wheel notch each way (each mouse event costs the backend round trips: cursor position
// and whose window lies under it).
void BM_RecorderFlood(benchmark::State& state) {
  if (!ready(state)) return;
  World& w = world();
  const auto target = static_cast<size_t>(state.range(0));
  const size_t cycles = target / 10;
  const bool mixed = state.range(1) == 1;
  drovanel::Engine& engine = w.rig.app().engine;
  std::this_thread::sleep_for(1100ms);  // the injector's ledger of earlier benchmarks expires

  for (auto _ : state) {
    if (auto st = drovanel::begin_recording(w.rig.app(), false); !st) {
      state.SkipWithError(st.error().c_str());
      return;
    }
    pthread_t hook;
    {
      std::lock_guard l(engine.HOOK_THREAD.mutex);
      hook = engine.HOOK_THREAD.thread->native_handle();
    }
    const double cpu0 = thread_cpu_ms(hook);
    const auto t0 = SteadyClock::now();
    for (size_t c = 0; c < cycles; ++c) {
      inject_taps(w.other, c, mixed ? 3 : 5);
      if (mixed) {
        w.other.button(1, true);
        w.other.button(1, false);
        for (unsigned b : {4u, 5u}) {
          w.other.button(b, true);
          w.other.button(b, false);
        }
      }
      if (c % 50 == 49) w.other.sync();
    }
    w.other.sync();
    const auto injected = SteadyClock::now();
    while (recorded_so_far(engine) < target && SteadyClock::now() - injected < 30s)
      std::this_thread::sleep_for(1ms);
    const auto drained = SteadyClock::now();
    std::this_thread::sleep_for(300ms);  // anything beyond the target would show up now
    const double cpu_ms = thread_cpu_ms(hook) - cpu0;
    auto result = drovanel::finish_recording(engine);
    if (!result) {
      state.SkipWithError(result.error().c_str());
      return;
    }
    // Every event in its place: the injection pattern read back.
    const auto& events = std::get<Action::Recorded>(result->macro.actions.at(0).value).events;
    size_t wrong = 0;
    for (size_t i = 0; i < events.size(); ++i) {
      const size_t c = i / 10, j = i % 10, taps = mixed ? 3 : 5;
      const RecEvent::Variant& v = events[i].value;
      if (j < taps * 2) {
        auto* k = std::get_if<RecEvent::Key>(&v);
        wrong += !k || k->vk != 'A' + (c * taps + j / 2) % 26 || k->down != (j % 2 == 0);
      } else if (j < 8) {
        auto* b = std::get_if<RecEvent::MouseButton>(&v);
        wrong += !b || b->button != "left" || b->down != (j == 6);
      } else {
        auto* wh = std::get_if<RecEvent::Wheel>(&v);
        wrong += !wh || wh->delta != (j == 8 ? 120 : -120);
      }
    }
    state.counters["out_of_place"] = static_cast<double>(wrong);
    // The same per device: a window manager's synchronous click grab (click to focus) holds
    // the pointer's events back until it lets them through, while keys go on.
    size_t wrong_keys = 0, wrong_pointer = 0, nk = 0, np = 0;
    const size_t taps = mixed ? 3 : 5, per_cycle_ptr = mixed ? 4 : 0;
    for (const auto& e : events) {
      if (auto* k = std::get_if<RecEvent::Key>(&e.value)) {
        const size_t c = nk / (taps * 2), j = nk % (taps * 2);
        wrong_keys += k->vk != 'A' + (c * taps + j / 2) % 26 || k->down != (j % 2 == 0);
        ++nk;
      } else {
        const size_t j = per_cycle_ptr ? np % per_cycle_ptr : 0;
        if (j < 2) {
          auto* b = std::get_if<RecEvent::MouseButton>(&e.value);
          wrong_pointer += !b || b->button != "left" || b->down != (j == 0);
        } else {
          auto* wh = std::get_if<RecEvent::Wheel>(&e.value);
          wrong_pointer += !wh || wh->delta != (j == 2 ? 120 : -120);
        }
        ++np;
      }
    }
    state.counters["out_of_place_keys"] = static_cast<double>(wrong_keys);
    state.counters["out_of_place_pointer"] = static_cast<double>(wrong_pointer);
    const auto count = static_cast<double>(result->event_count);
    state.counters["injected"] = static_cast<double>(target);
    state.counters["recorded"] = count;
    state.counters["lost"] = static_cast<double>(target) - count;
    const double per_event = count > 0 ? cpu_ms * 1000.0 / count : 0;
    state.counters["hook_cpu_us_per_event"] = per_event;
    if (!mixed && xinput_us_per_event > 0)
      state.counters["vs_xinput"] = per_event / xinput_us_per_event;
    state.counters["inject_ms"] = us_between(t0, injected) / 1000.0;
    state.counters["drain_after_inject_ms"] = us_between(injected, drained) / 1000.0;
  }
}
BENCHMARK(BM_RecorderFlood)
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// What the mouse hook asks the backend for every button and wheel event: the cursor position
// and whether one of our windows lies under it (here: the test client, framed by the WM).
void BM_MouseEventQueries(benchmark::State& state) {
  if (!ready(state)) return;
  auto capture = drovanel::platform::x11::make_capture(drovanel::platform::x11::make_shared());
  auto session = capture->open_session({});
  if (!session) {
    state.SkipWithError(session.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto pos = (*session)->pointer_pos();
    benchmark::DoNotOptimize((*session)->own_window_at(pos.value_or(drovanel::platform::Point{})));
  }
}
BENCHMARK(BM_MouseEventQueries)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
