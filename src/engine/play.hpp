#pragma once
// Playback: starting a macro on its own thread, the action executor that performs its steps,
// and the precise, interruptible waits between them.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "model/model.hpp"
#include "platform/clock.hpp"
#include "platform/input.hpp"
#include "result.hpp"
#include "store/store.hpp"

namespace drovanel {

struct AppState;
struct Engine;

inline constexpr uint32_t MAX_EXEC_DEPTH = 8;
inline constexpr uint32_t MAX_LOOP_COUNT = 100;
inline constexpr std::size_t TEXT_CHUNK_CHARS = 8;
inline constexpr uint32_t TEXT_CHAR_DELAY_MS = 2;
inline constexpr uint32_t MOUSE_SETTLE_MS = 20;
inline constexpr uint32_t DOUBLE_CLICK_GAP_MS = 70;
inline constexpr std::size_t GUARD_EVERY_EVENTS = 8;
inline constexpr uint64_t MAX_SLEEP_MS = 600'000;
inline constexpr uint32_t SLEEP_SLICE_MS = 20;
inline constexpr uint32_t SLEEP_SPIN_MS = 2;
// A recorded event whose send ended at most this long after it was due keeps the track on
// its schedule (the next one catches up); one sent later moves the rest of the track, so the
// next event still waits its whole delay after it.
inline constexpr std::chrono::microseconds RECORDED_CATCH_UP{1000};
// A playback started by a hotkey waits at most this long for the hotkey's keys to come up
// before its first input, looking every HOTKEY_RELEASE_POLL_MS.
inline constexpr uint32_t HOTKEY_RELEASE_WAIT_MS = 1500;
inline constexpr uint32_t HOTKEY_RELEASE_POLL_MS = 5;

// The playback thread's name. The system keeps at most 15 bytes of a thread name, so the
// operating system sees PLAYBACK_THREAD_OS_NAME.
inline constexpr std::string_view PLAYBACK_THREAD_NAME = "drovanel-playback";
inline constexpr std::string_view PLAYBACK_THREAD_OS_NAME = PLAYBACK_THREAD_NAME.substr(0, 15);

// Text variables of one playback. A std::map, so expand_variables takes the names in
// ascending byte order: a value holding the placeholder of a later name is expanded in the
// same call, one of an earlier name is not.
using VariableMap = std::map<std::string, std::string>;

// ---- playback control ----------------------------------------------------------------------

// A macro handed to the playback thread, with the hotkey that started it, if one did.
struct PlaybackJob {
  Macro macro;
  std::optional<platform::ShortcutCombo> hotkey;
};

// The one playback thread, started by the first playback and then parked between playbacks:
// a new thread per press waits for a CPU far longer than a parked one takes to wake on a busy
// machine. The end of the program stops and joins it instead of leaving it to run on a state
// that is being torn down.
struct PlaybackThread {
  std::mutex mutex;
  std::condition_variable ended;  // running became false
  std::condition_variable wake;   // a job was handed over, or quit was set
  std::thread thread;
  std::optional<PlaybackJob> job;  // handed over by play_macro, taken by the thread
  bool running = false;            // a job is handed over or being played
  bool quit = false;               // the thread ends once it has nothing to play
};

// The macros played since the store was last written, each as it was read: a press of the same
// hotkey while the store's version stands reads and parses nothing again.
struct PlayedMacros {
  static constexpr std::size_t MAX_KEPT = 64;  // when full, all are dropped and kept anew
  std::mutex mutex;
  std::optional<StoreVersion> version;  // the version every kept macro was read at
  std::map<std::string, Macro, std::less<>> macros;
};

// find_macro, answered from `played` while the store is unchanged since the macro was read.
Result<std::optional<Macro>> find_played_macro(Database& db, PlayedMacros& played,
                                               std::string_view id);

// Starts the macro on the thread "drovanel-playback" unless it is missing, disabled, a
// recording runs, another macro plays or its window condition does not hold. Every outcome is
// reported through "toast" / "play-state" events.
// Callable from any thread: the checks up to PLAYING are one step against every other start,
// the start of a recording and a stop request.
void play_macro(AppState& app, std::string_view id);
// play_macro for a press of `hotkey`, which does nothing at all while a recording runs or a
// macro plays, decided in the same step as the checks.
void play_pressed_macro(AppState& app, std::string_view id, const platform::ShortcutCombo& hotkey);

// Waits at most `timeout` (without one: as long as it takes) for a running playback to end,
// then ends the playback thread and joins it, so that the application state may be dropped
// afterwards. false: it is still running. A later play_macro starts a new thread.
bool join_playback(Engine& engine, std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// Body of the playback thread: "running", the actions, then "done", "stopped" or "error";
// PLAYING is cleared after the last event. `hotkey`: the hotkey that started the macro.
void run_playback(AppState& app, Macro macro,
                  std::optional<platform::ShortcutCombo> hotkey = std::nullopt);

void emit_play_state(AppState& app, std::string_view status, const Macro& macro,
                     std::string_view message);
void emit_error_toast(AppState& app, std::string_view message);

// "进程 {p} · 标题含「{t}」" from the trimmed criteria, process first.
std::string describe_condition(const std::optional<Condition>& condition);

// ---- action executor -----------------------------------------------------------------------

// A playback started by a hotkey: the combination, whose keys the user may still hold, and the
// macro's window condition, which held at the press.
struct HotkeyStart {
  platform::ShortcutCombo combo;
  std::optional<Condition> condition;
};

// Performs the actions in order; the first failure ends it with its text ("cancelled" for a
// stop). Keys and buttons it leaves pressed are released, last pressed first, before it
// returns, whatever the outcome.
// With `hotkey`, the first action that sends input waits until the hotkey's keys are up, at
// most HOTKEY_RELEASE_WAIT_MS; past that it lets go of them itself. When that wait ends before
// any launch, url or delay step ran, the condition is looked at again: a window it no longer
// holds for ends the playback as a stop does ("cancelled"), with nothing sent.
Status execute_actions(AppState& app, const std::vector<Action>& actions, VariableMap& vars,
                       uint32_t level, std::optional<HotkeyStart> hotkey = std::nullopt);

// Replaces "{{name}}" then "${name}" for each variable, in the map's order.
std::string expand_variables(std::string_view text, const VariableMap& vars);

// Launch arguments: blanks (space, tab) outside double quotes separate, quotes are dropped,
// empty arguments vanish; no escape character.
std::vector<std::string> split_launch_args(std::string_view args);

// The two prefix checks of a "url" step: "网址必须以 http:// 或 https:// 开头",
// "只允许打开 http/https 网址".
Status check_url(std::string_view url);

// One press or release of "left", "right", "middle", "x1" or "x2" at the cursor;
// "未知鼠标按键: {button}" for any other name.
Status send_mouse_button(platform::InputInjector& injector, std::string_view button, bool down);

// Waits `ms` (at most MAX_SLEEP_MS) towards one absolute deadline on the monotonic clock, in
// slices of at most SLEEP_SLICE_MS with a cancellation check before each; the last
// SLEEP_SPIN_MS before the deadline are spun. 0 returns at once. Error: "cancelled", once
// `cancel` (the engine's CANCEL_REQUESTED) is seen set.
Status sleep_interruptible(const std::atomic<bool>& cancel, uint64_t ms);
// The same on the given clock (a test's clock is slept on, not spun).
Status sleep_interruptible(platform::Clock& clock, const std::atomic<bool>& cancel, uint64_t ms);

// UTF-16 code units of the text plus one terminating 0 unit.
std::u16string encode_wide(std::string_view text);

}  // namespace drovanel
