// Playback control: the refusals of play_macro, the playback thread and its events.
#include "engine/play.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "platform/thread.hpp"
#include "engine/state.hpp"
#include "store/store.hpp"
#include "model/unicode_text.hpp"
#include "engine/win_input.hpp"

namespace drovanel {

void emit_play_state(AppState& app, std::string_view status, const Macro& macro,
                     std::string_view message) {
  app.platform.events->emit(
      "play-state",
      {{"status", status}, {"macroId", macro.id}, {"name", macro.name}, {"message", message}});
}

void emit_error_toast(AppState& app, std::string_view message) {
  app.platform.events->emit("toast", {{"kind", "error"}, {"message", message}});
}

std::string describe_condition(const std::optional<Condition>& condition) {
  std::string desc;
  if (!condition) return desc;
  const std::string_view process = trim_white_space(condition->process_contains);
  const std::string_view title = trim_white_space(condition->title_contains);
  if (!process.empty()) desc += "进程 " + std::string(process);
  if (!title.empty()) {
    if (!desc.empty()) desc += " · ";
    desc += "标题含「" + std::string(title) + "」";
  }
  return desc;
}

namespace {

void prepare_playback_thread() {
  platform::set_current_thread_name(PLAYBACK_THREAD_OS_NAME);
  // Precise waits want wake-ups at the requested deadline.
  platform::request_precise_wakeups();
}

// The playback thread: plays each macro handed over, until told to quit with nothing left.
void playback_loop(AppState& app, PlaybackThread& pb) {
  prepare_playback_thread();
  std::unique_lock lock(pb.mutex);
  for (;;) {
    pb.wake.wait(lock, [&pb] { return pb.job.has_value() || pb.quit; });
    if (!pb.job) return;
    PlaybackJob job = std::move(*pb.job);
    pb.job.reset();
    lock.unlock();
    try {
      run_playback(app, std::move(job.macro), job.hotkey);
    } catch (...) {
      // Reporting itself failed (out of memory): at least let the next playback start.
      app.engine.PLAYING.exchange(false);
    }
    lock.lock();
    // The next start may already have handed its macro over.
    pb.running = pb.job.has_value();
    if (!pb.running) pb.ended.notify_all();
  }
}

}  // namespace

Result<std::optional<Macro>> find_played_macro(Database& db, PlayedMacros& played,
                                               std::string_view id) {
  // Taken before the read: a write in between leaves a version that the next press no longer
  // finds, so it reads again.
  auto version = store_version(db);
  if (version) {
    std::lock_guard lock(played.mutex);
    if (played.version == *version) {
      if (auto it = played.macros.find(id); it != played.macros.end())
        return std::optional<Macro>(it->second);
    }
  }
  auto found = find_macro(db, id);
  if (!found || !*found || !version) return found;
  std::lock_guard lock(played.mutex);
  if (played.version != *version || played.macros.size() >= PlayedMacros::MAX_KEPT) {
    played.macros.clear();
    played.version = *version;
  }
  played.macros.insert_or_assign(std::string(id), **found);
  return found;
}

bool join_playback(Engine& engine, std::optional<std::chrono::milliseconds> timeout) {
  PlaybackThread& pb = engine.playback;
  std::thread thread;
  {
    std::unique_lock lock(pb.mutex);
    const auto ended = [&pb] { return !pb.running; };
    if (!timeout) {
      pb.ended.wait(lock, ended);
    } else if (!pb.ended.wait_for(lock, *timeout, ended)) {
      return false;
    }
    pb.quit = true;
    thread = std::move(pb.thread);
  }
  pb.wake.notify_all();
  if (thread.joinable()) thread.join();
  std::lock_guard lock(pb.mutex);
  pb.quit = false;
  return true;
}

void run_playback(AppState& app, Macro macro, std::optional<platform::ShortcutCombo> hotkey) {
  emit_play_state(app, "running", macro, "开始执行");
  VariableMap vars;
  std::optional<HotkeyStart> start;
  if (hotkey) start = HotkeyStart{*hotkey, macro.condition};
  const Status result = execute_actions(app, macro.actions, vars, 0, std::move(start));
  if (result) {
    emit_play_state(app, "done", macro, "执行完成");
  } else if (result.error() == "cancelled") {
    emit_play_state(app, "stopped", macro, "已停止");
  } else {
    emit_play_state(app, "error", macro, result.error());
    emit_error_toast(app, "「" + macro.name + "」执行失败：" + result.error());
  }
  // Last touch of the application state: a new start may begin from here on.
  app.engine.PLAYING.exchange(false);
}

namespace {

// The outcome of a start's checks: the macro, with PLAYING now owned, or the refusal's text;
// neither for a press that comes while a recording runs or a macro plays.
struct Claim {
  std::optional<Macro> macro;
  std::optional<std::string> refusal;
};

// The checks run under the engine's start lock, which every start, the start of a recording
// and every stop request take: presses arrive on the shortcut service's thread while commands
// come from the main thread, and neither may slip between the other's check and its flag.
Claim claim_playback(AppState& app, std::string_view id, bool press) {
  Engine& engine = app.engine;
  std::lock_guard lock(engine.starting);
  if (press && (engine.RECORDING.load() || engine.PLAYING.load())) return {};
  auto found = find_played_macro(*app.db, engine.played, id);
  if (!found) return {std::nullopt, found.error()};
  if (!*found) return {std::nullopt, "宏不存在或已被删除"};
  Macro macro = std::move(**found);
  if (!macro.enabled) return {std::nullopt, "「" + macro.name + "」已禁用，请先启用"};
  if (engine.RECORDING.load()) return {std::nullopt, "正在录制，无法回放"};
  if (engine.PLAYING.exchange(true)) return {std::nullopt, "已有宏正在回放"};
  engine.CANCEL_REQUESTED.exchange(false);
  return {std::move(macro), std::nullopt};
}

void start_playback(AppState& app, std::string_view id,
                    const std::optional<platform::ShortcutCombo>& hotkey) {
  Claim claim = claim_playback(app, id, hotkey.has_value());
  if (!claim.macro) {
    if (claim.refusal) emit_error_toast(app, *claim.refusal);
    return;
  }
  Macro& macro = *claim.macro;
  Engine& engine = app.engine;
  if (!match_condition(app, macro.condition)) {
    const std::string desc = describe_condition(macro.condition);
    emit_play_state(app, "blocked", macro, "条件未满足：" + desc);
    emit_error_toast(app, "「" + macro.name + "」条件未满足：" + desc);
    engine.PLAYING.exchange(false);
    return;
  }
  PlaybackThread& pb = engine.playback;
  try {
    std::lock_guard lock(pb.mutex);
    if (!pb.thread.joinable()) pb.thread = std::thread([&app, &pb] { playback_loop(app, pb); });
    pb.job = PlaybackJob{std::move(macro), hotkey};
    pb.running = true;
    pb.wake.notify_one();
  } catch (const std::system_error& e) {
    {
      std::lock_guard lock(pb.mutex);
      pb.running = false;
    }
    engine.PLAYING.exchange(false);
    emit_error_toast(app, "启动回放线程失败: " + e.code().message());
  } catch (const std::exception& e) {
    // Out of memory for the thread: PLAYING must not stay set, or no macro would start again.
    {
      std::lock_guard lock(pb.mutex);
      pb.running = false;
    }
    engine.PLAYING.exchange(false);
    emit_error_toast(app, std::string("启动回放线程失败: ") + e.what());
  }
}

}  // namespace

void play_macro(AppState& app, std::string_view id) { start_playback(app, id, std::nullopt); }

void play_pressed_macro(AppState& app, std::string_view id, const platform::ShortcutCombo& hotkey) {
  start_playback(app, id, hotkey);
}

}  // namespace drovanel
