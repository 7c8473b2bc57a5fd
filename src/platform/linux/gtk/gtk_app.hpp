#pragma once
// The GTK 3 + WebKit2GTK application shell: the pieces that gtk_app.cpp (application, windows,
// services) and gtk_webview.cpp (URI scheme, page bridge, events) share.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app_context.hpp"
#include "commands/dispatch.hpp"
#include "platform/app.hpp"
#include "platform/linux/gtk/web_extension.hpp"

namespace drovanel::platform::gtk {

class GtkApp;

// The windows after the first get their views once the first page has painted, or this many
// seconds after it has loaded (or at once when its load fails).
inline constexpr unsigned LATER_VIEWS_AT_THE_LATEST_S = 3;

// An event kept for a page that is being loaded again.
struct HeldEvent {
  std::string event, payload;
  std::chrono::steady_clock::time_point at;
  bool lasting = false;  // a state that held when the web process ended, not an event since
};

struct WebWindow {
  WebWindow() = default;
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;
  ~WebWindow() { *handle = nullptr; }

  // For WebKit's callbacks, which may come after the window has gone.
  std::shared_ptr<WebWindow*> handle = std::make_shared<WebWindow*>(this);
  GtkApp* app = nullptr;
  config::WindowConfig config;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // Event name -> registration numbers of the page's listeners.
  std::map<std::string, std::set<int64_t>, std::less<>> listeners;
  // Counts the ends of the page's web process: an answer for an earlier page goes nowhere.
  std::atomic<uint64_t> page_generation{0};
  // Since its web process ended: the events its page would have heard, until the reloaded
  // page listens for them (the states that lasted first).
  bool reloaded = false;
  std::deque<HeldEvent> held_events;
  // Events pushed to the page that it has not yet taken, by their number: when the web process
  // ends first, they wait for the reloaded page too.
  std::map<uint64_t, HeldEvent> unconfirmed_events;
  uint64_t events_pushed = 0;
  // When the web process ended lately, for the back-off of the reloads.
  std::vector<std::chrono::steady_clock::time_point> process_ends;
  guint reload_source = 0;
  bool given_up = false;  // the window shows a notice instead of its page
};

// The web context with the page scheme, shared by both windows' views. With `automation`
// (the program was started with --automation, as WebKitWebDriver does) the context accepts a
// driver session, whose first window is the main window.
WebKitWebContext* make_web_context(GtkApp& app, bool automation);
// The window's view, with the bridge injected and navigation confined to our pages.
WebKitWebView* make_web_view(WebWindow& w, WebKitWebContext* context, WebKitWebView* related,
                             bool automation);
// Pushes one event (payload as a JSON text) to the window's page if it listens for it; a page
// that is being loaded again gets it once it listens.
void deliver_event(WebWindow& w, const std::string& event, const std::string& payload_json);
// The events held for the window's reloaded page that `event`'s listener has been waiting for.
void deliver_held_events(WebWindow& w, std::string_view event);
// Forgets the long answers held for the window's page, whose web process has ended.
void drop_held_answers(const WebWindow& w);

// The reloads after the web process ended: after the n-th end within the last RELOAD_WINDOW
// the page loads again after the n-th delay (the first at once); one end more than there are
// delays, and the windows show PAGE_GAVE_UP_NOTICE instead of their pages.
inline constexpr unsigned RELOAD_DELAYS_MS[] = {0, 1000, 4000};
inline constexpr auto RELOAD_WINDOW = std::chrono::minutes(2);
inline constexpr const char* PAGE_GAVE_UP_NOTICE =
    "界面进程反复意外退出，已停止重新加载界面。\n"
    "热键与托盘菜单仍可使用；请从托盘菜单选择「退出」，再重新启动德洛瓦。";
// Events held for a reloaded page: at most this many, none older than this.
inline constexpr size_t MAX_HELD_EVENTS = 256;
inline constexpr auto HELD_EVENT_LIFETIME = std::chrono::minutes(2);

class GtkApp final : public Application {
 public:
  GtkApp(int argc, char** argv, config::AppContext context);
  ~GtkApp() override;

  // Builder outcome steps.
  Status register_instance();  // may find the running instance: is_remote()
  bool is_remote() const;
  int hand_over();
  Status init_gtk();

  // Application
  std::vector<std::string> args() const override { return args_; }
  Services services() override;
  void install_state(AppState* state) override { state_ = state; }
  AppState* state() const override { return state_; }
  std::span<const uint8_t> window_icon() const override { return context_.icon; }
  int window_icon_size() const override { return context_.icon_size; }
  std::unique_ptr<UpdaterFactory> make_updater_factory() override;
  int run(std::function<void(Application&, RunEvent)> on_run_event) override;

