#pragma once
// Handlers of "check_update" and "install_update". Each call runs on a worker thread of its
// own (the network never blocks the main loop) and answers through the main loop.
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "commands/dispatch.hpp"
#include "platform/updater.hpp"

namespace drovanel {

// The name of each update worker's thread.
inline constexpr std::string_view UPDATE_THREAD_NAME = "drovanel-update";
inline constexpr std::string_view UPDATER_INIT_ERROR = "升级组件初始化失败: {}";
inline constexpr std::string_view UPDATE_CHECK_ERROR = "检查更新失败: {}";
inline constexpr std::string_view NO_UPDATE_ERROR = "没有可用更新";
inline constexpr std::string_view UPDATE_INSTALL_ERROR = "下载安装失败: {}";

// Runs a function on the main loop; must not wait for it.
using PostToMain = std::function<void(std::function<void()>)>;
// Ends the process with the given code; does not return.
using ExitProcess = std::function<void(int)>;

// Ends the process at once with `code`, running no exit handlers or destructors. Called on
// the main loop between events, so no transaction of ours is open; the database's write-ahead
// log keeps it consistent in any case.
[[noreturn]] void end_process_now(int code);

// Owner of the update workers: one thread per call, joined when it has ended (on the next
// start) or at quit.
class UpdateTasks {
 public:
  UpdateTasks() = default;
  UpdateTasks(const UpdateTasks&) = delete;
  UpdateTasks& operator=(const UpdateTasks&) = delete;
  ~UpdateTasks() { stop_and_join(); }

  // Runs `job` on a new thread; it should give up when its token is stopped. Fails when the
  // thread cannot be made or the owner has been stopped.
  Status start(std::function<void(std::stop_token)> job);
  // Asks every running job to stop and waits for them; later starts are refused.
  void stop_and_join();
  // Threads not joined yet, ended or not.
  size_t size() const;

 private:
  struct Task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  mutable std::mutex mutex_;
  std::list<Task> tasks_;
  bool stopped_ = false;
};

// check_update: answers UpdateInfo, null (no newer version) or an error text. `factory` must
// outlive `tasks`' threads.
void run_check_update(UpdateTasks& tasks, platform::UpdaterFactory& factory, PostToMain post,
                      Responder r);

// install_update: checks again, downloads, verifies and starts the installer, then calls
// `exit_process(0)` on the main loop and never answers. Failures answer their text and
// leave the program running.
void run_install_update(UpdateTasks& tasks, platform::UpdaterFactory& factory, PostToMain post,
                        ExitProcess exit_process, Responder r);

// The updater service of the running program: the factory built from the configured settings
// and the owner of its workers. Stopped and joined at quit.
struct UpdateService {
  std::unique_ptr<platform::UpdaterFactory> factory;
  UpdateTasks tasks;
};

// Table rows. Without an installed service both answer the updater's initialisation error.
void check_update_command(const CommandContext& ctx, const Responder& r);
void install_update_command(const CommandContext& ctx, const Responder& r);

}  // namespace drovanel
