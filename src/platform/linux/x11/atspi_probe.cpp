#include "platform/linux/x11/atspi_probe.hpp"

#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/thread.hpp"

namespace drovanel::platform::x11 {

namespace {

constexpr const char* FOCUS_EVENT = "object:state-changed:focused";
constexpr const char* ACTIVATE_EVENT = "window:activate";

// Chromium and the programs built on it put only their window frames on the bus until an
// assistive tool reads something of them; reading a window's attributes, as screen readers do
// when a window comes to the front, makes them expose the page and report its focus. Sent
// without waiting for the answer, on libatspi's own connection to the window's program: a busy
// or hung program never holds this thread (in a GTK process, the program's main loop), and a
// window of our own is answered by that loop later.
void wake_window(AtspiAccessible* win) {
  const AtspiObject* obj = ATSPI_OBJECT(win);
  if (!obj->app || !obj->app->bus || !obj->app->bus_name || !obj->path) return;
  DBusMessage* msg = dbus_message_new_method_call(obj->app->bus_name, obj->path,
                                                  "org.a11y.atspi.Accessible", "GetAttributes");
  if (!msg) return;
  dbus_message_set_no_reply(msg, TRUE);
  dbus_connection_send(obj->app->bus, msg, nullptr);
  // Written now: the connection's queue is otherwise sent only with libatspi's next call.
  dbus_connection_flush(obj->app->bus);
  dbus_message_unref(msg);
}

bool register_listener(AtspiEventListener* listener) {
  GError* err = nullptr;
  bool ok = atspi_event_listener_register(listener, FOCUS_EVENT, &err);
  if (err) g_clear_error(&err);
  // Without it only programs that expose themselves unasked are seen.
  if (ok) atspi_event_listener_register(listener, ACTIVATE_EVENT, &err);
  if (err) g_clear_error(&err);
  return ok;
}

void deregister_listener(AtspiEventListener* listener) {
  atspi_event_listener_deregister(listener, ACTIVATE_EVENT, nullptr);
  atspi_event_listener_deregister(listener, FOCUS_EVENT, nullptr);
  g_object_unref(listener);
}

}  // namespace

struct AtspiProbe::Impl {
  mutable std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  bool available = false;
  std::optional<AccessibleFocus> focus;
  AtspiAccessible* focused = nullptr;  // owned by the probe thread only
  GMainContext* ctx = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  AtspiEventListener* main_listener = nullptr;  // Context::DefaultMain only

  void set_focus(AtspiAccessible* obj) {
    AccessibleFocus f;
    GError* err = nullptr;
    f.password = atspi_accessible_get_role(obj, &err) == ATSPI_ROLE_PASSWORD_TEXT;
    if (err) g_clear_error(&err);
    f.pid = atspi_accessible_get_process_id(obj, &err);
    if (err) g_clear_error(&err);
    if (focused) g_object_unref(focused);
    focused = static_cast<AtspiAccessible*>(g_object_ref(obj));
    std::lock_guard l(mu);
    focus = f;
  }

  void clear_focus(AtspiAccessible* obj) {
    if (focused != obj) return;
    g_object_unref(focused);
    focused = nullptr;
    std::lock_guard l(mu);
    focus.reset();
  }

  static void on_event(AtspiEvent* ev, void* data) {
    auto* self = static_cast<Impl*>(data);
    if (ev->source && ev->type && std::strcmp(ev->type, ACTIVATE_EVENT) == 0) {
      wake_window(ev->source);
    } else if (ev->source) {
      if (ev->detail1 == 1) {
        self->set_focus(ev->source);
      } else {
        self->clear_focus(ev->source);
      }
    }
    g_boxed_free(ATSPI_TYPE_EVENT, ev);  // the listener hands us a copy
  }

