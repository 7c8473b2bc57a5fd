#include "engine/record.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/engine.hpp"
#include "engine/hotkeys.hpp"
#include "platform/thread.hpp"
#include "engine/state.hpp"

namespace drovanel {

// One-shot start report from the hook thread to begin_recording.
struct StartReport {
  enum class State { Pending, Succeeded, Failed, Ended, Abandoned };
  std::mutex mutex;
  std::condition_variable cv;
  State state = State::Pending;
  std::string error;
  bool finished = false;  // the hook thread has left its body
};

namespace {

void join_finished(RecorderHooks& hooks) {
  std::lock_guard lock(hooks.abandoned_mutex);
  auto& list = hooks.abandoned;
  for (auto it = list.begin(); it != list.end();) {
    bool done;
    {
      std::lock_guard rlock(it->second->mutex);
      done = it->second->finished;
    }
    if (done) {
      it->first.join();
      it = list.erase(it);
    } else {
      ++it;
    }
  }
}

void dispatch_captured(Engine& engine, platform::CaptureSession& session,
                       const platform::CapturedEvent& ev) {
  if (ev.kind == platform::CapturedKind::Key) {
    keyboard_hook(engine, ev);
  } else {
    mouse_hook(engine, session, ev);
  }
}

void report(StartReport& rep, StartReport::State state, std::string error = {}) {
  {
    std::lock_guard lock(rep.mutex);
    if (rep.state != StartReport::State::Pending) return;
    rep.state = state;
    rep.error = std::move(error);
  }
  rep.cv.notify_all();
}

void run_record_hooks(Engine& engine, std::shared_ptr<StartReport> rep,
                      platform::InputCapture* capture, uint32_t id) {
  platform::set_current_thread_name(RECORD_HOOK_THREAD_NAME);
  // Ending without a report (an unexpected early return) counts as no report at all.
  struct EndGuard {
    StartReport& rep;
    ~EndGuard() {
      report(rep, StartReport::State::Ended);
      std::lock_guard lock(rep.mutex);
      rep.finished = true;
    }
  } end_guard{*rep};

  platform::CaptureOptions options;
  options.playback_active = [&engine] { return engine.PLAYING.load(); };
  auto opened = capture->open_session(options);
  if (!opened) {
    report(*rep, StartReport::State::Failed, "安装键盘钩子失败（可能被杀软拦截）");
    return;
  }
  std::unique_ptr<platform::CaptureSession> session = std::move(*opened);
  if (!session->install_keyboard()) {
    report(*rep, StartReport::State::Failed, "安装键盘钩子失败（可能被杀软拦截）");
    return;
  }
  if (!session->install_mouse()) {
    session.reset();  // removes the keyboard hook
    report(*rep, StartReport::State::Failed, "安装鼠标钩子失败（可能被杀软拦截）");
    return;
  }

  // Publishing the session and reporting success happen under the report lock, so a start
  // that already gave up (time-out) never sees this thread's id and this thread never pumps.
  {
    std::lock_guard lock(rep->mutex);
    if (rep->state != StartReport::State::Pending) return;  // abandoned: hooks go with session
    {
      std::lock_guard slock(engine.hooks.session_mutex);
      engine.hooks.session = session.get();
      engine.HOOK_THREAD_ID.store(id);
    }
    rep->state = StartReport::State::Succeeded;
  }
  rep->cv.notify_all();

  platform::CaptureSession& s = *session;
  (void)s.pump(
      [&engine, &s](const platform::CapturedEvent& ev) { dispatch_captured(engine, s, ev); });

  {
    std::lock_guard slock(engine.hooks.session_mutex);
    if (engine.hooks.session == session.get()) engine.hooks.session = nullptr;
  }
  session.reset();
  uint32_t own = id;
  engine.HOOK_THREAD_ID.compare_exchange_strong(own, 0);
}

// Ends the hook thread's pump and waits for the thread. After this no hook runs any more.
void end_hook_thread(Engine& engine) {
  if (engine.HOOK_THREAD_ID.load() != 0) {
    std::lock_guard slock(engine.hooks.session_mutex);
    if (engine.hooks.session != nullptr) engine.hooks.session->stop();
  }
  std::optional<std::thread> thread;
  {
    std::lock_guard lock(engine.HOOK_THREAD.mutex);
    thread = std::exchange(engine.HOOK_THREAD.thread, std::nullopt);
  }
  if (thread && thread->joinable()) thread->join();
}

int32_t to_i32_saturating(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);  // cuts the fraction
}

}  // namespace

