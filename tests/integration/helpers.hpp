/*
 * Runs a child program with its standard output on a pipe and reads that output back with
 * deadlines. start spawns it; read_line, read_until and drain_lines all take from one buffer that
 * fill appends to, so text read past one line stays for the next call. kill_and_wait, also run by
 * the destructor, ends the child and closes the pipe.
 */
#pragma once
// Test helpers: child processes with their standard output read line by line.
#include "model/unicode_text.hpp"
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace drovanel::test {

class Child {
 public:
  Child() = default;
  explicit Child(const std::vector<std::string>& argv) { start(argv); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { kill_and_wait(); }

  bool start(const std::vector<std::string>& argv) {
    int fds[2];
    // Close-on-exec keeps both ends out of the child; the dup2 action below gives it the write end
    // as its standard output.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int rc = posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent drops its write end, so a read sees end of file once the child's copies are gone.
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      pid_ = -1;
      return false;
    }
    fd_ = fds[0];
    return true;
  }

  pid_t pid() const { return pid_; }

  // Next complete line, waiting at most `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      // On timeout, end of file or error, a partial line stays in buf_ for a later call.
      if (!fill(deadline)) return std::nullopt;
    }
  }

  // Reads until pred(accumulated output) holds or the time is up; answers the output.
  std::string read_until(const std::function<bool(const std::string&)>& pred,
                         std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred(buf_))
      if (!fill(deadline)) break;
    return buf_;
  }

  // Collects lines until no output arrives for `quiet`.
  std::vector<std::string> drain_lines(std::chrono::milliseconds quiet) {
    std::vector<std::string> out;
    while (auto l = read_line(quiet)) out.push_back(*l);
    return out;
  }

  std::string& buffer() { return buf_; }

  void kill_and_wait() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st = 0;
      waitpid(pid_, &st, 0);
      pid_ = -1;
    }
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
  }

 private:
  bool fill(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char tmp[65536];
    ssize_t n = read(fd_, tmp, sizeof tmp);
    // Zero means end of file and is treated like a timeout.
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buf_;
};

inline std::u32string utf8_to_u32(const std::string& s) { return drovanel::utf8_to_code_points(s); }

}  // namespace drovanel::test
