// The macro store on real SQLite files in a temporary folder.
#include "store/store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include "model/macro_json.hpp"
#include "model/settings.hpp"
#include "temp_dir.hpp"

namespace drovanel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Builds a macro with every action kind: text with a newline, a loop of a delay and a key, a
// recorded key and wheel run, and a mouse action with a negative offset. The name puts the id in
// quotes so escaping is tested, and updated_at is always created + 1.
Macro sample_macro(std::string id, int64_t created, int64_t sort) {
  Macro m;
  m.id = std::move(id);
  m.name = "宏 \"" + m.id + "\"";
  m.hotkey = "Ctrl+Shift+KeyG";
  m.enabled = true;
  m.kind = "steps";
  Action::Loop loop{2, {Action::Delay{300}, Action::Key{"Ctrl+V"}}};
  Action::Recorded rec{{RecEvent::Key{0, 65, 30, false, true}, RecEvent::Wheel{12, -120}}};
  m.actions = {Action::Text{"你好\n"}, loop, rec, Action::Mouse{10, -20, "right", "double"}};
  m.created_at = created;
  m.updated_at = created + 1;
  m.sort_order = sort;
  return m;
}

// Each test gets its own temporary folder and store file, opened through open_database in SetUp.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }

  std::string db_path() const { return (dir_.path() / "drovanel.db").string(); }

  void reopen() {
    // The old Database is destroyed before a new one opens the same file.
    db_.reset();
    auto conn = open_database(db_path());
    ASSERT_TRUE(conn) << conn.error();
    db_ = std::make_unique<Database>(std::move(*conn));
  }

  // Raw SQL on the store's own connection, as another writer of the file would do.
  void exec(const std::string& sql) {
    auto locked = db_->lock();
    ASSERT_TRUE(locked);
    char* err = nullptr;
    const int rc = sqlite3_exec(locked->conn().get(), sql.c_str(), nullptr, nullptr, &err);
    // The message is copied before sqlite3_free, which accepts a null pointer.
    std::string msg = err ? err : "";
    sqlite3_free(err);
    ASSERT_EQ(rc, SQLITE_OK) << msg;
  }

  // Gives column 0 of the first row as text. A lock, prepare or step failure, no row, or SQL NULL
  // all give nullopt, so a NULL value and a missing row read the same.
  std::optional<std::string> query_text(const std::string& sql) {
    auto locked = db_->lock();
    if (!locked) return std::nullopt;
    auto stmt = Statement::prepare(locked->conn(), sql);
    if (!stmt) return std::nullopt;
    auto row = stmt->step();
    if (!row || !*row || sqlite3_column_type(stmt->get(), 0) == SQLITE_NULL) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt->get(), 0)));
  }

  // A failed load is recorded as a test failure and yields an empty list.
  std::vector<Macro> load_ok() {
    auto all = load_macros(*db_);
    EXPECT_TRUE(all) << all.error();
    return all ? *all : std::vector<Macro>{};
  }

  TempDir dir_{"drovanel-store"};
  std::unique_ptr<Database> db_;
};

