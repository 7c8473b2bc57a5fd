// Starting programs and opening web addresses, never through a shell.
#include "platform/linux/gtk/launcher.hpp"

#include <gio/gio.h>

#include "platform/linux/posix/spawn.hpp"
#include "platform/startup.hpp"

namespace drovanel::platform::gtk {

namespace {

class PosixLauncher final : public Launcher {
 public:
  Status launch(const std::string& path, const std::vector<std::string>& args) override {
    auto pid = TRY(posix::spawn_detached(path, args));
    // Not waited for, but reaped when it ends so that no zombie stays behind: GLib's child
    // watch (one SIGCHLD handler for all children) is served by the main loop.
    g_child_watch_add(
        pid, [](GPid, gint, gpointer) {}, nullptr);
    return {};
  }

  Status open_url(const std::string& url) override {
    GError* err = nullptr;
    GAppLaunchContext* ctx = g_app_launch_context_new();
    for (const auto& name : own_variables_left_out())
      g_app_launch_context_unsetenv(ctx, name.c_str());
    const gboolean opened = g_app_info_launch_default_for_uri(url.c_str(), ctx, &err);
    g_object_unref(ctx);
    if (!opened) {
      std::string msg = err && err->message ? err->message : "unknown error";
      if (err) g_error_free(err);
      return fail(msg);
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<Launcher> make_launcher() { return std::make_unique<PosixLauncher>(); }

}  // namespace drovanel::platform::gtk
