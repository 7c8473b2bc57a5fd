// Starting programs and opening web addresses, never through a shell.
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>

#include "platform/linux/x11/x11_backend.hpp"

extern char** environ;

namespace drovanel::platform::x11 {

namespace {

class PosixLauncher final : public Launcher {
 public:
  Status launch(const std::string& path, const std::vector<std::string>& args) override {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // The child gets standard input/output/error and nothing else of ours, default signal
    // dispositions, an empty signal mask and a session of its own (it outlives us).
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                        POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return fail(std::strerror(rc));
    // Not waited for, but reaped when it ends so that no zombie stays behind: GLib's child
    // watch (one SIGCHLD handler for all children) is served by the main loop.
    g_child_watch_add(pid, [](GPid, gint, gpointer) {}, nullptr);
    return {};
  }

  Status open_url(const std::string& url) override {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
      std::string msg = err && err->message ? err->message : "unknown error";
      if (err) g_error_free(err);
      return fail(msg);
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<Launcher> make_launcher() { return std::make_unique<PosixLauncher>(); }

}  // namespace drovanel::platform::x11
