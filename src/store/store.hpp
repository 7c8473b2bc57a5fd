#pragma once
// The SQLite macro store: the schema, every statement the program runs, and the operations
// on macros and the settings row. Values are only ever bound as parameters.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/macro_json.hpp"
#include "model/model.hpp"
#include "result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace drovanel {

inline constexpr const char* SQL_SCHEMA =
    "PRAGMA journal_mode=WAL;\n"
    "PRAGMA foreign_keys=ON;\n"
    "CREATE TABLE IF NOT EXISTS macros (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  name TEXT NOT NULL,\n"
    "  hotkey TEXT NOT NULL DEFAULT '',\n"
    "  enabled INTEGER NOT NULL DEFAULT 1,\n"
    "  kind TEXT NOT NULL DEFAULT 'steps',\n"
    "  actions TEXT NOT NULL DEFAULT '[]',\n"
    "  condition TEXT,\n"
    "  created_at INTEGER NOT NULL,\n"
    "  updated_at INTEGER NOT NULL,\n"
    "  sort_order INTEGER NOT NULL DEFAULT 0\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS settings (\n"
    "  id INTEGER PRIMARY KEY CHECK (id = 1),\n"
    "  json TEXT NOT NULL\n"
    ");\n";

// In the table's own order: the readers put the rows in store order (sort_order, then
// created_at). An ORDER BY here would copy every whole row, long texts included, through the
// engine's sorter on each read.
inline constexpr const char* SQL_SELECT_MACROS =
    "SELECT id,name,hotkey,enabled,kind,actions,condition,created_at,updated_at,sort_order\n"
    "  FROM macros";
inline constexpr const char* SQL_COUNT_MACROS = "SELECT COUNT(*) FROM macros";
inline constexpr const char* SQL_UPSERT_MACRO =
    "INSERT INTO macros (id,name,hotkey,enabled,kind,actions,condition,created_at,updated_at,"
    "sort_order)\n"
    "  VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)\n"
    "  ON CONFLICT(id) DO UPDATE SET\n"
    "  name=excluded.name, hotkey=excluded.hotkey, enabled=excluded.enabled,\n"
    "  kind=excluded.kind, actions=excluded.actions, condition=excluded.condition,\n"
    "  updated_at=excluded.updated_at, sort_order=excluded.sort_order";
inline constexpr const char* SQL_DELETE_MACRO = "DELETE FROM macros WHERE id = ?1";
inline constexpr const char* SQL_SET_MACRO_ENABLED =
    "UPDATE macros SET enabled=?2, updated_at=?3 WHERE id=?1";

inline constexpr const char* SQL_DATA_VERSION = "PRAGMA data_version";

inline constexpr const char* SQL_SELECT_SETTINGS = "SELECT json FROM settings WHERE id=1";
inline constexpr const char* SQL_INSERT_SETTINGS = "INSERT INTO settings (id,json) VALUES (1,?1)";
inline constexpr const char* SQL_UPSERT_SETTINGS =
    "INSERT INTO settings (id,json) VALUES (1,?1)\n"
    "  ON CONFLICT(id) DO UPDATE SET json=excluded.json";

inline constexpr int BUSY_TIMEOUT_MS = 5000;

// Owns one sqlite3 connection; closes it when dropped.
class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* get() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }
  // The engine's message for the last failure on this connection.
  std::string error_message() const;

 private:
  sqlite3* db_ = nullptr;
};

// One prepared statement, finalised when dropped.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept
      : stmt_(std::exchange(other.stmt_, nullptr)), db_(other.db_), owned_(other.owned_) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Prepares the first statement of `sql`; `tail` (if given) receives the rest of the text.
  static Result<Statement> prepare(const Connection& conn, std::string_view sql,
                                   std::string_view* tail = nullptr);

  Status bind_text(int index, std::string_view text);
  // Without a copy: `text` must stay as it is until the statement has run.
  Status bind_text_in_place(int index, std::string_view text);
  Status bind_int64(int index, int64_t value);
  Status bind_null(int index);

  // true: a row is ready; false: the statement is done.
  Result<bool> step();
  // Steps to the end, ignoring any rows.
  Status run();

  sqlite3_stmt* get() const { return stmt_; }

 private:
  friend class Database;
  explicit Statement(sqlite3_stmt* stmt, sqlite3* db, bool owned = true)
      : stmt_(stmt), db_(db), owned_(owned) {}
  Status check(int rc);
  void release();

  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
  bool owned_ = true;  // false: kept by a Database, only reset when dropped
};

