// Typing into programs nobody here wrote, under Xvfb + openbox: Chromium with a form page loaded
// from a file and LibreOffice Writer with a new document, each freshly started, a macro fired by
// its hotkey (held as a hand holds it) typing a text whose first character is not on the
// keyboard map. What arrived is read back from the program itself: the page puts its field's
// value into its title, Writer saves its document.
//
// Chromium decodes key events twice: on the browser's own connection, which never takes a
// change of the map made through the keyboard extension (it reloads only on a core mapping
// notice, which such a change sends only to clients that asked for its notices), so its key
// events name no key for a character typed on a spare key; and through its toolkit's input
// method context, on a second connection that does take the change. Text reaches a form field
// through the second alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/hotkeys.hpp"
#include "x11_fixture.hpp"
#include "engine_rig.hpp"  // last: it brings the X headers
#include "x11_window_props.hpp"

namespace drovanel::test {
namespace {

using rig::EngineRig;
using rig::make_macro;
using rig::SteadyClock;

// Runs of each program; DROVANEL_REAL_CLIENT_RUNS asks for others. Enough by default that a
// character lost in one fresh page of ten shows.
int runs() {
  const char* n = std::getenv("DROVANEL_REAL_CLIENT_RUNS");
  return n && std::atoi(n) > 0 ? std::atoi(n) : 16;
}

std::string window_title(Display* dpy, Window w) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), 0, 4096, False,
                         XInternAtom(dpy, "UTF8_STRING", False), &type, &format, &items, &after,
                         &data) == Success &&
      data)
    out.assign(reinterpret_cast<char*>(data), items);
  if (data) XFree(data);
  return out;
}

// The title of the window in front once `pred` holds for it, or the last one seen.
std::string wait_front_title(Display* dpy, const std::function<bool(const std::string&)>& pred,
                             std::chrono::milliseconds limit) {
  const auto end = SteadyClock::now() + limit;
  std::string t;
  while (SteadyClock::now() < end) {
    t = window_title(dpy, front_window(dpy));
    if (pred(t)) return t;
    std::this_thread::sleep_for(20ms);
  }
  return t;
}

class RealClients : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(have_display()) << "run under run-with-x.sh";
    ASSERT_TRUE(other_) << "no X connection";
    // The window in front may be gone by the time its title is read.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    ASSERT_EQ(rig_.start(), "");
  }
  void TearDown() override { rig_.stop(); }

  void store_text_macro(const std::string& hotkey, const std::string& text) {
    Macro m = make_macro("m", "m", hotkey, {Action::Text{text}});
    auto st = upsert_macro(*rig_.app().db, m);
    ASSERT_TRUE(st) << st.error();
    rig_.main().run([&] { register_hotkeys(rig_.app()); });
    ASSERT_EQ(registered_hotkeys(rig_.app()), std::vector<std::string>{hotkey});
  }

  // Presses the hotkey as a hand does, holding it 100-400 ms, and waits for the playback.
  void press_hotkey(const std::string& xdotool_chord) {
    std::uniform_int_distribution<int> hold_ms(100, 400);
    const std::string hold = std::to_string(hold_ms(rng_) / 1000.0);
    rig_.events().clear();
    run_quietly({"xdotool", "keydown", xdotool_chord, "sleep", hold, "keyup", xdotool_chord});
    auto e = rig_.events().wait_play_state({"done", "stopped", "error"}, HANG_GUARD);
    ASSERT_TRUE(e) << "no playback";
    EXPECT_EQ(e->payload.value("status", ""), "done");
    EXPECT_TRUE(rig_.wait_idle(HANG_GUARD));
  }

  testing::TempDir dir_{"drovanel-real-clients"};
  EngineRig rig_;
  rig::OtherProgram other_;
  std::mt19937 rng_{std::random_device{}()};
};

// A form with one text field, focused once the page has loaded; the page shows what the field
// holds in its title.
const char* const FORM_PAGE = R"(<!doctype html>
<meta charset="utf-8"><title>loading</title>
<input id="f" autofocus>
<script>
  const f = document.getElementById('f');
  f.addEventListener('input', () => { document.title = 'value:' + f.value; });
  addEventListener('load', () => { f.focus(); document.title = 'ready'; });
</script>
)";

