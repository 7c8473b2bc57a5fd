/*
 * Implements the in-memory fakes behind the platform services: each one records what the engine
 * asks of it, returns what the test scripted, and lets the test read both back. Every fake guards
 * its state with its own mutex mu_ and holds it for the whole call, except where a hook, callback
 * or sleep runs; those run with the lock released so they may call back into the same fake.
 * FakeCapture and its sessions share the owner's state: the test feeds events into a queue, a
 * session's pump hands them out one at a time, and condition-variable waits let the test block
 * until the queue is drained or pumping has begun. FakeClock only moves when sleep_for or advance
 * is called.
 */
#include "fake/fake_platform.hpp"

#include <algorithm>
#include <thread>

#include "platform/thread.hpp"

namespace drovanel::platform::fake {

using Lock = std::lock_guard<std::mutex>;

// --- FakeInjector ----------------------------------------------------------------------------

void FakeInjector::send(std::span<const InputRecord> records) {
  Lock l(mu_);
  // A batch op carries no cursor, which is how batches() tells it apart from a cursor move.
  ops_.push_back(Op{std::vector<InputRecord>(records.begin(), records.end()), std::nullopt});
}

void FakeInjector::set_cursor_pos(int32_t x, int32_t y) {
  Lock l(mu_);
  cursor_ = Point{x, y};
  // A cursor move is logged as an op with an empty batch, so it keeps its place between batches in
  // ops() but adds nothing to flat_records().
  ops_.push_back(Op{{}, Point{x, y}});
}

void FakeInjector::prepare_text(std::u32string_view text) {
  Lock l(mu_);
  // Appends rather than replaces: calls with "ab" and then "c" leave prepared_text() as "abc"
  // until clear().
  prepared_ += text;
}

std::vector<FakeInjector::Op> FakeInjector::ops() const {
  Lock l(mu_);
  return ops_;
}

std::vector<std::vector<InputRecord>> FakeInjector::batches() const {
  Lock l(mu_);
  std::vector<std::vector<InputRecord>> out;
  for (const auto& op : ops_)
    if (!op.cursor) out.push_back(op.batch);
  return out;
}

std::vector<InputRecord> FakeInjector::flat_records() const {
  Lock l(mu_);
  std::vector<InputRecord> out;
  for (const auto& op : ops_) out.insert(out.end(), op.batch.begin(), op.batch.end());
  return out;
}

std::optional<Point> FakeInjector::cursor() const {
  Lock l(mu_);
  return cursor_;
}

std::u32string FakeInjector::prepared_text() const {
  Lock l(mu_);
  return prepared_;
}

void FakeInjector::clear() {
  // Empties the op log and the prepared text; cursor() keeps the last position set.
  Lock l(mu_);
  ops_.clear();
  prepared_.clear();
}

// --- FakeCapture -----------------------------------------------------------------------------

Result<std::unique_ptr<CaptureSession>> FakeCapture::open_session(const CaptureOptions& options) {
  Lock l(mu_);
  // A scripted failure returns before any counter moves, so sessions_opened() and live_sessions()
  // count only sessions actually handed out.
  if (fail_open_) return fail(*fail_open_);
  ++opened_;
  ++live_;
  // Resets the stop flag so that a session opened after an earlier stop() pumps again instead of
  // leaving at once.
  stop_ = false;
  options_ = options;
  // The session keeps a raw pointer to this FakeCapture and works on its state, so the capture
  // must outlive every session it opens.
  return std::unique_ptr<CaptureSession>(new FakeCaptureSession(this));
}

void FakeCapture::fail_open(std::optional<std::string> err) {
  Lock l(mu_);
  fail_open_ = std::move(err);
}
void FakeCapture::fail_keyboard(std::optional<std::string> err) {
  Lock l(mu_);
  fail_kb_ = std::move(err);
}
void FakeCapture::fail_mouse(std::optional<std::string> err) {
  Lock l(mu_);
  fail_mouse_ = std::move(err);
}
void FakeCapture::delay_install(std::chrono::milliseconds d) {
  Lock l(mu_);
  install_delay_ = d;
}
void FakeCapture::set_pointer(Point p) {
  Lock l(mu_);
  pointer_ = p;
}
void FakeCapture::add_own_window(Rect r) {
  Lock l(mu_);
  own_windows_.push_back(r);
}

void FakeCapture::feed(const CapturedEvent& ev) {
  {
    Lock l(mu_);
    queue_.push_back(ev);
  }
  // Notifies after the lock is released, waking a pump that is waiting for work.
  cv_.notify_all();
}

bool FakeCapture::wait_drained(std::chrono::milliseconds timeout) {
  std::unique_lock l(mu_);
  // Holds only once the queue is empty and no callback is still running, so after two feeds it
  // returns true when both callbacks have finished, not merely when both events left the queue.
  return cv_.wait_for(l, timeout, [&] { return queue_.empty() && !in_callback_; });
}

bool FakeCapture::wait_pumping(std::chrono::milliseconds timeout) {
  std::unique_lock l(mu_);
  // Returns false if no session started pumping within the timeout.
  return cv_.wait_for(l, timeout, [&] { return pumping_; });
}

bool FakeCapture::pumping() const {
  Lock l(mu_);
  return pumping_;
}
int FakeCapture::sessions_opened() const {
  Lock l(mu_);
  return opened_;
}
int FakeCapture::keyboard_installs() const {
  Lock l(mu_);
  return kb_;
}
int FakeCapture::mouse_installs() const {
  Lock l(mu_);
  return mouse_;
}
int FakeCapture::live_sessions() const {
  Lock l(mu_);
  return live_;
}

FakeCaptureSession::~FakeCaptureSession() {
  Lock l(owner_->mu_);
  // Pairs with the increment in open_session, so live_sessions() drops when a session is
  // destroyed.
  --owner_->live_;
}

Status FakeCaptureSession::install_keyboard() {
  std::chrono::milliseconds delay;
  {
    Lock l(owner_->mu_);
    delay = owner_->install_delay_;
  }
  // Sleeps with the lock released so the test can feed, stop or change failures meanwhile; the
  // check below therefore sees a fail_keyboard set during the delay.
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  Lock l(owner_->mu_);
  if (owner_->fail_kb_) return fail(*owner_->fail_kb_);
  ++owner_->kb_;
  return {};
}

Status FakeCaptureSession::install_mouse() {
  // Mouse installs take no delay, unlike keyboard installs.
  Lock l(owner_->mu_);
  if (owner_->fail_mouse_) return fail(*owner_->fail_mouse_);
  ++owner_->mouse_;
  return {};
}

Status FakeCaptureSession::pump(const std::function<void(const CapturedEvent&)>& on_event) {
  std::unique_lock l(owner_->mu_);
  // Set before the first wait so wait_pumping() can return while the pump is idle.
  owner_->pumping_ = true;
  owner_->cv_.notify_all();
  while (true) {
    // The predicate is checked on entry, so events fed before pump started are delivered at once.
    owner_->cv_.wait(l, [&] { return owner_->stop_ || !owner_->queue_.empty(); });
    // Stop is tested before the queue, so events still queued when stop() is called are left
    // undelivered.
    if (owner_->stop_) break;
    CapturedEvent ev = owner_->queue_.front();
    owner_->queue_.pop_front();
    // in_callback_ covers the span from dequeue to callback end; the lock is dropped during the
    // callback so it may call feed, stop or other locked methods without deadlocking.
    owner_->in_callback_ = true;
    l.unlock();
    on_event(ev);
    l.lock();
    owner_->in_callback_ = false;
    // Wakes wait_drained, which may now see an empty queue with no callback running.
    owner_->cv_.notify_all();
  }
  // Cleared on exit; stop_ stays set until the next open_session.
  owner_->pumping_ = false;
  owner_->cv_.notify_all();
  return {};
}

void FakeCaptureSession::stop() {
  {
    Lock l(owner_->mu_);
    owner_->stop_ = true;
  }
  owner_->cv_.notify_all();
}

std::optional<Point> FakeCaptureSession::pointer_pos() {
  Lock l(owner_->mu_);
  return owner_->pointer_;
}

bool FakeCaptureSession::own_window_at(Point p) {
  Lock l(owner_->mu_);
  // Rectangles are half-open: with r = {10, 20, 100, 50}, x covers 10 to 109 and y 20 to 69, so
  // (110, 30) is outside. With no windows added the answer is false.
  return std::any_of(owner_->own_windows_.begin(), owner_->own_windows_.end(), [&](const Rect& r) {
    return p.x >= r.x && p.y >= r.y && p.x < r.x + r.width && p.y < r.y + r.height;
  });
}

// --- FakeShortcuts ---------------------------------------------------------------------------

void FakeShortcuts::on_register(std::function<void()> hook) {
  Lock l(mu_);
  on_register_ = std::move(hook);
}

Status FakeShortcuts::register_shortcut(const ShortcutCombo& combo, ShortcutHandler handler) {
  // The hook is copied under the lock and called after releasing it, so it may call
  // register_shortcut or other methods of this object; relocking the std::mutex would deadlock.
  std::function<void()> hook;
  {
    Lock l(mu_);
    hook = on_register_;
  }
  if (hook) hook();
  Lock l(mu_);
  // Counted before the refusal and duplicate checks, so refused attempts count too.
  ++register_calls_;
  // Refusals are checked first: a refused combination fails with its scripted text even when it is
  // not registered yet.
  for (const auto& [c, err] : refused_)
    if (c == combo) return fail(err);
  for (const auto& r : regs_)
    if (r.combo == combo) return fail("热键已被注册");
  regs_.push_back(Registration{combo, std::move(handler)});
  return {};
}

void FakeShortcuts::unregister_all() {
  Lock l(mu_);
  // Drops every registration; the refusal list and the register hook stay.
  ++unregister_calls_;
  regs_.clear();
}

void FakeShortcuts::refuse(const ShortcutCombo& combo, std::string err) {
  Lock l(mu_);
  refused_.emplace_back(combo, std::move(err));
}

bool FakeShortcuts::fire(const ShortcutCombo& combo, bool pressed) {
  ShortcutHandler h;
  {
    Lock l(mu_);
    // Copies the handler under the lock so it can be called after the lock is released.
    for (const auto& r : regs_)
      if (r.combo == combo) h = r.handler;
  }
  if (!h) return false;
  h(pressed);  // outside the lock: the handler may register again
  return true;
}

std::vector<ShortcutCombo> FakeShortcuts::registered() const {
  Lock l(mu_);
  std::vector<ShortcutCombo> out;
  for (const auto& r : regs_) out.push_back(r.combo);
  return out;
}
int FakeShortcuts::unregister_calls() const {
  Lock l(mu_);
  return unregister_calls_;
}
int FakeShortcuts::register_calls() const {
  Lock l(mu_);
  return register_calls_;
}

// --- FakeDesktop -----------------------------------------------------------------------------

WindowInfo FakeDesktop::foreground_window() {
  Lock l(mu_);
  // Each query is counted so tests can check how often the engine looked; cursor_pos and the
  // password-style check are not counted.
  ++fg_queries_;
  return fg_;
}
std::optional<bool> FakeDesktop::password_focus() {
  Lock l(mu_);
  ++pw_queries_;
  return pw_;
}
bool FakeDesktop::focus_window_has_password_style() {
  Lock l(mu_);
  return pw_style_;
}
std::optional<Point> FakeDesktop::cursor_pos() {
  Lock l(mu_);
  return cursor_;
}
void FakeDesktop::set_foreground(WindowInfo w) {
  Lock l(mu_);
  fg_ = std::move(w);
}
void FakeDesktop::set_password_focus(std::optional<bool> v) {
  Lock l(mu_);
  pw_ = v;
}
void FakeDesktop::set_password_style(bool v) {
  Lock l(mu_);
  pw_style_ = v;
}
void FakeDesktop::set_cursor(std::optional<Point> p) {
  Lock l(mu_);
  cursor_ = p;
}
int FakeDesktop::foreground_queries() const {
  Lock l(mu_);
  return fg_queries_;
}
int FakeDesktop::password_queries() const {
  Lock l(mu_);
  return pw_queries_;
}

// --- FakeLauncher ----------------------------------------------------------------------------

Status FakeLauncher::launch(const std::string& path, const std::vector<std::string>& args) {
  Lock l(mu_);
  // A scripted failure returns before recording, so launches() lists only launches that succeeded;
  // open_url follows the same rule.
  if (fail_launch_) return fail(*fail_launch_);
  launches_.push_back(Launch{path, args});
  return {};
}
Status FakeLauncher::open_url(const std::string& url) {
  Lock l(mu_);
  if (fail_url_) return fail(*fail_url_);
  urls_.push_back(url);
  return {};
}
void FakeLauncher::fail_launch(std::optional<std::string> err) {
  Lock l(mu_);
  fail_launch_ = std::move(err);
}
void FakeLauncher::fail_url(std::optional<std::string> err) {
  Lock l(mu_);
  fail_url_ = std::move(err);
}
std::vector<FakeLauncher::Launch> FakeLauncher::launches() const {
  Lock l(mu_);
  return launches_;
}
std::vector<std::string> FakeLauncher::urls() const {
  Lock l(mu_);
  return urls_;
}

// --- FakeClock -------------------------------------------------------------------------------

FakeClock::time_point FakeClock::now() {
  Lock l(mu_);
  return now_;
}
void FakeClock::sleep_for(std::chrono::nanoseconds d) {
  std::function<void(std::chrono::nanoseconds)> hook;
  {
    Lock l(mu_);
    // Every request is logged, zero and negative ones included, but only a positive one moves the
    // clock.
    sleeps_.push_back(d);
    if (d.count() > 0) {
      now_ += std::chrono::duration_cast<time_point::duration>(d);
      // Each sleep is truncated to whole milliseconds on its own: two sleeps of 600 microseconds
      // add 0 to unix_ms(), while one of 1.5 ms adds 1.
      unix_ms_ += std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    }
    hook = on_sleep_;
  }
  // The hook runs after the lock is released, so it may call now, advance or sleep_for.
  if (hook) hook(d);
}
void FakeClock::on_sleep(std::function<void(std::chrono::nanoseconds)> hook) {
  Lock l(mu_);
  on_sleep_ = std::move(hook);
}
int64_t FakeClock::unix_ms() {
  Lock l(mu_);
  return unix_ms_;
}
void FakeClock::advance(std::chrono::nanoseconds d) {
  // Moves time like a sleep but logs nothing in sleeps() and calls no hook.
  Lock l(mu_);
  now_ += std::chrono::duration_cast<time_point::duration>(d);
  unix_ms_ += std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}
void FakeClock::set_unix_ms(int64_t ms) {
  // Sets only the wall-clock value; now() is not touched.
  Lock l(mu_);
  unix_ms_ = ms;
}
std::vector<std::chrono::nanoseconds> FakeClock::sleeps() const {
  Lock l(mu_);
  return sleeps_;
}
std::chrono::nanoseconds FakeClock::slept() const {
  Lock l(mu_);
  std::chrono::nanoseconds total{0};
  // Sums all logged sleeps, negative ones included.
  for (auto d : sleeps_) total += d;
  return total;
}

// --- FakeEventSink ---------------------------------------------------------------------------

void FakeEventSink::emit(std::string_view event, const nlohmann::json& payload) {
  // Name, thread and time are taken before locking, so the recorded thread is the one that called
  // emit.
  Event e{std::string(event), payload, current_thread_name(), std::chrono::steady_clock::now()};
  std::function<void(const Event&)> hook;
  {
    Lock l(mu_);
    events_.push_back(e);
    hook = on_emit_;
  }
  // Waiters in wait_for and wait_play_state are woken after the lock is released, and the hook
  // runs after that.
  cv_.notify_all();
  if (hook) hook(e);
}
void FakeEventSink::on_emit(std::function<void(const Event&)> hook) {
  Lock l(mu_);
  on_emit_ = std::move(hook);
}
std::vector<nlohmann::json> FakeEventSink::payloads(std::string_view name) const {
  Lock l(mu_);
  std::vector<nlohmann::json> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e.payload);
  return out;
}
std::vector<std::string> FakeEventSink::play_statuses() const {
  std::vector<std::string> out;
  // A play-state payload without a status field yields an empty string.
  for (const auto& p : payloads("play-state")) out.push_back(p.value("status", ""));
  return out;
}
std::optional<FakeEventSink::Event> FakeEventSink::wait_play_state(
    std::initializer_list<std::string_view> statuses, std::chrono::milliseconds timeout) const {
  std::unique_lock l(mu_);
  std::optional<Event> found;
  cv_.wait_for(l, timeout, [&] {
    // Scans all kept events from the start on each wake, so a match emitted before the call also
    // counts and the first match in emission order is returned; nullopt after the timeout.
    for (const auto& e : events_) {
      if (e.name != "play-state") continue;
      for (auto s : statuses)
        if (e.payload.value("status", "") == s) {
          found = e;
          return true;
        }
    }
    return false;
  });
  return found;
}
std::vector<FakeEventSink::Event> FakeEventSink::events() const {
  Lock l(mu_);
  return events_;
}
std::vector<FakeEventSink::Event> FakeEventSink::events_named(std::string_view name) const {
  Lock l(mu_);
  std::vector<Event> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}
