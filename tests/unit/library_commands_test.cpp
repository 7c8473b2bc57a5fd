// The macro library commands on a real store: the rules of save_macro, the copy, and the
// registration pass after each successful change and never after a refusal.
#include "commands/library_commands.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "command_fixture.hpp"
#include "exchange/import.hpp"
#include "exchange/share_file.hpp"
#include "model/macro_json.hpp"
#include "store/store.hpp"
#include "model/unicode_text.hpp"

namespace drovanel {
namespace {

using testing::Reply;

// Runs the library commands through the fixture's call, which answers a Reply with ok, json,
// value() and error(). passes() counts registration passes, and fake_.shortcuts holds what is
// registered.
class LibraryCommands : public testing::CommandFixture {
 protected:
  // Serialises a macro with write_macro_json and parses it back, giving the JSON value the
  // commands receive and answer with.
  nlohmann::json macro_value(const Macro& m) { return nlohmann::json::parse(write_macro_json(m)); }

  Reply save(const Macro& m) { return call("save_macro", {{"mac", macro_value(m)}}); }

  // A store error fails the expectation and gives nullopt; an unknown id gives nullopt without
  // failing.
  std::optional<Macro> find(const std::string& id) {
    auto m = find_macro(*app_->db, id);
    EXPECT_TRUE(m) << m.error();
    return m ? *m : std::nullopt;
  }

  int64_t count() { return *count_macros(*app_->db); }

  // Drops the macros table under the store's lock so every later command that touches it fails
  // inside the store.
  void break_store() {
    auto locked = app_->db->lock();
    ASSERT_TRUE(locked);
    ASSERT_EQ(sqlite3_exec(locked->conn().get(), "DROP TABLE macros", nullptr, nullptr, nullptr),
              SQLITE_OK);
  }

