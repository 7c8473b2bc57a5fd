// Window closing, quitting and the hand-over from a later launch, on the fake shell.
#include <gtest/gtest.h>

#include <pthread.h>

#include <fstream>
#include <new>
#include <stdexcept>

#include "engine/engine.hpp"
#include "engine_fixture.hpp"
#include "app/lib.hpp"
#include "fake/fake_shell.hpp"
#include "engine/state.hpp"

namespace drovanel {
namespace {

// Adds a fake shell to the engine fixture, whose app_, fake_, dir_ and engine() the tests use; the
// shell records window calls, exit requests, tray visibility and emitted events.
class LibTest : public testing::EngineFixture {
 protected:
  // Copies the current settings, changes one field and writes them back. The ASSERT in this void
  // helper returns only from the helper, so the calling test goes on.
  void set_hide_on_close(bool on) {
    Settings s = snapshot_settings(app_->settings);
    s.hide_on_close = on;
    ASSERT_TRUE(replace_settings(app_->settings, s).has_value());
  }
  void give_tray() {
    shell_.tray = platform::TraySpec{"main", "", {}, 0, {}};
    shell_.tray_visible = true;
  }
  // Event names in the order the shell received them.
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& e : shell_.events.events()) names.push_back(e.name);
    return names;
  }
  platform::fake::FakeShell shell_;
};

TEST_F(LibTest, ClosingMainHidesOrQuitsBySetting) {
  struct Case {
    bool hide_on_close;
    std::vector<std::string> calls;
    std::vector<int> exits;
  };
  // Each case uses its own fresh shell so window calls and exit requests from the other case
  // cannot leak in. Either way the close is prevented: the app either hides main and keeps the
  // tray, or asks to exit with code 0 and hides the tray.
  for (const Case& c : {Case{true, {"hide main"}, {}}, Case{false, {}, {0}}}) {
    SCOPED_TRACE(c.hide_on_close);
    platform::fake::FakeShell shell;
    shell.tray = platform::TraySpec{"main", "", {}, 0, {}};
    shell.tray_visible = true;
    set_hide_on_close(c.hide_on_close);
    platform::CloseRequest req;
    handle_window_event(shell, app_.get(), "main", req);
    EXPECT_TRUE(req.prevented);
    EXPECT_EQ(shell.window_calls(), c.calls);
    EXPECT_EQ(shell.exit_requests, c.exits);
    EXPECT_EQ(shell.tray_visible, c.hide_on_close);
  }
}

TEST_F(LibTest, QuitWhilePlayingRequestsCancelAndUnregisters) {
  give_tray();
  // Marks a playback as running so that quitting has one to cancel.
  engine().PLAYING.exchange(true);
  const int unregisters = fake_.shortcuts.unregister_calls();
  quit_app(shell_, app_.get());
  EXPECT_TRUE(engine().CANCEL_REQUESTED.load());
  EXPECT_GT(fake_.shortcuts.unregister_calls(), unregisters);
  EXPECT_FALSE(shell_.tray_visible);
  EXPECT_EQ(shell_.exit_requests, std::vector<int>{0});
  // Restores the flag the test set by hand.
  engine().PLAYING.exchange(false);
}

TEST_F(LibTest, ClosingTheCapsuleDiscardsAndRegistersAgain) {
  const int passes = fake_.shortcuts.unregister_calls();
  platform::CloseRequest req;
  handle_window_event(shell_, app_.get(), "recorder", req);
  EXPECT_TRUE(req.prevented);
  EXPECT_EQ(event_names(), std::vector<std::string>{"record-state"});
  EXPECT_EQ(shell_.events.events()[0].payload, nlohmann::json({{"state", "idle"}}));
  EXPECT_EQ(shell_.window_calls(), std::vector<std::string>{"hide recorder"});
  EXPECT_GT(fake_.shortcuts.unregister_calls(), passes) << "a registration pass ran";
}

