// Injection, capture and global shortcuts against a real X server.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <future>
#include <set>
#include <tuple>
#include <mutex>
#include <thread>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

#include "platform/linux/x11/x11_backend.hpp"
#include "x11_fixture.hpp"
#include "x11_keymap.hpp"

namespace drovanel::test {
namespace {

using platform::InputRecord;
using platform::KeyInput;

// The objects of one test share what the program's would.
std::shared_ptr<platform::x11::Shared> shared() {
  static auto s = platform::x11::make_shared();
  return s;
}

class Injection : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(have_display()) << "run under run-with-x.sh";
    ASSERT_TRUE(start_client(client_));
    auto inj = platform::x11::make_injector(shared());
    ASSERT_TRUE(inj) << inj.error();
    inj_ = std::move(*inj);
  }

  std::u32string received(size_t expected_chars) {
    std::vector<std::string> lines;
    while (typed_chars(lines).size() < expected_chars) {
      auto l = client_.read_line(HANG_GUARD);
      if (!l) break;
      lines.push_back(*l);
    }
    return typed_chars(lines);
  }

  Child client_;
  std::unique_ptr<platform::InputInjector> inj_;
};

TEST_F(Injection, TypesTextOneCharacterPerCallLikeTheExecutor) {
  struct Case {
    const char* name;
    std::u32string text;
  };
  const Case cases[] = {
      {"ascii", U"Hello world 0123456789 abcxyz"},
      {"shifted punctuation", U"!@#$%^&*()_+{}|:\"<>?~ -=[]\\;',./`"},
      {"chinese", U"中文输入测试，德洛瓦。"},
      {"emoji", U"😀👍🎉"},
      {"mixed", U"a中😀b文🎉c"},
  };
  for (const auto& c : cases) {
    type_like_executor(*inj_, c.text);
    EXPECT_EQ(to_utf8(received(c.text.size())), to_utf8(c.text)) << c.name;
  }
}

TEST_F(Injection, TypesManyDistinctCharactersInOneBatchWithoutMixingThemUp) {
  // More distinct characters than there are spare keycodes: bindings must be reused safely.
  std::u32string text;
  for (char32_t cp = 0x4E00; cp < 0x4E00 + 120; ++cp) text.push_back(cp);
  for (char32_t cp = 0x1F600; cp < 0x1F600 + 30; ++cp) text.push_back(cp);
  std::vector<InputRecord> recs;
  for (char32_t cp : text) {
    recs.push_back(platform::CharInput{cp, false});
    recs.push_back(platform::CharInput{cp, true});
  }
  inj_->send(recs);
  EXPECT_EQ(to_utf8(received(text.size())), to_utf8(text));
}

TEST_F(Injection, ABusyClientLosesNoCharacterHoweverTheHintsCome) {
  // A client that looks its key events up late, while more distinct characters are typed than
  // the spare keys hold at once: a cell bound anew before the client has looked up its last
  // press would reach the client as the new character.
  client_.kill_and_wait();
  ASSERT_TRUE(start_client(client_, {"--lag-us", "1500"}));
  std::u32string text;
  for (int i = 0; text.size() < 240; ++i)
    text.push_back(i % 4 == 3 ? 0x1F600 + static_cast<char32_t>(i % 64)
                              : 0x4E00 + static_cast<char32_t>((i * 37) % 400));
  for (size_t chunk : {size_t{8}, text.size()}) {
    for (size_t i = 0; i < text.size(); ++i) {
      if (i % chunk == 0) inj_->prepare_text(std::u32string_view(text).substr(i, chunk));
      InputRecord r[2] = {platform::CharInput{text[i], false}, platform::CharInput{text[i], true}};
      inj_->send(r);
    }
    EXPECT_EQ(to_utf8(received(text.size())), to_utf8(text)) << "hints of " << chunk;
  }
}

TEST_F(Injection, TheKeyboardMapIsLeftAsItWasOnceTypingIsIdle) {
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  const auto before = read_keymap(dpy);
  // Held: a character pressed and not yet released keeps its key, and no other character may
  // share that key meanwhile.
  inj_->send(std::vector<InputRecord>{platform::CharInput{U'洛', false}});
  type_like_executor(*inj_, U"德😀");
  EXPECT_EQ(to_utf8(received(3)), "洛德😀");
  EXPECT_NE(read_keymap(dpy), before);
  std::this_thread::sleep_for(1500ms);
  auto held = read_keymap(dpy);
  EXPECT_TRUE(held.has(0x1000000 + U'洛'));
  EXPECT_FALSE(held.has(0x1000000 + U'德'));

  inj_->send(std::vector<InputRecord>{platform::CharInput{U'洛', true}});
  EXPECT_EQ(keymap_when(dpy, before), before) << "spare keycodes still bound";
  XCloseDisplay(dpy);
}