  // The focus at start-up: the focused object inside the active window of any application.
  void initial_scan() {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return;
    GError* err = nullptr;
    gint apps = atspi_accessible_get_child_count(desktop, &err);
    if (err) g_clear_error(&err);
    for (gint i = 0; i < apps; ++i) {
      AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &err);
      if (err) g_clear_error(&err);
      if (!app) continue;
      gint wins = atspi_accessible_get_child_count(app, &err);
      if (err) g_clear_error(&err);
      for (gint j = 0; j < wins; ++j) {
        AtspiAccessible* win = atspi_accessible_get_child_at_index(app, j, &err);
        if (err) g_clear_error(&err);
        if (!win) continue;
        AtspiStateSet* st = atspi_accessible_get_state_set(win);
        bool active = st && atspi_state_set_contains(st, ATSPI_STATE_ACTIVE);
        if (st) g_object_unref(st);
        if (active) {
          wake_window(win);
          if (AtspiCollection* coll = atspi_accessible_get_collection_iface(win)) {
            AtspiStateSet* want = atspi_state_set_new(nullptr);
            atspi_state_set_add(want, ATSPI_STATE_FOCUSED);
            AtspiMatchRule* rule = atspi_match_rule_new(
                want, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
                ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE);
            GArray* found = atspi_collection_get_matches(
                coll, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &err);
            if (err) g_clear_error(&err);
            if (found) {
              if (found->len > 0) set_focus(g_array_index(found, AtspiAccessible*, 0));
              for (guint k = 0; k < found->len; ++k)
                g_object_unref(g_array_index(found, AtspiAccessible*, k));
              g_array_free(found, TRUE);
            }
            g_object_unref(rule);
            g_object_unref(want);
            g_object_unref(coll);
          }
        }
        g_object_unref(win);
      }
      g_object_unref(app);
    }
    g_object_unref(desktop);
  }

  void run() {
    ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    loop = g_main_loop_new(ctx, FALSE);
    // 0: started, 1: already started elsewhere in the process, 2: no accessibility bus.
    int rc = atspi_init();
    AtspiEventListener* listener = nullptr;
    if (rc == 0 || rc == 1) {
      atspi_set_main_context(ctx);
      listener = atspi_event_listener_new(&Impl::on_event, this, nullptr);
      const bool ok = register_listener(listener);
      if (ok) initial_scan();
      std::lock_guard l(mu);
      available = ok;
    }
    {
      std::lock_guard l(mu);
      started = true;
    }
    cv.notify_all();
    if (listener) g_main_loop_run(loop);
    if (listener) deregister_listener(listener);
    if (focused) g_object_unref(focused);
    focused = nullptr;
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(ctx);
  }
};

AtspiProbe::AtspiProbe(Context where) : impl_(std::make_unique<Impl>()) {
  if (where == Context::DefaultMain) {
    // Events are dispatched by the loop of the default main context, on the thread that
    // runs it (GTK's); this constructor runs there too.
    int rc = atspi_init();
    bool ok = false;
    if (rc == 0 || rc == 1) {
      impl_->main_listener = atspi_event_listener_new(&Impl::on_event, impl_.get(), nullptr);
      ok = register_listener(impl_->main_listener);
      if (ok) impl_->initial_scan();
    }
    std::lock_guard l(impl_->mu);
    impl_->available = ok;
    impl_->started = true;
    return;
  }
  impl_->thread = std::thread([p = impl_.get()] {
    platform::set_current_thread_name("drovanel-atspi");
    p->run();
  });
  // Wait briefly for the bus, so that the first answer is already informed.
  std::unique_lock l(impl_->mu);
  impl_->cv.wait_for(l, std::chrono::seconds(2), [&] { return impl_->started; });
}

AtspiProbe::~AtspiProbe() {
  if (!impl_->thread.joinable()) {
    if (impl_->main_listener) deregister_listener(impl_->main_listener);
    if (impl_->focused) g_object_unref(impl_->focused);
    return;
  }
  {
    std::unique_lock l(impl_->mu);
    impl_->cv.wait(l, [&] { return impl_->started; });
  }
  // An idle source (never run by the caller) ends the loop once it runs.
  GSource* src = g_idle_source_new();
  g_source_set_callback(
      src,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      impl_->loop, nullptr);
  g_source_attach(src, impl_->ctx);
  g_source_unref(src);
  impl_->thread.join();
  g_main_context_unref(impl_->ctx);
}

std::optional<AccessibleFocus> AtspiProbe::focus() const {
  std::lock_guard l(impl_->mu);
  if (!impl_->available) return std::nullopt;
  return impl_->focus;
}

bool AtspiProbe::available() const {
  std::lock_guard l(impl_->mu);
  return impl_->available;
}

}  // namespace drovanel::platform::x11
