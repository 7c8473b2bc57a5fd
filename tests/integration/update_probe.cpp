// Runs one update command the way the program does: a worker per call, the answer posted to
// a main loop, the process ended by the real exit once an installer has started.
//   update_probe check|install ENDPOINT KEY_BASE64 CA_FILE PACKAGE_MAX
// Prints the answer as "ok <json>" or "fail <json>" and exits 3; a successful install exits 0
// without printing anything.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>

#include "commands/update_commands.hpp"
#include "platform/linux/curl/curl_updater.hpp"

namespace {

class MainLoop {
 public:
  void post(std::function<void()> f) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(f));
    cv_.notify_one();
  }
  void run_until(const bool& done) {
    std::unique_lock lock(mutex_);
    while (!done) {
      cv_.wait(lock, [&] { return !queue_.empty(); });
      auto f = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      f();
      lock.lock();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

class PrintSink : public drovanel::ReplySink {
 public:
  explicit PrintSink(bool& done) : done_(done) {}
  void succeed(std::string json) override { print("ok", json); }
  void fail(std::string json) override { print("fail", json); }

 private:
  void print(const char* kind, const std::string& json) {
    std::printf("%s %s\n", kind, json.c_str());
    std::fflush(stdout);
    done_ = true;
  }
  bool& done_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s check|install ENDPOINT KEY CA_FILE PACKAGE_MAX\n", argv[0]);
    return 2;
  }
  const std::string command = argv[1];
  drovanel::UpdaterSettings settings;
  settings.endpoint = argv[2];
  settings.public_key = argv[3];
  settings.ca_file = argv[4];
  settings.package_max_bytes = std::strtoull(argv[5], nullptr, 10);
  settings.current_version = drovanel::builtin_updater_settings().current_version;
  auto factory = drovanel::platform::curl::make_updater_factory(settings);

  MainLoop loop;
  bool done = false;
  {
    drovanel::UpdateTasks tasks;
    drovanel::Responder r(std::make_unique<PrintSink>(done));
    auto post = [&loop](std::function<void()> f) { loop.post(std::move(f)); };
    if (command == "install") {
      drovanel::run_install_update(tasks, *factory, post, drovanel::end_process_now, std::move(r));
    } else {
      drovanel::run_check_update(tasks, *factory, post, std::move(r));
    }
    loop.run_until(done);
  }
  return 3;
}
