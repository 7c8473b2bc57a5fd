// The password-field guard against a real browser: Chromium showing a local form, the engine on
// the X11 backend with its condition watcher running, on the session's own accessibility bus.
// Chromium puts its page on that bus only when the session's accessibility status is on and an
// assistive tool reads from its window, which is what the guard has to bring about itself.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "a11y_status.hpp"
#include "engine/play.hpp"
#include "engine/record.hpp"
#include "engine/record_filter.hpp"
#include "scoped_env.hpp"
#include "x11_fixture.hpp"
#include "engine_rig.hpp"  // last: it brings the X headers

namespace drovanel::test {
namespace {

using rig::EngineRig;
using rig::make_macro;
using rig::OtherProgram;
using rig::SteadyClock;

constexpr const char* PAGE_TITLE = "登录表单";

// The page names what its fields hold in its title, which reaches the window's title: what
// arrived where is read back from the browser itself.
constexpr const char* PAGE = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>登录表单</title></head>
<body><form>
<input id="user" type="text"> <input id="pw" type="password" autofocus>
</form><script>
const user = document.getElementById("user"), pw = document.getElementById("pw");
const show = () => { document.title = "登录表单 user=" + user.value + " pw=" + pw.value; };
user.addEventListener("input", show);
pw.addEventListener("input", show);
</script></body></html>
)";

// Polls `pred` every 20 ms until it holds or `limit` passed; whether it held.
template <typename P>
bool eventually(P&& pred, std::chrono::milliseconds limit) {
  const auto end = SteadyClock::now() + limit;
  while (!pred()) {
    if (SteadyClock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Chromium with a profile, configuration and cache of its own, showing PAGE.
class Browser {
 public:
  bool start() {
    if (!dir_.made()) return false;
    const auto page = dir_.path() / "login.html";
    std::ofstream(page) << PAGE;
    const std::string home = dir_.path().string();
    // Root needs --no-sandbox; the rest keeps a first start quiet and off the network.
    return proc_.start(
        {"env", "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
         "XDG_CACHE_HOME=" + home + "/cache", "chromium", "--no-sandbox",
         "--user-data-dir=" + home + "/profile", "--no-first-run", "--no-default-browser-check",
         "--password-store=basic", "--disable-background-networking", "--disable-component-update",
         "--disable-gpu", "--log-level=3", "--window-size=900,600", "file://" + page.string()});
  }
  pid_t pid() const { return proc_.pid(); }

 private:
  testing::TempDir dir_{"drovanel-browser"};
  Child proc_;
};

class GuardInBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(have_display()) << "run under run-with-x.sh";
    ASSERT_TRUE(other_) << "no X connection";
    // The recording below takes another program's input, as the user's would be taken.
    env_.set(RECORD_INJECTED_ENV, "1");
    ASSERT_EQ(rig_.start(), "");
    ASSERT_EQ(a11y_enabled(), std::optional<bool>(false)) << "the session starts with it off";
  }

  void TearDown() override { rig_.stop(); }

  Engine& engine() { return rig_.app().engine; }
  std::string front_title() { return rig_.app().platform.desktop->foreground_window().title; }

  // The guard's watcher runs; the browser starts after it, as one opened later would, and shows
  // its form with the password field focused.
  void open_form() {
    ASSERT_TRUE(engine().watcher.start(rig_.app()));
    EXPECT_TRUE(eventually([] { return a11y_enabled() == std::optional<bool>(true); }, 5s))
        << "the accessibility status was not switched on";
    ASSERT_TRUE(browser_.start());
    ASSERT_TRUE(eventually([&] { return front_title().starts_with(PAGE_TITLE); }, 60s))
        << "front: " << front_title();
    // The guard sees the field: within a few of the watcher's ticks of the page's focus.
    EXPECT_TRUE(eventually([&] { return engine().PASSWORD_FOCUS_PLAY.load(); }, 15s))
        << "the password field was not seen";
  }

  // Shift+Tab from the password field to the plain one, as the user would press it.
  void back_to_the_user_field() {
    other_.key(XK_Shift_L, true);
    other_.key(XK_Tab, true);
    other_.key(XK_Tab, false);
    other_.key(XK_Shift_L, false);
    other_.sync();
  }

  void type(const std::string& ascii) {
    for (char c : ascii) {
      other_.key(static_cast<KeySym>(c), true);
      other_.key(static_cast<KeySym>(c), false);
    }
    other_.sync();
  }

  testing::ScopedEnv env_;  // put back once the rig is gone
  EngineRig rig_;
  OtherProgram other_;
  Browser browser_;
};

TEST_F(GuardInBrowser, APlaybackPausesInTheBrowsersPasswordFieldAndTypesOnceItIsLeft) {
  open_form();
  auto st = upsert_macro(*rig_.app().db, make_macro("m1", "登录", "", {Action::Text{"secret123"}}));
  ASSERT_TRUE(st) << st.error();
  rig_.main().run([&] { play_macro(rig_.app(), "m1"); });

  auto paused = rig_.events().wait_play_state({"paused", "done", "stopped", "error"}, 10s);
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->payload.value("status", ""), "paused") << front_title();
  EXPECT_EQ(paused->payload.value("message", ""), "检测到密码框，已暂停回放");
  std::this_thread::sleep_for(1s);  // more than two ticks: nothing is typed while paused
  EXPECT_EQ(front_title().find("secret"), std::string::npos) << front_title();

  back_to_the_user_field();
  auto resumed = rig_.events().wait_play_state({"resumed"}, 10s);
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->payload.value("message", ""), "已离开密码框，继续回放");
  auto end = rig_.events().wait_play_state({"done", "stopped", "error"}, HANG_GUARD);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->payload.value("status", ""), "done");
  EXPECT_TRUE(
      eventually([&] { return front_title().find("user=secret123 pw=") != std::string::npos; }, 5s))
      << front_title();
  EXPECT_TRUE(front_title().ends_with("pw= - Chromium")) << front_title();
}

