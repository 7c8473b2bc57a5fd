// The application shell on GTK 3: single instance through GApplication, the two windows from
// their declarations, the desktop backend, and the Shell operations the core calls.
#include "platform/linux/gtk/gtk_app.hpp"

#include <gdk/gdkx.h>
#undef Status  // Xlib's macro would shadow drovanel::Status
#include <glib-unix.h>
#include <langinfo.h>
#include <signal.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/clock.hpp"
#include "platform/linux/curl/curl_updater.hpp"
#include "platform/linux/gtk/fonts.hpp"
#include "platform/linux/gtk/launcher.hpp"
#include "platform/linux/gtk/parts.hpp"
#include "platform/linux/x11/x11_backend.hpp"
#include "platform/process.hpp"
#include "update/update.hpp"

namespace drovanel::platform::gtk {

struct GtkApp::Backend {
  std::unique_ptr<InputInjector> injector;
  std::unique_ptr<InputCapture> capture;
  std::unique_ptr<ShortcutService> shortcuts;
  std::unique_ptr<Desktop> desktop;
  std::unique_ptr<Launcher> launcher;
  SystemClock clock;
  std::unique_ptr<ShellRecorderWindow> recorder;
  std::unique_ptr<TrayItem> tray;
};

namespace {

// The locale of the environment, as GTK would set it, but with a UTF-8 character set when the
// environment's has none (C or POSIX, what a root shell on a new system has): every text of
// the program is Chinese, and GDK writes a window's WM_NAME, the title xdotool, xprop and
// older window managers read, in the locale's character set, where Chinese has no form; GLib
// writes its messages to standard error in it too. Messages, collation, numbers and dates
// still follow the environment, and programs that macros start inherit it unchanged.
void set_locale_with_utf8_characters() {
  std::setlocale(LC_ALL, "");
  const char* codeset = nl_langinfo(CODESET);
  if (codeset && std::strcmp(codeset, "UTF-8") == 0) return;
  std::setlocale(LC_CTYPE, "C.UTF-8");
}

guint32 server_time(GtkWindow* w) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
  return gw ? gdk_x11_get_server_time(gw) : GDK_CURRENT_TIME;
}

GdkPixbuf* icon_pixbuf(const config::AppContext& ctx) {
  if (ctx.icon.empty() || ctx.icon_size <= 0) return nullptr;
  GBytes* bytes = g_bytes_new_static(ctx.icon.data(), ctx.icon.size());
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, ctx.icon_size,
                                            ctx.icon_size, ctx.icon_size * 4);
  g_bytes_unref(bytes);
  return pb;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  w->app->close_requested(*w);
  return TRUE;  // both windows live for the whole run
}

}  // namespace

GtkApp::GtkApp(int argc, char** argv, config::AppContext context)
    : argc_(argc), argv_(argv), context_(std::move(context)) {
  for (int i = 0; i < argc; ++i) args_.emplace_back(argv[i]);
}

GtkApp::~GtkApp() {
  exiting_ = true;
  if (later_views_timeout_) g_source_remove(later_views_timeout_);
  for (auto& w : windows_)
    if (w->reload_source) g_source_remove(w->reload_source);
  // The views go before the services they may still call into; a window going away says
  // nothing more of the focus.
  for (auto& w : windows_)
    if (w->window) g_signal_handlers_disconnect_by_data(w->window, this);
  for (auto& w : windows_) {
    if (w->window) gtk_widget_destroy(GTK_WIDGET(w->window));
    if (w->given_up) g_object_unref(w->view);  // taken out of its window
  }
  windows_.clear();
  if (backend_) {
    backend_->tray.reset();
    backend_->shortcuts.reset();
  }
  backend_.reset();
  drop_posted_jobs();
  if (web_context_) g_object_unref(web_context_);
  if (gapp_) g_object_unref(gapp_);
}

