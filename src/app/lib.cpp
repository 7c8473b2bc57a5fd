// Program entry and life cycle.
#include "app/lib.hpp"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "commands/settings_commands.hpp"
#include "commands/update_commands.hpp"
#include "commands/worker.hpp"
#include "engine/hotkeys.hpp"
#include "store/paths.hpp"
#include "platform/files.hpp"
#include "platform/startup.hpp"
#include "platform/thread.hpp"
#include "engine/play.hpp"
#include "engine/record.hpp"
#include "model/settings.hpp"
#include "engine/state.hpp"
#include "store/store.hpp"
#include "app/tray.hpp"
#include "model/unicode_text.hpp"
#include "engine/watcher.hpp"

namespace drovanel {

namespace {

// What the start-up hook creates and the exit takes down.
struct Program {
  std::unique_ptr<AppState> state;
};
Program PROGRAM;

Result<std::unique_ptr<Database>> open_store() {
  auto dir = resolve_data_dir();
  if (!dir) return fail("无法获取数据目录: " + dir.error());
  // Recordings hold typed text: the folder and the store are the user's alone, also when an
  // earlier version made them with the umask's modes.
  if (auto made = platform::make_private_dir(dir->string()); !made)
    return fail("创建数据目录失败: " + made.error());
  const std::string path = (*dir / DB_FILE_NAME).string();
  if (!is_valid_utf8(path) || path.find('\0') != std::string::npos)
    return fail("打开数据库失败: the path is not valid Unicode text");
  // The engine gives its log and shared-memory files the store's mode when it makes them.
  platform::make_private_file(path);
  for (const char* side : {"-wal", "-shm"}) platform::restrict_to_owner(path + side);
  auto conn = TRY(open_database(path));  // worded "打开数据库失败" / "初始化数据库失败"
  return std::make_unique<Database>(std::move(conn));
}

// The settings in force: the stored row when it reads, else the defaults (written when no row
// exists; a row that does not read stays as it is).
Settings settle_settings(Database& db) {
  auto row = select_settings_row(db);
  if (!row) return default_settings();
  if (!*row) {
    Settings defaults = default_settings();
    (void)insert_settings_row(db, write_settings_json(defaults));
    return defaults;
  }
  auto read = read_settings_json(**row);
  return read ? *read : default_settings();
}

constexpr std::string_view BUILD_FAILED = "failed to build the application configuration: ";

void cancel_and_unregister(AppState* state) {
  if (!state) return;
  state->engine.request_cancel();
  abort_recording(state->engine);
  unregister_all_hotkeys(*state);
}

}  // namespace

Result<config::AppContext> build_context_on_start_thread(
    const std::function<Result<config::AppContext>()>& build) {
  std::optional<Result<config::AppContext>> context;
  Status started;
  try {
    started = platform::run_on_thread_with_stack(CONTEXT_BUILD_STACK_BYTES, [&] {
      platform::set_current_thread_name(CONTEXT_BUILD_THREAD);
      context = build();
    });
  } catch (const std::exception& e) {
    return fail(std::string(BUILD_FAILED) + e.what());
  } catch (...) {
    return fail(std::string(BUILD_FAILED) + "unknown exception");
  }
  if (!started) return fail("unable to create thread with 8MiB stack: " + started.error());
  if (!context) return fail(std::string(BUILD_FAILED) + "no result");
  if (!*context) return fail(std::string(BUILD_FAILED) + context->error());
  return std::move(**context);
}

Status setup_app(platform::Application& app) {
  auto db = open_store();
  if (!db) return fail("数据库初始化失败: " + db.error());
  Settings settings = settle_settings(**db);
  follow_page_theme(app, settings.theme);
  auto pending = find_import_arg(app.args());
  PROGRAM.state = std::make_unique<AppState>(std::move(*db), std::move(settings), app.services());
  AppState& state = *PROGRAM.state;
  set_pending_import(state, std::move(pending));
  app.install_state(&state);
  platform::Application* handle = &app;
  state.command_worker = std::make_shared<CommandWorker>();
  if (auto factory = app.make_updater_factory()) {
    state.update_service = std::make_shared<UpdateService>();
    state.update_service->factory = std::move(factory);
  }
  const auto pixels = app.window_icon();
  const TrayIcon icon{{pixels.begin(), pixels.end()}, app.window_icon_size()};
  if (auto tray = build_tray(
          state, app, [handle] { quit_app(*handle, handle->state()); }, icon);
      !tray)
    return tray;
  register_hotkeys(state);
  (void)state.engine.watcher.start(state);  // without the watcher the program still runs
  return {};
}

bool release_program_state(std::chrono::milliseconds playback_wait) {
  if (!PROGRAM.state) return true;
  if (PROGRAM.state->command_worker) PROGRAM.state->command_worker->stop_and_join();
  // The playback thread holds the state: let it stop (it releases every key it still holds)
  // before the state goes.
  if (!PROGRAM.state->engine.shutdown(playback_wait)) return false;
  // Update workers hold the state's service: stopped (their transfers abort) and joined first.
  if (PROGRAM.state->update_service) PROGRAM.state->update_service->tasks.stop_and_join();
  PROGRAM.state.reset();
  return true;
}

void handle_run_event(platform::Application& app, platform::RunEvent) {  // the loop's end
  AppState* state = app.state();
  if (state) {
    // A library command still running ends first: its registration pass must not come after
    // the last unregistering below.
    if (state->command_worker) state->command_worker->stop_and_join();
    state->engine.watcher.stop();
    unregister_all_hotkeys(*state);
  }
  if (auto* shortcuts = app.services().shortcuts) shortcuts->unregister_all();
}

void handle_window_event(platform::Shell& app, AppState* state, std::string_view label,
                         platform::CloseRequest& request) {
  if (label == platform::MAIN_WINDOW) {
    const Settings settings = state ? snapshot_settings(state->settings) : default_settings();
    request.prevent();
    if (!settings.hide_on_close) {
      quit_app(app, state);
    } else {
      app.hide_window(platform::MAIN_WINDOW);
    }
    return;
  }
  if (label == platform::RECORDER_WINDOW) {
    request.prevent();
    if (state) abort_recording(state->engine);
    app.emit("record-state", {{"state", "idle"}});
    if (state) register_hotkeys(*state);
    app.hide_window(platform::RECORDER_WINDOW);
  }
}

void quit_app(platform::Shell& shell, AppState* state) {
  cancel_and_unregister(state);
  shell.hide_tray(TRAY_ICON_ID);
  if (!shell.request_exit(0)) shell.exit_now(0);
}

std::vector<std::string> resolve_args_against(const std::vector<std::string>& args,
                                              const std::string& cwd) {
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const auto& a : args) {
    std::filesystem::path p(a);
    if (!cwd.empty() && !a.empty() && p.is_relative()) {
      out.push_back((std::filesystem::path(cwd) / p).string());
    } else {
      out.push_back(a);
    }
  }
  return out;
}

void handle_second_instance(platform::Shell& app, AppState* state,
                            const std::vector<std::string>& args, const std::string& cwd) {
  platform::reveal_main_window(app);
  // A relative path names a file in the later launch's folder, not in ours.
  auto path = find_import_arg(resolve_args_against(args, cwd));
  if (!path) return;
  if (auto refusal = import_path_refusal(*path)) {
    app.emit("toast", {{"kind", "error"}, {"message", *refusal}});
    return;
  }
  if (state) set_pending_import(*state, *path);
  app.emit("import-file", {{"path", *path}});
}

}  // namespace drovanel
