#pragma once
// The library's commands run on one thread of their own, in the order they were dispatched:
// their store reads and writes and the JSON of long macros take as long as the macros are big,
// and the main loop (windows, tray, hotkeys) must not wait for them.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

namespace drovanel {

inline constexpr std::string_view COMMAND_WORKER_THREAD_NAME = "drovanel-library";
// The answer of a call that reaches the worker after it stopped (the program is ending).
inline constexpr std::string_view WORKER_STOPPED_ERROR = "命令线程不可用";

class CommandWorker {
 public:
  CommandWorker() = default;
  CommandWorker(const CommandWorker&) = delete;
  CommandWorker& operator=(const CommandWorker&) = delete;
  ~CommandWorker() { stop_and_join(); }

  // Queues `job` behind the ones already queued; the thread starts with the first job. False
  // once stopped or when the thread cannot be made: the job is dropped unrun.
  bool post(std::function<void()> job);
  // Lets the running job end, drops the queued ones and joins the thread; later posts fail.
  void stop_and_join();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;  // under mutex_
  bool stopped_ = false;                    // under mutex_
  std::thread thread_;                      // made under mutex_
};

}  // namespace drovanel