Status GtkApp::register_instance() {
  gapp_ = g_application_new(context_.package.identifier.c_str(),
                            static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                           G_APPLICATION_SEND_ENVIRONMENT));
  GError* err = nullptr;
  if (!g_application_register(gapp_, nullptr, &err)) {
    std::string msg = err ? err->message : "cannot register the application";
    g_clear_error(&err);
    return fail(msg);
  }
  // Without a session bus GLib runs every launch as its own primary; such a start ends anyway
  // when the tray item, which lives on that bus, cannot be made.
  return {};
}

bool GtkApp::is_remote() const { return gapp_ && g_application_get_is_remote(gapp_); }

int GtkApp::hand_over() {
  // The running instance's messages arrive as UTF-8 text: written as they come, as the program
  // writes its own, not converted to a locale that was never set up here.
  const GPrintFunc previous =
      g_set_printerr_handler([](const gchar* text) { std::fputs(text, stderr); });
  // Sends the argument list, working directory and environment to the running instance.
  const int code = g_application_run(gapp_, argc_, argv_);
  g_set_printerr_handler(previous);
  std::fflush(stderr);
  return code;
}

Status GtkApp::init_gtk() {
  gdk_set_allowed_backends("x11");
  gtk_disable_setlocale();
  set_locale_with_utf8_characters();
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the X display");
  // After GDK has installed its handler, so that ours sees errors first and passes GDK's on.
  x11::install_error_handler();
  return {};
}

Services GtkApp::services() {
  Services s;
  if (!backend_) return s;
  s.injector = backend_->injector.get();
  s.capture = backend_->capture.get();
  s.shortcuts = backend_->shortcuts.get();
  s.desktop = backend_->desktop.get();
  s.launcher = backend_->launcher.get();
  s.clock = &backend_->clock;
  s.events = this;
  s.recorder_window = backend_->recorder.get();
  return s;
}

int GtkApp::on_command_line(GApplication*, GApplicationCommandLine* cmd, gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  if (!g_application_command_line_get_is_remote(cmd)) return 0;
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cmd, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(cmd);
  const gchar* startup_id = g_application_command_line_getenv(cmd, "DESKTOP_STARTUP_ID");
  // A start that failed has no program behind its windows: the later launch is told why and
  // ends as this one will, and the message comes to the front.
  if (self->start_failed_) {
    g_application_command_line_printerr(cmd, "%s\n", self->start_failure_.c_str());
    if (self->failure_box_) {
      if (startup_id) gtk_window_set_startup_id(self->failure_box_, startup_id);
      gtk_window_present_with_time(self->failure_box_, server_time(self->failure_box_));
    }
    return EXIT_START_FAILED;  // the later launch's exit status
  }
  if (WebWindow* main = self->find(MAIN_WINDOW)) {
    if (startup_id) gtk_window_set_startup_id(main->window, startup_id);
  }
  // A launch that arrives while the windows are still being made is handed over once they
  // exist.
  if (!self->started_) {
    self->early_launches_.emplace_back(std::move(args), cwd ? cwd : "");
  } else if (self->on_second) {
    self->on_second(*self, std::move(args), cwd ? cwd : "");
  }
  return 0;
}

