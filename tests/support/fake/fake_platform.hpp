#pragma once
// In-process stand-ins for the desktop, for unit tests. Every fake is thread-safe: the engine
// calls it from its own threads while the test inspects it.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.hpp"

namespace drovanel::platform::fake {

// Records every batch and cursor move in the order they were made.
class FakeInjector final : public InputInjector {
 public:
  struct Op {
    std::vector<InputRecord> batch;  // empty for a cursor move
    std::optional<Point> cursor;     // set for a cursor move
  };

  void send(std::span<const InputRecord> records) override;
  void set_cursor_pos(int32_t x, int32_t y) override;
  void prepare_text(std::u32string_view text) override;

  std::vector<Op> ops() const;
  std::vector<std::vector<InputRecord>> batches() const;
  std::vector<InputRecord> flat_records() const;  // every record of every batch, in order
  std::optional<Point> cursor() const;
  std::u32string prepared_text() const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::vector<Op> ops_;
  std::optional<Point> cursor_;
  std::u32string prepared_;
};

class FakeCapture;

class FakeCaptureSession final : public CaptureSession {
 public:
  explicit FakeCaptureSession(FakeCapture* owner) : owner_(owner) {}
  ~FakeCaptureSession() override;
  Status install_keyboard() override;
  Status install_mouse() override;
  Status pump(const std::function<void(const CapturedEvent&)>& on_event) override;
  void stop() override;
  std::optional<Point> pointer_pos() override;
  bool own_window_at(Point p) override;

 private:
  FakeCapture* owner_;
};

// Lets a test feed captured events to the session that is pumping.
class FakeCapture final : public InputCapture {
 public:
  Result<std::unique_ptr<CaptureSession>> open_session(const CaptureOptions& options) override;

  // Configuration (before a session starts).
  void fail_open(std::optional<std::string> err);
  void fail_keyboard(std::optional<std::string> err);
  void fail_mouse(std::optional<std::string> err);
  // Makes install_keyboard block this long first (a slow hook thread).
  void delay_install(std::chrono::milliseconds d);
  void set_pointer(Point p);
  void add_own_window(Rect r);

