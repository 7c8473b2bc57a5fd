/*
 * Checks the settings model. It covers the exact row text write_settings_json produces, the
 * reader's accepted and refused inputs, decoding from a parsed JSON value, field-name lookup, and
 * the shared holder's snapshot and replace with the respond wrapper. Two defaults are in play:
 * default_settings() has hideOnClose true, while a row that omits hideOnClose reads as false,
 * which is also what read_default_settings() returns.
 */
#include <gtest/gtest.h>

#include "model/settings.hpp"

namespace drovanel {
namespace {

// The writer uses a fixed key order and escapes quotes inside strings ("a\"b"), and reading its
// output back gives an equal value.
TEST(Settings, DefaultRowText) {
  EXPECT_EQ(write_settings_json(default_settings()),
            R"({"theme":"dark","autoStart":false,"recordMouseMove":true,"passwordGuard":true,)"
            R"("confirmDelete":true,"hideOnClose":true,"recordingHotkey":"F9"})");
  Settings s;
  s.theme = "a\"b";
  s.auto_start = true;
  s.record_mouse_move = false;
  s.password_guard = false;
  s.confirm_delete = false;
  s.hide_on_close = false;
  s.recording_hotkey = "Ctrl+F9";
  EXPECT_EQ(write_settings_json(s),
            R"({"theme":"a\"b","autoStart":true,"recordMouseMove":false,"passwordGuard":false,)"
            R"("confirmDelete":false,"hideOnClose":false,"recordingHotkey":"Ctrl+F9"})");
  auto back = read_settings_json(write_settings_json(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
}

TEST(Settings, ReaderCases) {
  // What the reader fills in for absent members: the defaults, with hide_on_close false.
  Settings read_defaults = default_settings();
  read_defaults.hide_on_close = false;
  Settings light = read_defaults;
  light.theme = "light";
  Settings mixed = read_defaults;
  mixed.theme = "Dark";
  mixed.auto_start = true;
  mixed.hide_on_close = true;

  struct Case {
    const char* text;
    std::optional<Settings> expected;  // none: refused
  };
  // Absent members take the read defaults, and unknown keys are skipped whatever their type, even
  // when repeated. "HideOnClose" counts as unknown, so the later hideOnClose true decides. A known
  // field given twice, a wrong type (null included), a non-object, a second top-level value and
  // the empty text are refused.
  const Case cases[] = {
      {"{}", read_defaults},
      {R"({"theme":"light"})", light},
      // Any order, unknown keys (also repeated) and wrongly cased field keys are skipped.
      {R"({"HideOnClose":false,"x":1,"hideOnClose":true,"x":[],"autoStart":true,"theme":"Dark"})",
       mixed},
      {R"({"hideOnClose":true,"hideOnClose":true})", std::nullopt},
      {R"({"theme":1})", std::nullopt},
      {R"({"autoStart":null})", std::nullopt},
      {R"({"recordingHotkey":null})", std::nullopt},
      {R"({"passwordGuard":"true"})", std::nullopt},
      {"[]", std::nullopt},
      {"null", std::nullopt},
      {"{} {}", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = read_settings_json(c.text);
    if (c.expected) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(*r, *c.expected) << c.text;
    } else {
      EXPECT_FALSE(r) << c.text;
    }
  }
  EXPECT_EQ(read_default_settings(), read_defaults);
  auto dup = read_settings_json(R"({"hideOnClose":true,"hideOnClose":true})");
  // The refusal names the repeated field.
  EXPECT_NE(dup.error().find("duplicate field \"hideOnClose\""), std::string::npos);
}

TEST(Settings, ValueReader) {
  // Decoding a value follows the same rules as reading text: an omitted hide_on_close is false, a
  // number is no bool, and a non-object is refused.
  auto r =
      decode_settings_value(nlohmann::json::parse(R"({"theme":"system","confirmDelete":false})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->theme, "system");
  EXPECT_FALSE(r->confirm_delete);
  EXPECT_FALSE(r->hide_on_close);
  EXPECT_FALSE(decode_settings_value(nlohmann::json::parse(R"({"autoStart":0})")));
  EXPECT_FALSE(decode_settings_value(nlohmann::json("dark")));
}

TEST(Settings, IdentifyField) {
  EXPECT_EQ(identify_settings_field("theme"), SettingsField::Theme);
  EXPECT_EQ(identify_settings_field("recordingHotkey"), SettingsField::RecordingHotkey);
  EXPECT_EQ(identify_settings_field("hideOnClose"), SettingsField::HideOnClose);
  // Lookup is exact and case-sensitive, and the empty name matches nothing.
  EXPECT_FALSE(identify_settings_field("HideOnClose"));
  EXPECT_FALSE(identify_settings_field(""));
}

// snapshot_settings returns an independent copy, so a later replace_settings leaves it at "dark".
// respond_settings turns a value into its row text and passes an error text through unchanged.
TEST(Settings, SnapshotIsACopyAndRespondWritesRowText) {
  SharedSettings shared;
  Settings s = snapshot_settings(shared);
  EXPECT_EQ(s, default_settings());
  Settings changed = s;
  changed.theme = "light";
  ASSERT_TRUE(replace_settings(shared, changed));
  EXPECT_EQ(s.theme, "dark");
  EXPECT_EQ(snapshot_settings(shared).theme, "light");

  auto ok = respond_settings(Result<Settings>(default_settings()));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, write_settings_json(default_settings()));
  auto err = respond_settings(Result<Settings>(fail("设置锁失败")));
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error(), "设置锁失败");
}

}  // namespace
}  // namespace drovanel
