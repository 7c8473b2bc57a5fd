// The web process extension's JSON reader against the engine's own JSON.parse, in a context of
// the real JavaScriptCore: every text it reads gives a value JSON.parse would give alike, and
// every text it leaves is either not JSON or one it must leave to JSON.parse.
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/gtk/script_json.hpp"

namespace drovanel::platform::gtk {
namespace {

// Compares a and b as JSON.parse values: the same types, prototypes, own keys in the same
// order, strings unit by unit, numbers with Object.is (so -0 is not 0).
constexpr const char* SAME = R"JS((function same(a, b) {
  if (typeof a !== typeof b) return false;
  if (a === null || typeof a !== 'object') return Object.is(a, b);
  if (b === null || Object.getPrototypeOf(a) !== Object.getPrototypeOf(b)) return false;
  const ka = Reflect.ownKeys(a), kb = Reflect.ownKeys(b);
  if (ka.length !== kb.length) return false;
  for (let i = 0; i < ka.length; ++i) {
    if (ka[i] !== kb[i]) return false;
    const da = Object.getOwnPropertyDescriptor(a, ka[i]);
    const db = Object.getOwnPropertyDescriptor(b, kb[i]);
    if (da.writable !== db.writable || da.enumerable !== db.enumerable ||
        da.configurable !== db.configurable || !same(da.value, db.value)) return false;
  }
  return true;
}))JS";

class ScriptJson : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = JSGlobalContextCreate(nullptr);
    same_ = JSValueToObject(ctx_, eval(SAME), nullptr);
    parse_ = JSValueToObject(ctx_, eval("(t) => JSON.parse(t)"), nullptr);
    JSValueProtect(ctx_, same_);
    JSValueProtect(ctx_, parse_);
  }
  void TearDown() override {
    JSValueUnprotect(ctx_, same_);
    JSValueUnprotect(ctx_, parse_);
    JSGlobalContextRelease(ctx_);
  }

  JSValueRef eval(const char* script) {
    JSStringRef s = JSStringCreateWithUTF8CString(script);
    JSValueRef v = JSEvaluateScript(ctx_, s, nullptr, nullptr, 0, nullptr);
    JSStringRelease(s);
    return v;
  }

  // JSON.parse of `json`; null when it throws. The text goes in as UTF-8, as the reader's does.
  JSValueRef parsed(const std::string& json) {
    JSStringRef s = JSStringCreateWithUTF8CString(json.c_str());
    JSValueRef text = JSValueMakeString(ctx_, s);
    JSStringRelease(s);
    JSValueRef thrown = nullptr;
    JSValueRef v = JSObjectCallAsFunction(ctx_, parse_, nullptr, 1, &text, &thrown);
    return thrown ? nullptr : v;
  }

  bool same(JSValueRef a, JSValueRef b) {
    const JSValueRef args[] = {a, b};
    return JSValueToBoolean(ctx_, JSObjectCallAsFunction(ctx_, same_, nullptr, 2, args, nullptr));
  }

  JSGlobalContextRef ctx_ = nullptr;
  JSObjectRef same_ = nullptr;
  JSObjectRef parse_ = nullptr;
};

