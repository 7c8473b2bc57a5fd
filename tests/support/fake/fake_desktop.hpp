#pragma once
// The desktop and launcher for tests: answers are set by the test, requests are kept.
// Thread-safe: the engine calls it from its own threads while the test inspects it.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.hpp"

namespace drovanel::platform::fake {

class FakeDesktop final : public Desktop {
 public:
  WindowInfo foreground_window() override;
  std::optional<bool> password_focus() override;
  bool focus_window_has_password_style() override;
  std::optional<Point> cursor_pos() override;

  void set_foreground(WindowInfo w);
  void set_password_focus(std::optional<bool> v);
  void set_password_style(bool v);
  void set_cursor(std::optional<Point> p);
  int foreground_queries() const;
  int password_queries() const;

 private:
  mutable std::mutex mu_;
  WindowInfo fg_;
  std::optional<bool> pw_;
  bool pw_style_ = false;
  std::optional<Point> cursor_;
  int fg_queries_ = 0, pw_queries_ = 0;
};

class FakeLauncher final : public Launcher {
 public:
  struct Launch {
    std::string path;
    std::vector<std::string> args;
  };
  Status launch(const std::string& path, const std::vector<std::string>& args) override;
  Status open_url(const std::string& url) override;

  void fail_launch(std::optional<std::string> err);
  void fail_url(std::optional<std::string> err);
  std::vector<Launch> launches() const;
  std::vector<std::string> urls() const;

 private:
  mutable std::mutex mu_;
  std::vector<Launch> launches_;
  std::vector<std::string> urls_;
  std::optional<std::string> fail_launch_, fail_url_;
};

}  // namespace drovanel::platform::fake