TEST_F(Injection, VirtualKeysOutsideTheMapOverlappingOrRepeatedLeaveNothingBehind) {
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  auto send = [&](std::initializer_list<InputRecord> rs) {
    inj_->send(std::vector<InputRecord>(rs));
  };
  const auto before = read_keymap(dpy);
  ASSERT_FALSE(before.has(XK_Select)) << "the test needs a key the map lacks";

  // A key the map lacks goes on a spare keycode of its own, not on one an earlier character
  // left bound; pressed twice (auto-repeat) and released once, it is held no more.
  type_like_executor(*inj_, U"中");
  std::this_thread::sleep_for(200ms);
  send({KeyInput{.vk = 0x29}});  // VK_SELECT
  send({KeyInput{.vk = 0x29}});
  send({KeyInput{.vk = 0x29, .up = true}});
  auto lines = client_.drain_lines(800ms);
  EXPECT_EQ(to_utf8(typed_chars(lines)), "中");
  int selects = 0;
  for (const auto& l : lines)
    selects += l.rfind("key down", 0) == 0 && l.find("ks=0xff60") != std::string::npos;
  EXPECT_GE(selects, 1) << "no Select key event";

  // Enter and keypad Enter share a code; overlapping presses leave neither down.
  send({KeyInput{.vk = 13}});
  send({KeyInput{.vk = 13, .extended = true}});
  send({KeyInput{.vk = 13, .up = true}});
  send({KeyInput{.vk = 13, .extended = true, .up = true}});
  EXPECT_FALSE(key_down(dpy, XK_Return));
  EXPECT_FALSE(key_down(dpy, XK_KP_Enter));

  EXPECT_EQ(keymap_when(dpy, before), before) << "spare keycodes still bound";
  XCloseDisplay(dpy);
}

TEST_F(Injection, ACharacterIsDroppedWhenEverySpareKeyIsHeld) {
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  const int spares = read_keymap(dpy).empty_keys();
  XCloseDisplay(dpy);
  ASSERT_GT(spares, 0);
  std::u32string text;
  for (int i = 0; i <= spares; ++i) text.push_back(static_cast<char32_t>(0x4E00 + i));
  // One more held character than there are spare keys: the last one cannot be typed, and the
  // call returns instead of waiting for a key that only a later call could release.
  for (char32_t cp : text) inj_->send(std::vector<InputRecord>{platform::CharInput{cp, false}});
  std::vector<InputRecord> ups;
  for (char32_t cp : text) ups.push_back(platform::CharInput{cp, true});
  inj_->send(ups);
  EXPECT_EQ(to_utf8(received(spares)), to_utf8(text.substr(0, spares)));
  type_like_executor(*inj_, U"好");
  EXPECT_EQ(to_utf8(received(1)), "好");
}

TEST_F(Injection, TextIsNotAffectedByHeldModifiersOrCapsLock) {
  // Another program holds Ctrl, and Caps Lock is on.
  run_quietly({"xdotool", "keydown", "ctrl", "key", "Caps_Lock"});
  type_like_executor(*inj_, U"aB中");
  std::u32string got;
  while (got.size() < 3) {
    const auto next = client_.read_line(HANG_GUARD);
    if (!next) break;
    const std::string& l = *next;
    if (l.rfind("key down", 0) != 0) continue;
    auto cp = static_cast<char32_t>(std::stoul(l.substr(l.find("cp=") + 3)));
    if (!cp) continue;
    got.push_back(cp);
    unsigned state = std::stoul(l.substr(l.find("state=") + 6), nullptr, 16);
    EXPECT_EQ(state & 0x6u, 0u) << "Ctrl or Lock in " << l;
  }
  EXPECT_EQ(to_utf8(got), "aB中");
  // Caps Lock is on again afterwards; the other program's Ctrl is not pressed again, as its
  // holder may have let go meanwhile: the next virtual key carries Lock only.
  InputRecord recs[2] = {KeyInput{'S', 0, false, false}, KeyInput{'S', 0, false, true}};
  inj_->send(recs);
  auto line = client_.read_until(
      [](const std::string& b) { return b.find("key down") != std::string::npos; }, HANG_GUARD);
  EXPECT_NE(line.find("state=0x2"), std::string::npos) << line;
  run_quietly({"xdotool", "keyup", "ctrl", "key", "Caps_Lock"});
}