Status GtkApp::create_windows() {
  // Only WebKitWebDriver starts the program with this; it lets a driver session take over
  // the windows, for the end-to-end tests.
  automation_ = std::find(args_.begin() + (args_.empty() ? 0 : 1), args_.end(), "--automation") !=
                args_.end();
  web_context_ = make_web_context(*this, automation_);
  GdkPixbuf* icon = icon_pixbuf(context_);
  for (const auto& cfg : context_.windows) {
    if (!cfg.create) continue;
    auto w = std::make_unique<WebWindow>();
    w->app = this;
    w->config = cfg;
    w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    if (!w->window) return fail("cannot create the window " + cfg.label);
    GtkWindow* win = w->window;
    gtk_window_set_title(win, cfg.title.c_str());
    gtk_window_set_default_size(win, cfg.size.width, cfg.size.height);
    if (cfg.min_size) {
      GdkGeometry g{};
      g.min_width = cfg.min_size->width;
      g.min_height = cfg.min_size->height;
      gtk_window_set_geometry_hints(win, nullptr, &g, GDK_HINT_MIN_SIZE);
    }
    if (!cfg.resizable) {
      gtk_widget_set_size_request(GTK_WIDGET(win), cfg.size.width, cfg.size.height);
      gtk_window_set_resizable(win, FALSE);
    }
    if (cfg.centered) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(win, cfg.decorations);
    gtk_window_set_keep_above(win, cfg.always_on_top);
    gtk_window_set_skip_taskbar_hint(win, cfg.skip_taskbar);
    gtk_window_set_skip_pager_hint(win, cfg.skip_taskbar);
    if (cfg.skip_taskbar) gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_deletable(win, cfg.closable);
    gtk_window_set_focus_on_map(win, cfg.focus);
    gtk_window_set_accept_focus(win, cfg.focus);
    if (icon) gtk_window_set_icon(win, icon);
    if (cfg.transparent) {
      // Needs a compositor to show through; without one the transparent parts are black.
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(win))))
        gtk_widget_set_visual(GTK_WIDGET(win), rgba);
      gtk_widget_set_app_paintable(GTK_WIDGET(win), TRUE);
    }
    // Maximize and minimize are offered or withheld through the window manager's functions.
    if (!cfg.maximizable || !cfg.minimizable) {
      g_signal_connect(
          win, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
            const auto* c = static_cast<const config::WindowConfig*>(data);
            const int absent =
                (c->maximizable ? 0 : GDK_FUNC_MAXIMIZE) | (c->minimizable ? 0 : GDK_FUNC_MINIMIZE);
            gdk_window_set_functions(gtk_widget_get_window(widget),
                                     static_cast<GdkWMFunction>(GDK_FUNC_ALL | absent));
          }),
          &w->config);
    }
    // Neither GTK nor WebKitGTK has a window shadow of its own (the window manager draws any),
    // zoom keys (a view zooms only when told) or a native drop handler of the shell (a dropped
    // file would be a navigation, which the view refuses): shadow, zoom_hotkeys and drag_drop
    // need no call here.
    g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), w.get());
    g_signal_connect(win, "notify::has-toplevel-focus",
                     G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                       static_cast<GtkApp*>(self)->follow_keyboard_focus();
                     }),
                     this);
    windows_.push_back(std::move(w));
  }
  if (icon) g_object_unref(icon);
  if (windows_.empty()) return {};
  // The first window's page loads now; the other views are made once it has painted, so that
  // their pages do not take the one web process's main thread from its first paint.
  WebWindow& first = *windows_.front();
  TRY(make_view(first));
  first_draw_handler_ =
      g_signal_connect(first.view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer self) {
                         static_cast<GtkApp*>(self)->first_view_drawn();
                         return FALSE;
                       }),
                       this);
  g_signal_connect(first.view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self) {
                     static_cast<GtkApp*>(self)->schedule_later_views();
                     return FALSE;
                   }),
                   this);
  // Whatever becomes of that page once it has loaded, the other views exist a little later.
  // Counted from its load, not from here: on a loaded machine the web process alone can take
  // seconds to start, and a deadline that ran out first would load the capsule's page ahead of
  // the main page's first paint.
  g_signal_connect(first.view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     if (event == WEBKIT_LOAD_FINISHED)
                       static_cast<GtkApp*>(self)->start_later_views_deadline();
                   }),
                   this);
  for (auto& w : windows_)
    if (w->config.visible) gtk_widget_show(GTK_WIDGET(w->window));
  return {};
}