TEST_F(RealClients, ACjkFirstTextArrivesWholeInAFreshlyLoadedChromiumField) {
  const std::string text = "张三 Zhang San 😀";
  store_text_macro("Ctrl+Alt+KeyJ", text);
  const auto page = dir_.path() / "form.html";
  std::ofstream(page) << FORM_PAGE;
  int wrong = 0;
  for (int run = 0; run < runs(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    // As between a user's runs: the spare keys the last text bound are set back first, so the
    // browser starts with a map that lacks the text's characters.
    std::this_thread::sleep_for(1500ms);
    const auto profile = dir_.path() / ("profile-" + std::to_string(run));
    Child browser({"chromium", "--no-sandbox", "--no-first-run", "--no-default-browser-check",
                   "--disable-gpu", "--password-store=basic", "--disable-background-networking",
                   "--disable-component-update", "--disable-sync",
                   "--user-data-dir=" + profile.string(), "--app=file://" + page.string()});
    const auto ready = wait_front_title(
        other_.display(), [](const std::string& t) { return t.rfind("ready", 0) == 0; },
        HANG_GUARD);
    ASSERT_EQ(ready.rfind("ready", 0), 0u) << ready;
    press_hotkey("ctrl+alt+j");
    const auto got = wait_front_title(
        other_.display(), [&](const std::string& t) { return t.rfind("value:" + text, 0) == 0; },
        5s);
    if (got.rfind("value:" + text, 0) != 0) {
      ++wrong;
      ADD_FAILURE() << "the field holds: " << got;
    }
    browser.kill_and_wait();
    std::error_code ec;  // the browser's last helpers may still be writing there
    std::filesystem::remove_all(profile, ec);
  }
  EXPECT_EQ(wrong, 0) << "of " << runs();
}

// An empty text document in the flat OpenDocument format, which Writer saves again as it is.
const char* const EMPTY_DOCUMENT = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.3"
 office:mimetype="application/vnd.oasis.opendocument.text">
<office:body><office:text><text:p/></office:text></office:body></office:document>
)";

// A profile that starts Writer without its tip of the day and without asking to recover.
const char* const WRITER_SETTINGS = R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="ShowTipOfTheDay" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="FirstRun" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Setup/Office"><prop oor:name="ooSetupInstCompleted" oor:op="fuse"><value>true</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Save/Document"><prop oor:name="WarnAlienFormat" oor:op="fuse"><value>false</value></prop></item>
</oor:items>
)";

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(RealClients, ACjkFirstTextArrivesWholeInANewWriterDocument) {
  const std::string text = "张三 Zhang San 😀";
  Macro m = make_macro("w", "w", "Ctrl+Alt+KeyJ", {Action::Text{text}, Action::Key{"Ctrl+S"}});
  ASSERT_TRUE(upsert_macro(*rig_.app().db, m));
  rig_.main().run([&] { register_hotkeys(rig_.app()); });
  ASSERT_EQ(registered_hotkeys(rig_.app()), std::vector<std::string>{"Ctrl+Alt+KeyJ"});
  const auto profile = dir_.path() / "writer-profile";
  std::filesystem::create_directories(profile / "user");
  std::ofstream(profile / "user" / "registrymodifications.xcu") << WRITER_SETTINGS;
  int wrong = 0;
  for (int run = 0; run < runs(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    std::this_thread::sleep_for(1500ms);
    const auto doc = dir_.path() / ("doc-" + std::to_string(run) + ".fodt");
    std::ofstream(doc) << EMPTY_DOCUMENT;
    const auto before = std::filesystem::last_write_time(doc);
    Child writer({"soffice", "-env:UserInstallation=file://" + profile.string(), "--norestore",
                  "--nologo", "--writer", doc.string()});
    const std::string name = doc.filename().string();
    const auto ready = wait_front_title(
        other_.display(), [&](const std::string& t) { return t.rfind(name, 0) == 0; }, HANG_GUARD);
    ASSERT_EQ(ready.rfind(name, 0), 0u) << ready;
    std::this_thread::sleep_for(1000ms);  // the document window takes the focus
    press_hotkey("ctrl+alt+j");
    const auto end = SteadyClock::now() + 10s;
    while (std::filesystem::last_write_time(doc) == before && SteadyClock::now() < end)
      std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(300ms);
    const std::string saved = read_file(doc);
    const bool whole = saved.find(">" + text + "<") != std::string::npos;
    if (!whole) {
      ++wrong;
      ADD_FAILURE() << "saved: " << saved;
    }
    writer.kill_and_wait();
  }
  EXPECT_EQ(wrong, 0) << "of " << runs();
}

}  // namespace
}  // namespace drovanel::test
