#include "engine/watcher.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "engine/hotkeys.hpp"
#include "platform/thread.hpp"
#include "model/settings.hpp"
#include "engine/state.hpp"
#include "store/store.hpp"
#include "model/unicode_text.hpp"
#include "engine/win_input.hpp"

namespace drovanel {

nlohmann::json to_json(const PasswordGuardPayload& payload) {
  return nlohmann::json{{"focused", payload.focused}};
}

std::string hotkey_signature(const std::vector<Macro>& macros,
                             const std::optional<ForegroundInfo>& foreground) {
  static const ForegroundInfo no_window{};
  std::string sig;
  for (const Macro& m : macros) {
    if (!m.enabled) continue;
    if (trim_white_space(m.hotkey).empty()) continue;
    if (condition_needs_window(m.condition) &&
        !match_condition(m.condition, foreground ? *foreground : no_window))
      continue;
    sig += m.id;
    sig += '|';
    sig += m.hotkey;
    sig += ';';
  }
  return sig;
}

namespace {

// Brings the remembered macro heads up to date. false: the store failed, nothing is kept.
bool refresh_heads(Database& db, WatcherState& state) {
  // Taken before the read: a write in between makes the next tick read again.
  auto version = store_version(db);
  if (version && state.heads_version && *version == *state.heads_version) return true;
  state.signed_heads = false;
  auto macros = load_macro_heads(db);
  if (!macros) {
    state.heads.clear();
    state.heads_need_window = false;
    state.heads_version.reset();
    return false;
  }
  state.heads = std::move(*macros);
  state.heads_need_window = std::any_of(state.heads.begin(), state.heads.end(), [](const Macro& m) {
    return condition_needs_window(m.condition);
  });
  state.heads_version = version ? std::optional<StoreVersion>(*version) : std::nullopt;
  return true;
}

}  // namespace

void condition_watcher_tick(AppState& app, WatcherState& state) {
  const Settings settings = snapshot_settings(app.settings);

  // Browsers keep their password fields out of the desktop's sight unless asked, and most look
  // only when they start: the request follows the setting, from the first tick on.
  if (app.platform.desktop != nullptr && state.accessibility != settings.password_guard) {
    app.platform.desktop->request_accessibility(settings.password_guard);
    state.accessibility = settings.password_guard;
  }

  bool focused = false;
  if (settings.password_guard) focused = is_password_field_focused(app);
  app.engine.PASSWORD_FOCUS_PLAY.store(focused, std::memory_order_relaxed);
  app.engine.PASSWORD_FOCUS_RECORD.store(focused, std::memory_order_relaxed);
  if (focused != state.last_focus) {
    if (app.platform.events != nullptr)
      app.platform.events->emit(PASSWORD_GUARD_EVENT, to_json(PasswordGuardPayload{focused}));
    state.last_focus = focused;
  }

  if (app.engine.RECORDING.load() || app.engine.PLAYING.load()) return;
  if (!app.db) return;
  if (!refresh_heads(*app.db, state))
    return;  // the last signature stays; the next tick tries again
  const std::vector<Macro>* macros = &state.heads;

  // One look at the foreground window per tick, only when some condition needs it.
  std::optional<ForegroundInfo> foreground;
  if (state.heads_need_window) foreground = query_foreground_window(app);

  // Same inputs as the last signature built: that one is the last signature now.
  if (state.signed_heads && foreground == state.signed_foreground) return;
  std::string sig = hotkey_signature(*macros, foreground);
  if (sig != state.last_signature) {
    register_hotkeys(app, foreground);
    // Remembered whatever the pass met, so a failing registration is not retried every tick.
    state.last_signature = std::move(sig);
  }
  state.signed_heads = true;
  state.signed_foreground = std::move(foreground);
}

void WatcherStop::request() {
  {
    std::lock_guard lock(mutex_);
    requested_ = true;
  }
  cv_.notify_all();
}

void WatcherStop::clear() {
  std::lock_guard lock(mutex_);
  requested_ = false;
}

bool WatcherStop::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

bool WatcherStop::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [this] { return requested_; });
}

void run_condition_watcher(AppState& app, WatcherStop& stop) {
  platform::set_current_thread_name(WATCHER_THREAD_NAME);
  WatcherState state;
  // Ends early when a stop is requested.
  while (!stop.wait_for(std::chrono::milliseconds(WATCHER_TICK_MS))) {
    try {
      condition_watcher_tick(app, state);
    } catch (const std::exception&) {
      // Out of memory reading the store: the next tick tries again.
    }
  }
  // The program's request ends with the watcher (at quit): what it changed is put back.
  if (state.accessibility && app.platform.desktop != nullptr)
    app.platform.desktop->request_accessibility(false);
}

Status ConditionWatcher::start(AppState& app) {
  if (thread_.joinable()) return {};
  try {
    stop_.clear();
    thread_ = std::thread([this, &app] { run_condition_watcher(app, stop_); });
  } catch (const std::system_error& e) {
    return fail(std::string("启动条件监视线程失败: ") + e.what());
  }
  return {};
}

void ConditionWatcher::stop() {
  if (!thread_.joinable()) return;
  stop_.request();
  thread_.join();
}

}  // namespace drovanel