TEST_F(Injection, TextTakesEveryChangeOfTheKeyboardStateSinceItsLastCharacter) {
  // The characters typed, each followed by "!" when it arrived with Ctrl or Lock.
  const auto typed = [&](size_t n) {
    std::string out;
    while (n > 0) {
      auto l = client_.read_line(2s);
      if (!l) break;
      const auto cp = l->rfind("key down", 0) == 0 ? std::stoul(l->substr(l->find("cp=") + 3)) : 0;
      if (!cp) continue;
      drovanel::append_utf8(out, static_cast<char32_t>(cp));
      if (std::stoul(l->substr(l->find("state=") + 6), nullptr, 16) & 0x6u) out += "!";
      --n;
    }
    return out;
  };
  // One character per call, as the executor sends a text after its hint.
  const auto send_text = [&](std::u32string_view text) {
    for (char32_t cp : text) {
      InputRecord r[2] = {platform::CharInput{cp, false}, platform::CharInput{cp, true}};
      inj_->send(r);
    }
  };
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const KeyCode ctrl = XKeysymToKeycode(other, XK_Control_L);
  const KeyCode caps = XKeysymToKeycode(other, XK_Caps_Lock);
  const auto other_keys = [&](std::initializer_list<std::pair<KeyCode, bool>> keys) {
    for (auto [kc, down] : keys) XTestFakeKeyEvent(other, kc, down, CurrentTime);
    XSync(other, False);
    std::this_thread::sleep_for(100ms);
  };
  // In the middle of a text, another program holds Ctrl and turns Caps Lock on. The first key
  // switches the master keyboard to the XTest device, which is announced as a new keyboard:
  // the second character has taken that notice.
  inj_->prepare_text(U"aabC");
  for (int i = 0; i < 2; ++i) {
    send_text(U"a");
    EXPECT_EQ(typed(1), "a");
  }
  other_keys({{ctrl, true}, {caps, true}, {caps, false}});
  send_text(U"bC");
  EXPECT_EQ(typed(2), "bC");
  other_keys({{ctrl, false}, {caps, true}, {caps, false}});
  // Our own Caps Lock, and a character at once after it, before the state's notice can have
  // come.
  const InputRecord lock[2] = {KeyInput{0x14, 0, false, false}, KeyInput{0x14, 0, false, true}};
  inj_->send(lock);
  send_text(U"d");
  inj_->send(lock);
  send_text(U"e");
  EXPECT_EQ(typed(2), "de");
  XCloseDisplay(other);
}

TEST_F(Injection, AModifierTheInjectorHoldsItselfIsLiftedForTextAndPressedAgain) {
  // The state of the next press of a character key (modifier presses type no character).
  auto char_state = [&] {
    while (auto line = client_.read_line(HANG_GUARD)) {
      auto cp = line->find("cp="), st = line->find("state=");
      if (line->rfind("key down", 0) != 0 || std::stoul(line->substr(cp + 3)) == 0) continue;
      return static_cast<unsigned>(std::stoul(line->substr(st + 6), nullptr, 16));
    }
    return ~0u;
  };
  InputRecord ctrl_down[1] = {KeyInput{0xA2, 0, false, false}};
  inj_->send(ctrl_down);
  type_like_executor(*inj_, U"a");
  EXPECT_EQ(char_state() & 0x4u, 0u) << "Ctrl on the typed character";
  InputRecord recs[2] = {KeyInput{'S', 0, false, false}, KeyInput{'S', 0, false, true}};
  inj_->send(recs);
  EXPECT_EQ(char_state() & 0x4u, 0x4u) << "Ctrl held again for the next key";
  InputRecord ctrl_up[1] = {KeyInput{0xA2, 0, false, true}};
  inj_->send(ctrl_up);
}

TEST_F(Injection, TextAndModifierKeysMixedInOneBatch) {
  using platform::CharInput;
  // Shift pressed between two characters does not apply to the second; Shift pressed and
  // released around a character is up afterwards.
  inj_->send(std::vector<InputRecord>{CharInput{U'a'}, CharInput{U'a', true}, KeyInput{.vk = 0xA0},
                                      CharInput{U'b'}, CharInput{U'b', true},
                                      KeyInput{.vk = 0xA0, .up = true}});
  inj_->send(std::vector<InputRecord>{KeyInput{.vk = 0xA0}, CharInput{U'x'}, CharInput{U'x', true},
                                      KeyInput{.vk = 0xA0, .up = true}});
  EXPECT_EQ(to_utf8(received(3)), "abx");
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  EXPECT_FALSE(key_down(dpy, XK_Shift_L)) << "Shift left held";
  XCloseDisplay(dpy);
}

