// `run`: the application shell assembled from its services, handlers and configuration, and
// the process's end once the event loop has finished.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app_context.hpp"
#include "app/lib.hpp"
#include "commands/dispatch.hpp"
#include "store/paths.hpp"
#include "platform/shell.hpp"
#include "platform/startup.hpp"
#include "engine/play.hpp"

namespace drovanel {

namespace {

constexpr std::string_view WEB_ENGINE_NO_JIT_VAR = "JSC_useJIT";
constexpr std::string_view WEB_ENGINE_NO_PRESSURE_MONITOR_VAR =
    "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR";
constexpr std::string_view WEB_ENGINE_NO_DMABUF_VAR = "WEBKIT_DISABLE_DMABUF_RENDERER";

[[noreturn]] void start_failed(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::exit(EXIT_START_FAILED);
}

}  // namespace

void run(int argc, char** argv) {
  // Two small pages gain nothing from the script JIT: without it the web process holds about
  // 8 MB less and starts no slower. Set here, before any thread, like the variables below.
  platform::set_engine_variable(std::string(WEB_ENGINE_NO_JIT_VAR), "0");
  // WebKit's system memory monitor wakes every 5 s and reads /proc for about 2 ms: most of
  // what the program costs while it waits in the tray. The web process still watches its own
  // size, which is what matters for two small pages.
  platform::set_engine_variable(std::string(WEB_ENGINE_NO_PRESSURE_MONITOR_VAR), "1");
  // The views draw without GPU compositing, so WebKit's DMA-BUF renderer is never used. Left
  // on, creating the web context probes for it through EGL first (loading the GL driver, some
  // 200 ms), and only then does the main view start the web process; off, the web process
  // starts first and loads its libraries meanwhile: the page shows about 100 ms sooner and
  // draws the same.
  platform::set_engine_variable(std::string(WEB_ENGINE_NO_DMABUF_VAR), "1");
  if (const auto& portable = PORTABLE_DIR()) {
    // Here, while this is the only thread: a setenv racing a getenv on another thread (GLib,
    // WebKit and the bus start many) can crash. Programs that macros start inherit it.
    platform::set_environment(std::string(PORTABLE_ENV_VAR), "1");
    const auto webview = *portable / "data" / "webview";
    std::error_code ec;
    std::filesystem::create_directories(webview, ec);
    if (!ec)
      platform::set_environment(std::string(platform::WEBVIEW_DATA_ENV_VAR), webview.string());
  }

  auto builder = platform::make_app_builder(argc, argv);
  builder->single_instance(
      [](platform::Application& app, std::vector<std::string> args, std::string cwd) {
        handle_second_instance(app, app.state(), args, cwd);
      });
  builder->shortcut_service();
  builder->update_service();
  builder->on_command([](platform::Application& app, CommandCall& call) {
    AppState* state = app.state();
    if (!state) return false;
    CommandContext ctx{*state, app, call.window};
    return dispatch_command(ctx, call);
  });
  builder->on_setup(setup_app);
  builder->on_window_event(
      [](platform::Application& app, std::string_view label, platform::CloseRequest& request) {
        handle_window_event(app, app.state(), label, request);
      });
  // A signal to end the program takes the quit item's way out.
  builder->on_termination([](platform::Application& app) { quit_app(app, app.state()); });

  auto context = build_context_on_start_thread([] { return config::build_app_context(); });
  if (!context) start_failed(context.error());

  auto built = builder->build(std::move(*context));
  if (!built) start_failed("error while building Drovanel: " + built.error());
  if (built->handed_over()) std::exit(built->handover_code);

  std::unique_ptr<platform::Application> app = std::move(built->app);
  const int code = app->run(handle_run_event);

  // A playback that does not stop in time still holds the state: end without taking it down.
  app->install_state(nullptr);
  if (!release_program_state(std::chrono::milliseconds(PLAYBACK_EXIT_WAIT_MS))) app->exit_now(code);
  app.reset();
  std::fflush(nullptr);
  std::exit(code);
}

}  // namespace drovanel