TEST_F(LibTest, SecondInstanceResolvesAgainstItsOwnFolderAndKeepsTheLastPath) {
  const auto later = dir_ / "later";
  std::filesystem::create_directories(later / "dir.dvx");
  std::ofstream(later / "One.DVX") << "x";
  std::ofstream(later / "two.dvx") << "x";
  // dir.dvx is a directory and missing.dvx does not exist, so the first launch offers no file.
  // Every launch ends with this same unminimize, show and focus sequence.
  const std::vector<std::string> reveal = {"unminimize main", "show main", "focus main"};

  // Nothing that qualifies: the window comes up, nothing is stored or sent.
  handle_second_instance(shell_, app_.get(), {"/usr/bin/drovanel", "dir.dvx", "missing.dvx"},
                         later.string());
  EXPECT_EQ(shell_.window_calls(), reveal);
  EXPECT_TRUE(shell_.events.events().empty());
  EXPECT_EQ(get_pending_import(*app_), std::nullopt);

  // Relative names are the later launch's files; an absolute one stays as given.
  handle_second_instance(shell_, app_.get(), {"drovanel", "a.txt", "One.DVX"}, later.string());
  const std::string abs = (later / "two.dvx").string();
  handle_second_instance(shell_, app_.get(), {"drovanel", abs}, "/elsewhere");
  // One import-file event for each of the two later launches. a.txt, absent from the later folder,
  // was passed over, and One.DVX was accepted despite its upper-case extension.
  ASSERT_EQ(event_names(), (std::vector<std::string>{"import-file", "import-file"}));
  EXPECT_EQ(shell_.events.events()[0].payload["path"], (later / "One.DVX").string());
  EXPECT_EQ(shell_.events.events()[1].payload["path"], abs);
  // The pending import holds only the last path sent.
  EXPECT_EQ(get_pending_import(*app_), abs);
  // One reveal per launch, with or without a file.
  EXPECT_EQ(shell_.window_calls().size(), reveal.size() * 3);

  // Before the state exists the window still comes up and the event is still sent.
  platform::fake::FakeShell early;
  handle_second_instance(early, nullptr, {"drovanel", abs}, "");
  EXPECT_EQ(early.events.events().size(), 1u);
}

TEST_F(LibTest, ASecondInstanceFileWhoseNameIsNotUtf8IsRefusedAtOnce) {
  // A 0xFE byte never occurs in UTF-8, so the file name on disk is not valid text.
  const std::string bad = (dir_ / "宏\xfe.dvx").string();
  std::ofstream(bad) << "x";
  set_pending_import(*app_, "/earlier.dvx");
  handle_second_instance(shell_, app_.get(), {"drovanel", bad}, "/elsewhere");
  // No "import-file": the page would import the name with U+FFFD, which is another file.
  ASSERT_EQ(event_names(), std::vector<std::string>{"toast"});
  const nlohmann::json toast = shell_.events.events()[0].payload;
  EXPECT_EQ(toast["kind"], "error");
  EXPECT_EQ(toast["message"], "无法导入「" + (dir_ / "宏\uFFFD.dvx").string() +
                                  "」：文件名不是有效的 UTF-8 文本，请将文件改名后再导入");
  // The earlier pending path survives the refusal.
  EXPECT_EQ(get_pending_import(*app_), "/earlier.dvx");
}

// build_context_on_start_thread runs the builder and turns an error result, a std::exception, a
// std::bad_alloc or a thrown int into one error text that starts with the notice.
TEST(ContextBuildTest, EveryFailureOfTheBuildBecomesTheStartLine) {
  using Build = std::function<Result<config::AppContext>()>;
  struct Case {
    const char* what;
    Build build;
    std::string error;  // empty: the configuration comes back
  };
  const std::string notice = "failed to build the application configuration: ";
  // Filled by the successful builder with the stack size of the thread it runs on. It stays 0 if
  // pthread_getattr_np fails, which then fails the final check.
  std::size_t stack = 0;
  const Case cases[] = {
      {"built",
       [&]() -> Result<config::AppContext> {
         pthread_attr_t attr;
         if (pthread_getattr_np(pthread_self(), &attr) == 0) {
           pthread_attr_getstacksize(&attr, &stack);
           pthread_attr_destroy(&attr);
         }
         config::AppContext ctx;
         ctx.csp = "default-src 'self'";
         return ctx;
       },
       ""},
      {"error", [] { return Result<config::AppContext>(fail("页面文件损坏")); },
       notice + "页面文件损坏"},
      {"exception", []() -> Result<config::AppContext> { throw std::runtime_error("布局损坏"); },
       notice + "布局损坏"},
      {"out of memory", []() -> Result<config::AppContext> { throw std::bad_alloc(); },
       notice + "std::bad_alloc"},
      {"not an exception type", []() -> Result<config::AppContext> { throw 7; },
       notice + "unknown exception"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto ctx = build_context_on_start_thread(c.build);
    if (c.error.empty()) {
      ASSERT_TRUE(ctx.has_value()) << ctx.error();
      EXPECT_EQ(ctx->csp, "default-src 'self'");
    } else {
      ASSERT_FALSE(ctx.has_value());
      EXPECT_EQ(ctx.error(), c.error);
    }
  }
  // Shows the builder ran on a thread with at least CONTEXT_BUILD_STACK_BYTES of stack.
  EXPECT_GE(stack, CONTEXT_BUILD_STACK_BYTES);
}

}  // namespace
}  // namespace drovanel