// A fresh file holds no macros, uses the WAL journal, has foreign keys on, and has both tables.
TEST_F(StoreTest, FreshDatabaseIsEmptyInWalMode) {
  EXPECT_TRUE(load_ok().empty());
  auto n = count_macros(*db_);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0);
  EXPECT_EQ(query_text("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query_text("PRAGMA foreign_keys"), "1");
  EXPECT_EQ(query_text("SELECT count(*) FROM sqlite_master WHERE name IN ('macros','settings')"),
            "2");
}

TEST_F(StoreTest, MacrosRoundTripAndSurviveSchemaRerun) {
  Macro a = sample_macro("m1", 100, 100);
  Macro b = sample_macro("m2", 200, 200);
  b.enabled = false;
  b.kind = "recorded";
  // An empty condition is stored as an object, which keeps it apart from an absent condition
  // stored as NULL.
  b.condition = Condition{};  // both texts empty: stored as an object, not as NULL
  Macro c = sample_macro("m3", 300, 300);
  c.condition = Condition{"记事本", "notepad.exe"};
  for (const auto* m : {&a, &b, &c}) ASSERT_TRUE(upsert_macro(*db_, *m));

  EXPECT_EQ(query_text("SELECT condition FROM macros WHERE id='m1'"), std::nullopt);
  EXPECT_EQ(query_text("SELECT condition FROM macros WHERE id='m2'"),
            R"({"titleContains":"","processContains":""})");
  EXPECT_EQ(query_text("SELECT actions FROM macros WHERE id='m3'"), write_actions_json(c.actions));

  reopen();  // runs the schema script again on the existing file
  // After the reopen, all three macros come back equal and in order, and the count and each lookup
  // by id agree.
  EXPECT_EQ(load_ok(), (std::vector<Macro>{a, b, c}));
  EXPECT_EQ(count_macros(*db_).value_or(-1), 3);
  for (const auto* m : {&a, &b, &c}) {
    auto found = find_macro(*db_, m->id);
    ASSERT_TRUE(found && found->has_value()) << m->id;
    EXPECT_EQ(**found, *m);
  }
  // The same macros without their steps.
  auto heads = load_macro_heads(*db_);
  ASSERT_TRUE(heads);
  std::vector<Macro> want{a, b, c};
  for (auto& m : want) m.actions.clear();
  EXPECT_EQ(*heads, want);
}

// A second upsert with the same id replaces every column except created_at, which stays 1000 and
// not 9999.
TEST_F(StoreTest, UpsertReplacesEverythingButCreatedAt) {
  ASSERT_TRUE(upsert_macro(*db_, sample_macro("m1", 1000, 5)));
  Macro changed = sample_macro("m1", 9999, 7);
  changed.name = "新名字";
  changed.hotkey = "";
  changed.enabled = false;
  changed.kind = "recorded";
  changed.actions = {Action::Delay{1}};
  changed.condition = Condition{"a", "b"};
  changed.updated_at = 2000;
  ASSERT_TRUE(upsert_macro(*db_, changed));

  auto all = load_ok();
  ASSERT_EQ(all.size(), 1u);
  Macro expected = changed;
  expected.created_at = 1000;
  EXPECT_EQ(all[0], expected);
}

// Order is by ascending sort_order, then created_at. -1 comes first, the two rows with 5 follow by
// created_at 30 then 40, and 10 comes last.
TEST_F(StoreTest, OrdersBySortOrderThenCreatedAt) {
  // Inserted out of order; negative and equal keys included.
  ASSERT_TRUE(upsert_macro(*db_, sample_macro("late", 50, 10)));
  ASSERT_TRUE(upsert_macro(*db_, sample_macro("tie-new", 40, 5)));
  ASSERT_TRUE(upsert_macro(*db_, sample_macro("tie-old", 30, 5)));
  ASSERT_TRUE(upsert_macro(*db_, sample_macro("first", 99, -1)));
  std::vector<std::string> ids;
  for (const auto& m : load_ok()) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"first", "tie-old", "tie-new", "late"}));
}

TEST_F(StoreTest, FindMacroMatchesIdExactly) {
  Macro stored = sample_macro("mAbC", 1, 1);
  stored.condition = Condition{"标题", ""};
  ASSERT_TRUE(upsert_macro(*db_, sample_macro("mAb", 0, 0)));
  ASSERT_TRUE(upsert_macro(*db_, stored));
  auto found = find_macro(*db_, "mAbC");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, stored);
  // The head is the same macro without its steps.
  auto head = find_macro_head(*db_, "mAbC");
  ASSERT_TRUE(head);
  Macro bare = stored;
  bare.actions.clear();
  EXPECT_EQ(*head, bare);
  // Ids compare exactly: no case folding, no prefix and no trailing space. A miss is a success
  // holding an empty optional, not an error.
  for (const char* id : {"mabc", "MABC", "mAbC ", "mA", ""}) {
    auto miss = find_macro(*db_, id);
    ASSERT_TRUE(miss) << id;
    EXPECT_FALSE(miss->has_value()) << id;
    auto no_head = find_macro_head(*db_, id);
    ASSERT_TRUE(no_head) << id;
    EXPECT_FALSE(no_head->has_value()) << id;
  }
}

