#include "commands/worker.hpp"

#include <system_error>
#include <utility>

#include "platform/thread.hpp"

namespace drovanel {

bool CommandWorker::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      return false;
    }
  }
  jobs_.push_back(std::move(job));
  wake_.notify_one();
  return true;
}

void CommandWorker::stop_and_join() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    dropped.swap(jobs_);
    wake_.notify_one();
  }
  // Dropped outside the lock: a job's captures (a responder) may answer as they go.
  dropped.clear();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void CommandWorker::run() {
  platform::set_current_thread_name(COMMAND_WORKER_THREAD_NAME);
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopped_ || !jobs_.empty(); });
      if (stopped_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace drovanel
