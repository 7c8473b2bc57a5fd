#pragma once
// The condition watcher: a background thread that keeps the password-focus flags current and
// starts a registration pass whenever the set of macros whose hotkeys qualify changes.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/win_input.hpp"
#include "model/model.hpp"
#include "result.hpp"
#include "store/store.hpp"

namespace drovanel {

struct AppState;

inline constexpr uint32_t WATCHER_TICK_MS = 400;  // pause before each tick's work
// The OS thread name is cut to 15 bytes; this is the full name.
inline constexpr std::string_view WATCHER_THREAD_NAME = "drovanel-condition-watcher";
inline constexpr std::string_view PASSWORD_GUARD_EVENT = "password-guard";

struct PasswordGuardPayload {
  bool focused = false;
};
nlohmann::json to_json(const PasswordGuardPayload& payload);  // {"focused": bool}

// What the watcher remembers between ticks.
struct WatcherState {
  bool last_focus = false;     // last value sent with "password-guard"
  bool accessibility = false;  // the desktop was asked for accessibility (the guard is on)
  std::string last_signature;  // signature that triggered the last pass
  // The macro heads as last read and the store's version just before that read: an idle
  // tick reads them again only once the store has been written to.
  std::vector<Macro> heads;
  std::optional<StoreVersion> heads_version;
  bool heads_need_window = false;  // some head's condition looks at the foreground window
  // The inputs of the last signature built: while the heads were not read again and the
  // foreground window is the same, the signature is the same and is not built again.
  bool signed_heads = false;  // the signature was built from the heads held now
  std::optional<ForegroundInfo> signed_foreground;
};

// "id|hotkey;" for each macro, in order, that is enabled, has a non-blank hotkey and whose
// condition holds for `foreground` (looked at only when a condition needs it; none means the
// window could not be asked, so such conditions do not hold).
std::string hotkey_signature(const std::vector<Macro>& macros,
                             const std::optional<ForegroundInfo>& foreground);

// One tick's work, after its pause.
void condition_watcher_tick(AppState& app, WatcherState& state);

// The watcher's stop request: set once, wakes a pause at once.
class WatcherStop {
 public:
  void request();
  void clear();  // before a new thread starts
  bool requested() const;
  // Waits up to `timeout`; true when a stop was requested.
  bool wait_for(std::chrono::milliseconds timeout);

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool requested_ = false;
};

// The body of the watcher thread: pause, tick, until `stop` is requested. The pause ends
// early on a stop request; a request for accessibility made by the ticks is withdrawn then.
void run_condition_watcher(AppState& app, WatcherStop& stop);

// Owns the watcher thread. `stop` (or the destructor) asks the thread to end and waits for
// it, so the application state may be dropped afterwards.
class ConditionWatcher {
 public:
  ConditionWatcher() = default;
  ConditionWatcher(const ConditionWatcher&) = delete;
  ConditionWatcher& operator=(const ConditionWatcher&) = delete;
  ~ConditionWatcher() { stop(); }

  // Starts the thread; "启动条件监视线程失败: {}" when the system refuses. A second start while
  // one runs does nothing.
  Status start(AppState& app);
  // Idempotent. Must not be called from the watcher thread itself.
  void stop();
  bool running() const { return thread_.joinable(); }

 private:
  std::thread thread_;
  WatcherStop stop_;
};

}  // namespace drovanel