void keyboard_hook(Engine& engine, const platform::CapturedEvent& ev) {
  if (!engine.RECORDING.load()) return;
  const RecordSwitches sw = switches_now(engine, ev);
  std::lock_guard lock(engine.RECORDER.mutex);
  record_key(engine.RECORDER.state, sw, ev);
}

void mouse_hook(Engine& engine, platform::CaptureSession& session,
                const platform::CapturedEvent& ev) {
  if (!engine.RECORDING.load()) return;
  const RecordSwitches sw = switches_now(engine, ev);
  // Nobody else takes the lock while the hook thread runs: holding it over the pointer
  // queries keeps no one waiting.
  std::lock_guard lock(engine.RECORDER.mutex);
  record_mouse(engine.RECORDER.state, sw, session, ev);
}

void join_finished_hook_threads(Engine& engine) { join_finished(engine.hooks); }

void release_hook_threads(Engine& engine) {
  join_finished(engine.hooks);
  std::lock_guard lock(engine.hooks.abandoned_mutex);
  for (auto& [thread, rep] : engine.hooks.abandoned) thread.detach();
  engine.hooks.abandoned.clear();
}

Status begin_recording(AppState& app, bool record_mouse_move) {
  Status st = begin_recording(app.engine, *app.platform.capture, record_mouse_move);
  // A pass that passed its last recording check just before RECORDING was set may still have
  // registered: unregister once more now that every later pass stops at its first check.
  if (st) unregister_all_hotkeys(app);
  return st;
}

Status begin_recording(Engine& engine, platform::InputCapture& capture, bool record_mouse_move) {
  {
    // A hotkey press may start a playback on another thread right after the caller looked.
    std::lock_guard lock(engine.starting);
    if (engine.PLAYING.load()) return fail(std::string(PLAYING_REFUSAL));
    if (engine.RECORDING.exchange(true)) return fail("已经在录制中");
  }
  join_finished(engine.hooks);

  {
    std::lock_guard lock(engine.RECORDER.mutex);
    engine.RECORDER.state = RecorderState{};
    // Room for the whole buffer at once: the system commits its pages only as events fill
    // them, and the hook thread never moves what it has recorded so far.
    engine.RECORDER.state.events.reserve(MAX_RECORDED_EVENTS);
    engine.RECORD_MOUSE_MOVE.store(record_mouse_move);
  }

  auto rep = std::make_shared<StartReport>();
  uint32_t hook_id = engine.hooks.next_id.fetch_add(1);
  if (hook_id == 0) hook_id = engine.hooks.next_id.fetch_add(1);

  std::thread thread;
  try {
    thread = std::thread(run_record_hooks, std::ref(engine), rep, &capture, hook_id);
  } catch (const std::system_error& e) {
    engine.RECORDING.exchange(false);
    return fail(std::string("启动录制线程失败: ") + e.what());
  }

  std::unique_lock lock(rep->mutex);
  const bool reported = rep->cv.wait_for(lock, std::chrono::milliseconds(HOOK_START_TIMEOUT_MS),
                                         [&] { return rep->state != StartReport::State::Pending; });
  if (!reported) {
    // A hook thread that gets its hooks in later finds the report abandoned and leaves.
    rep->state = StartReport::State::Abandoned;
    lock.unlock();
    {
      std::lock_guard alock(engine.hooks.abandoned_mutex);
      engine.hooks.abandoned.emplace_back(std::move(thread), rep);
    }
    engine.RECORDING.exchange(false);
    return fail("录制钩子启动超时");
  }
  const StartReport::State state = rep->state;
  std::string error = rep->error;
  lock.unlock();

  switch (state) {
    case StartReport::State::Succeeded: {
      std::lock_guard tlock(engine.HOOK_THREAD.mutex);
      if (engine.HOOK_THREAD.thread && engine.HOOK_THREAD.thread->joinable())
        engine.HOOK_THREAD.thread->detach();
      engine.HOOK_THREAD.thread = std::move(thread);
      return {};
    }
    case StartReport::State::Failed:
      engine.RECORDING.exchange(false);
      thread.join();
      return fail(std::move(error));
    default:
      engine.RECORDING.exchange(false);
      thread.join();
      return fail("录制钩子启动超时");
  }
}