TEST_F(ScriptJson, ReadsAsJsonParseDoes) {
  const std::string long_text = [] {
    std::string s;
    for (int i = 0; s.size() < (size_t{3} << 20); ++i)
      s += "第 " + std::to_string(i) + " 行：\\t\\\"报表\\\" figures 😀\\n";
    return s;
  }();
  const std::string long_ascii = [] {
    std::string s;
    for (int i = 0; s.size() < (size_t{2} << 20); ++i)
      s += "line " + std::to_string(i) + ":\\t\\\"figures\\\" \\/ see \\\\attachment\\r\\n";
    return s;
  }();
  const std::string cases[] = {
      // An answer as the program writes it, with a long text between short ones, so that the
      // buffer of a long string is let go and the short ones after it still read right.
      R"({"ok":true,"value":[{"id":"m1","name":"宏 1","hotkey":"","enabled":true,)"
      R"("condition":null,"actions":[{"type":"text","text":")" +
          long_text +
          R"("},{"type":"delay","ms":300}],"sortOrder":1700000000000},)"
          R"({"id":"m2","name":"宏 2","actions":[]}]})",
      R"({"ok":false,"error":"数据库锁失败"})",
      // A long ASCII text, which the engine keeps in a byte a character, with escapes.
      R"({"ok":true,"value":{"text":")" + long_ascii + R"(","after":"x"}})",
      // Escapes, characters of every UTF-8 length, surrogate pairs written both ways, lone
      // surrogates and NUL, which JSON.parse keeps as they are.
      R"(["\"\\\/\b\f\n\r\t","\u0041\u00e9\u4E2D","é中😀","\ud83d\ude00","\ud800","x\udc00y","a\u0000b"])",
      // Numbers at the edges of a double, and past them.
      "[0,-0,1.5e3,1E-2,-12.5E+2,1e400,-1e400,1e-400,-1e-400,5e-324,"
      "123456789012345678901234567890,9007199254740993]",
      " \t\r\n{ \"a\" : [ ] , \"b\" : { } , \"\" : \"\" } \n",
      // The last of two equal keys wins; keys that are indices come first.
      R"({"a":1,"b":2,"a":3,"2":"two","1":"one"})",
      R"({"k\u0065y":1,"key":2})",
      "[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]",
      R"("top")",
      "42",
      "true",
      "null",
  };
  for (const std::string& json : cases) {
    SCOPED_TRACE(json.substr(0, 120));
    JSValueRef mine = script_value_from_json(ctx_, json);
    ASSERT_NE(mine, nullptr);
    JSValueRef theirs = parsed(json);
    ASSERT_NE(theirs, nullptr);
    EXPECT_TRUE(same(mine, theirs));
  }
}

TEST_F(ScriptJson, LeavesToJsonParseWhatItDoesNotRead) {
  // Not JSON: JSON.parse refuses these as well.
  const std::string not_json[] = {
      "",           " ",         "{",   "[1,]", "[1 2]",    R"({"a":})", R"({"a" 1})", R"({a:1})",
      "{\"a\":1,}", "01",        "1.",  ".5",   "-",        "+1",        "1e",         "0x10",
      "tru",        "nul",       "1 2", "[1]]", R"("\x")",  R"("\u12")", "\"a\nb\"",   "\"a\tb\"",
      R"("abc)",    R"("abc\")", "'a'", "NaN",  "Infinity",
  };
  for (const std::string& json : not_json) {
    SCOPED_TRACE(json);
    EXPECT_EQ(script_value_from_json(ctx_, json), nullptr);
    EXPECT_EQ(parsed(json), nullptr);
  }
  // JSON that only JSON.parse makes right: a "__proto__" key, which is an own property there,
  // however it is spelled, and nesting deeper than the reader goes.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  for (const std::string& json : {std::string(R"({"__proto__":{"x":1}})"),
                                  std::string(R"([{"a":1,"__pro\u0074o__":[]}])"), deep}) {
    SCOPED_TRACE(json.substr(0, 40));
    EXPECT_EQ(script_value_from_json(ctx_, json), nullptr);
    EXPECT_NE(parsed(json), nullptr);
  }
  // Bytes that are not UTF-8: a stray continuation byte, a cut sequence, overlong forms, a
  // surrogate and a code point past U+10FFFF.
  for (const char* bytes : {"\x80", "\xC3", "\xE4\xB8", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
                            "\xF4\x90\x80\x80", "\xFF"}) {
    const std::string json = std::string("[\"a") + bytes + "b\"]";
    EXPECT_EQ(script_value_from_json(ctx_, json), nullptr) << testing::PrintToString(bytes);
  }
}

}  // namespace
}  // namespace drovanel::platform::gtk
