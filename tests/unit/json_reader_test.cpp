/*
 * Tests the JSON reading layer and the macro readers built on it. parse_json_node turns text into
 * a JsonNode tree that keeps duplicate keys in order and tells unsigned, big and floating numbers
 * apart. parse_json_value and json_node_from_value must apply the same whitespace, UTF-8,
 * trailing-text and 127-level depth rules to the same input. parse_macro_json, parse_actions_json,
 * parse_condition_json and the decode_*_value functions map nodes onto Macro, Action and
 * Condition. They fill defaults, reject duplicate known fields, wrong types and out-of-range
 * integers, and skip unknown keys.
 */
#include <gtest/gtest.h>

#include <string>

#include "model/macro_json.hpp"

namespace drovanel {
namespace {

// Puts levels copies of open, then centre, then levels copies of close: nest(2, "[", "]") gives
// "[[]]".
std::string nest(int levels, const std::string& open, const std::string& close,
                 const std::string& centre = "") {
  std::string s;
  for (int i = 0; i < levels; ++i) s += open;
  s += centre;
  for (int i = 0; i < levels; ++i) s += close;
  return s;
}

// ---- the generic layer ---------------------------------------------------------------------

// parse_json_value (the bridge's reader) must follow the same rules with the same texts.
TEST(JsonNode, TextShapeAndErrorKinds) {
  struct Case {
    std::string text;
    const char* error;  // substring of the error, or nullptr for success
  };
  const Case cases[] = {
      {" \t\r\n[] \n", nullptr},
      {"", "unexpected end of input"},
      {"  \n ", "unexpected end of input"},
      {"[1,", "unexpected end of input"},
      {"[] x", "trailing characters at line 1, column 4"},
      {"{}{}", "trailing characters"},
      {"[1]\n\n  ]", "trailing characters at line 3, column 3"},
      {"[1,]", "malformed JSON at line 1, column 4"},
      {"{\n  \"a\": tru }", "malformed JSON at line 2, column"},
      {"\"\xff\"", "malformed JSON"},                            // not UTF-8
      {"\"\xed\xa0\x80\"", "malformed JSON"},                    // encoded surrogate
      {"[\f]", "malformed JSON"},                                // form feed is no JSON whitespace
      {"\xEF\xBB\xBF[]", "malformed JSON at line 1, column 1"},  // byte-order mark
      // A NUL byte ends the input for the lexer; what follows must not be ignored.
      {std::string("[]\0", 3), "trailing characters at line 1, column 3"},
      {std::string("{\"a\":1}\n\0junk", 13), "trailing characters at line 2, column 1"},
      {nest(127, "[", "]"), nullptr},
      {nest(128, "[", "]"), "nesting deeper than 127 levels"},
      {nest(126, "{\"a\":", "}", "[]"), nullptr},
      {nest(127, "{\"a\":", "}", "[]"), "nesting deeper than 127 levels"},
  };
  // Matching a substring lets one table check both readers, whose messages need only share the
  // listed part.
  auto check = [](const Case& c, const auto& r) {
    if (!c.error) {
      EXPECT_TRUE(r) << c.text.substr(0, 40) << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.text.substr(0, 40);
      EXPECT_NE(r.error().find(c.error), std::string::npos)
          << c.text.substr(0, 40) << ": " << r.error();
    }
  };
  for (const auto& c : cases) {
    check(c, parse_json_node(c.text));
    check(c, parse_json_value(c.text));
  }
}

TEST(JsonNode, KeepsDuplicatesInOrderAndTellsNumbersApart) {
  // UINT64_MAX still fits UInt, and one more becomes BigInt, as does a value below INT64_MIN. 1.0
  // and 1e3 stay Float even though they hold whole numbers.
  auto r =
      parse_json_node(R"({"b":1,"a":2,"b":-3,"u":18446744073709551615,"big":18446744073709551616,)"
                      R"("neg":-9223372036854775809,"f":1.0,"e":1e3,"s":"\u00e9\n"})");
  ASSERT_TRUE(r) << r.error();
  const auto& m = r->members;
  ASSERT_EQ(m.size(), 9u);
  EXPECT_EQ(m[0].first, "b");
  EXPECT_EQ(m[2].first, "b");
  EXPECT_EQ(m[2].second.i, -3);
  EXPECT_EQ(m[3].second.kind, JsonNode::Kind::UInt);
  EXPECT_EQ(m[3].second.u, UINT64_MAX);
  EXPECT_EQ(m[4].second.kind, JsonNode::Kind::BigInt);
  EXPECT_EQ(m[5].second.kind, JsonNode::Kind::BigInt);
  EXPECT_EQ(m[6].second.kind, JsonNode::Kind::Float);
  EXPECT_EQ(m[7].second.kind, JsonNode::Kind::Float);
  EXPECT_EQ(m[8].second.text, "é\n");
}

// Arrays inside arrays, beside each other and under objects: each keeps its own elements.
TEST(JsonNode, NestedArraysKeepTheirElements) {
  for (const char* text : {"[[1,[2,3]],[4],[],[[5]],6]", R"({"a":[[],[1,{"b":[2,[3]]}]],"c":[4]})",
                           "[[[[]]],[[1],[2,3]],[[[4,5,6]]],[7,[8,[9,[10]]],11]]"}) {
    // Each tree must equal what nlohmann::json parses from the same text.
    auto ours = parse_json_value(text);
    ASSERT_TRUE(ours) << text << ": " << ours.error();
    EXPECT_EQ(*ours, nlohmann::json::parse(text)) << text;
  }
}

// Strings with escapes, among them runs of reverse solidi before quotation marks, and a long
// one with an escape in every line, decode as the library's parser decodes them.
TEST(JsonNode, EscapedStringsDecodeAsTheLibrarysParserDoes) {
  std::string line;
  // 20000 repetitions build a long string in which every line holds escapes. Here \\n is a
  // backslash followed by n, not a line break.
  for (int i = 0; i < 20000; ++i) line += R"(第 行：\t\"报表\" figures\\n)";
  const std::string text =
      R"(["a\"b","\\","x\\","\"\\\"","\\\\\"q","\t\"\u4e2d\\",")" + line + R"("])";
  auto ours = parse_json_node(text);
  ASSERT_TRUE(ours) << ours.error();
  const auto theirs = nlohmann::json::parse(text);
  ASSERT_EQ(ours->items.size(), theirs.size());
  for (size_t i = 0; i < theirs.size(); ++i)
    EXPECT_EQ(ours->items[i].text, theirs[i].get<std::string>()) << i;
}