TEST_F(StoreTest, FindMacroTakesTheFirstInStoreOrderOfATableWithoutKey) {
  // A table written by other means may hold an id twice; rows are read in the table's order,
  // which here is the reverse of store order.
  exec("DROP TABLE macros");
  exec(
      "CREATE TABLE macros (id, name, hotkey, enabled, kind, actions, condition, created_at,"
      " updated_at, sort_order)");
  exec("INSERT INTO macros VALUES ('d','后','',1,'steps','[]',NULL,1,1,9)");
  exec("INSERT INTO macros VALUES ('d','先','',1,'steps','[]',NULL,2,2,3)");
  exec("INSERT INTO macros VALUES ('d','中','',1,'steps','[]',NULL,1,1,3)");
  // Store order ranks ('中', 3, created 1) before ('先', 3, 2) and ('后', 9), so both lookups return
  // '中' even though it was inserted last.
  for (auto find : {find_macro, find_macro_head}) {
    auto found = find(*db_, "d");
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->name, "中");
  }
}

TEST_F(StoreTest, RemoveAndEnableTouchOnlyTheirRow) {
  ASSERT_TRUE(upsert_macro(*db_, sample_macro("m1", 1, 1)));
  ASSERT_TRUE(upsert_macro(*db_, sample_macro("m2", 2, 2)));

  // Only m1 gets the new enabled flag and updated_at, and an unknown id succeeds without changing
  // anything.
  ASSERT_TRUE(update_macro_enabled(*db_, "m1", false, 777));
  ASSERT_TRUE(update_macro_enabled(*db_, "nobody", false, 888));
  auto all = load_ok();
  ASSERT_EQ(all.size(), 2u);
  Macro m1 = sample_macro("m1", 1, 1);
  m1.enabled = false;
  m1.updated_at = 777;
  EXPECT_EQ(all[0], m1);
  EXPECT_EQ(all[1], sample_macro("m2", 2, 2));

  ASSERT_TRUE(remove_macro(*db_, "nobody"));
  // Removal matches ids case-sensitively, so "M2" removes nothing.
  ASSERT_TRUE(remove_macro(*db_, "M2"));
  EXPECT_EQ(count_macros(*db_).value_or(-1), 2);
  ASSERT_TRUE(remove_macro(*db_, "m2"));
  all = load_ok();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].id, "m1");
}

// The version stays over reads and moves with every write, this connection's or another's.
TEST_F(StoreTest, VersionMovesWithEveryWrite) {
  ASSERT_TRUE(upsert_macro(*db_, sample_macro("m1", 1, 1)));
  // A second raw connection to the same file writes from outside the store's Database.
  auto other = open_connection(db_path());
  ASSERT_TRUE(other) << other.error();
  const struct {
    const char* name;
    std::function<void()> write;
  } cases[] = {
      {"insert", [&] { ASSERT_TRUE(upsert_macro(*db_, sample_macro("m2", 2, 2))); }},
      {"update", [&] { ASSERT_TRUE(upsert_macro(*db_, sample_macro("m2", 2, 3))); }},
      {"enable", [&] { ASSERT_TRUE(update_macro_enabled(*db_, "m1", false, 5)); }},
      {"remove", [&] { ASSERT_TRUE(remove_macro(*db_, "m2")); }},
      {"settings", [&] { ASSERT_TRUE(upsert_settings_row(*db_, "{}")); }},
      {"another connection",
       [&] {
         ASSERT_EQ(
             sqlite3_exec(other->get(), "UPDATE macros SET name='x'", nullptr, nullptr, nullptr),
             SQLITE_OK);
       }},
  };
  auto before = store_version(*db_);
  ASSERT_TRUE(before) << before.error();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)load_macro_heads(*db_);
    ASSERT_EQ(store_version(*db_).value(), *before) << "a read is no write";
    c.write();
    const auto after = store_version(*db_);
    ASSERT_TRUE(after);
    EXPECT_NE(*after, *before);
    // Each write is compared with the version after the one before it.
    before = after;
  }
}