Status GtkApp::make_view(WebWindow& w) {
  if (w.view) return {};
  WebKitWebView* related = windows_.front()->view;
  w.view = make_web_view(w, web_context_, related, automation_);
  if (!w.view) return fail("cannot create the web view of " + w.config.label);
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  gtk_widget_show(GTK_WIDGET(w.view));
  webkit_web_view_load_uri(w.view, (std::string(PAGE_ORIGIN) + w.config.url).c_str());
  return {};
}

// While a window of ours has the keyboard focus its page takes every key, hotkeys included: a
// hotkey pressed into the editor's hotkey field must reach the field (whose save refuses one
// that is taken), not play its macro into the editor. A file dialog is a window of its own:
// with the focus there the hotkeys play as anywhere else.
void GtkApp::follow_keyboard_focus() {
  if (!backend_ || !backend_->shortcuts) return;
  bool ours = false;
  for (const auto& w : windows_) ours |= gtk_window_has_toplevel_focus(w->window) != FALSE;
  backend_->shortcuts->set_suspended(ours);
}

void GtkApp::first_view_drawn() {
  // Drawn once the page has asked its first command: its mounted view has reached the window.
  if (first_page_spoke_) schedule_later_views();
}

void GtkApp::start_later_views_deadline() {
  if (later_views_scheduled_ || later_views_timeout_) return;
  later_views_timeout_ = g_timeout_add_seconds(
      later_views_at_the_latest_s,
      [](gpointer p) {
        auto* self = static_cast<GtkApp*>(p);
        self->later_views_timeout_ = 0;
        self->schedule_later_views();
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkApp::schedule_later_views() {
  if (later_views_scheduled_) return;
  later_views_scheduled_ = true;
  // Neither the main view's draws nor the deadline have anything left to start.
  if (first_draw_handler_) {
    g_signal_handler_disconnect(windows_.front()->view, first_draw_handler_);
    first_draw_handler_ = 0;
  }
  if (later_views_timeout_) {
    g_source_remove(later_views_timeout_);
    later_views_timeout_ = 0;
  }
  post([this] { make_later_views(); });
}

bool GtkApp::ensure_view(WebWindow& w) {
  if (auto made = make_view(w); !made) {
    // Both windows are part of the program: a view that cannot be made ends the start.
    start_failed(made.error());
    return false;
  }
  return true;
}

void GtkApp::make_later_views() {
  for (auto& w : windows_)
    if (!ensure_view(*w)) return;
}

Status GtkApp::ready() {
  // The windows first: their web processes start loading the pages while the backend opens
  // its X connections and the accessibility bus.
  TRY(create_windows());
  backend_ = std::make_unique<Backend>();
  auto shared = x11::make_shared();
  backend_->injector = TRY(x11::make_injector(shared));
  // A run of ours that was killed outright left whatever its playback held pressed; no
  // playback of ours runs now, so every key still down on the XTest keyboard is let go.
  x11::release_keys_held_by_xtest();
  backend_->capture = x11::make_capture(shared);
  if (want_shortcuts) {
    // Presses are handled on the service's own thread: a macro starts from there without
    // waiting for the main loop, which may be busy with the windows.
    backend_->shortcuts = TRY(x11::make_shortcuts(shared));
    follow_keyboard_focus();
  }
  backend_->desktop = TRY(x11::make_desktop({}, /*probe_on_main_context=*/true));
  backend_->launcher = make_launcher();
  backend_->recorder = std::make_unique<ShellRecorderWindow>(*this);
  started_ = true;
  if (on_setup) {
    if (auto s = on_setup(*this); !s) return s;
  }
  for (auto& [args, cwd] : std::exchange(early_launches_, {}))
    if (on_second) on_second(*this, std::move(args), cwd);
  return {};
}

gboolean GtkApp::on_termination_signal(gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  if (self->start_failed_) {
    g_application_quit(self->gapp_);  // the exit code of the failed start stays
  } else if (self->on_termination) {
    self->on_termination(*self);
  } else {
    self->request_exit(0);
  }
  return G_SOURCE_CONTINUE;
}

int GtkApp::run(std::function<void(Application&, RunEvent)> on_run_event) {
  on_run_event_ = std::move(on_run_event);
  g_signal_connect(gapp_, "command-line", G_CALLBACK(on_command_line), this);
  // Ended from outside (logout, kill, a service manager, Ctrl+C): the same orderly way out as
  // the quit item, so that a playback lets go of its keys. The handlers stay until the process
  // ends: a second signal while the playback is being waited for must not kill it half-way.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_termination_signal, this);
  g_application_hold(gapp_);
  post([this] {
    if (auto s = ready(); !s) start_failed(s.error());
  });
  g_application_run(gapp_, argc_, argv_);
  exiting_ = true;  // a web process that ends now is not started again
  if (on_run_event_) on_run_event_(*this, RunEvent::Exit);
  return exit_code_;
}

// The reason goes to standard error, and, since a user who started the program from the menu
// or at login sees no terminal, into a message box too; the process ends with 101 once it is
// closed. DROVANEL_NO_ERROR_DIALOG (when present) leaves the box out, for unattended runs.
void GtkApp::start_failed(const std::string& reason) {
  if (start_failed_) return;  // the first reason is the one shown
  std::fprintf(stderr, "%s\n", reason.c_str());
  std::fflush(stderr);
  exit_code_ = EXIT_START_FAILED;
  start_failed_ = true;
  start_failure_ = reason;
  for (auto& w : windows_) gtk_widget_hide(GTK_WIDGET(w->window));
  if (std::getenv("DROVANEL_NO_ERROR_DIALOG")) {
    g_application_quit(gapp_);
    return;
  }
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                          GTK_BUTTONS_NONE, "%s", reason.c_str());
  gtk_dialog_add_button(GTK_DIALOG(box), "确定", GTK_RESPONSE_CLOSE);
  gtk_window_set_title(GTK_WINDOW(box), dialog_title().c_str());
  gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
  failure_box_ = GTK_WINDOW(box);
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer self) {
                     auto* app = static_cast<GtkApp*>(self);
                     app->failure_box_ = nullptr;
                     gtk_widget_destroy(GTK_WIDGET(d));
                     g_application_quit(app->gapp_);
                   }),
                   this);
  gtk_widget_show(box);
}