TEST_F(Injection, VirtualKeysCarryModifiersAndKeypadDigitsIgnoreNumLock) {
  // Ctrl+Shift+S as send_key_combo sends it.
  auto send = [&](std::initializer_list<KeyInput> ks) {
    std::vector<InputRecord> recs(ks.begin(), ks.end());
    inj_->send(recs);
  };
  send({{17, 0, false, false}});
  send({{16, 0, false, false}});
  send({{'S', 0, false, false}, {'S', 0, false, true}});
  send({{16, 0, false, true}});
  send({{17, 0, false, true}});
  auto out = client_.read_until(
      [](const std::string& b) { return b.find("ks=0x53 state=0x5") != std::string::npos; },
      HANG_GUARD);
  EXPECT_NE(out.find("ks=0x53 state=0x5"), std::string::npos) << out;  // S with Shift|Ctrl
  client_.buffer().clear();

  for (bool numlock : {false, true}) {
    if (numlock) send({{144, 0, false, false}, {144, 0, false, true}});
    send({{101, 0, false, false}, {101, 0, false, true}});  // VK_NUMPAD5
    out = client_.read_until(
        [](const std::string& b) { return b.find("ks=0xffb5") != std::string::npos; }, HANG_GUARD);
    EXPECT_NE(out.find("ks=0xffb5"), std::string::npos) << "NumLock " << numlock << ": " << out;
    client_.buffer().clear();
  }
  send({{144, 0, false, false}, {144, 0, false, true}});
}

TEST_F(Injection, ClicksAtTheCursorAndScrollsInWholeNotches) {
  inj_->set_cursor_pos(321, 234);
  InputRecord click[2] = {platform::MouseButtonInput{platform::MouseButton::Left, false},
                          platform::MouseButtonInput{platform::MouseButton::Left, true}};
  inj_->send(click);
  InputRecord right[2] = {platform::MouseButtonInput{platform::MouseButton::Right, false},
                          platform::MouseButtonInput{platform::MouseButton::Right, true}};
  inj_->send(right);
  InputRecord x2[2] = {platform::MouseButtonInput{platform::MouseButton::X2, false},
                       platform::MouseButtonInput{platform::MouseButton::X2, true}};
  inj_->send(x2);
  InputRecord wheel[] = {platform::WheelInput{240}, platform::WheelInput{60},
                         platform::WheelInput{60}, platform::WheelInput{-120}};
  inj_->send(wheel);
  auto lines = client_.drain_lines(800ms);
  std::vector<std::string> downs;
  for (const auto& l : lines)
    if (l.rfind("button down", 0) == 0) downs.push_back(l.substr(0, l.find(" state")));
  std::vector<std::string> want = {"button down b=1 x=321 y=234", "button down b=3 x=321 y=234",
                                   "button down b=9 x=321 y=234", "button down b=4 x=321 y=234",
                                   "button down b=4 x=321 y=234", "button down b=4 x=321 y=234",
                                   "button down b=5 x=321 y=234"};
  EXPECT_EQ(downs, want);

  // A turn beyond the 16-bit delta of a wheel message scrolls as far as that delta does.
  InputRecord huge[] = {platform::WheelInput{INT32_MAX}, platform::WheelInput{INT32_MIN}};
  inj_->send(huge);
  int up = 0, down = 0;
  for (const auto& l : client_.drain_lines(1500ms)) {
    up += l.rfind("button down b=4", 0) == 0;
    down += l.rfind("button down b=5", 0) == 0;
  }
  EXPECT_EQ(up, 32767 / 120);
  EXPECT_EQ(down, 32768 / 120);
}

TEST_F(Injection, AClickFollowedByAMoveIsPressedAndReleasedInPlace) {
  // As the executor plays mouse steps: move, press, release, then at once the next step's
  // move. A window manager that focuses on click freezes the pointer on each press.
  const std::pair<int, int> at[] = {{300, 300}, {700, 500}, {400, 600}, {900, 200}};
  constexpr int ROUNDS = 6;
  for (int i = 0; i < ROUNDS; ++i) {
    for (auto [x, y] : at) {
      inj_->set_cursor_pos(x, y);
      InputRecord down[] = {platform::MouseButtonInput{platform::MouseButton::Left, false}};
      InputRecord up[] = {platform::MouseButtonInput{platform::MouseButton::Left, true}};
      inj_->send(down);
      inj_->send(up);
    }
  }
  std::vector<std::string> got, want;
  for (const auto& l : client_.drain_lines(800ms))
    if (l.rfind("button ", 0) == 0) got.push_back(l.substr(0, l.find(" state")));
  for (int i = 0; i < ROUNDS; ++i)
    for (auto [x, y] : at)
      for (const char* what : {"down", "up"})
        want.push_back(std::string("button ") + what + " b=1 x=" + std::to_string(x) +
                       " y=" + std::to_string(y));
  EXPECT_EQ(got, want);
}

TEST_F(Injection, CursorMovesAreClampedToTheScreen) {
  auto desk = platform::x11::make_desktop();
  ASSERT_TRUE(desk) << desk.error();
  const std::pair<platform::Point, platform::Point> cases[] = {
      {{-50, 99999}, {0, 799}}, {{5000, -1}, {1279, 0}}, {{640, 400}, {640, 400}}};
  for (const auto& [to, want] : cases) {
    inj_->set_cursor_pos(to.x, to.y);
    std::optional<platform::Point> at;
    for (int i = 0; i < 100 && at != want; ++i) {
      std::this_thread::sleep_for(5ms);
      at = (*desk)->cursor_pos();
    }
    EXPECT_EQ(at, want) << to.x << "," << to.y;
  }
}

}  // namespace
}  // namespace drovanel::test