std::string recorded_macro_name(int64_t unix_ms, bool empty) {
  if (empty) return "空录制（未捕获到操作）";
  const int64_t secs = (unix_ms < 0 ? 0 : unix_ms) / 1000;
  const int64_t of_day = secs % 86'400;
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", static_cast<int>(of_day / 3600),
                static_cast<int>(of_day / 60 % 60));
  return std::string("录制宏 ") + buf;
}

Result<RecordingResult> finish_recording(Engine& engine) {
  if (!engine.RECORDING.exchange(false)) return fail("当前没有在录制");
  end_hook_thread(engine);

  std::vector<RecEvent> events;
  bool password_skipped;
  {
    std::lock_guard lock(engine.RECORDER.mutex);
    events = std::exchange(engine.RECORDER.state.events, {});
    password_skipped = engine.RECORDER.state.password_skipped;
  }
  events.shrink_to_fit();  // the macro keeps what was recorded, not the room for more

  const int64_t now = now_ms();
  RecordingResult result;
  result.event_count = events.size();
  result.password_skipped = password_skipped;
  Macro& m = result.macro;
  m.id = new_macro_id();
  m.name = recorded_macro_name(now, events.empty());
  m.hotkey.clear();
  m.enabled = true;
  m.kind = "recorded";
  m.actions.push_back(Action::Recorded{std::move(events)});
  m.condition.reset();
  m.created_at = now;
  m.updated_at = now;
  m.sort_order = now;
  return result;
}

void abort_recording(Engine& engine) {
  if (!engine.RECORDING.exchange(false)) return;
  end_hook_thread(engine);
  std::lock_guard lock(engine.RECORDER.mutex);
  engine.RECORDER.state.events.clear();
}

platform::Point capsule_position(const platform::MonitorInfo& monitor) {
  const double s = monitor.scale;
  const int32_t w = to_i32_saturating(CAPSULE_WIDTH * s);
  const int32_t y = to_i32_saturating(CAPSULE_TOP * s);
  int64_t x = (int64_t{monitor.bounds.width} - w) / 2;
  if (x <= 0) x = 0;
  // The monitor's origin makes the position right on a monitor that is not the primary one.
  const int64_t sx = int64_t{monitor.bounds.x} + x;
  const int64_t sy = int64_t{monitor.bounds.y} + y;
  auto clamp32 = [](int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
  };
  return platform::Point{clamp32(sx), clamp32(sy)};
}

Status show_recorder_window(platform::RecorderWindow* window) {
  if (window == nullptr || !window->exists()) return fail("录制窗口未创建");
  if (const auto monitor = window->current_monitor()) {
    window->set_position(capsule_position(*monitor));
  }
  window->show();
  window->focus();
  return {};
}

Status show_recorder_window(AppState& app) {
  return show_recorder_window(app.platform.recorder_window);
}

void hide_recorder_window(platform::RecorderWindow* window) {
  if (window != nullptr && window->exists()) window->hide();
}

void hide_recorder_window(AppState& app) { hide_recorder_window(app.platform.recorder_window); }

}  // namespace drovanel
