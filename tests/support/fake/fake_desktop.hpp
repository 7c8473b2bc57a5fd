/*
 * Every answer the engine asks for is a Guarded value the test sets; only foreground and
 * password-focus queries are counted, so a test can check how often the engine asked.
 * Accessibility, launch and URL requests are appended to lists that the test reads back as copies,
 * safe to hold while the engine keeps adding. Failures for the launcher are optional errors: while
 * one is set, the matching request fails and is not kept.
 */
#pragma once
// The desktop and launcher for tests: answers are set by the test, requests are kept.
// Thread-safe: the engine calls it from its own threads while the test inspects it.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "guarded.hpp"
#include "platform/desktop.hpp"

namespace drovanel::platform::fake {

class FakeDesktop final : public Desktop {
 public:
  WindowInfo foreground_window() override;
  std::optional<bool> password_focus() override;
  bool focus_window_has_password_style() override { return pw_style_.get(); }
  std::optional<Point> cursor_pos() override { return cursor_.get(); }
  void request_accessibility(bool on) override {
    // Every call is kept in order, so repeated requests with the same value all appear.
    accessibility_.update([&](std::vector<bool>& v) { v.push_back(on); });
  }

  void set_foreground(WindowInfo w) { fg_.set(std::move(w)); }
  void set_password_focus(std::optional<bool> v) { pw_.set(v); }
  void set_password_style(bool v) { pw_style_.set(v); }
  void set_cursor(std::optional<Point> p) { cursor_.set(p); }
  int foreground_queries() const { return fg_queries_.get(); }
  int password_queries() const { return pw_queries_.get(); }
  // A copy, so the test can hold it while the engine keeps appending.
  std::vector<bool> accessibility_requests() const { return accessibility_.get(); }

 private:
  testing::Guarded<WindowInfo> fg_;
  testing::Guarded<std::optional<bool>> pw_;
  testing::Guarded<bool> pw_style_;
  testing::Guarded<std::optional<Point>> cursor_;
  // Bumped only by foreground_window and password_focus; cursor and password-style reads are not
  // counted.
  testing::Guarded<int> fg_queries_, pw_queries_;
  testing::Guarded<std::vector<bool>> accessibility_;
};

class FakeLauncher final : public Launcher {
 public:
  // One request, with the path and arguments exactly as the engine passed them.
  struct Launch {
    std::string path;
    std::vector<std::string> args;
  };
  Status launch(const std::string& path, const std::vector<std::string>& args) override;
  Status open_url(const std::string& url) override;

  void fail_launch(std::optional<std::string> err) { fail_launch_.set(std::move(err)); }
  void fail_url(std::optional<std::string> err) { fail_url_.set(std::move(err)); }
  std::vector<Launch> launches() const { return launches_.get(); }
  std::vector<std::string> urls() const { return urls_.get(); }

 private:
  testing::Guarded<std::vector<Launch>> launches_;
  testing::Guarded<std::vector<std::string>> urls_;
  testing::Guarded<std::optional<std::string>> fail_launch_, fail_url_;
};

}  // namespace drovanel::platform::fake