TEST(JsonNode, BridgeValueDepthLimit) {
  nlohmann::json ok = nlohmann::json::array();
  // Starting from one empty array and wrapping it 126 times gives 127 levels, which pass. Wrapping
  // once more at 652 makes 128, which is refused.
  for (int i = 1; i < 127; ++i) ok = nlohmann::json::array({ok});
  EXPECT_TRUE(json_node_from_value(ok));
  nlohmann::json deep = nlohmann::json::array({ok});
  auto r = json_node_from_value(deep);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("nesting"), std::string::npos);
}

// ---- macro readers -------------------------------------------------------------------------

TEST(ParseMacroJson, DefaultsAndTagAnywhere) {
  // Fields not given keep the default-constructed Macro's values.
  auto m = parse_macro_json(R"({"name":"n","id":"i"})");
  ASSERT_TRUE(m) << m.error();
  Macro expected;
  expected.id = "i";
  expected.name = "n";
  EXPECT_EQ(*m, expected);

  // The "type" tag may come first or last. Mouse button and click default to "left" and "single".
  auto first = parse_actions_json(R"([{"type":"mouse","x":1,"y":2}])");
  auto last = parse_actions_json(R"([{"x":1,"y":2,"type":"mouse"}])");
  ASSERT_TRUE(first && last);
  EXPECT_EQ(*first, *last);
  EXPECT_EQ(*first, (std::vector<Action>{Action::Mouse{1, 2, "left", "single"}}));
}