// Rows written by other means: what reads leniently and what the row checks refuse.
TEST_F(StoreTest, LenientColumnsReadAsDefaults) {
  struct Case {
    const char* values;  // enabled, actions, condition
    bool enabled;
    size_t actions;
    std::optional<Condition> condition;
  };
  // Any non-zero enabled reads as true. Actions that are not a JSON array, or that hold the
  // unknown type "Delay", read as no actions. A condition that is NULL, 'null', not JSON or has a
  // wrong member type reads as none, while extra members are ignored and a missing text reads as
  // empty.
  const Case cases[] = {
      {"2, '[{\"type\":\"delay\",\"ms\":5}]', NULL", true, 1, std::nullopt},
      {"0, 'not json', 'null'", false, 0, std::nullopt},
      {"-7, '[{\"type\":\"Delay\",\"ms\":5}]', 'garbage'", true, 0, std::nullopt},
      {"1, '{}', '{\"titleContains\":5}'", true, 0, std::nullopt},
      {"1, '[]', '{\"processContains\":\"x\",\"extra\":1}'", true, 0, Condition{"", "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values);
    exec("DELETE FROM macros");
    exec(std::string("INSERT INTO macros (id,name,hotkey,enabled,actions,condition,kind,"
                     "created_at,updated_at,sort_order) VALUES ('m','名','',") +
         c.values + ",'steps',1,2,3)");
    auto all = load_ok();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name, "名");
    EXPECT_EQ(all[0].enabled, c.enabled);
    EXPECT_EQ(all[0].actions.size(), c.actions);
    EXPECT_EQ(all[0].condition, c.condition);
    EXPECT_EQ(all[0].created_at, 1);
    EXPECT_EQ(all[0].updated_at, 2);
    EXPECT_EQ(all[0].sort_order, 3);
  }
}

TEST_F(StoreTest, WrongStorageClassOrBadUtf8FailsTheWholeLoad) {
  // An untyped table keeps every value in the storage class it was given (a TEXT column
  // would turn 5 into '5').
  exec("DROP TABLE macros");
  exec(
      "CREATE TABLE macros (id, name, hotkey, enabled, kind, actions, condition, created_at,"
      " updated_at, sort_order)");
  // A valid row, inserted next to each bad one, which shows that one bad row fails the whole read.
  const char* good = "'ok','n','',1,'steps','[]',NULL,1,1,1";
  struct Case {
    const char* row;
    const char* column;
  };
  // Each row breaks one column, either with a wrong storage class (integer, blob, NULL, real, or
  // text where a number belongs) or with text that is not valid UTF-8. The column name must appear
  // in the error.
  const Case cases[] = {
      {"'b',5,'',1,'steps','[]',NULL,2,2,2", "name"},
      {"'b',X'00','',1,'steps','[]',NULL,2,2,2", "name"},
      {"'b',NULL,'',1,'steps','[]',NULL,2,2,2", "name"},
      {"'b','n',2.5,1,'steps','[]',NULL,2,2,2", "hotkey"},
      {"'b','n','','1','steps','[]',NULL,2,2,2", "enabled"},
      {"'b','n','',1,'steps',7,NULL,2,2,2", "actions"},
      {"'b','n','',1,'steps','[]',0,2,2,2", "condition"},
      {"'b','n','',1,'steps','[]',NULL,'2',2,2", "created_at"},
      {"'b','n','',1,'steps','[]',NULL,2,NULL,2", "updated_at"},
      {"'b','n','',1,'steps','[]',NULL,2,2,1.0", "sort_order"},
      {"'b',CAST(X'FF' AS TEXT),'',1,'steps','[]',NULL,2,2,2", "name"},
      {"'b','n','',1,CAST(X'C0AF' AS TEXT),'[]',NULL,2,2,2", "kind"},
      {"CAST(X'EDA080' AS TEXT),'n','',1,'steps','[]',NULL,2,2,2", "id"},
      {"'b','n','',1,'steps',CAST(X'5B5DFF' AS TEXT),NULL,2,2,2", "actions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    exec("DELETE FROM macros");
    exec(std::string("INSERT INTO macros VALUES (") + good + ")");
    exec(std::string("INSERT INTO macros VALUES (") + c.row + ")");
    auto all = load_macros(*db_);
    ASSERT_FALSE(all);
    EXPECT_NE(all.error().find(c.column), std::string::npos) << all.error();
    // Even a lookup of the good id fails, and every reader gives the same text as the full load.
    auto found = find_macro(*db_, "ok");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), all.error());
    auto heads = load_macro_heads(*db_);
    ASSERT_FALSE(heads);
    EXPECT_EQ(heads.error(), all.error());
    auto head = find_macro_head(*db_, "ok");
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error(), all.error());
  }
  // Valid non-ASCII text passes the UTF-8 check.
  exec("DELETE FROM macros");
  // Valid multi-byte text, including a 4-byte character, passes the check.
  exec("INSERT INTO macros VALUES ('ok','录制 😀','',1,'steps','[]',NULL,1,1,1)");
  auto all = load_ok();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "录制 😀");
}

