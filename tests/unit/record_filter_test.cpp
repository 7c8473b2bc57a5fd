// The recorder's filter fed directly, without a recording session.
#include "engine/record_filter.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "captured_events.hpp"
#include "fake/fake_capture.hpp"

namespace drovanel {
namespace {

using testing::button;
using testing::key;
using testing::move;
using testing::rkey;
using testing::wheel;

using platform::CapturedEvent;
using platform::InputOrigin;
using platform::MouseButton;

// Which captured input becomes which recorded event: the filter fed directly, with the
// hook time stamps as the clock.
TEST(RecordFilter, Table) {
  platform::fake::FakeCapture capture;
  capture.add_own_window({0, 0, 100, 100});
  capture.set_pointer({640, 480});
  auto session = capture.open_session({});
  ASSERT_TRUE(session.has_value());
  struct Case {
    const char* name;
    RecordSwitches switches;
    std::vector<CapturedEvent> input;
    std::vector<RecEvent> expected;
    bool password_skipped;
  };
  const RecordSwitches plain{false, true, false};
  const RecordSwitches injected{true, true, false};
  const Case cases[] = {
      {"physical keys, delays from the previous event",
       plain,
       {key(65, 1000), key(65, 1040, InputOrigin::Physical, false), key(46, 1100)},
       {rkey(65, 0), rkey(65, 40, false), rkey(46, 60)},
       false},
      {"own injection is never recorded",
       injected,
       {key(65, 1000, InputOrigin::Own), button(MouseButton::Left, true, 1001), key(66, 1010)},
       {RecEvent::MouseButton{0, "left", true}, rkey(66, 9)},
       false},
      {"foreign injection while not asked for",
       plain,
       {key(65, 1000, InputOrigin::Injected), key(66, 1010)},
       {rkey(66, 0)},
       false},
      {"foreign injection when asked for",
       injected,
       {key(65, 1000, InputOrigin::Injected), key(66, 1010)},
       {rkey(65, 0), rkey(66, 10)},
       false},
      {"keys without a usable code",
       plain,
       {key(0, 1000), key(229, 1001), key(13, 1002)},
       {rkey(13, 0)},
       false},
      {"password field: keys skipped, mouse kept",
       {false, true, true},
       {key(65, 1000), button(MouseButton::Right, true, 1005), key(65, 1010)},
       {RecEvent::MouseButton{0, "right", true}},
       true},
      {"moves too soon or too close",
       plain,
       {move(300, 300, 1000), move(400, 400, 1010), move(301, 300, 1030), move(302, 300, 1060),
        move(302, 301, 1070)},
       {RecEvent::MouseMove{0, 300, 300}, RecEvent::MouseMove{60, 302, 300}},
       false},
      {"a move without position asks the pointer",
       plain,
       {move(0, 0, 1000, false)},
       {RecEvent::MouseMove{0, 640, 480}},
       false},
      {"mouse moves switched off",
       {false, false, false},
       {move(300, 300, 1000), button(MouseButton::Middle, true, 1010), wheel(-120, 1020)},
       {RecEvent::MouseButton{0, "middle", true}, RecEvent::Wheel{10, -120}},
       false},
      {"wheel 0 and input over our own windows",
       plain,
       {wheel(0, 1000), button(MouseButton::Left, true, 1001, {50, 50}), move(10, 10, 1100),
        key(70, 1200), wheel(240, 1210)},
       {rkey(70, 0), RecEvent::Wheel{10, 240}},
       false},
      {"button names",
       plain,
       {button(MouseButton::X1, true, 1000), button(MouseButton::X2, false, 1001),
        button(MouseButton::Left, false, 1002)},
       {RecEvent::MouseButton{0, "x1", true}, RecEvent::MouseButton{1, "x2", false},
        RecEvent::MouseButton{1, "left", false}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecorderState state;
    for (const auto& e : c.input) record_captured_event(state, c.switches, **session, e);
    EXPECT_EQ(state.events, c.expected);
    EXPECT_EQ(state.password_skipped, c.password_skipped);
  }

  // Password focus arriving mid-track: the press recorded before it keeps its release.
  RecorderState state;
  record_captured_event(state, plain, **session, key(17, 1000));
  const RecordSwitches password{false, true, true};
  for (const auto& e :
       {key(65, 1010), key(65, 1020, InputOrigin::Physical, false),
        key(17, 1030, InputOrigin::Physical, false), key(17, 1040, InputOrigin::Physical, false)})
    record_captured_event(state, password, **session, e);
  EXPECT_EQ(state.events, (std::vector<RecEvent>{rkey(17, 0), rkey(17, 30, false)}));
  EXPECT_TRUE(state.password_skipped);
}

TEST(RecordDelays, WrapAndAreCapped) {
  RecorderState st;
  append_recorded_event(st, RecEvent::Wheel{99, 1}, 0xFFFFFFF0u);
  append_recorded_event(st, RecEvent::Wheel{0, 2}, 0x10u);  // across the wrap
  append_recorded_event(st, RecEvent::Wheel{0, 3}, 0x05u);  // slightly older stamp
  append_recorded_event(st, RecEvent::Wheel{0, 4}, 0x05u + 90'000);
  append_recorded_event(st, RecEvent::Wheel{0, 5}, 0x05u + 90'000 + 59'999);
  EXPECT_EQ(st.events,
            (std::vector<RecEvent>{RecEvent::Wheel{0, 1}, RecEvent::Wheel{32, 2},
                                   RecEvent::Wheel{60'000, 3}, RecEvent::Wheel{60'000, 4},
                                   RecEvent::Wheel{59'999, 5}}));
  EXPECT_EQ(st.last_event_time, 0x05u + 90'000 + 59'999);
}

}  // namespace
}  // namespace drovanel