void GtkApp::post(std::function<void()> job) {
  // Each job is its own idle source, which owns it: freed after it ran, or by the destructor
  // when the loop ended with the job still queued.
  struct Posted {
    GtkApp* app;
    std::function<void()> job;
    GSource* source;
  };
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer p) -> gboolean {
        static_cast<Posted*>(p)->job();
        return G_SOURCE_REMOVE;
      },
      new Posted{this, std::move(job), source},
      [](gpointer p) {
        auto* posted = static_cast<Posted*>(p);
        {
          std::lock_guard lock(posted->app->posted_mutex_);
          posted->app->posted_.erase(posted->source);
        }
        delete posted;
      });
  {
    std::lock_guard lock(posted_mutex_);
    posted_.insert(source);
  }
  g_source_attach(source, nullptr);
  g_source_unref(source);  // the context holds it until it is destroyed
}

void GtkApp::drop_posted_jobs() {
  std::set<GSource*> queued;
  {
    std::lock_guard lock(posted_mutex_);
    queued = posted_;
  }
  for (GSource* source : queued) g_source_destroy(source);
}

void GtkApp::emit(std::string_view event, const nlohmann::json& payload) {
  std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::optional<bool> lasts = lasting_state(event, payload);
  post([this, ev = std::string(event), text = std::move(text), lasts] {
    if (lasts && *lasts) {
      lasting_states_[ev] = HeldEvent{ev, text, std::chrono::steady_clock::now(), true};
    } else if (lasts) {
      lasting_states_.erase(ev);
    }
    for (auto& w : windows_) deliver_event(*w, ev, text);
  });
}