TEST_F(StoreTest, EngineFailuresCarryTheEngineMessage) {
  ASSERT_TRUE(upsert_macro(*db_, sample_macro("m", 1, 1)));
  ASSERT_EQ(load_ok().size(), 1u);  // the reading statement is prepared and kept now
  exec("DROP TABLE macros");
  // Each reader returns SQLite's message unchanged; only upsert adds its prefix.
  const std::string engine = "no such table: macros";
  EXPECT_EQ(load_macros(*db_).error(), engine);
  EXPECT_EQ(find_macro(*db_, "m").error(), engine);
  EXPECT_EQ(load_macro_heads(*db_).error(), engine);
  EXPECT_EQ(count_macros(*db_).error(), engine);
  EXPECT_EQ(upsert_macro(*db_, sample_macro("m", 1, 1)).error(), "保存宏失败: " + engine);
  EXPECT_EQ(remove_macro(*db_, "m").error(), engine);
  EXPECT_EQ(update_macro_enabled(*db_, "m", true, 1).error(), engine);
  // The kept statement reads the table again once it is back.
  ASSERT_TRUE(run_schema(db_->lock()->conn()));
  ASSERT_TRUE(upsert_macro(*db_, sample_macro("n", 1, 1)));
  ASSERT_EQ(load_ok().size(), 1u);
  EXPECT_TRUE(find_macro(*db_, "n").value().has_value());
}

TEST_F(StoreTest, SettingsRow) {
  // No row yet is a success holding an empty optional.
  auto none = select_settings_row(*db_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  ASSERT_TRUE(insert_settings_row(*db_, R"({"theme":"light"})"));
  EXPECT_EQ(select_settings_row(*db_).value(), std::optional<std::string>(R"({"theme":"light"})"));
  // The first insert only: a second one meets the existing row.
  auto again = insert_settings_row(*db_, "{}");
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("UNIQUE"), std::string::npos) << again.error();

  const std::string defaults = write_settings_json(default_settings());
  // upsert replaces the row in place; after a reopen it reads back, and the table still holds
  // exactly one row.
  ASSERT_TRUE(upsert_settings_row(*db_, defaults));
  reopen();
  EXPECT_EQ(select_settings_row(*db_).value(), std::optional<std::string>(defaults));
  EXPECT_EQ(query_text("SELECT count(*) FROM settings"), "1");
}

TEST_F(StoreTest, EmptyViewBindsEmptyTextNotNull) {
  {
    auto locked = db_->lock();
    ASSERT_TRUE(locked);
    // An empty string_view has a null data pointer, yet it must bind as empty text, as typeof
    // shows.
    auto stmt = Statement::prepare(locked->conn(), "SELECT typeof(?1)");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_text(1, std::string_view{}));
    ASSERT_TRUE(stmt->step().value_or(false));
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt->get(), 0)), "text");
  }
  // The NOT NULL column takes the empty text.
  ASSERT_TRUE(upsert_settings_row(*db_, std::string_view{}));
  EXPECT_EQ(select_settings_row(*db_).value(), std::optional<std::string>(""));
}