// Integer fields are range-checked per type: ms as u64, loop count as u32 (4294967295 passes, one
// more fails), coordinates and wheel delta as i32, vk as u16. Floats are refused even when whole,
// and so is null where a value is required. Known fields may not repeat, while unknown ones may.
TEST(ParseActionsJson, Cases) {
  struct Case {
    const char* text;
    const char* error;  // substring of the error; nullptr: must read
    std::vector<Action> expected = {};
  };
  const Case cases[] = {
      {"[]", nullptr, {}},
      {R"([{"type":"launch","path":"p"}])", nullptr, {Action::Launch{"p", ""}}},
      {R"([{"type":"loop","count":4294967295}])", nullptr, {Action::Loop{4294967295u, {}}}},
      {R"([{"type":"recorded"}])", nullptr, {Action::Recorded{}}},
      {R"([{"type":"recorded","events":[{"kind":"key","vk":65,"down":true}]}])",
       nullptr,
       {Action::Recorded{{RecEvent::Key{0, 65, 0, false, true}}}}},
      {R"([{"type":"delay","ms":18446744073709551615}])", nullptr, {Action::Delay{UINT64_MAX}}},
      {R"([{"type":"wheel","delta":-2147483648}])", nullptr, {Action::Wheel{INT32_MIN}}},
      // Unknown keys are skipped, however often they occur and whatever they hold.
      {R"([{"type":"text","zz":1,"text":"t","zz":[{"deep":null}],"Text":5}])",
       nullptr,
       {Action::Text{"t"}}},
      {R"([{"type":"setVar","name":"a","value":""}])", nullptr, {Action::SetVar{"a", ""}}},
      // Escapes are resolved before keys are compared.
      {R"([{"\u0074ype":"url","url":"u"}])", nullptr, {Action::Url{"u"}}},

      {"{}", "invalid type: object, expected an array of actions"},
      {"[1]", "invalid type: integer 1, expected an action object"},
      {R"([{"ms":1}])", "missing field \"type\""},
      {R"([{"type":"delay","type":"delay","ms":1}])", "duplicate field \"type\""},
      {R"([{"type":"delay","ms":1,"ms":2}])", "duplicate field \"ms\""},
      {R"([{"type":7}])", "invalid type: integer 7, expected a string"},
      {R"([{"type":"Delay","ms":1}])",
       R"(unknown variant "Delay", expected one of "launch", "url", "text", "key", "delay", )"
       R"("mouse", "wheel", "loop", "setVar", "recorded")"},
      {R"([{"type":"recorded","events":[{"kind":"Key"}]}])",
       R"(unknown variant "Key", expected one of "key", "mouseButton", "mouseMove", "wheel")"},
      {R"([{"type":"delay"}])", "missing field \"ms\""},
      {R"([{"type":"delay","ms":-1}])", "invalid value: integer -1, expected u64"},
      {R"([{"type":"delay","ms":18446744073709551616}])", "invalid value"},
      {R"([{"type":"delay","ms":1.0}])", "invalid type: floating point number 1.0"},
      {R"([{"type":"delay","ms":1e3}])", "invalid type"},
      {R"([{"type":"delay","ms":"5"}])", "invalid type: string \"5\", expected u64"},
      {R"([{"type":"loop","count":1.5}])", "invalid type"},
      {R"([{"type":"loop","count":4294967296}])", "invalid value"},
      {R"([{"type":"loop","count":1,"actions":null}])", "invalid type: null"},
      {R"([{"type":"mouse","x":2147483648,"y":0}])",
       "invalid value: integer 2147483648, expected i32"},
      {R"([{"type":"mouse","x":0,"y":0,"button":null}])", "invalid type: null"},
      {R"([{"type":"recorded","events":[{"kind":"key","vk":65536,"down":true}]}])",
       "invalid value: integer 65536, expected u16"},
      {R"([{"type":"recorded","events":[{"kind":"key","down":true}]}])", "missing field \"vk\""},
      {R"([{"type":"recorded","events":[{"kind":"mouseMove","x":1}]}])", "missing field \"y\""},
      {R"([{"type":"recorded","events":{}}])", "invalid type: object"},
      // One bad step three loops deep fails the whole list.
      {R"([{"type":"text","text":"ok"},{"type":"loop","count":1,"actions":[{"type":"loop",)"
       R"("count":1,"actions":[{"type":"loop","count":1,"actions":[{"type":"delay","ms":-5}]}]}]}])",
       "invalid value: integer -5"},
  };
  for (const auto& c : cases) {
    auto r = parse_actions_json(c.text);
    if (!c.error) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(*r, c.expected) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.text << "\n  got: " << r.error();
    }
  }
}