// A page starts knowing only what it asks for; a recording or a playback that runs while the
// page is loaded again is known only from its event, kept until it ends. True: the event
// begins such a state, false: it ends it, none: it leaves it as it is.
std::optional<bool> GtkApp::lasting_state(std::string_view event, const nlohmann::json& payload) {
  if (!payload.is_object()) return std::nullopt;
  const auto text = [&](const char* key) {
    auto it = payload.find(key);
    return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (event == "record-state") return text("state") == "recording";
  if (event == "play-state") {
    const std::string status = text("status");
    if (status == "running") return true;
    if (status == "done" || status == "stopped" || status == "error" || status == "blocked")
      return false;
  }
  return std::nullopt;
}

void GtkApp::web_process_ended(WebWindow& w) {
  ++w.page_generation;
  // The page and whatever it listened for or was taking are gone.
  w.listeners.clear();
  drop_held_answers(w);
  if (exiting_ || start_failed_ || w.given_up) return;
  w.reloaded = true;
  // Pushed before WebKit had seen the process go, they never arrived.
  for (auto& [number, held] : w.unconfirmed_events) w.held_events.push_back(std::move(held));
  w.unconfirmed_events.clear();
  // What the reloaded page would not know by asking: the states that last, unless events of
  // the same name wait for it already (they lead up to the state as it is now).
  for (const auto& [event, state] : lasting_states_) {
    const bool waiting = std::any_of(w.held_events.begin(), w.held_events.end(),
                                     [&](const HeldEvent& e) { return e.event == event; });
    if (!waiting) w.held_events.push_back(state);
  }
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(w.process_ends, [&](auto at) { return now - at > RELOAD_WINDOW; });
  w.process_ends.push_back(now);
  if (w.reload_source) return;  // a reload is due already
  const size_t tries = w.process_ends.size();
  if (tries > reload_delays_ms.size()) return give_up_page(w);
  struct Due {
    GtkApp* app;
    WebWindow* window;
  };
  w.reload_source = g_timeout_add_full(
      G_PRIORITY_DEFAULT, reload_delays_ms[tries - 1],
      [](gpointer p) -> gboolean {
        auto* due = static_cast<Due*>(p);
        due->window->reload_source = 0;
        due->app->reload_page(*due->window);
        return G_SOURCE_REMOVE;
      },
      new Due{this, &w}, [](gpointer p) { delete static_cast<Due*>(p); });
}

void GtkApp::reload_page(WebWindow& w) {
  if (exiting_ || !w.view) return;
  // A new web process starts with the load.
  webkit_web_view_load_uri(w.view, (std::string(PAGE_ORIGIN) + w.config.url).c_str());
}

// A web process that ends again and again (out of memory at every start, a broken WebKit)
// is not started once more: the window says so, and the program goes on without its page.
void GtkApp::give_up_page(WebWindow& w) {
  w.given_up = true;
  w.held_events.clear();
  std::fprintf(stderr,
               "drovanel: the web process of the window \"%s\" ended %zu times within %lld s; "
               "its page is not loaded again\n",
               w.config.label.c_str(), w.process_ends.size(),
               static_cast<long long>(std::chrono::seconds(RELOAD_WINDOW).count()));
  GtkWidget* notice = gtk_label_new(PAGE_GAVE_UP_NOTICE);
  gtk_label_set_justify(GTK_LABEL(notice), GTK_JUSTIFY_CENTER);
  gtk_label_set_line_wrap(GTK_LABEL(notice), TRUE);
  gtk_widget_set_margin_start(notice, 16);
  gtk_widget_set_margin_end(notice, 16);
  // The view stays (the program still finds the window's page through it); it is only out of
  // sight.
  g_object_ref(w.view);
  gtk_container_remove(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  gtk_container_add(GTK_CONTAINER(w.window), notice);
  gtk_widget_show(notice);
}

WebWindow* GtkApp::find(std::string_view label) const {
  for (auto& w : windows_)
    if (w->config.label == label) return w.get();
  return nullptr;
}

std::string GtkApp::dialog_title() const {
  const WebWindow* main = find(MAIN_WINDOW);
  return main ? main->config.title : context_.package.product_name;
}

void GtkApp::show_window(std::string_view label) {
  WebWindow* w = find(label);
  // After a failed start no window shows: nothing behind it would answer.
  if (!w || start_failed_) return;
  // Asked for before its view was made: its page starts loading now.
  if (!w->view && !ensure_view(*w)) return;
  gtk_widget_show(GTK_WIDGET(w->window));
}

void GtkApp::hide_window(std::string_view label) {
  if (WebWindow* w = find(label)) gtk_widget_hide(GTK_WIDGET(w->window));
}

void GtkApp::focus_window(std::string_view label) {
  if (WebWindow* w = find(label)) gtk_window_present_with_time(w->window, server_time(w->window));
}

void GtkApp::unminimize_window(std::string_view label) {
  if (WebWindow* w = find(label)) gtk_window_deiconify(w->window);
}

std::optional<MonitorInfo> GtkApp::window_monitor(std::string_view label) {
  WebWindow* w = find(label);
  GdkDisplay* display = gdk_display_get_default();
  if (!w || !display) return std::nullopt;
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->window));
  GdkMonitor* m = gw ? gdk_display_get_monitor_at_window(display, gw) : nullptr;
  if (!m) m = gdk_display_get_primary_monitor(display);
  if (!m) m = gdk_display_get_monitor(display, 0);
  if (!m) return std::nullopt;
  GdkRectangle geo, work;
  gdk_monitor_get_geometry(m, &geo);
  gdk_monitor_get_workarea(m, &work);
  const int s = gdk_monitor_get_scale_factor(m);
  MonitorInfo info;
  info.bounds = {geo.x * s, geo.y * s, geo.width * s, geo.height * s};
  info.work_area = {work.x * s, work.y * s, work.width * s, work.height * s};
  info.scale = s;
  return info;
}