bool FakeEventSink::wait_for(std::string_view name, size_t count,
                             std::chrono::milliseconds timeout) const {
  std::unique_lock l(mu_);
  return cv_.wait_for(l, timeout, [&] {
    // Counts every event of that name since the last clear, not only those emitted after the call.
    return static_cast<size_t>(std::count_if(events_.begin(), events_.end(), [&](const Event& e) {
             return e.name == name;
           })) >= count;
  });
}
void FakeEventSink::clear() {
  Lock l(mu_);
  events_.clear();
}

// --- FakeRecorderWindow ----------------------------------------------------------------------

bool FakeRecorderWindow::exists() {
  Lock l(mu_);
  return exists_;
}
std::optional<MonitorInfo> FakeRecorderWindow::current_monitor() {
  Lock l(mu_);
  return monitor_;
}
void FakeRecorderWindow::set_position(Point physical) {
  Lock l(mu_);
  pos_ = physical;
  // The log text is built from the physical coordinates: position (100, -5) gives "position
  // 100,-5".
  calls_.push_back("position " + std::to_string(physical.x) + "," + std::to_string(physical.y));
}
void FakeRecorderWindow::show() {
  Lock l(mu_);
  visible_ = true;
  calls_.push_back("show");
}
void FakeRecorderWindow::focus() {
  Lock l(mu_);
  // Focus changes no state; it is only logged.
  calls_.push_back("focus");
}
void FakeRecorderWindow::hide() {
  Lock l(mu_);
  visible_ = false;
  calls_.push_back("hide");
}
void FakeRecorderWindow::set_exists(bool v) {
  Lock l(mu_);
  exists_ = v;
}
void FakeRecorderWindow::set_monitor(std::optional<MonitorInfo> m) {
  Lock l(mu_);
  monitor_ = m;
}
std::vector<std::string> FakeRecorderWindow::calls() const {
  Lock l(mu_);
  return calls_;
}
std::optional<Point> FakeRecorderWindow::position() const {
  Lock l(mu_);
  return pos_;
}
bool FakeRecorderWindow::visible() const {
  Lock l(mu_);
  return visible_;
}

}  // namespace drovanel::platform::fake
