// Typing, foreground-query and capture figures of the X11 backend, measured at a real client
// under Xvfb + openbox (run through bench/run-x11-bench.sh).
//
// Typing: characters per second as the receiving client sees them, wrong or missing characters
// and the window manager's CPU time, for our injector, for `xdotool type --delay 0` and for the
// per-pair limit: a bare XTest client that sends each character's press and release and waits
// for the server with XSync.
#include "model/unicode_text.hpp"
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/x11/x11_backend.hpp"
#include "platform/linux/x11/x11_util.hpp"  // the X headers

extern char** environ;

namespace {

using namespace std::chrono_literals;
using drovanel::platform::InputRecord;
using Clock = std::chrono::steady_clock;

std::string xclient_path() {
  if (const char* p = std::getenv("DROVANEL_XCLIENT")) return p;
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("./x");
  return dir.substr(0, dir.rfind('/')) + "/tests/integration/drovanel_xclient";
}

struct Proc {
  pid_t pid = -1;
  int fd = -1;
  std::string out;
  explicit Proc(std::vector<std::string> argv, bool capture = true) {
    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (capture) {
      if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
      posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    }
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    if (posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (capture) {
      close(fds[1]);
      fd = fds[0];
    }
  }
  ~Proc() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (fd >= 0) close(fd);
  }
  void wait_exit() {
    if (pid > 0) waitpid(pid, nullptr, 0);
    pid = -1;
  }
  // Reads until `pred` holds or nothing arrives for `quiet`.
  template <class P>
  void read_until(P pred, std::chrono::milliseconds quiet) {
    while (!pred(out)) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return;
      char buf[65536];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return;
      out.append(buf, static_cast<size_t>(n));
    }
  }
};

std::u32string to_u32(const std::string& s) { return drovanel::utf8_to_code_points(s); }

std::string to_utf8(const std::u32string& s) {
  std::string o;
  for (char32_t cp : s) drovanel::append_utf8(o, cp);
  return o;
}

std::u32string ascii_text() {
  const std::u32string base =
      U"The quick brown fox jumps over the lazy dog! @#$%^&*()_+{}|:\"<>? 0123456789 "
      U"-=[]\\;',./`~ ";
  std::u32string t;
  while (t.size() < 1000) t += base;
  t.resize(1000);
  return t;
}

// 200 characters: a Chinese paragraph with an emoji after every third character.
std::u32string unicode_text() {
  const std::u32string zh =
      U"德洛瓦是一款常驻托盘的桌面宏工具可以录制键盘和鼠标操作也可以编排启动程序打开网址输入文本按"
      U"下组合键等待"
      U"点击鼠标滚动滚轮循环步骤设置变量然后绑定全局热键在任何程序中一键回放它还能限定窗口标题进程"
      U"名称并在密码框"
      U"获得焦点时暂停回放保护用户的隐私安全所有数据都保存在本机";
  std::u32string t;
  size_t zi = 0, ei = 0;
  while (t.size() < 200) {
    if (t.size() % 4 == 3) {
      t.push_back(0x1F600 + static_cast<char32_t>((ei++ * 7) % 64));
    } else {
      t.push_back(zh[zi++ % zh.size()]);
    }
  }
  return t;
}

double proc_cpu_s(pid_t pid) {
  if (pid <= 0) return -1;
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto p = s.rfind(')');
  if (p == std::string::npos) return -1;
  std::istringstream in(s.substr(p + 2));
  std::string tok;
  unsigned long long ut = 0, st = 0;
  for (int i = 3; i <= 15 && in >> tok; ++i) {
    if (i == 14) ut = std::stoull(tok);
    if (i == 15) st = std::stoull(tok);
  }
  return static_cast<double>(ut + st) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

pid_t wm_pid() {
  const char* p = std::getenv("DROVANEL_WM_PID");
  return p ? static_cast<pid_t>(std::atoi(p)) : -1;
}

enum class Sender { OursBatch, OursPerChar, OursChunk8, Xdotool, XTestSync };

// The per-pair limit: each character's press and release (Shift around them for a second level),
// then XSync. A character the map lacks is bound first on a spare keycode, one
// XChangeKeyboardMapping per character as xdotool does, which a client may decode by a later
// binding: its wrong characters show why the injector does not.
void type_bare(const std::u32string& text) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  int lo = 0, hi = 0, per = 0;
  XDisplayKeycodes(d, &lo, &hi);
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(lo), hi - lo + 1, &per);
  KeyCode spare = 0;
  for (int kc = hi; kc >= lo && !spare; --kc)
    if (std::all_of(map + (kc - lo) * per, map + (kc - lo + 1) * per,
                    [](KeySym s) { return s == NoSymbol; }))
      spare = static_cast<KeyCode>(kc);
  XFree(map);
  const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  for (char32_t cp : text) {
    const KeySym s = cp < 0x100 ? cp : 0x01000000 | cp;
    KeyCode kc = XKeysymToKeycode(d, s);
    const bool shifted = kc && XkbKeycodeToKeysym(d, kc, 0, 0) != s;
    if (!kc && spare) {
      KeySym both[2] = {s, s};
      XChangeKeyboardMapping(d, spare, 2, both, 1);
      kc = spare;
    }
    if (shifted) XTestFakeKeyEvent(d, shift, True, CurrentTime);
    XTestFakeKeyEvent(d, kc, True, CurrentTime);
    XTestFakeKeyEvent(d, kc, False, CurrentTime);
    if (shifted) XTestFakeKeyEvent(d, shift, False, CurrentTime);
    XSync(d, False);
  }
  if (spare) {
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(d, spare, 1, &none, 1);
  }
  XSync(d, False);
  XCloseDisplay(d);
}