  // Queues an event for the pumping session (or for the next one that pumps).
  void feed(const CapturedEvent& ev);
  // Blocks until the queue was drained by pump (or timeout); true when drained.
  bool wait_drained(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Blocks until a session is pumping.
  bool wait_pumping(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  bool pumping() const;
  int sessions_opened() const;
  int keyboard_installs() const;
  int mouse_installs() const;
  int live_sessions() const;
  const CaptureOptions& last_options() const { return options_; }

 private:
  friend class FakeCaptureSession;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<CapturedEvent> queue_;
  bool stop_ = false;
  bool pumping_ = false;
  bool in_callback_ = false;
  int opened_ = 0, kb_ = 0, mouse_ = 0, live_ = 0;
  std::optional<std::string> fail_open_, fail_kb_, fail_mouse_;
  std::chrono::milliseconds install_delay_{0};
  Point pointer_{};
  std::vector<Rect> own_windows_;
  CaptureOptions options_;
};

class FakeShortcuts final : public ShortcutService {
 public:
  struct Registration {
    ShortcutCombo combo;
    ShortcutHandler handler;
  };

  Status register_shortcut(const ShortcutCombo& combo, ShortcutHandler handler) override;
  void unregister_all() override;

  // Combinations the "system" refuses, with the text it gives.
  void refuse(const ShortcutCombo& combo, std::string err);
  // Calls the handler of the registered combination; false when none is registered.
  bool fire(const ShortcutCombo& combo, bool pressed);
  // Runs before each registration, outside the lock: lets a test act in the middle of a pass.
  void on_register(std::function<void()> hook);

  std::vector<ShortcutCombo> registered() const;
  int unregister_calls() const;
  int register_calls() const;

 private:
  mutable std::mutex mu_;
  std::vector<Registration> regs_;
  std::vector<std::pair<ShortcutCombo, std::string>> refused_;
  int unregister_calls_ = 0;
  int register_calls_ = 0;
  std::function<void()> on_register_;
};

class FakeDesktop final : public Desktop {
 public:
  WindowInfo foreground_window() override;
  std::optional<bool> password_focus() override;
  bool focus_window_has_password_style() override;
  std::optional<Point> cursor_pos() override;

  void set_foreground(WindowInfo w);
  void set_password_focus(std::optional<bool> v);
  void set_password_style(bool v);
  void set_cursor(std::optional<Point> p);
  int foreground_queries() const;
  int password_queries() const;

 private:
  mutable std::mutex mu_;
  WindowInfo fg_;
  std::optional<bool> pw_;
  bool pw_style_ = false;
  std::optional<Point> cursor_;
  int fg_queries_ = 0, pw_queries_ = 0;
};

class FakeLauncher final : public Launcher {
 public:
  struct Launch {
    std::string path;
    std::vector<std::string> args;
  };
  Status launch(const std::string& path, const std::vector<std::string>& args) override;
  Status open_url(const std::string& url) override;

  void fail_launch(std::optional<std::string> err);
  void fail_url(std::optional<std::string> err);
  std::vector<Launch> launches() const;
  std::vector<std::string> urls() const;

 private:
  mutable std::mutex mu_;
  std::vector<Launch> launches_;
  std::vector<std::string> urls_;
  std::optional<std::string> fail_launch_, fail_url_;
};

// Time moves only when someone sleeps or the test advances it.
class FakeClock final : public Clock {
 public:
  time_point now() override;
  void sleep_for(std::chrono::nanoseconds d) override;
  int64_t unix_ms() override;

  void advance(std::chrono::nanoseconds d);
  void set_unix_ms(int64_t ms);
  // Runs with every requested sleep, after time has moved and outside the lock: lets a test
  // act in the middle of a wait. Null removes it.
  void on_sleep(std::function<void(std::chrono::nanoseconds)> hook);
  std::vector<std::chrono::nanoseconds> sleeps() const;
  std::chrono::nanoseconds slept() const;  // total

 private:
  mutable std::mutex mu_;
  time_point now_{std::chrono::hours(1)};
  int64_t unix_ms_ = 1'700'000'000'000;
  std::vector<std::chrono::nanoseconds> sleeps_;
  std::function<void(std::chrono::nanoseconds)> on_sleep_;
};

class FakeEventSink final : public EventSink {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
    std::string thread;                        // the sending thread's name
    std::chrono::steady_clock::time_point at;  // when it was sent, on the real clock
  };
  void emit(std::string_view event, const nlohmann::json& payload) override;

  std::vector<Event> events() const;
  std::vector<Event> events_named(std::string_view name) const;
  std::vector<nlohmann::json> payloads(std::string_view name) const;
  // The "status" of every "play-state", in the order they were sent.
  std::vector<std::string> play_statuses() const;
  // Waits until an event with this name has been emitted `count` times in total.
  bool wait_for(std::string_view name, size_t count = 1,
                std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // The first "play-state" with one of the statuses, waiting at most `timeout` for it.
  std::optional<Event> wait_play_state(std::initializer_list<std::string_view> statuses,
                                       std::chrono::milliseconds timeout) const;
  // Runs on the sending thread with every event, after it is kept and outside the lock: lets a
  // test look at the engine at that moment or act on it. Null removes it.
  void on_emit(std::function<void(const Event&)> hook);
  void clear();

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Event> events_;
  std::function<void(const Event&)> on_emit_;
};

class FakeRecorderWindow final : public RecorderWindow {
 public:
  bool exists() override;
  std::optional<MonitorInfo> current_monitor() override;
  void set_position(Point physical) override;
  void show() override;
  void focus() override;
  void hide() override;

  void set_exists(bool v);
  void set_monitor(std::optional<MonitorInfo> m);
  // Calls in order: "position x,y", "show", "focus", "hide".
  std::vector<std::string> calls() const;
  std::optional<Point> position() const;
  bool visible() const;

 private:
  mutable std::mutex mu_;
  bool exists_ = true;
  std::optional<MonitorInfo> monitor_ = MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};
  std::vector<std::string> calls_;
  std::optional<Point> pos_;
  bool visible_ = false;
};

// All fakes together, wired into a Services bundle.
struct FakePlatform {
  FakeInjector injector;
  FakeCapture capture;
  FakeShortcuts shortcuts;
  FakeDesktop desktop;
  FakeLauncher launcher;
  FakeClock clock;
  FakeEventSink events;
  FakeRecorderWindow recorder_window;

  Services services() {
    return Services{&injector, &capture, &shortcuts, &desktop,
                    &launcher, &clock,   &events,    &recorder_window};
  }
};

}  // namespace drovanel::platform::fake
