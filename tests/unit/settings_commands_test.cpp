// Settings, information and diagnostic commands on a real store and the fake desktop.
#include "commands/settings_commands.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "command_fixture.hpp"
#include "engine/hotkeys.hpp"
#include "store/paths.hpp"
#include "scoped_env.hpp"
#include "engine/state.hpp"

namespace drovanel {
namespace {

using testing::Reply;

// Fixture over the command fixture, with helpers that read the stored settings row, save a
// settings value through the command layer, and drop a store table so that later commands meet a
// SQLite error.
class SettingsCommands : public testing::CommandFixture {
 protected:
  // Gives the raw settings row text, or nullopt when there is no row; a failed select is recorded
  // as a test failure and also reads as nullopt.
  std::optional<std::string> stored_row() {
    auto row = select_settings_row(*app_->db);
    EXPECT_TRUE(row) << row.error();
    return row ? *row : std::nullopt;
  }
  // Sends the settings as the store would write them: write_settings_json output is parsed back
  // into a JSON value and passed as the "settings" argument.
  Reply save(const Settings& s) {
    return call("save_settings", {{"settings", nlohmann::json::parse(write_settings_json(s))}});
  }
  // Runs the DROP on the store's own connection while holding its lock, so the table is gone for
  // every later command of the test.
  void drop_table(const char* table) {
    auto locked = app_->db->lock();
    ASSERT_TRUE(locked);
    const std::string sql = std::string("DROP TABLE ") + table;
    ASSERT_EQ(sqlite3_exec(locked->conn().get(), sql.c_str(), nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  testing::ScopedEnv env_;
};

// Theme names must match exactly, so wrong case, unknown words, the empty text and a leading space
// are all refused with the same error. A refusal changes nothing: no extra pass, no stored row,
// the settings in force stay the defaults, and no dark preference reaches the shell.
TEST_F(SettingsCommands, SaveAcceptsOnlyTheThreeThemes) {
  stored_macro("m-a", "甲", "Ctrl+KeyQ");
  for (const char* theme : {"System", "DARK", "blue", "", " dark"}) {
    SCOPED_TRACE(theme);
    Settings s;
    s.theme = theme;
    // The pass count before the save; a refused save must leave it as it is.
    const int before = passes();
    EXPECT_EQ(save(s).error(), "未知主题");
    EXPECT_EQ(passes(), before);
    EXPECT_FALSE(stored_row());
    EXPECT_EQ(snapshot_settings(app_->settings), Settings{});
    EXPECT_TRUE(shell_.dark_preferences.empty());
  }
  // The shell's dialogs and pop-ups take the theme saved; "system" is the desktop's choice.
  const std::map<std::string, std::optional<bool>> dark = {
      {"system", std::nullopt}, {"light", false}, {"dark", true}};
  // Each accepted theme is answered with the row text, runs one more pass, is stored, and is
  // returned by get_settings. The shell gets exactly one preference: nullopt for "system", false
  // for "light", true for "dark".
  for (const char* theme : {"system", "light", "dark"}) {
    SCOPED_TRACE(theme);
    // Cleared for each theme, so the vector holds only this save's preference.
    shell_.dark_preferences.clear();
    Settings s;
    s.theme = theme;
    // Non-default values in the other members, so the round trip checks more than the theme.
    s.record_mouse_move = false;
    s.hide_on_close = false;
    s.recording_hotkey = "F8";
    const int before = passes();
    const Reply r = save(s);
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(r.json, write_settings_json(s));
    // A successful save triggers exactly one pass.
    EXPECT_EQ(passes(), before + 1);
    EXPECT_EQ(stored_row(), write_settings_json(s));
    EXPECT_EQ(call("get_settings").json, write_settings_json(s));
    EXPECT_EQ(shell_.dark_preferences, std::vector<std::optional<bool>>{dark.at(theme)});
  }
}

// A partial object is saved, and the file is then read again through a fresh connection.
// hideOnClose is left out, so it takes the reader's default, which the settings test shows is
// false, while default_settings() gives true.
TEST_F(SettingsCommands, SavedSettingsAreReadBackAfterARestart) {
  Settings s;
  s.theme = "light";
  s.password_guard = false;
  // Members left out take the reader's defaults.
  const Reply r =
      call("save_settings", {{"settings", {{"theme", "light"}, {"passwordGuard", false}}}});
  ASSERT_TRUE(r.ok) << r.error();
  s.hide_on_close = read_default_settings().hide_on_close;
  // The app is closed first, so the row is read from the file on disk and not from anything the
  // app still holds.
  app_.reset();
  auto conn = open_database((dir_ / "drovanel.db").string());
  ASSERT_TRUE(conn) << conn.error();
  auto row = select_settings_row(*conn);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(read_settings_json(**row), s);
}

// With the settings table gone, the save fails with a non-empty error. Neither the settings in
// force nor the pass count move, so nothing is applied unless the store write succeeds.
TEST_F(SettingsCommands, AStoreFailureKeepsTheSettingsInForce) {
  drop_table("settings");
  Settings s;
  s.theme = "light";
  const int before = passes();
  const Reply r = save(s);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error().empty());
  EXPECT_EQ(snapshot_settings(app_->settings), Settings{});
  EXPECT_EQ(passes(), before);
}

TEST_F(SettingsCommands, AppInfoAndDataFolder) {
  // The expected folder below is XDG_DATA_HOME joined with the application's folder name, which
  // holds only when the portable marker is absent.
  ASSERT_FALSE(PORTABLE_DIR()) << "the test program runs without the portable marker";
  const std::string data_home = (dir_ / "xdg").string();
  env_.set("XDG_DATA_HOME", data_home);
  stored_macro("m-a", "甲");
  const std::string data_dir = data_home + "/com.qelbra.drovanel";
  // The whole JSON text is compared, so both member order and member names are fixed: version,
  // portable, dataDir, macroCount.
  EXPECT_EQ(call("get_app_info").json, R"({"version":")" + std::string(app_version()) +
                                           R"(","portable":false,"dataDir":")" + data_dir +
                                           R"(","macroCount":1})");
  EXPECT_EQ(app_version(), "1.1.0");

