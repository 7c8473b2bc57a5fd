// Window probes and password focus against a real desktop.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "platform/linux/x11/x11_backend.hpp"
#include "x11_fixture.hpp"
#include "x11_window_props.hpp"

namespace drovanel::test {
namespace {

namespace fs = std::filesystem;

std::unique_ptr<platform::Desktop> desktop() {
  auto d = platform::x11::make_desktop();
  EXPECT_TRUE(d) << (d ? "" : d.error());
  return d ? std::move(*d) : nullptr;
}

// Polls the probe until it reports the window (the window manager activates it a little later
// than the client sees its focus).
platform::WindowInfo wait_foreground(platform::Desktop& d, const std::string& title) {
  platform::WindowInfo w;
  for (int i = 0; i < 200; ++i) {
    w = d.foreground_window();
    if (w.title == title) break;
    std::this_thread::sleep_for(10ms);
  }
  return w;
}

TEST(Foreground, ReportsTitlePidAndPathOfTheActiveWindow) {
  ASSERT_TRUE(have_display());
  auto d = desktop();
  ASSERT_TRUE(d);
  const std::string title = "报告 – 测试窗口 😀";
  for (bool with_pid_property : {true, false}) {
    Child client;
    std::vector<std::string> args{"--title", title};
    if (!with_pid_property) args.push_back("--no-pid");
    ASSERT_TRUE(start_client(client, args));
    auto w = wait_foreground(*d, title);
    EXPECT_TRUE(w.exists);
    EXPECT_EQ(w.title, title);
    // The server knows the client's pid even when the window does not claim one.
    EXPECT_EQ(w.pid, static_cast<uint32_t>(client.pid())) << with_pid_property;
    EXPECT_EQ(w.path, fs::canonical(DROVANEL_XCLIENT).string());
  }
  // Once the last window is gone there is no foreground window.
  platform::WindowInfo none;
  for (int i = 0; i < 200; ++i) {
    none = d->foreground_window();
    if (!none.exists) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(none.exists) << none.title << " " << none.pid;
  EXPECT_EQ(none.title, "");
  EXPECT_EQ(none.pid, 0u);
}

// The answer may be remembered between questions, but never longer than a change takes to be
// seen: one look, a watcher's tick after the change, must already see it.
TEST(Foreground, SeesANewTitleAndANewWindowWithinOneTick) {
  ASSERT_TRUE(have_display());
  auto d = desktop();
  ASSERT_TRUE(d);
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  const auto tick = 400ms;

  Child first;
  ASSERT_TRUE(start_client(first, {"--title", "第一个"}));
  ASSERT_EQ(wait_foreground(*d, "第一个").title, "第一个");
  EXPECT_EQ(d->foreground_window().title, "第一个");  // asked again with nothing changed

  const Window w = front_window(dpy);
  ASSERT_NE(w, None);
  const std::string renamed = "改名后 – 标题";
  retitle(dpy, w, renamed);
  std::this_thread::sleep_for(tick);
  EXPECT_EQ(d->foreground_window().title, renamed);

  Child second;
  ASSERT_TRUE(start_client(second, {"--title", "第二个"}));
  std::this_thread::sleep_for(tick);
  auto now = d->foreground_window();
  EXPECT_EQ(now.title, "第二个");
  EXPECT_EQ(now.pid, static_cast<uint32_t>(second.pid()));
  XCloseDisplay(dpy);
}

TEST(NoWm, ForegroundFallsBackToTheInputFocus) {
  if (!std::getenv("DROVANEL_EXPECT_NO_WM")) GTEST_SKIP() << "runs in the session without a WM";
  ASSERT_TRUE(have_display());
  auto d = desktop();
  ASSERT_TRUE(d);
  Child client;
  ASSERT_TRUE(start_client(client, {"--title", "无窗口管理器"}));
  auto w = wait_foreground(*d, "无窗口管理器");
  EXPECT_EQ(w.title, "无窗口管理器");
  EXPECT_EQ(w.pid, static_cast<uint32_t>(client.pid()));
}

std::optional<bool> wait_password(platform::Desktop& d, std::optional<bool> want) {
  std::optional<bool> v;
  for (int i = 0; i < 300; ++i) {
    v = d.password_focus();
    if (v == want) break;
    std::this_thread::sleep_for(10ms);
  }
  return v;
}

TEST(PasswordFocus, FollowsTheFocusIntoAndOutOfARealPasswordEntry) {
  ASSERT_TRUE(have_display());
  Child app({DROVANEL_PASSWORD_ENTRY, "--focus", "password"});
  ASSERT_EQ(app.read_line(15s), std::optional<std::string>("ready"));
  auto d = desktop();
  ASSERT_TRUE(d);
  // Focused before the probe started: found by the start-up scan.
  EXPECT_EQ(wait_password(*d, true), std::optional<bool>(true));
  // A move is seen by one look a watcher's tick after the entry made it.
  const auto tick = 400ms;
  kill(app.pid(), SIGUSR2);
  ASSERT_EQ(app.read_line(5s), std::optional<std::string>("focus text"));
  std::this_thread::sleep_for(tick);
  EXPECT_EQ(d->password_focus(), std::optional<bool>(false));
  kill(app.pid(), SIGUSR1);
  ASSERT_EQ(app.read_line(5s), std::optional<std::string>("focus password"));
  std::this_thread::sleep_for(tick);
  EXPECT_EQ(d->password_focus(), std::optional<bool>(true));

  // A window of a program without accessibility takes the focus: unknown, not "false".
  Child plain;
  ASSERT_TRUE(start_client(plain));
  EXPECT_EQ(wait_password(*d, std::nullopt), std::nullopt);
}

// This process's threads by name, as the system shows them (15 bytes at most).
std::map<std::string, int> thread_names() {
  std::map<std::string, int> names;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "comm");
    std::string name;
    if (std::getline(in, name)) ++names[name];
  }
  return names;
}

// A thread left unnamed carries its starter's name, here the test program's: in a process list
// nothing would tell what it is.
TEST(Threads, EveryThreadTheBackendsStartHasANameOfItsOwn) {
  const auto before = thread_names();
  std::string own;
  std::getline(std::ifstream("/proc/self/comm"), own);
  auto shared = platform::x11::make_shared();
  auto injector = platform::x11::make_injector(shared);
  ASSERT_TRUE(injector) << injector.error();
  auto shortcuts = platform::x11::make_shortcuts(shared);
  ASSERT_TRUE(shortcuts) << shortcuts.error();
  auto capture = platform::x11::make_capture(shared);
  auto d = desktop();
  ASSERT_NE(d, nullptr);
  // Each names itself as it starts.
  const auto unnamed = [&] {
    const auto now = thread_names();
    const int was = before.contains(own) ? before.at(own) : 0;
    return (now.contains(own) ? now.at(own) : 0) - was;
  };
  for (int i = 0; i < 200 && unnamed() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(unnamed(), 0);
  const auto after = thread_names();
  for (const char* name : {"drovanel-shortc", "drovanel-foregr", "drovanel-key-re"})
    EXPECT_TRUE(after.contains(name)) << name;
}

TEST(PasswordFocus, IsUnknownWithoutAnAccessibilityBus) {
  ASSERT_TRUE(have_display());
  // A dead bus address: libatspi finds no bus (checked before any GLib use in this process).
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  setenv("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/a11y", 1);
  auto d = desktop();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->password_focus(), std::nullopt);
}

}  // namespace
}  // namespace drovanel::test
