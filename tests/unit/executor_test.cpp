#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "engine_fixture.hpp"
#include "engine/play.hpp"

namespace drovanel {
namespace {

using namespace std::chrono_literals;
using platform::InputRecord;
using platform::KeyInput;
using platform::MouseButton;
using platform::MouseButtonInput;
using platform::WheelInput;

KeyInput key_down(uint16_t vk, bool ext = false, uint16_t scan = 0) {
  return KeyInput{.vk = vk, .scan = scan, .extended = ext};
}
KeyInput key_up(uint16_t vk, bool ext = false, uint16_t scan = 0) {
  return KeyInput{.vk = vk, .scan = scan, .extended = ext, .up = true};
}
platform::CharInput char_down(char32_t cp) { return platform::CharInput{cp}; }
platform::CharInput char_up(char32_t cp) { return platform::CharInput{cp, true}; }

Action loop(uint32_t count, std::vector<Action> body) {
  return Action::Loop{count, std::move(body)};
}
Action wheel(int32_t d) { return Action::Wheel{d}; }

class ExecutorTest : public testing::EngineFixture {
 protected:
  Status run(const std::vector<Action>& actions) {
    return execute_actions(*app_, actions, vars_, 0);
  }
  Status run(const Action& action) { return run(std::vector<Action>{action}); }

  // Makes every guard call observable: the flag is up whenever a guard looks, and the guard's
  // first poll takes it down. Records how many input batches had been sent at each guard.
  std::vector<size_t> watch_guards() {
    engine().PASSWORD_FOCUS_PLAY = true;
    clock_.on_sleep([this](std::chrono::nanoseconds d) {
      if (d == 200ms) {
        guard_at_.push_back(fake_.injector.ops().size());
        engine().PASSWORD_FOCUS_PLAY = false;
      } else {
        engine().PASSWORD_FOCUS_PLAY = true;
      }
    });
    return {};
  }

  size_t wheel_count() const {
    size_t n = 0;
    for (const auto& r : fake_.injector.flat_records()) n += std::holds_alternative<WheelInput>(r);
    return n;
  }