// A missing folder fails at open. A file of 4096 junk bytes opens, but fails at initialisation
// with SQLite's "file is not a database". A name with an embedded NUL fails at open, and for it
// only the prefix is checked.
TEST(StoreOpen, FailuresAreWordedForStartUp) {
  TempDir dir{"drovanel-store"};
  auto missing_dir = open_database((dir.path() / "no" / "such" / "drovanel.db").string());
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error(), "打开数据库失败: unable to open database file");

  const auto junk = dir.path() / "junk.db";
  std::ofstream(junk) << std::string(4096, 'x');
  auto not_db = open_database(junk.string());
  ASSERT_FALSE(not_db);
  EXPECT_EQ(not_db.error(), "初始化数据库失败: file is not a database");

  auto nul = open_database(std::string("a\0b", 3));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().rfind("打开数据库失败: ", 0), 0u);
}

TEST(StoreOpen, UriLikeNameIsAPlainFileName) {
  TempDir dir{"drovanel-store"};
  const auto old_cwd = fs::current_path();
  // The working directory is moved into the temporary folder so the relative name lands there, and
  // it is set back before the checks.
  fs::current_path(dir.path());
  {
    // As a URI this would open an in-memory database and store nothing on disk.
    auto conn = open_database("file:x.db?mode=memory");
    ASSERT_TRUE(conn) << conn.error();
    Database db(std::move(*conn));
    ASSERT_TRUE(upsert_macro(db, sample_macro("m", 1, 1)));
  }
  fs::current_path(old_cwd);
  // A regular file with the literal name exists, and reopening it finds the one stored macro.
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "file:x.db?mode=memory"));
  auto conn = open_database((dir.path() / "file:x.db?mode=memory").string());
  ASSERT_TRUE(conn);
  Database db(std::move(*conn));
  EXPECT_EQ(count_macros(db).value_or(-1), 1);
}

// Processes that open a store which does not exist yet at the same moment: the first-open steps
// (switch to WAL, schema) must wait for each other within the busy timeout, not fail at once.
TEST(StoreOpen, ProcessesOpeningANewStoreTogetherAllSucceed) {
  // 40 rounds of 4 processes that all open the same new file at once.
  constexpr int ROUNDS = 40;
  constexpr int PROCESSES = 4;
  int failures = 0;
  std::string first_error;
  for (int round = 0; round < ROUNDS; ++round) {
    TempDir dir;
    const std::string path = (dir.path() / "drovanel.db").string();
    // gate holds the children until the parent closes its write end, and their blocked reads then
    // return together at end of file. report gathers one line per child.
    int gate[2];
    int report[2];
    ASSERT_EQ(::pipe(gate), 0);
    ASSERT_EQ(::pipe(report), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < PROCESSES; ++i) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(gate[1]);
        ::close(report[0]);
        char c;
        (void)!::read(gate[0], &c, 1);  // returns when the parent closes the gate
        auto conn = open_database(path);
        std::string line = conn ? std::string("ok") : conn.error();
        line += '\n';
        (void)!::write(report[1], line.data(), line.size());
        ::_exit(conn ? 0 : 1);
      }
      children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(report[1]);
    ::close(gate[1]);  // opens the gate for all at once
    std::string out;
    char buf[512];
    // Reads every child's line until the last write end is closed.
    for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;)
      out.append(buf, static_cast<size_t>(n));
    ::close(report[0]);
    for (pid_t pid : children) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      // A child counts as failed if it did not exit normally or exited non-zero.
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
    }
    // Keeps the report lines of the first round with failures for the failure message.
    if (failures && first_error.empty()) first_error = out;
  }
  EXPECT_EQ(failures, 0) << first_error;
}

}  // namespace
}  // namespace drovanel