// Every case must fail, and only a substring of its message is compared. id and name are required,
// hotkey may not be null, createdAt must fit int64, and bytes that are not valid UTF-8 fail at the
// JSON layer.
TEST(ParseMacroJson, FieldErrors) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"{}", "missing field \"id\""},
      {R"({"id":"i"})", "missing field \"name\""},
      {R"({"id":"i","name":"n","hotkey":null})", "invalid type: null, expected a string"},
      {R"({"id":"i","name":"n","enabled":1})", "invalid type: integer 1, expected a boolean"},
      {R"({"id":"i","name":"n","name":"m"})", "duplicate field \"name\""},
      {R"({"id":"i","name":"n","condition":"x"})", "invalid type: string \"x\""},
      {R"({"id":"i","name":"n","condition":{"titleContains":3}})", "invalid type: integer 3"},
      {R"({"id":"i","name":"n","createdAt":9223372036854775808})", "invalid value"},
      {R"({"id":"i","name":"n","sortOrder":1.5})", "invalid type"},
      {R"({"id":"i","name":"n","actions":[{"type":"nope"}]})", "unknown variant \"nope\""},
      {"[]", "invalid type: array, expected a macro object"},
      {"{\"id\":\"\xc3\x28\",\"name\":\"n\"}", "malformed JSON"},
  };
  for (const auto& c : cases) {
    auto r = parse_macro_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.text << "\n  got: " << r.error();
  }
}

// A null condition reads as none, and INT64_MIN is accepted for createdAt. Writing the macro back
// drops the unknown "x" keys.
TEST(ParseMacroJson, ConditionAndUnknownKeysDropOnRewrite) {
  auto m = parse_macro_json(
      R"({"id":"i","name":"n","x":1,"x":2,"condition":null,"createdAt":-9223372036854775808})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_FALSE(m->condition);
  EXPECT_EQ(m->created_at, INT64_MIN);
  EXPECT_EQ(write_macro_json(*m).find("\"x\""), std::string::npos);

  // An empty condition object gives an empty Condition, not none.
  auto e = parse_macro_json(R"({"id":"i","name":"n","condition":{}})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->condition, Condition{});
}

TEST(ParseMacroJson, LoopNestingBoundedByDepth) {
  // Each loop takes two levels (its object and its "actions" array) below the macro object
  // and its own "actions" array: 62 loops reach depth 126, plus a delay object makes 127.
  auto loops = [](int n) {
    std::string s = R"({"id":"i","name":"n","actions":)";
    for (int i = 0; i < n; ++i) s += R"([{"type":"loop","count":1,"actions":)";
    s += R"([{"type":"delay","ms":1}])";
    for (int i = 0; i < n; ++i) s += "}]";
    return s + "}";
  };
  auto ok = parse_macro_json(loops(62));
  EXPECT_TRUE(ok) << ok.error();
  auto deep = parse_macro_json(loops(63));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().find("nesting"), std::string::npos);
}

TEST(ParseConditionJson, AnyFailureGivesNone) {
  // titleContains fills the first Condition member and processContains the second.
  EXPECT_EQ(parse_condition_json(R"({"processContains":"a","titleContains":"b"})"),
            (Condition{"b", "a"}));
  EXPECT_EQ(parse_condition_json("{}"), Condition{});
  // Any failure, whether null, truncated text, a wrong type, an array or a repeated key, gives an
  // empty optional rather than an error.
  for (const char* bad : {"null", "{", R"({"titleContains":1})", "[]",
                          R"({"titleContains":"a","titleContains":"b"})"})
    EXPECT_FALSE(parse_condition_json(bad)) << bad;
}

TEST(DecodeValues, BridgeValuesFollowTheSameRules) {
  using nlohmann::json;
  // For bridge values, null decodes to a successful result holding no condition, an object to an
  // empty Condition, and a string fails.
  auto none = decode_condition_value(json(nullptr));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto empty = decode_condition_value(json::object());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Condition{});
  EXPECT_FALSE(decode_condition_value(json("x")));

  EXPECT_FALSE(decode_actions_value(json::parse(R"([{"type":"delay","ms":1.0}])")));
  EXPECT_FALSE(decode_actions_value(json::parse(R"([{"type":"delay","ms":-1}])")));
  EXPECT_FALSE(decode_macro_value(json::parse(R"({"id":"i","name":"n","hotkey":null})")));
  auto m = decode_macro_value(
      json::parse(R"({"id":"i","name":"n","actions":[{"x":3,"y":4,"type":"mouse"}]})"));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->actions, (std::vector<Action>{Action::Mouse{3, 4}}));
}

}  // namespace
}  // namespace drovanel