void type_and_measure(benchmark::State& state, const std::u32string& text, Sender how) {
  auto inj = drovanel::platform::x11::make_injector(drovanel::platform::x11::make_shared());
  if (!inj) {
    state.SkipWithError(inj.error().c_str());
    return;
  }
  double total_s = 0, wrong = 0, missing = 0, wm_cpu = 0;
  for (auto _ : state) {
    Proc client({xclient_path(), "--text"});
    client.read_until([](const std::string& o) { return o.find("ready") != std::string::npos; },
                      15s);
    if (client.out.find("ready") == std::string::npos) {
      state.SkipWithError("test client did not start");
      return;
    }
    client.out.clear();
    std::this_thread::sleep_for(1200ms);  // earlier bindings restored, window manager idle
    double cpu0 = proc_cpu_s(wm_pid());
    auto t0 = Clock::now();
    if (how == Sender::OursBatch) {
      std::vector<InputRecord> recs;
      for (char32_t cp : text) {
        recs.push_back(drovanel::platform::CharInput{cp, false});
        recs.push_back(drovanel::platform::CharInput{cp, true});
      }
      (*inj)->send(recs);
    } else if (how == Sender::OursPerChar || how == Sender::OursChunk8) {
      // As the executor sends a text: one call per character, after the hint (for the whole
      // text, or for every chunk of 8 characters).
      if (how == Sender::OursPerChar) (*inj)->prepare_text(text);
      for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (how == Sender::OursChunk8 && i % 8 == 0)
          (*inj)->prepare_text(std::u32string_view(text).substr(i, 8));
        InputRecord r[2] = {drovanel::platform::CharInput{cp, false},
                            drovanel::platform::CharInput{cp, true}};
        (*inj)->send(r);
      }
    } else if (how == Sender::XTestSync) {
      type_bare(text);
    } else {
      Proc x({"xdotool", "type", "--delay", "0", to_utf8(text)}, false);
      x.wait_exit();
    }
    size_t want = to_utf8(text).size();
    client.read_until([&](const std::string& o) { return o.size() >= want; }, 3s);
    auto t1 = Clock::now();
    // Count the window manager's work until it is idle again (keymap restores included).
    std::this_thread::sleep_for(1200ms);
    double cpu1 = proc_cpu_s(wm_pid());
    for (int i = 0; i < 150; ++i) {
      std::this_thread::sleep_for(200ms);
      double c = proc_cpu_s(wm_pid());
      if (c == cpu1) break;
      cpu1 = c;
    }
    auto got = to_u32(client.out);
    double secs = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(secs);
    total_s += secs;
    size_t n = std::min(got.size(), text.size());
    for (size_t i = 0; i < n; ++i) wrong += got[i] != text[i];
    missing += static_cast<double>(text.size() > got.size() ? text.size() - got.size() : 0);
    wm_cpu += cpu1 - cpu0;
  }
  double it = static_cast<double>(state.iterations());
  std::set<char32_t> distinct(text.begin(), text.end());
  state.counters["chars"] = static_cast<double>(text.size());
  state.counters["distinct"] = static_cast<double>(distinct.size());
  state.counters["chars_per_s"] = static_cast<double>(text.size()) * it / total_s;
  state.counters["wrong"] = wrong / it;
  state.counters["missing"] = missing / it;
  state.counters["wm_cpu_s"] = wm_cpu / it;
}

void BM_TypeAscii_OursBatch(benchmark::State& s) {
  type_and_measure(s, ascii_text(), Sender::OursBatch);
}
void BM_TypeAscii_OursPerChar(benchmark::State& s) {
  type_and_measure(s, ascii_text(), Sender::OursPerChar);
}
void BM_TypeAscii_Xdotool(benchmark::State& s) {
  type_and_measure(s, ascii_text(), Sender::Xdotool);
}
void BM_TypeAscii_XTestSync(benchmark::State& s) {
  type_and_measure(s, ascii_text(), Sender::XTestSync);
}
void BM_TypeUnicode_OursBatch(benchmark::State& s) {
  type_and_measure(s, unicode_text(), Sender::OursBatch);
}
void BM_TypeUnicode_OursPerChar(benchmark::State& s) {
  type_and_measure(s, unicode_text(), Sender::OursPerChar);
}
void BM_TypeUnicode_OursChunk8(benchmark::State& s) {
  type_and_measure(s, unicode_text(), Sender::OursChunk8);
}
void BM_TypeUnicode_Xdotool(benchmark::State& s) {
  type_and_measure(s, unicode_text(), Sender::Xdotool);
}
void BM_TypeUnicode_XTestSync(benchmark::State& s) {
  type_and_measure(s, unicode_text(), Sender::XTestSync);
}

