#pragma once
// The program's entry and life cycle: run, the start-up hook, the run-event and window-event
// handlers, quitting and the hand-over from a later launch.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app_context.hpp"
#include "platform/app.hpp"
#include "result.hpp"

namespace drovanel {

struct AppState;

// The thread that builds the application configuration; its stack is 8 MiB.
inline constexpr std::string_view CONTEXT_BUILD_THREAD = "drovanel-context";
inline constexpr std::size_t CONTEXT_BUILD_STACK_BYTES = 8 * 1024 * 1024;
inline constexpr std::string_view PORTABLE_ENV_VAR = "DROVANEL_PORTABLE";
inline constexpr std::string_view DB_FILE_NAME = "drovanel.db";
// How long the exit waits for a running playback to stop before the state goes away.
inline constexpr int PLAYBACK_EXIT_WAIT_MS = 2000;

// Runs the program; the process ends inside.
[[noreturn]] void run(int argc, char** argv);

// Builds the application configuration with `build` on CONTEXT_BUILD_THREAD and waits for it.
// The error is the line the start writes before it ends: the thread could not be started, or
// building failed (an error or an exception).
Result<config::AppContext> build_context_on_start_thread(
    const std::function<Result<config::AppContext>()>& build);

Status setup_app(platform::Application& app);
// Ends the engine of what setup_app created, waiting up to `playback_wait` for a running
// playback, then drops the state. false: the playback still runs, so the state was kept.
bool release_program_state(std::chrono::milliseconds playback_wait);
void handle_run_event(platform::Application& app, platform::RunEvent event);
// `state` is null until the start-up hook has installed it.
void handle_window_event(platform::Shell& shell, AppState* state, std::string_view label,
                         platform::CloseRequest& request);
void quit_app(platform::Shell& shell, AppState* state);
void handle_second_instance(platform::Shell& shell, AppState* state,
                            const std::vector<std::string>& args, const std::string& cwd);

// The later launch's arguments with relative paths resolved against its working directory.
std::vector<std::string> resolve_args_against(const std::vector<std::string>& args,
                                              const std::string& cwd);

}  // namespace drovanel