  // A new macro with the fixed id m-new and one Delay{5} action; it sets no time stamps.
  static Macro draft(std::string name, std::string hotkey = "") {
    Macro m;
    m.id = "m-new";
    m.name = std::move(name);
    m.hotkey = std::move(hotkey);
    m.actions = {Action(Action::Delay{5})};
    return m;
  }
};

TEST_F(LibraryCommands, SaveRefusesAndChangesNothing) {
  // The holder is disabled, yet its hotkey still counts as taken.
  Macro holder = stored_macro("m-a", "甲", "Ctrl+Shift+KeyG");
  holder.enabled = false;
  ASSERT_TRUE(upsert_macro(*app_->db, holder));

  struct Case {
    const char* what;
    Macro mac;
    std::string error;
  };
  Macro too_many = draft("多");
  too_many.actions.assign(501, Action(Action::Delay{1}));
  const std::string bad_hotkey = "热键格式无效，请按 Ctrl/Alt/Shift/Win + 主键 重新录制";
  // The name limit applies to the name as sent: one leading space before 80 letters makes 81
  // characters and is refused, though the trimmed name would be 80. 27 letters plus 54 of 字 also
  // make 81. The hotkey conflict ignores case and outer blanks, and 501 top-level actions exceed
  // the 500 cap.
  const Case cases[] = {
      {"empty name", draft(""), "请填写宏名称"},
      {"blank name", draft(" \t\u3000"), "请填写宏名称"},
      {"80 characters and a leading space", draft(" " + std::string(80, 'x')),
       "宏名称最多 80 个字符"},
      {"81 characters",
       draft(std::string(27, 'x') +
             [] {
               std::string s;
               for (int i = 0; i < 54; ++i) s += "字";
               return s;
             }()),
       "宏名称最多 80 个字符"},
      {"modifiers only", draft("n", "Ctrl+Shift"), bad_hotkey},
      {"trailing plus", draft("n", "Ctrl+"), bad_hotkey},
      {"unknown key", draft("n", "Ctrl+Banana"), bad_hotkey},
      {"held by a disabled macro, other case and blanks", draft("n", "  ctrl+shift+keyg "),
       "热键已被「甲」占用"},
      {"501 actions", too_many, "单个宏最多 500 个动作"},
  };
  const int passes_before = passes();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply r = save(c.mac);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(passes(), passes_before) << "a refusal runs no registration pass";
  EXPECT_EQ(count(), 1);
  // The refused saves left the holder as it was and added no macro.
  EXPECT_EQ(find("m-a"), holder);
}

TEST_F(LibraryCommands, SaveStoresWhatItAcceptsAndRunsOnePass) {
  stored_macro("m-a", "甲", "Ctrl+Shift+KeyG");
  // The 600 delays sit inside one loop, so the top-level count is 1 and the 500 cap is not
  // reached.
  Macro loop_heavy = draft("循环");
  loop_heavy.id = "m-loop";
  loop_heavy.actions = {
      Action(Action::Loop{2, std::vector<Action>(600, Action(Action::Delay{1}))})};
  Macro five_hundred = draft("五百");
  five_hundred.id = "m-500";
  five_hundred.actions.assign(500, Action(Action::Delay{1}));

  struct Case {
    const char* what;
    Macro mac;
    bool warning;  // blank hotkey
  };
  Macro spaced = draft("  名字  ", "  Alt+F5 ");
  // Only the name changes, so the id matches the holder and the save updates it in place.
  Macro own = *find("m-a");  // its own hotkey is no conflict
  own.name = "甲改";
  Macro eighty = draft(std::string(80, 'y'));
  eighty.id = "m-80";
  // Two cases keep a hotkey and three have none; 500 actions and an 80-character name sit exactly
  // at their limits and pass.
  const Case cases[] = {
      {"blanks around hotkey and name", spaced, false},
      {"re-saving the holder", own, false},
      {"no hotkey", eighty, true},
      {"500 actions", five_hundred, true},
      {"a loop of 600", loop_heavy, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = passes();
    const Reply r = save(c.mac);
    ASSERT_TRUE(r.ok) << r.error();
    // Each accepted save runs exactly one pass.
    EXPECT_EQ(passes(), before + 1);
    const auto answer = r.value();
    const auto stored = find(c.mac.id);
    ASSERT_TRUE(stored);
    // The reply's macro is the stored one, stamps and trimmed name included, not an echo of what
    // was sent.
    EXPECT_EQ(answer["macro"], macro_value(*stored));
    EXPECT_EQ(stored->name, std::string(trim_white_space(c.mac.name)));
    EXPECT_EQ(stored->hotkey, c.mac.hotkey) << "the hotkey is stored as sent";
    if (c.warning) {
      EXPECT_EQ(answer["warning"], NO_HOTKEY_WARNING);
    } else {
      EXPECT_TRUE(answer["warning"].is_null());
    }
  }
  // Key order of the answer.
  EXPECT_EQ(save(spaced).json.rfind("{\"macro\":{", 0), 0u);
  // Both enabled hotkeys are registered after the last pass.
  EXPECT_EQ(fake_.shortcuts.registered().size(), 2u);
}

// A save refuses what an import of the macro's export would refuse, in the import's words:
// the recorded-event cap counts the top-level recorded steps only.
TEST_F(LibraryCommands, SaveRefusesWhatTheImportOfItsExportWouldRefuse) {
  // One Recorded step holding the given number of identical key events.
  auto recorded = [](size_t events) {
    return Action(Action::Recorded{
        std::vector<RecEvent>(events, RecEvent(RecEvent::Key{1, 65, 30, false, true}))});
  };
  struct Case {
    const char* what;
    std::vector<Action> actions;
    const char* refusal;  // nullptr: saved, exported and imported again
  };
  // 60,000 in one step is refused. 25,000 plus 25,001 totals 50,001 across two top-level steps and
  // is refused. 25,000 plus 25,000 totals exactly 50,000 and passes. 60,000 inside a loop is not
  // counted.
  const Case cases[] = {
      {"one step of 60,000 events", {recorded(60'000)}, "录制事件过多（上限 50000 条）"},
      {"25,000 and 25,001 events",
       {recorded(25'000), recorded(25'001)},
       "录制事件过多（上限 50000 条）"},
      {"25,000 and 25,000 events", {recorded(25'000), recorded(25'000)}, nullptr},
      {"60,000 events inside a loop", {Action(Action::Loop{1, {recorded(60'000)}})}, nullptr},
  };
  const std::string file = (dir_ / "m.dvx").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Macro m = draft("录制");
    m.kind = "recorded";
    m.actions = c.actions;
    const int64_t before = count();
    const Reply r = save(m);
    // Exports and imports the same macro in every case, whether the save passed or not, so both
    // verdicts can be compared.
    auto imported = [&] {
      EXPECT_TRUE(write_share_file(m, file));
      return import_macro_from_file(*app_->db, file);
    }();
    if (c.refusal) {
      EXPECT_EQ(r.error(), c.refusal);
      ASSERT_FALSE(imported);
      EXPECT_EQ(imported.error(), c.refusal);
      // Neither the save nor the import left a macro behind.
      EXPECT_EQ(count(), before);
    } else {
      ASSERT_TRUE(r.ok) << r.error();
      ASSERT_TRUE(imported) << imported.error();
      EXPECT_EQ(imported->actions, c.actions);
      // The saved macro and its imported copy, which has an id of its own, are both removed, so
      // the next case saves m-new afresh and counts from the same total.
      ASSERT_TRUE(remove_macro(*app_->db, m.id));
      ASSERT_TRUE(remove_macro(*app_->db, imported->id));
    }
  }
}

TEST_F(LibraryCommands, SaveStampsTimes) {
  // Taken before the save, so any stamp the save makes is at least this value.
  const int64_t before = now_ms();
  Macro fresh = draft("新");
  const Reply r = save(fresh);
  ASSERT_TRUE(r.ok) << r.error();
  auto m = *find("m-new");
  // draft sets no stamps, and the save fills creation, sort order and update with one and the same
  // time.
  EXPECT_GE(m.created_at, before);
  EXPECT_EQ(m.created_at, m.sort_order);
  EXPECT_EQ(m.created_at, m.updated_at);

  Macro kept = draft("旧");
  kept.id = "m-kept";
  // With stamps already set, creation and sort order are kept and only the update time is renewed.
  kept.created_at = 5;
  kept.sort_order = 7;
  kept.updated_at = 9;
  ASSERT_TRUE(save(kept).ok);
  m = *find("m-kept");
  EXPECT_EQ(m.created_at, 5);
  EXPECT_EQ(m.sort_order, 7);
  EXPECT_GE(m.updated_at, before);
}

TEST_F(LibraryCommands, NewListAndGetChangeNothing) {
  const int before = passes();
  // The extra argument is ignored. The template is made fresh but not stored, as the count of 0
  // below shows.
  const Reply t = call("new_macro", {{"extra", 1}});
  ASSERT_TRUE(t.ok);
  auto tmpl = decode_macro_value(t.value());
  ASSERT_TRUE(tmpl) << tmpl.error();
  EXPECT_EQ(tmpl->name, "新建宏");
  EXPECT_EQ(tmpl->hotkey, "");
  EXPECT_TRUE(tmpl->enabled);
  EXPECT_EQ(tmpl->kind, "steps");
  EXPECT_EQ(tmpl->actions, std::vector<Action>{Action(Action::Delay{300})});
  EXPECT_FALSE(tmpl->condition);
  EXPECT_GT(tmpl->created_at, 0);
  EXPECT_EQ(tmpl->created_at, tmpl->updated_at);
  EXPECT_EQ(tmpl->created_at, tmpl->sort_order);
  // A 16-character id, different on each call.
  EXPECT_EQ(tmpl->id.size(), 16u);
  EXPECT_NE(decode_macro_value(call("new_macro").value())->id, tmpl->id);
  EXPECT_EQ(count(), 0);

  EXPECT_EQ(call("list_macros").json, "[]");
  const Macro b = stored_macro("m-b", "乙");
  const Macro a = stored_macro("m-a", "甲");
  // m-b was stored first and is listed first, so the list follows storing order here, not id or
  // name order.
  EXPECT_EQ(call("list_macros").json, "[" + write_macro_json(b) + "," + write_macro_json(a) + "]");
  EXPECT_EQ(call("get_macro", {{"id", "m-a"}}).json, write_macro_json(a));
  // Ids match exactly: M-A finds nothing and answers null, and an id that is not a string is
  // refused.
  EXPECT_EQ(call("get_macro", {{"id", "M-A"}}).json, "null");
  EXPECT_FALSE(call("get_macro", {{"id", 1}}).ok);
  EXPECT_EQ(passes(), before);
}

TEST_F(LibraryCommands, DuplicateMakesAnUnboundCopy) {
  // 79 characters, so the copy's suffix of a space and two characters brings it to 82.
  Macro src = stored_macro("m-a", std::string(79, 'n'), "Ctrl+KeyQ");
  src.enabled = false;
  src.condition = Condition{"记事本", ""};
  src.actions = {Action(Action::Loop{2, {Action(Action::Text{"x"})}})};
  ASSERT_TRUE(upsert_macro(*app_->db, src));

  const int before = passes();
  const Reply r = call("duplicate_macro", {{"id", "m-a"}});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(passes(), before + 1);
  auto copy = decode_macro_value(r.value());
  ASSERT_TRUE(copy);
  EXPECT_NE(copy->id, src.id);
  EXPECT_EQ(copy->name, src.name + " 副本");
  // The hotkey is cleared, while the enabled flag, condition and actions are copied, the disabled
  // state included.
  EXPECT_EQ(copy->hotkey, "");
  EXPECT_EQ(copy->enabled, src.enabled);
  EXPECT_EQ(copy->condition, src.condition);
  EXPECT_EQ(copy->actions, src.actions);
  EXPECT_EQ(copy->created_at, copy->sort_order);
  // The copy sorts after the source.
  EXPECT_GT(copy->sort_order, src.sort_order);
  EXPECT_EQ(find(copy->id), *copy) << "the copy is stored, 82 characters and all";

  // Saving it back unchanged meets the name limit.
  EXPECT_EQ(save(*copy).error(), "宏名称最多 80 个字符");
  // An unknown source is refused without a pass, as the unchanged count shows.
  EXPECT_EQ(call("duplicate_macro", {{"id", "m-none"}}).error(), "宏不存在");
  EXPECT_EQ(passes(), before + 1);
}

TEST_F(LibraryCommands, DeleteAndEnableRunAPassEvenForAnUnknownId) {
  stored_macro("m-a", "甲", "Ctrl+KeyQ");
  struct Case {
    const char* command;
    nlohmann::json args;
  };
  // Disabling m-a, enabling a missing id, deleting a missing id and then deleting m-a each answer
  // null; after the last one the store is empty.
  const Case cases[] = {
      {"set_macro_enabled", {{"id", "m-a"}, {"enabled", false}}},
      {"set_macro_enabled", {{"id", "m-none"}, {"enabled", true}}},
      {"delete_macro", {{"id", "m-none"}}},
      {"delete_macro", {{"id", "m-a"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + c.args.dump());
    const int before = passes();
    EXPECT_EQ(call(c.command, c.args).json, "null");
    EXPECT_EQ(passes(), before + 1);
  }
  EXPECT_EQ(count(), 0);

  // Without "enabled" nothing changes and no pass runs.
  stored_macro("m-b", "乙");
  const int before = passes();
  // Refused for the missing field; m-b stays enabled as stored.
  EXPECT_FALSE(call("set_macro_enabled", {{"id", "m-b"}}).ok);
  EXPECT_TRUE(find("m-b")->enabled);
  EXPECT_EQ(passes(), before);
}

TEST_F(LibraryCommands, StoreFailuresAnswerTheStoreTextWithoutAPass) {
  stored_macro("m-a", "甲");
  break_store();
  const int before = passes();
  // Reads fail too: list_macros and get_macro give an error rather than an empty answer.
  for (auto [command, args] : std::vector<std::pair<std::string, nlohmann::json>>{
           {"save_macro", {{"mac", macro_value(draft("n"))}}},
           {"delete_macro", {{"id", "m-a"}}},
           {"duplicate_macro", {{"id", "m-a"}}},
           {"set_macro_enabled", {{"id", "m-a"}, {"enabled", false}}},
           {"list_macros", nlohmann::json::object()},
           {"get_macro", {{"id", "m-a"}}}}) {
    SCOPED_TRACE(command);
    const Reply r = call(command, args);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error().empty());
  }
  EXPECT_EQ(passes(), before);
}

// On the command worker as before: a column of the wrong storage class in any row fails the
// whole read, and every command that reads the table answers the store's text.
TEST_F(LibraryCommands, ABadColumnInAnyRowFailsEveryRead) {
  stored_macro("m-a", "甲");
  {
    // Rebuilds macros without column types, copies the rows over and adds m-b, whose name is the
    // integer 5.
    auto locked = app_->db->lock();
    ASSERT_TRUE(locked);
    // An untyped table keeps the integer an integer (a TEXT column would make it '5').
    for (const char* sql : {"ALTER TABLE macros RENAME TO typed",
                            "CREATE TABLE macros (id PRIMARY KEY, name, hotkey, enabled, kind,"
                            " actions, condition, created_at, updated_at, sort_order)",
                            "INSERT INTO macros SELECT * FROM typed",
                            "INSERT INTO macros VALUES ('m-b',5,'',1,'steps','[]',NULL,2,2,2)"})
      ASSERT_EQ(sqlite3_exec(locked->conn().get(), sql, nullptr, nullptr, nullptr), SQLITE_OK)
          << sql;
  }
  const int before = passes();
  // get_macro asks for m-a, whose own row is intact, and still fails on m-b's name. save_macro and
  // duplicate_macro fail the same way and run no pass.
  for (auto [command, args] : std::vector<std::pair<std::string, nlohmann::json>>{
           {"list_macros", nlohmann::json::object()},
           {"get_macro", {{"id", "m-a"}}},
           {"save_macro", {{"mac", macro_value(draft("n"))}}},
           {"duplicate_macro", {{"id", "m-a"}}}}) {
    SCOPED_TRACE(command);
    const Reply r = call(command, args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error(), "读取宏失败: 列 name 的存储类型不符");
  }
  EXPECT_EQ(passes(), before);
}

TEST_F(LibraryCommands, RunAnswersNullAndReportsThroughEvents) {
  // An unknown id still answers null; the failure shows only as one error toast.
  EXPECT_EQ(call("run_macro", {{"id", "m-none"}}).json, "null");
  const auto toasts = shell_.events.events_named("toast");
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].payload["kind"], "error");

  stored_macro("m-a", "甲");
  EXPECT_EQ(call("run_macro", {{"id", "m-a"}}).json, "null");
  // The run goes on after the answer, so the test waits for play-state and for idle before reading
  // the status of the last play-state event.
  EXPECT_TRUE(shell_.events.wait_for("play-state", 2));
  EXPECT_TRUE(wait_idle());
  EXPECT_EQ(shell_.events.events_named("play-state").back().payload["status"], "done");
}

}  // namespace
}  // namespace drovanel
