/*
 * Checks the macro serialisation layer end to end. It covers the exact text the JSON writer
 * produces (key order, escaping, full-range integers) and that this text reads back equal through
 * the parser. It checks that the nlohmann value form holds the same content, and that the split
 * written_macro, append and take path matches writing a macro whole. It also covers identifier
 * formatting and the process-wide ID_COUNTER, now_ms against the system clock, and deep copying of
 * action trees. Writer tests compare exact strings, so any change in key order or spacing fails
 * them; value-form tests compare parsed JSON, where order does not count.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "model/macro_json.hpp"
#include "model/model.hpp"

namespace drovanel {
namespace {

// A default Macro writes enabled true, kind "steps" and a null condition; once a condition is set,
// even an empty one, both of its keys are written with empty strings.
TEST(MacroWriter, EmptyMacroWritesAllKeysInOrder) {
  Macro m;
  EXPECT_EQ(write_macro_json(m),
            R"({"id":"","name":"","hotkey":"","enabled":true,"kind":"steps","actions":[],)"
            R"("condition":null,"createdAt":0,"updatedAt":0,"sortOrder":0})");
  m.enabled = false;
  m.condition = Condition{};
  EXPECT_EQ(write_macro_json(m),
            R"({"id":"","name":"","hotkey":"","enabled":false,"kind":"steps","actions":[],)"
            R"("condition":{"titleContains":"","processContains":""},)"
            R"("createdAt":0,"updatedAt":0,"sortOrder":0})");
}

// Each case is written as a one-element list, so the expected text is wrapped in brackets when
// compared. The uint64 maximum delay must come out as all 20 digits, which a conversion through
// double would lose, and a Mouse given only x and y writes button "left" and click "single".
TEST(MacroWriter, EveryAlternativeTagFirstThenFieldsInOrder) {
  struct Case {
    Action action;
    const char* json;
  };
  const Case cases[] = {
      {Action::Launch{"C:\\a b\\x.exe", ""},
       R"({"type":"launch","path":"C:\\a b\\x.exe","args":""})"},
      {Action::Url{"https://e.x/a?b=1"}, R"({"type":"url","url":"https://e.x/a?b=1"})"},
      {Action::Text{"hi"}, R"({"type":"text","text":"hi"})"},
      {Action::Key{"Ctrl+V"}, R"({"type":"key","combo":"Ctrl+V"})"},
      {Action::Delay{300}, R"({"type":"delay","ms":300})"},
      {Action::Delay{std::numeric_limits<uint64_t>::max()},
       R"({"type":"delay","ms":18446744073709551615})"},
      {Action::Mouse{.x = -5, .y = 7},
       R"({"type":"mouse","x":-5,"y":7,"button":"left","click":"single"})"},
      {Action::Wheel{-120}, R"({"type":"wheel","delta":-120})"},
      {Action::Loop{}, R"({"type":"loop","count":0,"actions":[]})"},
      {Action::SetVar{"n", "v"}, R"({"type":"setVar","name":"n","value":"v"})"},
      {Action::Recorded{
           {RecEvent::Key{.delay_ms = 0, .vk = 65, .scan = 30, .extended = true, .down = true},
            RecEvent::MouseButton{5, "x1", false}, RecEvent::MouseMove{60000, -1, 2},
            RecEvent::Wheel{1, 120}}},
       R"({"type":"recorded","events":[)"
       R"({"kind":"key","delayMs":0,"vk":65,"scan":30,"extended":true,"down":true},)"
       R"({"kind":"mouseButton","delayMs":5,"button":"x1","down":false},)"
       R"({"kind":"mouseMove","delayMs":60000,"x":-1,"y":2},)"
       R"({"kind":"wheel","delayMs":1,"delta":120}]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_actions_json({c.action}), std::string("[") + c.json + "]");
  }
}

// Three levels of Loop check that each level closes its own array and object before the sibling
// Text of the outer loop is written.
TEST(MacroWriter, NestedLoopsWriteTypeThenCountThenActions) {
  Action inner = Action::Loop{3, {Action::Delay{1}}};
  Action mid = Action::Loop{2, {inner}};
  Action outer = Action::Loop{1, {mid, Action::Text{"x"}}};
  EXPECT_EQ(write_actions_json({outer}),
            R"([{"type":"loop","count":1,"actions":[{"type":"loop","count":2,"actions":[)"
            R"({"type":"loop","count":3,"actions":[{"type":"delay","ms":1}]}]},)"
            R"({"type":"text","text":"x"}]}])");
}

TEST(MacroWriter, StringEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"say \"hi\"\n", R"("say \"hi\"\n")"},
      {"a\\b/c", R"("a\\b/c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"德洛瓦 宏", "\"德洛瓦 宏\""},
      // Invalid UTF-8 passes through; the writer has no failure.
      {"\xff\xfe", "\"\xff\xfe\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.in), c.out) << c.out;

  // The name inside a whole macro passes through the same escaping as json_string.
  Macro m;
  m.name = "引号\"和\n换行";
  EXPECT_NE(write_macro_json(m).find(R"("name":"引号\"和\n换行")"), std::string::npos);
}

// Negative values and both int64 extremes must be written as full decimal integers, with sortOrder
// as the last key.
TEST(MacroWriter, SignedTimesInFull) {
  Macro m;
  m.created_at = -1700000000000;
  m.updated_at = std::numeric_limits<int64_t>::min();
  m.sort_order = std::numeric_limits<int64_t>::max();
  const std::string s = write_macro_json(m);
  EXPECT_NE(s.find(R"("createdAt":-1700000000000,"updatedAt":-9223372036854775808,)"
                   R"("sortOrder":9223372036854775807})"),
            std::string::npos)
      << s;
}

// Every field is set away from its default so that both round trips, through the text and through
// the value form, compare a non-trivial macro.
TEST(MacroWriter, WrittenTextReadsBackEqual) {
  Macro m;
  m.id = "m18bcfe568000001";
  m.name = "名\t\"x\"";
  m.hotkey = "Ctrl+Shift+KeyG";
  m.kind = "recorded";
  m.condition = Condition{"记事本", "notepad.exe"};
  m.created_at = -3;
  m.updated_at = 4;
  m.sort_order = 5;
  m.actions = {Action::Launch{"p", "a"}, Action::Loop{7, {Action::Mouse{1, 2, "right", "double"}}},
               Action::Recorded{{RecEvent::Key{1, 2, 3, true, false}, RecEvent::Wheel{9, -1}}}};
  auto back = parse_macro_json(write_macro_json(m));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, m);
  auto value_back = decode_macro_value(serialize_macro_value(m));
  ASSERT_TRUE(value_back) << value_back.error();
  EXPECT_EQ(*value_back, m);

  // Written once for the store and the answer: the same text as writing the macro whole.
  const WrittenMacro written = written_macro(m);
  EXPECT_EQ(written.actions_json, write_actions_json(m.actions));
  std::string out = "[";
  // Appending after an existing "[" checks that append_macro_json adds to the buffer rather than
  // replacing it.
  append_macro_json(out, written);
  EXPECT_EQ(out, "[" + write_macro_json(m));
  // The empty action list and null condition cover the other branch of the split writer.
  Macro none = m;
  none.actions.clear();
  none.condition.reset();
  out.clear();
  append_macro_json(out, written_macro(none));
  EXPECT_EQ(out, write_macro_json(none));
  // Made in the actions' own buffer, between the texts given; a condition longer than the
  // room beside the actions still comes out whole.
  EXPECT_EQ(take_macro_json(written_macro(m), "{\"macro\":", "}"),
            "{\"macro\":" + write_macro_json(m) + "}");
  // With no texts given around it, take_macro_json yields just the macro.
  EXPECT_EQ(take_macro_json(written_macro(none)), write_macro_json(none));
  Macro wordy = m;
  // A 5000-character title makes the condition far longer than the actions' text, so the buffer
  // must grow.
  wordy.condition = Condition{std::string(5000, 'x'), "长"};
  EXPECT_EQ(take_macro_json(written_macro(wordy), "[", "]"), "[" + write_macro_json(wordy) + "]");
}

// The value form serialises keys in alphabetical order, unlike the writer's fixed order, at every
// nesting level.
TEST(MacroValue, KeysComeOutSorted) {
  Macro m;
  m.id = "a";
  m.actions = {Action::Mouse{}, Action::Recorded{{RecEvent::Key{}}}};
  EXPECT_EQ(
      serialize_macro_value(m).dump(),
      R"({"actions":[{"button":"left","click":"single","type":"mouse","x":0,"y":0},)"
      R"({"events":[{"delayMs":0,"down":false,"extended":false,"kind":"key","scan":0,"vk":0}],)"
      R"("type":"recorded"}],"condition":null,"createdAt":0,"enabled":true,"hotkey":"",)"
      R"("id":"a","kind":"steps","name":"","sortOrder":0,"updatedAt":0})");
}

// The value form holds what the writer writes, for every alternative and at any depth.
TEST(MacroValue, SameContentAsTheWrittenText) {
  Macro m;
  m.id = "m1";
  m.name = "名";
  m.condition = Condition{"t", "p"};
  m.created_at = -1;
  m.actions = {Action::Launch{"p", "a"},
               Action::Url{"u"},
               Action::Text{"t"},
               Action::Key{"Ctrl+V"},
               Action::Delay{std::numeric_limits<uint64_t>::max()},
               Action::Mouse{-1, 2, "x1", "double"},
               Action::Wheel{-120},
               Action::Loop{2, {Action::Loop{1, {Action::SetVar{"n", "v"}}}}},
               Action::Recorded{{RecEvent::Key{1, 65, 30, true, true},
                                 RecEvent::MouseButton{2, "left", false},
                                 RecEvent::MouseMove{3, -4, 5}, RecEvent::Wheel{6, 120}}}};
  // Comparing against the parsed text ignores key order; it is checked both with and without a
  // condition.
  EXPECT_EQ(serialize_macro_value(m), nlohmann::json::parse(write_macro_json(m)));
  m.condition.reset();
  EXPECT_EQ(serialize_macro_value(m), nlohmann::json::parse(write_macro_json(m)));
}

// An identifier is "m", the time in hex without padding, then the counter's low 16 bits as four
// hex digits: 1700000000000 gives 18bcfe56800 plus "0001", 0x10001 keeps only 0001, and 65536
// gives 0000.
TEST(MacroId, FormatAndCounter) {
  EXPECT_EQ(format_macro_id(1700000000000, 1), "m18bcfe568000001");
  EXPECT_EQ(format_macro_id(0, 0x10001), "m00001");
  EXPECT_EQ(format_macro_id(1700000000000, 65536), "m18bcfe568000000");

  // Other tests in this binary may draw identifiers too, so the counter is checked relative
  // to its current value: the suffix is the value before the increment, and it wraps.
  const uint64_t c0 = ID_COUNTER.load();
  const std::string id1 = new_macro_id();
  // Dropping the "m" and the four suffix digits leaves the hex time, parsed back so the expected
  // identifier can be rebuilt from c0.
  EXPECT_EQ(id1, format_macro_id(std::stoll(id1.substr(1, id1.size() - 5), nullptr, 16), c0));
  EXPECT_EQ(id1.size(), 16u);
  std::string last;
  // After 65536 more identifiers the suffix comes round to the same four digits again.
  for (int i = 0; i < 65536; ++i) last = new_macro_id();
  EXPECT_EQ(last.substr(last.size() - 4), id1.substr(id1.size() - 4));
  // One draw plus 65536 draws advance the counter by 65537.
  EXPECT_EQ(ID_COUNTER.load(), c0 + 65537);
}

// A fresh process: the first identifier of a run ends in 0001.
TEST(MacroIdDeathTest, FirstIdentifierOfARunEndsIn0001) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // re-executes the binary: a fresh counter
  EXPECT_EXIT(
      {
        const std::string id = new_macro_id();
        std::exit(id.size() == 16 && id.ends_with("0001") ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// now_ms must fall between two readings of the system clock taken just before and after it.
TEST(MacroId, NowIsTheSystemClocksMillisecondsSince1970) {
  using namespace std::chrono;
  const auto clock_ms = [] {
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  };
  const int64_t before = clock_ms();
  const int64_t now = now_ms();
  const int64_t after = clock_ms();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

// The copy starts equal; editing text two loops deep, adding to that inner loop and changing a
// recorded event's button must leave the source equal to its snapshot.
TEST(CloneActions, CopyIsIndependentAtAnyDepth) {
  std::vector<Action> src = {Action::Loop{2, {Action::Loop{3, {Action::Text{"deep"}}}}},
                             Action::Recorded{{RecEvent::MouseButton{1, "left", true}}}};
  const std::vector<Action> before = src;
  std::vector<Action> copy = clone_actions(src);
  ASSERT_EQ(copy, src);
  auto& inner = std::get<Action::Loop>(std::get<Action::Loop>(copy[0].value).actions[0].value);
  std::get<Action::Text>(inner.actions[0].value).text = "changed";
  inner.actions.push_back(Action::Delay{5});
  std::get<RecEvent::MouseButton>(std::get<Action::Recorded>(copy[1].value).events[0].value)
      .button = "right";
  EXPECT_EQ(src, before);
  EXPECT_NE(copy, src);
}

}  // namespace
}  // namespace drovanel