void GtkApp::set_window_position(std::string_view label, Point physical) {
  WebWindow* w = find(label);
  if (!w) return;
  const int s = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w->window)));
  gtk_window_move(w->window, physical.x / s, physical.y / s);
}

Status GtkApp::create_tray(const TraySpec& spec, TrayHandlers handlers) {
  auto item = TRY(make_tray_item(spec, std::move(handlers)));
  if (!backend_) backend_ = std::make_unique<Backend>();
  backend_->tray = std::move(item);
  return {};
}

void GtkApp::hide_tray(std::string_view) {
  if (backend_ && backend_->tray) backend_->tray->hide();
}

void GtkApp::show_file_dialog(const FileDialogSpec& spec, DialogDone done) {
  WebWindow* asker = find(spec.asker);
  gtk::show_file_dialog(spec, asker ? asker->window : nullptr, std::move(done));
}

Result<bool> GtkApp::autostart_enabled() { return gtk::autostart_enabled(); }

Status GtkApp::set_autostart(bool enabled) {
  auto exe = TRY(executable_path());
  return gtk::set_autostart(enabled, exe.string());
}

Status GtkApp::open_folder(const std::string& path) { return gtk::open_folder(path); }

void GtkApp::set_dark_preference(std::optional<bool> dark) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  // WebKit draws the native pop-ups of the pages' selects with this and reports it to the pages
  // as their preferred colour scheme; reset, both follow the desktop again.
  if (dark) {
    g_object_set(settings, "gtk-application-prefer-dark-theme", *dark ? TRUE : FALSE, nullptr);
  } else {
    gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
  }
}

bool GtkApp::request_exit(int code) {
  if (!gapp_) return false;
  exit_code_ = code;
  g_application_quit(gapp_);
  return true;
}

void GtkApp::exit_now(int code) {
  hide_tray({});
  std::fflush(nullptr);
  _exit(code);
}