// Opens (creating when missing) the database file read-write, with extended result codes
// and the busy timeout. The error is the engine's message.
Result<Connection> open_connection(const std::string& path);

// Runs SQL_SCHEMA statement by statement; rows a statement yields (the journal mode) are
// ignored. The error is the engine's message of the first failing statement.
Status run_schema(const Connection& conn);

// Opens the file and runs the schema, worded for the start-up hook:
// "打开数据库失败: {}" or "初始化数据库失败: {}".
Result<Connection> open_database(const std::string& path);

// The connection every store operation runs on, serialised by its mutex.
class Database {
 public:
  explicit Database(Connection conn) : conn_(std::move(conn)) {}
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Holds the lock for as long as it lives.
  class Locked {
   public:
    Connection& conn() { return db_->conn_; }
    // The statement for `sql` (a constant of this file), prepared once for the connection's
    // life: a hotkey press then does not pay for parsing it. Drop it before the lock.
    Result<Statement> cached(const char* sql);

   private:
    friend class Database;
    Locked(std::unique_lock<std::mutex> lock, Database& db) : lock_(std::move(lock)), db_(&db) {}
    std::unique_lock<std::mutex> lock_;
    Database* db_;
  };

  // "数据库锁失败" when the lock cannot be taken.
  Result<Locked> lock();

 private:
  std::mutex mutex_;
  Connection conn_;
  std::unordered_map<const char*, sqlite3_stmt*> cache_;  // under mutex_
};

// ---- macros ----------------------------------------------------------------------------------

// Every stored macro, by sort_order then created_at. A row with a column of the wrong storage
// class or text that is not valid UTF-8 fails the whole load; unreadable actions text reads
// as no actions, unreadable condition text as no condition.
Result<std::vector<Macro>> load_macros(Database& db);
// load_macros with the same checks and failures, each macro without its actions.
Result<std::vector<Macro>> load_macro_heads(Database& db);
// The macro whose id equals `id` byte for byte; none when no row has it.
Result<std::optional<Macro>> find_macro(Database& db, std::string_view id);
// find_macro with the same checks and failures, the macro found without its actions.
Result<std::optional<Macro>> find_macro_head(Database& db, std::string_view id);
Result<int64_t> count_macros(Database& db);

// Where the stored data stands: the rows this connection has inserted, updated or deleted so
// far, and SQLite's counter of commits by other connections to the file. The same version
// twice: nothing was written in between, so what was read then still holds.
struct StoreVersion {
  int64_t own_changes = 0;
  int64_t data_version = 0;
  bool operator==(const StoreVersion&) const = default;
};
Result<StoreVersion> store_version(Database& db);
// Inserts or replaces the row; an existing row keeps its created_at. "保存宏失败: {}".
Status upsert_macro(Database& db, const Macro& macro);
// The same with the actions' text already written.
Status upsert_macro(Database& db, const WrittenMacro& written);
// An id no row has is no failure.
Status remove_macro(Database& db, std::string_view id);
Status update_macro_enabled(Database& db, std::string_view id, bool enabled, int64_t updated_at);

// ---- the settings row ------------------------------------------------------------------------
// The text of settings row 1, or none when there is no row. The Connection forms run under a
// lock the caller already holds (the start-up hook reads and inserts under one lock).

Result<std::optional<std::string>> select_settings_row(const Connection& conn);
Status insert_settings_row(const Connection& conn, std::string_view json);
Status upsert_settings_row(const Connection& conn, std::string_view json);

Result<std::optional<std::string>> select_settings_row(Database& db);
Status insert_settings_row(Database& db, std::string_view json);
Status upsert_settings_row(Database& db, std::string_view json);

}  // namespace drovanel