namespace drovanel::test {
namespace {

// --- capture -----------------------------------------------------------------------------------

// A capture session pumping on its own thread, as the recorder's hook thread does.
class CaptureRun {
 public:
  explicit CaptureRun(std::function<bool()> playing = {}) {
    capture_ = platform::x11::make_capture(shared());
    std::promise<std::string> started;
    auto fut = started.get_future();
    thread_ = std::thread([this, playing, &started] {
      auto s = capture_->open_session(platform::CaptureOptions{playing});
      if (!s) return started.set_value(s.error());
      session_ = std::move(*s);
      if (auto k = session_->install_keyboard(); !k) return started.set_value(k.error());
      if (auto m = session_->install_mouse(); !m) return started.set_value(m.error());
      started.set_value("");
      auto r = session_->pump([this](const platform::CapturedEvent& e) {
        std::lock_guard l(mu_);
        events_.push_back(e);
      });
      if (!r) ADD_FAILURE() << r.error();
    });
    error_ = fut.get();
  }
  ~CaptureRun() {
    if (session_) session_->stop();
    thread_.join();
  }
  const std::string& error() const { return error_; }
  std::vector<platform::CapturedEvent> events() {
    std::lock_guard l(mu_);
    return events_;
  }
  std::vector<platform::CapturedEvent> wait_for(size_t n,
                                                std::chrono::milliseconds t = HANG_GUARD) {
    auto deadline = std::chrono::steady_clock::now() + t;
    while (std::chrono::steady_clock::now() < deadline) {
      if (events().size() >= n) break;
      std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(100ms);  // nothing more should come
    return events();
  }

 private:
  std::unique_ptr<platform::InputCapture> capture_;
  std::unique_ptr<platform::CaptureSession> session_;
  std::thread thread_;
  std::mutex mu_;
  std::vector<platform::CapturedEvent> events_;
  std::string error_;
};

TEST(Capture, TellsOwnInjectionFromOtherProgramsAndTranslatesKeys) {
  ASSERT_TRUE(have_display());
  auto inj = platform::x11::make_injector(shared());
  ASSERT_TRUE(inj) << inj.error();
  CaptureRun cap;
  ASSERT_EQ(cap.error(), "");

  InputRecord ours[] = {KeyInput{'A', 0, false, false},
                        KeyInput{'A', 0, false, true},
                        platform::CharInput{U'中', false},
                        platform::CharInput{U'中', true},
                        platform::MouseButtonInput{platform::MouseButton::Left, false},
                        platform::MouseButtonInput{platform::MouseButton::Left, true},
                        platform::WheelInput{120}};
  (*inj)->send(ours);
  (*inj)->set_cursor_pos(10, 10);
  auto own = cap.wait_for(7);
  for (const auto& e : own) EXPECT_EQ(e.origin, platform::InputOrigin::Own) << int(e.kind);
  ASSERT_GE(own.size(), 7u);

  run_quietly({"xdotool", "key", "ctrl+Home", "KP_Enter", "a"});
  // A right click on the bare desktop opens the window manager's menu: Escape closes it again.
  run_quietly({"xdotool", "click", "4", "click", "3", "key", "Escape"});
  auto all = cap.wait_for(own.size() + 10);
  std::vector<platform::CapturedEvent> theirs(all.begin() + static_cast<long>(own.size()),
                                              all.end());
  for (const auto& e : theirs)
    EXPECT_EQ(e.origin, platform::InputOrigin::Injected)
        << "kind " << int(e.kind) << " vk " << e.vk << " down " << e.down;

  // Each key of the sequence, as the recorder would store it (order of xdotool's own events
  // aside).
  std::set<std::tuple<uint16_t, uint16_t, bool>> downs, ups;
  int wheel_up = 0, right_down = 0;
  for (const auto& e : theirs) {
    if (e.kind == platform::CapturedKind::Key)
      (e.down ? downs : ups).insert({e.vk, e.scan, e.extended});
    if (e.kind == platform::CapturedKind::Wheel && e.wheel_delta == 120) {
      ++wheel_up;
      EXPECT_TRUE(e.pos.has_value());
    }
    if (e.kind == platform::CapturedKind::MouseButton && e.button == platform::MouseButton::Right &&
        e.down)
      ++right_down;
  }
  std::set<std::tuple<uint16_t, uint16_t, bool>> want = {
      {162, 0x1D, false}, {36, 0x47, true}, {13, 0x1C, true}, {65, 0x1E, false}, {27, 0x01, false}};
  EXPECT_EQ(downs, want);
  EXPECT_EQ(ups, want);
  EXPECT_EQ(wheel_up, 1);
  EXPECT_EQ(right_down, 1);
}

TEST(Capture, EverythingInjectedDuringPlaybackCountsAsOwn) {
  ASSERT_TRUE(have_display());
  std::atomic<bool> playing{true};
  CaptureRun cap([&] { return playing.load(); });
  ASSERT_EQ(cap.error(), "");
  run_quietly({"xdotool", "key", "b"});
  auto ev = cap.wait_for(2);
  ASSERT_EQ(ev.size(), 2u);
  for (const auto& e : ev) EXPECT_EQ(e.origin, platform::InputOrigin::Own);
}

// The pump waits for the server without a limit: only the earlier stop can end it.
TEST(Capture, StopBeforePumpReturnsAtOnce) {
  ASSERT_TRUE(have_display());
  auto capture = platform::x11::make_capture(shared());
  auto s = capture->open_session({});
  ASSERT_TRUE(s) << s.error();
  ASSERT_TRUE((*s)->install_keyboard());
  (*s)->stop();
  auto pumped = std::async(std::launch::async,
                           [&] { return (*s)->pump([](const platform::CapturedEvent&) {}); });
  const bool ended = pumped.wait_for(HANG_GUARD) == std::future_status::ready;
  if (!ended) (*s)->stop();  // lets the pump go, so that the failure ends the test
  EXPECT_TRUE(ended) << "the pump missed the stop that came before it";
  EXPECT_TRUE(pumped.get());
}

TEST(Capture, OwnWindowsAreRecognisedUnderThePointer) {
  ASSERT_TRUE(have_display());
  Child other;
  ASSERT_TRUE(start_client(other, {"--geometry", "0", "0", "300", "300"}));
  auto capture = platform::x11::make_capture(shared());
  auto s = capture->open_session({});
  ASSERT_TRUE(s) << s.error();
  // The test client is another process; the bare root is nobody's.
  EXPECT_FALSE((*s)->own_window_at({100, 100}));
  EXPECT_FALSE((*s)->own_window_at({1000, 700}));

  // A window of this process (without any pid property: the server knows who made it).
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 800, 400, 200, 200, 0, 0, 0);
  XSelectInput(dpy, w, StructureNotifyMask);
  XMapRaised(dpy, w);
  XSync(dpy, False);
  bool own = false;
  int x = 0, y = 0;
  for (int i = 0; i < 200 && !own; ++i) {
    std::this_thread::sleep_for(10ms);
    // Wherever the window manager placed it.
    Window child = 0;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 100, 100, &x, &y, &child);
    own = (*s)->own_window_at({x, y});
  }
  EXPECT_TRUE(own);
  EXPECT_FALSE((*s)->own_window_at({100, 100}));
  XCloseDisplay(dpy);
  for (int i = 0; i < 200 && own; ++i) {
    std::this_thread::sleep_for(10ms);
    own = (*s)->own_window_at({x, y});
  }
  EXPECT_FALSE(own) << "the answer for the destroyed window's place stuck";
}

// --- shortcuts -----------------------------------------------------------------------------------

constexpr platform::ShortcutCombo CTRL_SHIFT_G{platform::MOD_CTRL | platform::MOD_SHIFT, 'G'};

// A service of this program holding CTRL_SHIFT_G: its presses and releases go to `presses`, what
// becomes of its grab to `on_grab`.
std::unique_ptr<platform::ShortcutService> holding_ctrl_shift_g(
    Presses& presses, platform::ShortcutGrabHandler on_grab = {}) {
  auto svc = platform::x11::make_shortcuts(shared());
  EXPECT_TRUE(svc) << svc.error();
  if (!svc) return nullptr;
  EXPECT_TRUE((*svc)->register_shortcut(
      CTRL_SHIFT_G, [&presses](bool pressed) { presses.add(pressed); }, std::move(on_grab)));
  return std::move(*svc);
}

// Ctrl+Shift+G held as a hand holds it.
void hold_ctrl_shift_g() {
  run_quietly({"xdotool", "keydown", "ctrl+shift+g", "sleep", "0.3", "keyup", "ctrl+shift+g"});
}

TEST(Shortcuts, PressAndReleaseAreReportedAlsoWithNumLockAndKeysThenReachTheWindow) {
  ASSERT_TRUE(have_display());
  Child client;
  ASSERT_TRUE(start_client(client));
  Presses p;
  auto svc = holding_ctrl_shift_g(p);
  ASSERT_TRUE(svc);

  run_quietly({"xdotool", "key", "ctrl+shift+g"});
  EXPECT_EQ(p.wait(2), (std::vector<bool>{true, false}));
  run_quietly({"xdotool", "key", "Num_Lock", "ctrl+shift+g", "Num_Lock"});
  EXPECT_EQ(p.wait(4), (std::vector<bool>{true, false, true, false}));

  // While the combination is held the keyboard is not grabbed: typed keys reach the window.
  client.buffer().clear();
  run_quietly({"xdotool", "keydown", "ctrl+shift+g", "key", "x", "keyup", "ctrl+shift+g"});
  auto out = client.read_until(
      [](const std::string& b) { return b.find("ks=0x58") != std::string::npos; }, HANG_GUARD);
  EXPECT_NE(out.find("ks=0x58"), std::string::npos) << out;  // X (with Shift held)
  EXPECT_EQ(p.wait(6).size(), 6u);

  // Unregistered, the combination goes to the window.
  svc->unregister_all();
  client.buffer().clear();
  run_quietly({"xdotool", "key", "ctrl+shift+g"});
  out = client.read_until(
      [](const std::string& b) { return b.find("ks=0x47") != std::string::npos; }, HANG_GUARD);
  EXPECT_NE(out.find("ks=0x47 state=0x5"), std::string::npos) << out;
  EXPECT_EQ(p.wait(7).size(), 6u);
}

TEST(Shortcuts, ACombinationHeldElsewhereOrTwiceIsRefused) {
  ASSERT_TRUE(have_display());
  auto other = platform::x11::make_shortcuts(
      platform::x11::make_shared());  // another client holding the grab
  ASSERT_TRUE(other);
  ASSERT_TRUE((*other)->register_shortcut(CTRL_SHIFT_G, [](bool) {}));
  auto svc = platform::x11::make_shortcuts(shared());
  ASSERT_TRUE(svc);
  auto r = (*svc)->register_shortcut(CTRL_SHIFT_G, [](bool) {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "组合键已被其他程序占用");
  auto again = (*other)->register_shortcut(CTRL_SHIFT_G, [](bool) {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "该组合键已经注册");
  // Once released there, it can be taken here; a lone function key works too.
  (*other)->unregister_all();
  EXPECT_TRUE((*svc)->register_shortcut(CTRL_SHIFT_G, [](bool) {}));
  EXPECT_TRUE((*svc)->register_shortcut({0, 120}, [](bool) {}));  // F9
}

TEST(Shortcuts, AReleaseArrivingWhileAHandlerRegistersIsReportedAtOnce) {
  ASSERT_TRUE(have_display());
  Presses p;
  auto svc = platform::x11::make_shortcuts(shared());
  ASSERT_TRUE(svc);
  platform::ShortcutService* s = svc->get();
  // The handler registers (waiting for the server) while the key's release arrives: that wait
  // reads the release into the connection's queue.
  ASSERT_TRUE(s->register_shortcut({0, 116}, [&](bool pressed) {  // F5
    p.add(pressed);
    if (!pressed) return;
    std::this_thread::sleep_for(100ms);
    (void)s->register_shortcut({platform::MOD_CTRL, 117}, [](bool) {});
  }));
  run_quietly({"xdotool", "keydown", "F5", "sleep", "0.03", "keyup", "F5"});
  EXPECT_EQ(p.wait(2), (std::vector<bool>{true, false}));
}

// The event thread calls the handlers itself: their owner may drop what they use once
// unregister_all has returned, so it waits for a handler that is running.
TEST(Shortcuts, UnregisteringWaitsForAHandlerTheEventThreadRuns) {
  ASSERT_TRUE(have_display());
  auto svc = platform::x11::make_shortcuts(shared());
  ASSERT_TRUE(svc);
  std::atomic<bool> started{false}, finished{false};
  std::atomic<std::thread::id> ran_on{};
  ASSERT_TRUE((*svc)->register_shortcut({platform::MOD_ALT, 'J'}, [&](bool pressed) {
    if (!pressed) return;
    ran_on = std::this_thread::get_id();
    started = true;
    std::this_thread::sleep_for(300ms);
    finished = true;
  }));
  run_quietly({"xdotool", "key", "alt+j"});
  const auto deadline = std::chrono::steady_clock::now() + HANG_GUARD;
  while (!started && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(started);
  EXPECT_NE(ran_on.load(), std::this_thread::get_id());
  (*svc)->unregister_all();
  EXPECT_TRUE(finished);
}

// Some keymaps give Scroll Lock a modifier (xmodmap "add mod3 = Scroll_Lock"): with it lit, and
// with it beside Num Lock and Caps Lock, the combination still fires.
TEST(Shortcuts, ALitScrollLockOnAModifierDisablesNoShortcut) {
  ASSERT_TRUE(have_display());
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  const KeyCode scroll = XKeysymToKeycode(dpy, XK_Scroll_Lock);
  ASSERT_NE(scroll, 0);
  auto set_mod3 = [&](bool on) {
    XModifierKeymap* map = XGetModifierMapping(dpy);
    map = on ? XInsertModifiermapEntry(map, scroll, Mod3MapIndex)
             : XDeleteModifiermapEntry(map, scroll, Mod3MapIndex);
    ASSERT_EQ(XSetModifierMapping(dpy, map), MappingSuccess);
    XFreeModifiermap(map);
    XSync(dpy, False);
  };
  auto locked = [&] {
    XkbStateRec st{};
    XkbGetState(dpy, XkbUseCoreKbd, &st);
    return st.locked_mods;
  };
  set_mod3(true);
  Presses p;
  auto svc = holding_ctrl_shift_g(p);
  ASSERT_TRUE(svc);

  run_quietly({"xdotool", "key", "Scroll_Lock"});
  ASSERT_NE(locked() & Mod3Mask, 0u) << "Scroll Lock does not lock its modifier";
  struct Case {
    const char* name;
    std::vector<std::string> around;  // lock keys pressed before the chord and after it
  };
  const Case cases[] = {{"Scroll Lock", {}},
                        {"Scroll Lock and Num Lock", {"Num_Lock"}},
                        {"Scroll Lock, Num Lock and Caps Lock", {"Num_Lock", "Caps_Lock"}}};
  const auto tap = [](std::vector<std::string> keys) {
    if (keys.empty()) return;
    keys.insert(keys.begin(), {"xdotool", "key"});
    run_quietly(keys);
  };
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tap(c.around);  // lit
    hold_ctrl_shift_g();
    seen += 2;
    EXPECT_EQ(p.wait(seen).size(), seen);
    tap(c.around);  // out again
  }
  run_quietly({"xdotool", "key", "Scroll_Lock"});
  set_mod3(false);
  XCloseDisplay(dpy);
}

// While suspended (a window of the program has the focus) the combination reaches the focused
// window, held as a hand holds it, and no handler hears of it; resumed, it is taken again. A
// combination another program takes meanwhile is lost on resuming, and one it holds is refused
// at once also while suspended. Once that program has let go, the next resume takes the lost
// one back.
TEST(Shortcuts, WhileSuspendedTheCombinationReachesTheFocusedWindow) {
  ASSERT_TRUE(have_display());
  Child client;
  ASSERT_TRUE(start_client(client));
  Presses p;
  std::vector<std::string> lost;
  std::mutex lost_mu;
  auto svc = holding_ctrl_shift_g(p, [&](const Status& grab) {
    std::lock_guard l(lost_mu);
    lost.push_back(grab ? "back" : grab.error());
  });
  ASSERT_TRUE(svc);
  const auto chord_at_client = [&] {
    auto out = client.read_until(
        [](const std::string& b) { return b.find("ks=0x47 state=0x5") != std::string::npos; }, 2s);
    const bool seen = out.find("key down kc=42 ks=0x47 state=0x5") != std::string::npos;
    client.buffer().clear();
    return seen;
  };

  svc->set_suspended(true);
  hold_ctrl_shift_g();
  EXPECT_TRUE(chord_at_client());
  EXPECT_TRUE(p.wait(1, 500ms).empty());

  svc->set_suspended(false);
  hold_ctrl_shift_g();
  EXPECT_EQ(p.wait(2), (std::vector<bool>{true, false}));
  EXPECT_FALSE(chord_at_client());

  // Another program takes the combination and holds one more while this one is suspended.
  svc->set_suspended(true);
  auto other = platform::x11::make_shortcuts(platform::x11::make_shared());
  ASSERT_TRUE(other);
  ASSERT_TRUE((*other)->register_shortcut(CTRL_SHIFT_G, [](bool) {}));
  ASSERT_TRUE((*other)->register_shortcut({platform::MOD_ALT, 'J'}, [](bool) {}));
  auto refused = svc->register_shortcut({platform::MOD_ALT, 'J'}, [](bool) {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "组合键已被其他程序占用");
  const auto told = [&](size_t n) {
    for (int i = 0; i < 100; ++i) {
      {
        std::lock_guard l(lost_mu);
        if (lost.size() >= n) break;
      }
      std::this_thread::sleep_for(20ms);
    }
    std::lock_guard l(lost_mu);
    return lost;
  };
  svc->set_suspended(false);
  EXPECT_EQ(told(1), std::vector<std::string>{"组合键已被其他程序占用"});

  // The other program quits while the window has the focus again.
  svc->set_suspended(true);
  other->reset();
  svc->set_suspended(false);
  EXPECT_EQ(told(2), (std::vector<std::string>{"组合键已被其他程序占用", "back"}));
  hold_ctrl_shift_g();
  EXPECT_EQ(p.wait(4), (std::vector<bool>{true, false, true, false}));
  EXPECT_FALSE(chord_at_client());
}

}  // namespace
}  // namespace drovanel::test