BENCHMARK(BM_TypeAscii_OursBatch)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypeAscii_OursPerChar)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypeAscii_Xdotool)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypeAscii_XTestSync)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypeUnicode_OursBatch)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypeUnicode_OursPerChar)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypeUnicode_OursChunk8)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypeUnicode_Xdotool)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypeUnicode_XTestSync)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// --- foreground query ----------------------------------------------------------------------------

void BM_ForegroundQuery(benchmark::State& state) {
  Proc client({xclient_path(), "--title", "前台窗口 benchmark"});
  client.read_until([](const std::string& o) { return o.find("ready") != std::string::npos; }, 5s);
  auto d = drovanel::platform::x11::make_desktop();
  if (!d) {
    state.SkipWithError(d.error().c_str());
    return;
  }
  std::this_thread::sleep_for(200ms);
  size_t ok = 0;
  for (auto _ : state) {
    auto w = (*d)->foreground_window();
    ok += w.pid == static_cast<uint32_t>(client.pid);
    benchmark::DoNotOptimize(w);
  }
  state.counters["right"] = static_cast<double>(ok) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ForegroundQuery)->Unit(benchmark::kMicrosecond);

void BM_PasswordFocusQuery(benchmark::State& state) {
  auto d = drovanel::platform::x11::make_desktop();
  if (!d) {
    state.SkipWithError(d.error().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize((*d)->password_focus());
}
BENCHMARK(BM_PasswordFocusQuery)->Unit(benchmark::kMicrosecond);

// --- capture -------------------------------------------------------------------------------------

double thread_cpu_s() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// 10,000 injected key events (ours) against a pumping capture session: all must arrive.
void BM_CaptureFlood10k(benchmark::State& state) {
  auto shared = drovanel::platform::x11::make_shared();
  auto inj = drovanel::platform::x11::make_injector(shared);
  auto cap = drovanel::platform::x11::make_capture(shared);
  if (!inj) {
    state.SkipWithError(inj.error().c_str());
    return;
  }
  constexpr int EVENTS = 10000;
  double lost = 0, foreign = 0, cpu_per_event = 0, total = 0;
  for (auto _ : state) {
    std::atomic<int> seen{0}, not_own{0};
    std::atomic<double> pump_cpu{0};
    std::unique_ptr<drovanel::platform::CaptureSession> session;
    std::mutex mu;
    std::atomic<bool> ready{false};
    std::thread th([&] {
      auto s = cap->open_session({});
      if (!s) return;
      (*s)->install_keyboard();
      (*s)->install_mouse();
      {
        std::lock_guard l(mu);
        session = std::move(*s);
      }
      ready = true;
      double c0 = thread_cpu_s();
      session->pump([&](const drovanel::platform::CapturedEvent& e) {
        if (e.origin != drovanel::platform::InputOrigin::Own) ++not_own;
        ++seen;
      });
      pump_cpu = thread_cpu_s() - c0;
    });
    while (!ready) std::this_thread::sleep_for(1ms);
    auto t0 = Clock::now();
    std::vector<InputRecord> recs;
    for (int i = 0; i < EVENTS / 2; ++i) {
      recs.push_back(drovanel::platform::KeyInput{0x87, 0, false, false});  // F24
      recs.push_back(drovanel::platform::KeyInput{0x87, 0, false, true});
      if (recs.size() == 100) {
        (*inj)->send(recs);
        recs.clear();
      }
    }
    auto deadline = Clock::now() + 10s;
    while (seen < EVENTS && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    auto t1 = Clock::now();
    std::this_thread::sleep_for(200ms);
    {
      std::lock_guard l(mu);
      session->stop();
    }
    th.join();
    double secs = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(secs);
    total += secs;
    lost += EVENTS - seen;
    foreign += not_own;
    cpu_per_event += pump_cpu / EVENTS;
  }
  double it = static_cast<double>(state.iterations());
  state.counters["events"] = EVENTS;
  state.counters["lost"] = lost / it;
  state.counters["not_own"] = foreign / it;
  state.counters["capture_cpu_us_per_event"] = cpu_per_event / it * 1e6;
  state.counters["events_per_s"] = EVENTS * it / total;
}
BENCHMARK(BM_CaptureFlood10k)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