  // Shell
  void emit(std::string_view event, const nlohmann::json& payload) override;
  void post(std::function<void()> job) override;
  bool has_window(std::string_view label) override { return find(label) != nullptr; }
  void show_window(std::string_view label) override;
  void hide_window(std::string_view label) override;
  void focus_window(std::string_view label) override;
  void unminimize_window(std::string_view label) override;
  std::optional<MonitorInfo> window_monitor(std::string_view label) override;
  void set_window_position(std::string_view label, Point physical) override;
  Status create_tray(const TraySpec& spec, TrayHandlers handlers) override;
  void hide_tray(std::string_view id) override;
  void show_file_dialog(const FileDialogSpec& spec, DialogDone done) override;
  Result<bool> autostart_enabled() override;
  Status set_autostart(bool enabled) override;
  Status open_folder(const std::string& path) override;
  void set_dark_preference(std::optional<bool> dark) override;
  bool request_exit(int code) override;
  [[noreturn]] void exit_now(int code) override;

  // For the webview side.
  const config::AppContext& context() const { return context_; }
  // The style sheets come with this machine's font stacks, worked out on a thread meanwhile.
  const config::AssetMap& assets();
  void set_assets(config::AssetMap assets);
  void page_command(WebWindow& w, CommandCall& call);
  void close_requested(WebWindow& w);
  WebWindow* find(std::string_view label) const;
  // The window's web process has ended: its page is loaded again, or, when it keeps ending,
  // the window shows a notice instead.
  void web_process_ended(WebWindow& w);
  // The title of the program's own message boxes: the main window's.
  std::string dialog_title() const;

  SecondInstanceHandler on_second;
  CommandHandler on_command;
  SetupHook on_setup;
  WindowEventHandler on_window_event;
  TerminationHandler on_termination;
  bool want_shortcuts = false;
  bool want_updates = false;
  // Tests on a loaded machine make it long, so that only the first page's paint starts them.
  unsigned later_views_at_the_latest_s = LATER_VIEWS_AT_THE_LATEST_S;
  // The delays of the reloads after the web process ended (tests make them short).
  std::vector<unsigned> reload_delays_ms{std::begin(RELOAD_DELAYS_MS), std::end(RELOAD_DELAYS_MS)};
  // The folder of the web process extension; unset, it is looked for beside the program, and
  // empty, the pages go without it.
  std::optional<std::string> web_extension_dir;

 private:
  struct Backend;
  Status ready();
  Status create_windows();
  Status make_view(WebWindow& w);
  bool ensure_view(WebWindow& w);  // false: the start has failed
  void follow_keyboard_focus();
  void first_view_drawn();
  void start_later_views_deadline();
  void schedule_later_views();
  void make_later_views();
  void drop_posted_jobs();
  void reload_page(WebWindow& w);
  void give_up_page(WebWindow& w);
  static std::optional<bool> lasting_state(std::string_view event, const nlohmann::json& payload);
  static int on_command_line(GApplication*, GApplicationCommandLine*, gpointer self);
  static gboolean on_termination_signal(gpointer self);
  void start_failed(const std::string& reason);

  int argc_;
  char** argv_;
  std::vector<std::string> args_;
  config::AppContext context_;
  config::AssetMap assets_;
  std::future<config::AssetMap> style_sheets_;  // taken into assets_ at the first asset served
  GApplication* gapp_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  std::vector<std::unique_ptr<WebWindow>> windows_;
  std::unique_ptr<Backend> backend_;
  AppState* state_ = nullptr;
  int exit_code_ = 0;
  bool started_ = false;
  bool automation_ = false;
  bool first_page_spoke_ = false;
  bool later_views_scheduled_ = false;
  guint later_views_timeout_ = 0;
  gulong first_draw_handler_ = 0;  // the main view's draws, until the later views are due
  bool start_failed_ = false;
  std::string start_failure_;         // the reason shown, told to later launches
  GtkWindow* failure_box_ = nullptr;  // its message box while it is open
  std::vector<std::pair<std::vector<std::string>, std::string>> early_launches_;
  std::function<void(Application&, RunEvent)> on_run_event_;
  // The states that last beyond their event ("record-state" of a recording, "play-state" of a
  // playback), by event name: a page loaded again is told them. Main thread.
  std::map<std::string, HeldEvent, std::less<>> lasting_states_;
  bool exiting_ = false;
  // Idle sources of posted jobs that have not run yet.
  std::mutex posted_mutex_;
  std::set<GSource*> posted_;
};

}  // namespace drovanel::platform::gtk
