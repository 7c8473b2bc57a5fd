#pragma once
// The application shell around the program: single-instance guard, the windows declared by
// the configuration, the page bridge, the desktop services and the event loop. `run` (lib)
// assembles it through an AppBuilder and hands control to Application::run.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_context.hpp"
#include "platform/bridge.hpp"
#include "platform/platform.hpp"
#include "platform/shell.hpp"
#include "platform/updater.hpp"
#include "result.hpp"

namespace drovanel {
struct AppState;

// The exit code of a start that failed, whichever side found the failure.
inline constexpr int EXIT_START_FAILED = 101;
}  // namespace drovanel

namespace drovanel::platform {

// The loop reports only its end; readiness is the start-up hook, and nothing vetoes an exit.
enum class RunEvent { Exit };

// A window's close request; the handler prevents it or lets it go ahead.
struct CloseRequest {
  bool prevented = false;
  void prevent() { prevented = true; }
};

class Application : public Shell {
 public:
  // The process's argument list, program path first.
  virtual std::vector<std::string> args() const = 0;
  // The desktop services the engine runs on (valid once the loop is ready, until the end).
  virtual Services services() = 0;
  // The updater service's factory, built from the configured endpoint and key; null when the
  // service was not registered.
  virtual std::unique_ptr<UpdaterFactory> make_updater_factory() { return nullptr; }
  // The configured window icon, square straight-RGBA rows; the tray shows it too. Empty: none.
  virtual std::span<const uint8_t> window_icon() const { return {}; }
  virtual int window_icon_size() const { return 0; }
  // The state registry: one AppState, installed by the start-up hook.
  virtual void install_state(AppState* state) = 0;
  virtual AppState* state() const = 0;
  // Runs the event loop until an exit request; answers the exit code.
  virtual int run(std::function<void(Application&, RunEvent)> on_run_event) = 0;
};

using SecondInstanceHandler =
    std::function<void(Application&, std::vector<std::string> args, std::string cwd)>;
using CommandHandler = std::function<bool(Application&, CommandCall&)>;
using SetupHook = std::function<Status(Application&)>;
using WindowEventHandler = std::function<void(Application&, std::string_view label, CloseRequest&)>;
// A request from outside to end the program (SIGTERM, SIGINT, SIGHUP), served on the main loop.
using TerminationHandler = std::function<void(Application&)>;

// What a build yields: the application, or nothing when this launch handed its arguments to
// the running instance; the process then ends with the code that instance answered (0, or
// EXIT_START_FAILED while it shows why its own start failed).
struct BuildOutcome {
  std::unique_ptr<Application> app;
  int handover_code = 0;
  bool handed_over() const { return !app; }
};

class AppBuilder {
 public:
  virtual ~AppBuilder() = default;
  // Services, registered in this order. Start at login needs no registration here: the XDG
  // autostart entry is written when the page switches it (Shell::set_autostart).
  virtual void single_instance(SecondInstanceHandler on_second) = 0;
  virtual void shortcut_service() = 0;
  virtual void update_service() = 0;
  // Handlers.
  virtual void on_command(CommandHandler handler) = 0;
  virtual void on_setup(SetupHook hook) = 0;
  virtual void on_window_event(WindowEventHandler handler) = 0;
  virtual void on_termination(TerminationHandler handler) = 0;
  virtual Result<BuildOutcome> build(config::AppContext context) = 0;
};

// The desktop's shell (GTK + WebKit on Linux).
std::unique_ptr<AppBuilder> make_app_builder(int argc, char** argv);

}  // namespace drovanel::platform