TEST_F(GuardInBrowser, ARecordingLeavesOutWhatIsTypedIntoTheBrowsersPasswordField) {
  open_form();
  auto begun = begin_recording(rig_.app(), false);
  ASSERT_TRUE(begun) << begun.error();
  type("abc");
  back_to_the_user_field();
  EXPECT_TRUE(eventually([&] { return !engine().PASSWORD_FOCUS_RECORD.load(); }, 5s));
  type("xy");
  // The hook thread reads the server's events a little later, later still on a loaded machine:
  // the recording ends once the last release is in.
  EXPECT_TRUE(eventually(
      [&] {
        std::lock_guard lock(engine().RECORDER.mutex);
        const auto& events = engine().RECORDER.state.events;
        const auto* k = events.empty() ? nullptr : std::get_if<RecEvent::Key>(&events.back().value);
        return k && k->vk == 'Y' && !k->down;
      },
      5s));
  auto r = finish_recording(engine());
  ASSERT_TRUE(r) << r.error();

  EXPECT_TRUE(r->password_skipped);
  std::vector<std::string> keys;
  for (const auto& ev : std::get<Action::Recorded>(r->macro.actions.at(0).value).events)
    if (auto* k = std::get_if<RecEvent::Key>(&ev.value))
      keys.push_back(std::to_string(k->vk) + (k->down ? " down" : " up"));
  EXPECT_EQ(keys, (std::vector<std::string>{"88 down", "88 up", "89 down", "89 up"}));
  // The keystrokes left out of the recording still reached the field.
  EXPECT_TRUE(
      eventually([&] { return front_title().find("user=xy pw=abc") != std::string::npos; }, 5s))
      << front_title();
}

// What the program switched on it switches off again, when the guard goes off or the program
// ends; a status that was on before (a screen reader's) stays on.
TEST_F(GuardInBrowser, TheAccessibilityStatusIsPutBackOnlyWhenTheProgramSwitchedItOn) {
  struct Case {
    const char* name;
    bool on_before;
    bool guard_switched_off;  // else the watcher ends, as at quit
  };
  const Case cases[] = {
      {"off before, guard switched off", false, true},
      {"off before, the program quits", false, false},
      {"on before, the program quits", true, false},
      {"on before, guard switched off", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(set_a11y_enabled(c.on_before));
    Settings s = snapshot_settings(rig_.app().settings);
    s.password_guard = true;
    ASSERT_TRUE(replace_settings(rig_.app().settings, s));
    ASSERT_TRUE(engine().watcher.start(rig_.app()));
    EXPECT_TRUE(eventually([] { return a11y_enabled() == std::optional<bool>(true); }, 5s));
    if (c.guard_switched_off) {
      s.password_guard = false;
      ASSERT_TRUE(replace_settings(rig_.app().settings, s));
      std::this_thread::sleep_for(1s);  // two ticks
    }
    engine().watcher.stop();
    EXPECT_EQ(a11y_enabled(), std::optional<bool>(c.on_before));
  }
  EXPECT_TRUE(set_a11y_enabled(false));  // as the session began
}

}  // namespace
}  // namespace drovanel::test
