#pragma once
// The engine on the real X11 backend with a real store in a temporary folder, for the
// end-to-end tests and the X11 engine benchmark. A thread stands in for the shell's main
// thread, for the calls the program makes there.
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/engine.hpp"
#include "fake/fake_desktop.hpp"
#include "fake/fake_events.hpp"
#include "platform/linux/x11/x11_backend.hpp"
#include "engine/state.hpp"
#include "store/store.hpp"
#include "temp_dir.hpp"

// X headers last: their macros (Bool, None, Status) would break the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace drovanel::rig {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Runs posted functions one after another on its own thread, like the shell's event loop.
class MainThread {
 public:
  MainThread() : thread_([this] { loop(); }) {}
  MainThread(const MainThread&) = delete;
  MainThread& operator=(const MainThread&) = delete;
  ~MainThread() {
    {
      std::lock_guard l(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void post(std::function<void()> fn) {
    {
      std::lock_guard l(mu_);
      queue_.push_back(std::move(fn));
    }
    cv_.notify_all();
  }
  // Runs fn on the thread and waits for it.
  void run(const std::function<void()>& fn) {
    std::mutex m;
    std::condition_variable done_cv;
    bool done = false;
    post([&] {
      fn();
      std::lock_guard l(m);
      done = true;
      done_cv.notify_all();
    });
    std::unique_lock l(m);
    done_cv.wait(l, [&] { return done; });
  }

 private:
  void loop() {
    std::unique_lock l(mu_);
    while (true) {
      cv_.wait(l, [&] { return quit_ || !queue_.empty(); });
      if (queue_.empty()) return;
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      l.unlock();
      fn();
      l.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool quit_ = false;
  std::thread thread_;
};

// A connection of "another program": injects through XTest and inspects the server state.
class OtherProgram {
 public:
  OtherProgram() : dpy_(XOpenDisplay(nullptr)) {}
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;
  ~OtherProgram() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  Display* display() const { return dpy_; }
  explicit operator bool() const { return dpy_ != nullptr; }

  KeyCode keycode(KeySym sym) const { return XKeysymToKeycode(dpy_, sym); }
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(dpy_, keycode(sym), down ? True : False, CurrentTime);
  }
  void button(unsigned b, bool down) {
    XTestFakeButtonEvent(dpy_, b, down ? True : False, CurrentTime);
  }
  void move(int x, int y) { XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), x, y, CurrentTime); }
  void flush() { XFlush(dpy_); }
  void sync() { XSync(dpy_, False); }

  // Keys (as keysym names) and pointer buttons the server holds down; empty when none.
  std::vector<std::string> held() {
    sync();
    std::vector<std::string> out;
    char keys[32];
    XQueryKeymap(dpy_, keys);
    for (int kc = 8; kc < 256; ++kc) {
      if (!(keys[kc / 8] & (1 << (kc % 8)))) continue;
      KeySym s = XkbKeycodeToKeysym(dpy_, static_cast<KeyCode>(kc), 0, 0);
      const char* name = XKeysymToString(s);
      out.push_back(name ? name : "keycode " + std::to_string(kc));
    }
    Window r, c;
    int rx, ry, wx, wy;
    unsigned mask = 0;
    XQueryPointer(dpy_, DefaultRootWindow(dpy_), &r, &c, &rx, &ry, &wx, &wy, &mask);
    for (unsigned b = 1; b <= 5; ++b)
      if (mask & (Button1Mask << (b - 1))) out.push_back("button " + std::to_string(b));
    return out;
  }

 private:
  Display* dpy_;
};

// The engine's state on the real backend and a store in a temporary folder.
class EngineRig {
 public:
  // Empty on success, else what failed.
  std::string start() {
    if (!dir_.made()) return "mkdtemp failed";
    auto conn = open_database((dir_.path() / "drovanel.db").string());
    if (!conn) return conn.error();

    auto shared = platform::x11::make_shared();
    auto injector = platform::x11::make_injector(shared);
    if (!injector) return injector.error();
    injector_ = std::move(*injector);
    capture_ = platform::x11::make_capture(shared);
    // As in the program: presses are handled on the service's own thread.
    auto shortcuts = platform::x11::make_shortcuts(shared);
    if (!shortcuts) return shortcuts.error();
    shortcuts_ = std::move(*shortcuts);
    auto desktop = platform::x11::make_desktop();
    if (!desktop) return desktop.error();
    desktop_ = std::move(*desktop);
    // No step here starts a program; the shell's launcher is tested with the desktop pieces.
    launcher_ = std::make_unique<platform::fake::FakeLauncher>();

    platform::Services services;
    services.injector = injector_.get();
    services.capture = capture_.get();
    services.shortcuts = shortcuts_.get();
    services.desktop = desktop_.get();
    services.launcher = launcher_.get();
    services.clock = &clock_;
    services.events = &events_;
    app_ = std::make_unique<AppState>(std::make_unique<Database>(std::move(*conn)), Settings{},
                                      services);
    return {};
  }

  ~EngineRig() { stop(); }

  // Ends whatever still runs, then drops the state before the services it points to, and the
  // services with their threads: a stopped rig runs no thread but its main thread, idle.
  void stop() {
    if (!app_) return;
    abort_recording(app_->engine);
    app_->engine.request_cancel();
    wait_idle(10s);
    main_.run([this] { unregister_all_hotkeys(*app_); });
    wait_idle(10s);
    app_.reset();
    shortcuts_.reset();
    injector_.reset();
    capture_.reset();
    desktop_.reset();
    launcher_.reset();
  }

  bool wait_idle(std::chrono::milliseconds timeout) {
    const auto end = SteadyClock::now() + timeout;
    while (app_ && app_->engine.PLAYING.load()) {
      if (SteadyClock::now() > end) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  AppState& app() { return *app_; }
  platform::fake::FakeEventSink& events() { return events_; }
  MainThread& main() { return main_; }
  platform::InputInjector& injector() { return *injector_; }

 private:
  testing::TempDir dir_{"drovanel-rig"};
  MainThread main_;
  platform::fake::FakeEventSink events_;
  platform::SystemClock clock_;
  std::unique_ptr<platform::InputInjector> injector_;
  std::unique_ptr<platform::InputCapture> capture_;
  std::unique_ptr<platform::ShortcutService> shortcuts_;
  std::unique_ptr<platform::Desktop> desktop_;
  std::unique_ptr<platform::Launcher> launcher_;
  std::unique_ptr<AppState> app_;
};

// A stored macro with the given steps.
inline Macro make_macro(std::string id, std::string name, std::string hotkey,
                        std::vector<Action> actions) {
  Macro m;
  m.id = std::move(id);
  m.name = std::move(name);
  m.hotkey = std::move(hotkey);
  m.actions = std::move(actions);
  m.created_at = m.updated_at = now_ms();
  return m;
}

}  // namespace drovanel::rig