  // open_data_dir hands the same folder to the shell and answers null; a shell error comes back
  // behind a fixed prefix.
  EXPECT_EQ(call("open_data_dir").json, "null");
  EXPECT_EQ(shell_.opened_folders, std::vector<std::string>{data_dir});
  shell_.open_folder_error = "没有处理程序";
  EXPECT_EQ(call("open_data_dir").error(), "无法打开数据目录: 没有处理程序");

  // No absolute folder to go by.
  env_.set("XDG_DATA_HOME", "relative/dir");
  // A relative XDG_DATA_HOME and no HOME leave no absolute root. get_app_info prefixes the reason
  // from user_data_root, while open_data_dir returns the reason bare.
  env_.set("HOME", std::nullopt);
  const std::string reason = user_data_root(std::nullopt, std::nullopt).error();
  EXPECT_EQ(call("get_app_info").error(), "数据目录不可用: " + reason);
  EXPECT_EQ(call("open_data_dir").error(), reason);
  // Still one folder, so a failed root lookup never reaches the shell.
  EXPECT_EQ(shell_.opened_folders.size(), 1u);
}

// The macro count comes from the store: once the macros table is dropped, get_app_info fails as a
// whole instead of reporting a count.
TEST_F(SettingsCommands, AppInfoCountFailsWithTheStoreText) {
  env_.set("XDG_DATA_HOME", (dir_ / "xdg").string());
  EXPECT_EQ(call("get_app_info").value()["macroCount"], 0);
  drop_table("macros");
  EXPECT_FALSE(call("get_app_info").ok);
}

// The pending path is handed out once, as a JSON string with its quote escaped, and later calls
// answer null.
TEST_F(SettingsCommands, PendingImportIsTakenOnce) {
  EXPECT_EQ(call("take_pending_import").json, "null");
  set_pending_import(*app_, "/home/u/宏 \"1\".dvx");
  EXPECT_EQ(call("take_pending_import").json, encode_json_string("/home/u/宏 \"1\".dvx"));
  EXPECT_EQ(call("take_pending_import").json, "null");
}

// A pending name that is not valid UTF-8 is not handed over. The call answers null and emits one
// error toast that names the file with U+FFFD in place of the bad byte, and the pending path is
// cleared as well.
TEST_F(SettingsCommands, APendingFileWhoseNameIsNotUtf8IsRefusedNamingIt) {
  // Handed over as text, the name would be "宏\uFFFD.dvx": another file, or none.
  set_pending_import(*app_, "/home/u/宏\xff.dvx");
  EXPECT_EQ(call("take_pending_import").json, "null");
  const auto events = shell_.events.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "toast");
  EXPECT_EQ(events[0].payload,
            nlohmann::json({{"kind", "error"},
                            {"message",
                             "无法导入「/home/u/宏\uFFFD.dvx」：文件名不是有效的 "
                             "UTF-8 文本，请将文件改名后再导入"}}));
  EXPECT_EQ(call("take_pending_import").json, "null") << "taken";
}

TEST_F(SettingsCommands, ForegroundWindowCursorAndConditions) {
  // The process name reported below is the last component of the executable path.
  fake_.desktop.set_foreground({true, "文档 - 记事本", 42, "/usr/bin/gedit"});
  EXPECT_EQ(call("get_foreground_info").json,
            R"({"title":"文档 - 记事本","process":"gedit","path":"/usr/bin/gedit","pid":42})");

  struct Case {
    nlohmann::json args;
    const char* answer;
  };
  // Pairs of condition_matches arguments and answers. A missing or null condition matches, "GEDIT"
  // matches the process gedit so process matching ignores case here, and a title text absent from
  // the title answers false.
  const Case cases[] = {
      {nlohmann::json::object(), "true"},
      {{{"condition", nullptr}}, "true"},
      {{{"condition", {{"titleContains", " "}, {"processContains", ""}}}}, "true"},
      {{{"condition", {{"titleContains", "记事本"}}}}, "true"},
      {{{"condition", {{"processContains", "GEDIT"}}}}, "true"},
      {{{"condition", {{"titleContains", "浏览器"}}}}, "false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(call("condition_matches", c.args).json, c.answer);
  }

  EXPECT_EQ(call("get_cursor_position").json, "[0,0]") << "an unreadable cursor reads as 0,0";
  // Coordinates pass through as given, negative ones included.
  fake_.desktop.set_cursor(platform::Point{-5, 700});
  EXPECT_EQ(call("get_cursor_position").json, "[-5,700]");

  fake_.desktop.set_password_focus(true);
  EXPECT_EQ(call("diagnose_password_focus").json, "true");
  fake_.desktop.set_password_focus(false);
  EXPECT_EQ(call("diagnose_password_focus").json, "false");
}

TEST_F(SettingsCommands, MainWindowAndRegisteredHotkeys) {
  // A hidden, minimized main window is restored in a fixed order: unminimize, then show, then
  // focus.
  shell_.windows["main"].visible = false;
  shell_.windows["main"].minimized = true;
  EXPECT_EQ(call("show_main_window").json, "null");
  EXPECT_EQ(shell_.window_calls(),
            (std::vector<std::string>{"unminimize main", "show main", "focus main"}));

  EXPECT_EQ(call("get_registered_hotkeys").json, "[]");
  stored_macro("m-a", "甲", " Ctrl+KeyQ");
  stored_macro("m-b", "乙", "Alt+F5");
  // Storing macros does not register them; only this pass does. The list then keeps each hotkey as
  // stored, leading space included, in store order.
  register_hotkeys(*app_);
  EXPECT_EQ(call("get_registered_hotkeys").json, R"([" Ctrl+KeyQ","Alt+F5"])");
}

}  // namespace
}  // namespace drovanel