void GtkApp::page_command(WebWindow& w, CommandCall& call) {
  if (!windows_.empty() && &w == windows_.front().get()) first_page_spoke_ = true;
  call.window = w.config.label;
  if (!on_command || !on_command(*this, call))
    call.responder.fail(unknown_command_error(call.name));
}

void GtkApp::close_requested(WebWindow& w) {
  CloseRequest req;
  if (on_window_event) on_window_event(*this, w.config.label, req);
  // A close that goes ahead only hides: the windows exist from start to end.
  if (!req.prevented) gtk_widget_hide(GTK_WIDGET(w.window));
}

std::unique_ptr<UpdaterFactory> GtkApp::make_updater_factory() {
  if (!want_updates) return nullptr;
  // The endpoint and the key are the configuration's; the limits and the version the build's.
  UpdaterSettings settings = builtin_updater_settings();
  if (!context_.updater.endpoints.empty()) settings.endpoint = context_.updater.endpoints.front();
  settings.public_key = context_.updater.public_key;
  return curl::make_updater_factory(std::move(settings));
}

void GtkApp::set_assets(config::AssetMap assets) {
  config::AssetMap sheets;
  for (const auto& [path, body] : assets)
    if (path.ends_with(".css")) sheets.emplace(path, body);
  assets_ = std::move(assets);
  // fontconfig's start and the lookups take some 15 ms, off the start's path: the sheets are
  // first asked for once the page's document has come.
  try {
    style_sheets_ = std::async(std::launch::async, [sheets = std::move(sheets)]() mutable {
      for (auto& entry : sheets)
        entry.second = drop_missing_font_families(entry.second, font_family_available);
      return std::move(sheets);
    });
  } catch (const std::system_error&) {
    // No thread: the sheets are served as they are.
  }
}

const config::AssetMap& GtkApp::assets() {
  if (style_sheets_.valid())
    for (auto& [path, body] : style_sheets_.get()) assets_[path] = std::move(body);
  return assets_;
}

// ---- builder ---------------------------------------------------------------------------------

namespace {

class GtkAppBuilder final : public AppBuilder {
 public:
  GtkAppBuilder(int argc, char** argv) : argc_(argc), argv_(argv) {}
  void single_instance(SecondInstanceHandler h) override { second_ = std::move(h); }
  void shortcut_service() override { shortcuts_ = true; }
  void update_service() override { updates_ = true; }
  void on_command(CommandHandler h) override { command_ = std::move(h); }
  void on_setup(SetupHook h) override { setup_ = std::move(h); }
  void on_window_event(WindowEventHandler h) override { window_ = std::move(h); }
  void on_termination(TerminationHandler h) override { terminate_ = std::move(h); }

  Result<BuildOutcome> build(config::AppContext context) override {
    auto assets = TRY(config::decompress_assets(context.assets));
    auto app = std::make_unique<GtkApp>(argc_, argv_, std::move(context));
    app->set_assets(std::move(assets));
    app->on_second = std::move(second_);
    app->on_command = std::move(command_);
    app->on_setup = std::move(setup_);
    app->on_window_event = std::move(window_);
    app->on_termination = std::move(terminate_);
    app->want_shortcuts = shortcuts_;
    app->want_updates = updates_;
    TRY(app->register_instance());
    if (app->is_remote()) return BuildOutcome{nullptr, app->hand_over()};
    TRY(app->init_gtk());
    return BuildOutcome{std::move(app)};
  }

 private:
  int argc_;
  char** argv_;
  SecondInstanceHandler second_;
  CommandHandler command_;
  SetupHook setup_;
  WindowEventHandler window_;
  TerminationHandler terminate_;
  bool shortcuts_ = false;
  bool updates_ = false;
};

}  // namespace

}  // namespace drovanel::platform::gtk

namespace drovanel::platform {

std::unique_ptr<AppBuilder> make_app_builder(int argc, char** argv) {
  return std::make_unique<gtk::GtkAppBuilder>(argc, argv);
}

}  // namespace drovanel::platform