  VariableMap vars_;
  std::vector<size_t> guard_at_;
};

Action nest(int depth, std::vector<Action> inner) {
  Action a = loop(1, std::move(inner));
  for (int i = 1; i < depth; ++i) a = loop(1, {a});
  return a;
}

TEST_F(ExecutorTest, NestingDepthEightPassesNineFails) {
  EXPECT_TRUE(run(nest(8, {wheel(1)})).has_value());
  EXPECT_EQ(wheel_count(), 1u);
  for (auto inner : {std::vector<Action>{wheel(1)}, std::vector<Action>{}}) {
    auto r = run(nest(9, inner));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "循环嵌套过深");
  }
  EXPECT_EQ(wheel_count(), 1u);
  // A ninth loop that never repeats never runs its body at level 9.
  Action zero = loop(0, {wheel(1)});
  Action outer = loop(1, {zero});
  for (int i = 2; i < 9; ++i) outer = loop(1, {outer});
  EXPECT_TRUE(run(outer).has_value());
  // The depth check comes before anything else, also for an empty list.
  EXPECT_EQ(execute_actions(*app_, {}, vars_, 9).error(), "循环嵌套过深");
  EXPECT_TRUE(execute_actions(*app_, {}, vars_, 8).has_value());
}

// A playback started by a hotkey waits, before its first input, until the hotkey's keys are up,
// at most HOTKEY_RELEASE_WAIT_MS, past which it lets go of them itself. Steps without input go
// first without waiting; a start without a hotkey never waits.
TEST_F(ExecutorTest, AHotkeysPlaybackWaitsForItsKeysBeforeItsFirstInput) {
  const platform::ShortcutCombo hotkey{platform::MOD_CTRL | platform::MOD_ALT, 'Y'};
  struct Case {
    const char* name;
    std::vector<Action> actions;
    std::optional<platform::ShortcutCombo> started_by;
    std::optional<uint64_t> released_after_ms;  // none: held for ever
    uint64_t waited_ms;                         // slept before the first input
    bool let_go;
  };
  const Case cases[] = {
      {"released after 300 ms", {Action::Text{"y"}}, hotkey, 300, 300, false},
      {"already up", {Action::Key{"Tab"}}, hotkey, 0, 0, false},
      {"held past the bound",
       {Action::Mouse{5, 5, "left", "single"}},
       hotkey,
       std::nullopt,
       HOTKEY_RELEASE_WAIT_MS,
       true},
      {"a delay first", {Action::Delay{100}, wheel(120)}, hotkey, 300, 300, false},
      {"a recorded track in a loop",
       {loop(2, {Action::Recorded{{RecEvent::Wheel{0, 120}}}})},
       hotkey,
       300,
       300,
       false},
      {"started without a hotkey", {Action::Text{"y"}}, std::nullopt, std::nullopt, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.injector.clear();
    fake_.injector.release();
    if (c.released_after_ms != 0) fake_.injector.hold(hotkey);
    uint64_t slept_ms = 0, waited_ms = 0;
    clock_.on_sleep([&](std::chrono::nanoseconds d) {
      const auto ms =
          static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
      slept_ms += ms;
      if (fake_.injector.ops().empty()) waited_ms += ms;
      if (c.released_after_ms && slept_ms >= *c.released_after_ms) fake_.injector.release();
    });
    std::optional<HotkeyStart> start;
    if (c.started_by) start = HotkeyStart{*c.started_by, std::nullopt};
    ASSERT_TRUE(execute_actions(*app_, c.actions, vars_, 0, start).has_value());
    EXPECT_FALSE(fake_.injector.ops().empty());
    EXPECT_EQ(waited_ms, c.waited_ms);
    const std::vector<std::pair<platform::ShortcutCombo, size_t>> let_go = {{hotkey, 0}};
    EXPECT_EQ(fake_.injector.let_go_calls(), c.let_go ? let_go : decltype(let_go){});
  }
  // A stop while it waits ends the playback before any input.
  fake_.injector.clear();
  fake_.injector.hold(hotkey);
  clock_.on_sleep([this](std::chrono::nanoseconds) { engine().CANCEL_REQUESTED = true; });
  EXPECT_EQ(execute_actions(*app_, {Action::Text{"y"}}, vars_, 0, HotkeyStart{hotkey, {}}).error(),
            "cancelled");
  EXPECT_TRUE(fake_.injector.ops().empty());
  EXPECT_TRUE(fake_.injector.let_go_calls().empty());
}

TEST_F(ExecutorTest, LoopCountIsClampedAndVariablesPersistAcrossRepetitions) {
  ASSERT_TRUE(run(loop(250, {wheel(120)})).has_value());
  EXPECT_EQ(wheel_count(), 100u);
  ASSERT_TRUE(run(loop(0, {wheel(120)})).has_value());
  EXPECT_EQ(wheel_count(), 100u);
  ASSERT_TRUE(run({Action::SetVar{"n", ""}, loop(3, {Action::SetVar{"n", "{{n}}x"}})}).has_value());
  EXPECT_EQ(vars_["n"], "xxx");
}

TEST_F(ExecutorTest, EmptyListSucceedsWithoutLookingAtCancel) {
  engine().CANCEL_REQUESTED = true;
  EXPECT_TRUE(run(std::vector<Action>{}).has_value());
  EXPECT_EQ(run(wheel(1)).error(), "cancelled");
  EXPECT_TRUE(fake_.injector.ops().empty());
}

TEST_F(ExecutorTest, TextTypesCharactersEnterAndTab) {
  ASSERT_TRUE(run(Action::Text{"a\r\nb\t😀"}).has_value());
  // A character outside the Basic Multilingual Plane is one character, pressed and released.
  const std::vector<std::vector<InputRecord>> expected = {
      {char_down(U'a'), char_up(U'a')}, {key_down(13)}, {key_up(13)},
      {char_down(U'b'), char_up(U'b')}, {key_down(9)},  {key_up(9)},
      {char_down(U'😀'), char_up(U'😀')},
  };
  EXPECT_EQ(fake_.injector.batches(), expected);
  // One pause per character except the carriage return; the emoji pauses once.
  EXPECT_EQ(clock_.sleeps(), std::vector<std::chrono::nanoseconds>(5, 2ms));
}

TEST_F(ExecutorTest, TextGuardsEveryEightCharactersAndNotWhenEmpty) {
  watch_guards();
  ASSERT_TRUE(run(Action::Text{"abcdefghijklmnopqrst"}).has_value());
  EXPECT_EQ(guard_at_, (std::vector<size_t>{0, 8, 16}));

  fake_.injector.clear();
  guard_at_.clear();
  vars_["empty"] = "";
  ASSERT_TRUE(run({Action::Text{""}, Action::Text{"{{empty}}"}}).has_value());
  EXPECT_TRUE(guard_at_.empty());
  EXPECT_TRUE(fake_.injector.ops().empty());
  // Nothing reaches the backend, not even the hint, before the guard lets the text through.
  EXPECT_TRUE(fake_.injector.prepared_text().empty());
  // A stop while the guard waits on a password field.
  engine().PASSWORD_FOCUS_PLAY = true;
  clock_.on_sleep([this](std::chrono::nanoseconds) { engine().CANCEL_REQUESTED = true; });
  EXPECT_EQ(run(Action::Text{"中文"}).error(), "cancelled");
  EXPECT_TRUE(fake_.injector.prepared_text().empty());
}

TEST_F(ExecutorTest, RecordedTrackGuardsBeforeEvents0_8_16AndWaitsTheDelays) {
  std::vector<RecEvent> events;
  for (int i = 0; i < 17; ++i) events.push_back(RecEvent::Wheel{1, 120});
  events.push_back(RecEvent::MouseMove{0, 10, -20});
  watch_guards();
  ASSERT_TRUE(run(Action::Recorded{events}).has_value());
  EXPECT_EQ(guard_at_, (std::vector<size_t>{0, 8, 16}));
  EXPECT_EQ(wheel_count(), 17u);
  EXPECT_EQ(fake_.injector.cursor(), (platform::Point{10, -20}));
  // Besides the guard's polls, one 1 ms wait per event; the event with a delay of 0 waits
  // not at all.
  auto sleeps = clock_.sleeps();
  std::erase(sleeps, std::chrono::nanoseconds(200ms));
  EXPECT_EQ(sleeps, std::vector<std::chrono::nanoseconds>(17, 1ms));
}

TEST_F(ExecutorTest, RecordedTrackKeepsItsScheduleWhenEveryWaitOvershoots) {
  // Every wait ends 300 us late, as a real wake-up and send do: the lateness must not add up
  // over the track.
  clock_.on_sleep([this](std::chrono::nanoseconds) { clock_.advance(300us); });
  std::vector<RecEvent> events(100, RecEvent::Wheel{10, 120});
  const auto start = clock_.now();
  ASSERT_TRUE(run(Action::Recorded{events}).has_value());
  const auto took = clock_.now() - start;
  EXPECT_GE(took, 1000ms);
  EXPECT_LT(took, 1000ms + 1ms);
}

// A send that takes long (the injector waits for a click to settle before the move that
// follows it, or the server is busy) moves the rest of the track: the events after it still
// keep their recorded gaps from the moment it went out, instead of catching up at once.
TEST_F(ExecutorTest, RecordedTrackKeepsEveryGapAfterAStalledSend) {
  const std::vector<RecEvent> events = {
      RecEvent::MouseButton{10, "left", true}, RecEvent::MouseButton{40, "left", false},
      RecEvent::MouseMove{50, 300, 200},       RecEvent::Key{30, 65, 30, false, true},
      RecEvent::Key{60, 65, 30, false, false},
  };
  struct Case {
    const char* name;
    std::chrono::microseconds stall;              // taken by the send of the move (event 2)
    std::vector<std::chrono::microseconds> sent;  // when each event went out, from the start
  };
  const Case cases[] = {
      {"no stall: the planned times", 0us, {10ms, 50ms, 100ms, 130ms, 190ms}},
      {"a stall longer than the next gap", 45ms, {10ms, 50ms, 145ms, 175ms, 235ms}},
      {"a stall shorter than the next gap", 20ms, {10ms, 50ms, 120ms, 150ms, 210ms}},
      // Within the waits' precision: caught up on the next event, as a late wake-up is.
      {"a send late by less than the catch-up",
       RECORDED_CATCH_UP - 100us,
       {10ms, 50ms, 100ms + RECORDED_CATCH_UP - 100us, 130ms, 190ms}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.injector.clear();
    const auto start = clock_.now();
    std::vector<std::chrono::microseconds> sent;
    fake_.injector.on_op([&](size_t index) {
      if (index == 2) clock_.advance(c.stall);
      sent.push_back(std::chrono::duration_cast<std::chrono::microseconds>(clock_.now() - start));
    });
    ASSERT_TRUE(run(Action::Recorded{events}).has_value());
    fake_.injector.on_op(nullptr);
    EXPECT_EQ(sent, c.sent);
  }
}

TEST_F(ExecutorTest, RecordedKeysAndButtonsAreInjectedAsRecordedWithTheirScanCodes) {
  ASSERT_TRUE(
      run(Action::Recorded{
              {RecEvent::Key{0, 35, 79, true, true}, RecEvent::Key{0, 35, 79, true, false},
               RecEvent::MouseButton{0, "x2", true}, RecEvent::MouseButton{0, "x2", false}}})
          .has_value());
  const std::vector<std::vector<InputRecord>> expected = {
      {key_down(35, true, 79)},
      {key_up(35, true, 79)},
      {MouseButtonInput{MouseButton::X2, false}},
      {MouseButtonInput{MouseButton::X2, true}}};
  EXPECT_EQ(fake_.injector.batches(), expected);
}

TEST_F(ExecutorTest, HeldInputIsReleasedInReverseOnErrorCancelAndEnd) {
  const std::vector<RecEvent> presses = {
      RecEvent::Key{0, 17, 29, false, true}, RecEvent::MouseButton{0, "left", true},
      RecEvent::Key{0, 165, 56, true, true}, RecEvent::Key{0, 65, 30, false, true},
      RecEvent::Key{0, 65, 30, false, true},  // repeat
      RecEvent::Key{0, 65, 30, false, false}};
  const std::vector<InputRecord> release = {
      key_up(165, true, 56), MouseButtonInput{MouseButton::Left, true}, key_up(17, false, 29)};
  struct Case {
    const char* label;
    RecEvent last;
    std::function<void()> arm;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"error", RecEvent::MouseButton{0, "Left", true}, [] {}, "未知鼠标按键: Left"},
      {"cancel during a delay", RecEvent::Wheel{5000, 1},
       [this] {
         clock_.on_sleep([this](std::chrono::nanoseconds) { engine().CANCEL_REQUESTED = true; });
       },
       "cancelled"},
      {"end", RecEvent::Wheel{0, 1}, [] {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fake_.injector.clear();
    engine().CANCEL_REQUESTED = false;
    clock_.on_sleep(nullptr);
    c.arm();
    auto events = presses;
    events.push_back(c.last);
    auto r = run(Action::Recorded{events});
    EXPECT_EQ(r.has_value() ? std::string() : r.error(), c.error);
    auto batches = fake_.injector.batches();
    ASSERT_FALSE(batches.empty());
    EXPECT_EQ(batches.back(), release);
  }
}

TEST_F(ExecutorTest, KeyActionParsesExpandsAndFailsBeforePressing) {
  vars_["k"] = "V";
  ASSERT_TRUE(run(Action::Key{"Ctrl+{{k}}"}).has_value());
  EXPECT_EQ(fake_.injector.batches(),
            (std::vector<std::vector<InputRecord>>{
                {key_down(17)}, {key_down(86), key_up(86)}, {key_up(17)}}));
  fake_.injector.clear();
  watch_guards();
  auto r = run(Action::Key{"Ctrl + V"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "未知修饰键: ctrl ");
  EXPECT_EQ(guard_at_.size(), 1u);  // the guard ran first
  EXPECT_TRUE(fake_.injector.ops().empty());
}

// The guard looks once, before anything else of the action, for every step that sends input
// or starts something, also when the step then fails; never for the others.
TEST_F(ExecutorTest, GuardRunsFirstForSteppingActionsOnly) {
  struct Case {
    const char* name;
    Action action;
    size_t guards;
    bool ok;
  };
  const Case cases[] = {
      {"launch of a missing program", Action::Launch{"/nonexistent/program", ""}, 1, false},
      {"url with another scheme", Action::Url{"ftp://example.com"}, 1, false},
      {"url", Action::Url{"https://example.com"}, 1, true},
      {"mouse", Action::Mouse{10, 10, "left", "single"}, 1, true},
      {"wheel", wheel(120), 1, true},
      {"delay", Action::Delay{0}, 0, true},
      {"empty loop", loop(3, {}), 0, true},
      {"setVar", Action::SetVar{"a", "b"}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.injector.clear();
    guard_at_.clear();
    watch_guards();
    EXPECT_EQ(run(c.action).has_value(), c.ok);
    EXPECT_EQ(guard_at_.size(), c.guards);
    if (c.guards) {
      EXPECT_EQ(guard_at_[0], 0u) << "input sent before the guard";
    }
  }
}

TEST_F(ExecutorTest, MouseMovesSettlesAndClicks) {
  ASSERT_TRUE(run(Action::Mouse{100, -5, "right", "double"}).has_value());
  const auto ops = fake_.injector.ops();
  ASSERT_EQ(ops.size(), 5u);
  EXPECT_EQ(ops[0].cursor, (platform::Point{100, -5}));
  const InputRecord down = MouseButtonInput{MouseButton::Right, false};
  const InputRecord up = MouseButtonInput{MouseButton::Right, true};
  for (size_t i : {1u, 3u}) EXPECT_EQ(ops[i].batch, std::vector<InputRecord>{down});
  for (size_t i : {2u, 4u}) EXPECT_EQ(ops[i].batch, std::vector<InputRecord>{up});
  EXPECT_EQ(clock_.sleeps(), (std::vector<std::chrono::nanoseconds>{20ms, 70ms}));

  fake_.injector.clear();
  ASSERT_TRUE(run(Action::Mouse{1, 2, "middle", "triple"}).has_value());
  EXPECT_EQ(fake_.injector.ops().size(), 3u);  // any text but "double" is one click

  fake_.injector.clear();
  auto r = run(Action::Mouse{3, 4, "Left", "single"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "未知鼠标按键: Left");
  ASSERT_EQ(fake_.injector.ops().size(), 1u);  // moved, nothing pressed
  EXPECT_EQ(fake_.injector.cursor(), (platform::Point{3, 4}));
}

TEST_F(ExecutorTest, MouseButtonNames) {
  const std::vector<std::pair<std::string, MouseButton>> names = {{"left", MouseButton::Left},
                                                                  {"right", MouseButton::Right},
                                                                  {"middle", MouseButton::Middle},
                                                                  {"x1", MouseButton::X1},
                                                                  {"x2", MouseButton::X2}};
  for (const auto& [name, button] : names) {
    fake_.injector.clear();
    ASSERT_TRUE(send_mouse_button(fake_.injector, name, true).has_value());
    EXPECT_EQ(fake_.injector.flat_records(),
              std::vector<InputRecord>{(MouseButtonInput{button, false})});
  }
  for (const char* bad : {"Left", "X1", "", "wheel"}) {
    fake_.injector.clear();
    auto r = send_mouse_button(fake_.injector, bad, true);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), std::string("未知鼠标按键: ") + bad);
    EXPECT_TRUE(fake_.injector.ops().empty());
  }
}

TEST_F(ExecutorTest, WheelPassesTheDeltaUnchanged) {
  ASSERT_TRUE(run({wheel(-360), wheel(7)}).has_value());
  EXPECT_EQ(fake_.injector.flat_records(),
            (std::vector<InputRecord>{WheelInput{-360}, WheelInput{7}}));
}

TEST_F(ExecutorTest, DelayIsCappedAtTenMinutes) {
  ASSERT_TRUE(run(Action::Delay{900'000}).has_value());
  EXPECT_EQ(clock_.slept(), 600'000ms);
  // Slices of at most 20 ms between cancellation checks.
  for (auto s : clock_.sleeps()) EXPECT_LE(s, 20ms);
}

TEST(CheckUrl, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://example.com", ""},
      {"http://example.com/a?b", ""},
      {"HTTPS://EXAMPLE.COM", ""},
      {"https://example.com ", ""},  // trailing blank passes both checks
      {" https://example.com", "只允许打开 http/https 网址"},
      {"\u3000http://x", "只允许打开 http/https 网址"},
      {"ftp://example.com", "网址必须以 http:// 或 https:// 开头"},
      {"", "网址必须以 http:// 或 https:// 开头"},
      {"   ", "网址必须以 http:// 或 https:// 开头"},
      {"https:/x", "网址必须以 http:// 或 https:// 开头"},
      {"javascript:alert(1)", "网址必须以 http:// 或 https:// 开头"},
  };
  for (const auto& [url, error] : cases) {
    SCOPED_TRACE(url);
    auto r = check_url(url);
    EXPECT_EQ(r.has_value() ? std::string() : r.error(), error);
  }
}

TEST_F(ExecutorTest, UrlIsOpenedAsWritten) {
  vars_["host"] = "example.com";
  ASSERT_TRUE(run(Action::Url{"HTTPS://{{host}}/ "}).has_value());
  EXPECT_EQ(fake_.launcher.urls(), std::vector<std::string>{"HTTPS://example.com/ "});
  EXPECT_EQ(run(Action::Url{" http://x"}).error(), "只允许打开 http/https 网址");
  fake_.launcher.fail_url("no handler");
  EXPECT_EQ(run(Action::Url{"http://x"}).error(), "打开网址失败");
  EXPECT_EQ(fake_.launcher.urls().size(), 1u);
}

TEST(SplitLaunchArgs, Table) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"a \"b c\" \"\" d", {"a", "b c", "d"}},
      {"", {}},
      {"  \t ", {}},
      {"one\ttwo  three", {"one", "two", "three"}},
      {"pre\"fix mid\"post", {"prefix midpost"}},
      {"C:\\dir\\ \"x\\\"y", {"C:\\dir\\", "x\\y"}},  // no escapes: backslash is plain
      {"\"unterminated arg", {"unterminated arg"}},
  };
  for (const auto& [text, args] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(split_launch_args(text), args);
  }
}

TEST_F(ExecutorTest, LaunchChecksThePathAndPassesSplitArguments) {
  const auto exe = dir_ / "tool.sh";
  std::ofstream(exe) << "#!/bin/sh\n";
  vars_["dir"] = dir_.string();
  ASSERT_TRUE(run(Action::Launch{"{{dir}}/tool.sh", "a \"b c\" \"\" ${dir}"}).has_value());
  const auto launches = fake_.launcher.launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].path, exe.string());
  EXPECT_EQ(launches[0].args, (std::vector<std::string>{"a", "b c", dir_.string()}));

  EXPECT_EQ(run(Action::Launch{dir_.string(), ""}).error(), "程序不存在: " + dir_.string());
  EXPECT_EQ(run(Action::Launch{"/no/such/file", ""}).error(), "程序不存在: /no/such/file");
  EXPECT_EQ(run(Action::Launch{"", ""}).error(), "程序不存在: ");
  fake_.launcher.fail_launch("Permission denied");
  EXPECT_EQ(run(Action::Launch{exe.string(), ""}).error(), "启动程序失败: Permission denied");
}

TEST_F(ExecutorTest, VariablesExpandInTheirFields) {
  ASSERT_TRUE(run({Action::SetVar{"x", "1"}, Action::SetVar{"x", "{{x}}2"},
                   Action::Text{"{{x}} ${x} {{ x }}"}})
                  .has_value());
  EXPECT_EQ(vars_["x"], "12");
  std::u32string typed;
  for (const auto& r : fake_.injector.flat_records())
    if (auto* c = std::get_if<platform::CharInput>(&r); c && !c->up) typed.push_back(c->code_point);
  EXPECT_EQ(typed, U"12 12 {{ x }}");
  // The name of setVar is taken as written.
  ASSERT_TRUE(run(Action::SetVar{"{{x}}", "v"}).has_value());
  EXPECT_EQ(vars_.count("{{x}}"), 1u);
}

TEST(ExpandVariables, NamesAreTakenInByteOrder) {
  // "a" comes before "b": a value holding {{b}} is expanded further, one holding {{a}} is not.
  EXPECT_EQ(expand_variables("{{a}}", {{"a", "{{b}}"}, {"b", "B"}}), "B");
  EXPECT_EQ(expand_variables("{{b}}", {{"a", "A"}, {"b", "{{a}}"}}), "{{a}}");
  EXPECT_EQ(expand_variables("{{X}} {{x}} ${x} ${ x} {x}", {{"x", "1"}}), "{{X}} 1 1 ${ x} {x}");
  EXPECT_EQ(expand_variables("{{x}}{{x}}", {{"x", "{{x}}"}}), "{{x}}{{x}}");
}

TEST(EncodeWide, SurrogatesAndTerminator) {
  EXPECT_EQ(encode_wide("a中😀"), (std::u16string{u'a', u'中', 0xD83D, 0xDE00, u'\0'}));
  EXPECT_EQ(encode_wide(""), std::u16string(1, u'\0'));
}

// A request from another thread reaches a wait on the real clock: the delay ends as cancelled,
// where a delay waited out would have succeeded. (How soon it ends is counted in slices, on the
// fake clock.)
TEST_F(ExecutorTest, StopDuringALongDelayOnTheRealClock) {
  use_system_clock();
  std::thread stopper([this] {
    std::this_thread::sleep_for(100ms);
    engine().CANCEL_REQUESTED = true;
  });
  auto r = run(Action::Delay{60'000});
  stopper.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "cancelled");
}

TEST(SleepInterruptible, RealClockWaitsAtLeastTheDuration) {
  std::atomic<bool> cancel{false};
  for (uint64_t ms : {1u, 5u, 23u}) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(sleep_interruptible(cancel, ms).has_value());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ms));
  }
  cancel = true;
  EXPECT_TRUE(sleep_interruptible(cancel, 0).has_value());  // no check for a zero wait
  EXPECT_EQ(sleep_interruptible(cancel, 5).error(), "cancelled");
}

}  // namespace
}  // namespace drovanel
