#include "store/store.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <system_error>
#include <utility>

#include "model/macro_json.hpp"
#include "model/unicode_text.hpp"
#include "platform/files.hpp"

namespace drovanel {

namespace {

constexpr const char* LOCK_FAILED = "数据库锁失败";

std::string engine_message(sqlite3* db) {
  const char* msg = db ? sqlite3_errmsg(db) : nullptr;
  return msg ? std::string(msg) : std::string("out of memory");
}

// Column readers of one macros row; the column name is only used in the error text. SQLite
// stores whatever bytes it is given as text, and the model holds UTF-8 only.
Result<std::string_view> text_column(sqlite3_stmt* stmt, int col, const char* name) {
  if (sqlite3_column_type(stmt, col) != SQLITE_TEXT)
    return fail(std::string("读取宏失败: 列 ") + name + " 的存储类型不符");
  const auto* p = sqlite3_column_text(stmt, col);
  const int n = sqlite3_column_bytes(stmt, col);
  if (!p) return fail(std::string("out of memory"));
  if (!is_valid_utf8(std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n))))
    return fail(std::string("读取宏失败: 列 ") + name + " 不是有效的 UTF-8 文本");
  return std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

Result<int64_t> int_column(sqlite3_stmt* stmt, int col, const char* name) {
  if (sqlite3_column_type(stmt, col) != SQLITE_INTEGER)
    return fail(std::string("读取宏失败: 列 ") + name + " 的存储类型不符");
  return static_cast<int64_t>(sqlite3_column_int64(stmt, col));
}

// What of a row is parsed beyond the checks every column gets: steps and condition, the
// condition only, or neither (the macro comes back without what was not parsed).
enum class Parse { All, Heads, None };

Result<Macro> decode_macro_row(sqlite3_stmt* stmt, Parse parse) {
  Macro m;
  m.id = TRY(text_column(stmt, 0, "id"));
  m.name = TRY(text_column(stmt, 1, "name"));
  m.hotkey = TRY(text_column(stmt, 2, "hotkey"));
  m.enabled = TRY(int_column(stmt, 3, "enabled")) != 0;
  m.kind = TRY(text_column(stmt, 4, "kind"));
  const std::string_view actions = TRY(text_column(stmt, 5, "actions"));
  // Unreadable steps leave the macro usable (and editable) rather than hiding it.
  if (parse == Parse::All) {
    if (auto parsed = parse_actions_json(actions)) m.actions = std::move(*parsed);
  }
  if (sqlite3_column_type(stmt, 6) != SQLITE_NULL) {
    const std::string_view condition = TRY(text_column(stmt, 6, "condition"));
    if (parse != Parse::None) m.condition = parse_condition_json(condition);
  }
  m.created_at = TRY(int_column(stmt, 7, "created_at"));
  m.updated_at = TRY(int_column(stmt, 8, "updated_at"));
  m.sort_order = TRY(int_column(stmt, 9, "sort_order"));
  return m;
}

// Prepares and runs one statement with text parameters bound in order, ignoring rows.
Status exec_with_texts(const Connection& conn, const char* sql,
                       std::initializer_list<std::string_view> texts) {
  auto stmt = TRY(Statement::prepare(conn, sql));
  int index = 1;
  for (auto t : texts) TRY(stmt.bind_text(index++, t));
  return stmt.run();
}

}  // namespace

// ---- Connection / Statement -----------------------------------------------------------------

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  if (db_) sqlite3_close_v2(db_);
}

std::string Connection::error_message() const { return engine_message(db_); }

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = other.db_;
    owned_ = other.owned_;
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  if (!stmt_) return;
  if (owned_) {
    sqlite3_finalize(stmt_);
  } else {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  stmt_ = nullptr;
}

Result<Statement> Statement::prepare(const Connection& conn, std::string_view sql,
                                     std::string_view* tail) {
  sqlite3_stmt* stmt = nullptr;
  const char* rest = nullptr;
  const int rc =
      sqlite3_prepare_v2(conn.get(), sql.data(), static_cast<int>(sql.size()), &stmt, &rest);
  if (rc != SQLITE_OK) {
    if (stmt) sqlite3_finalize(stmt);
    return fail(conn.error_message());
  }
  if (tail) {
    const size_t used = rest ? static_cast<size_t>(rest - sql.data()) : sql.size();
    *tail = sql.substr(used);
  }
  return Statement(stmt, conn.get());
}

Status Statement::check(int rc) {
  if (rc == SQLITE_OK) return {};
  return fail(engine_message(db_));
}

Status Statement::bind_text(int index, std::string_view text) {
  // A null pointer would bind SQL NULL; an empty view without storage is still the empty text.
  const char* data = text.data() ? text.data() : "";
  return check(sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind_text_in_place(int index, std::string_view text) {
  const char* data = text.data() ? text.data() : "";
  return check(sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_STATIC, SQLITE_UTF8));
}

Status Statement::bind_int64(int index, int64_t value) {
  return check(sqlite3_bind_int64(stmt_, index, value));
}

Status Statement::bind_null(int index) { return check(sqlite3_bind_null(stmt_, index)); }

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(engine_message(db_));
}

Status Statement::run() {
  if (!stmt_) return {};  // blank text: nothing to run
  for (;;) {
    if (!TRY(step())) return {};
  }
}

// ---- opening ---------------------------------------------------------------------------------

Result<Connection> open_connection(const std::string& path) {
  if (path.find('\0') != std::string::npos) return fail(std::string(platform::PATH_WITH_NUL));
  if (!is_valid_utf8(path)) return fail(std::string("路径不是有效的 UTF-8 文本"));
  // The path comes from the environment: a "file:...?mode=..." text must not change how the
  // store is opened. The library may read URIs even without SQLITE_OPEN_URI, so such a
  // relative name is made to start with "./", which names the same file.
  const std::string name = path.starts_with("file:") ? "./" + path : path;
  sqlite3* raw = nullptr;
  // No engine mutex per connection: the mutex of Database serialises every use.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  Connection conn(raw);
  if (rc != SQLITE_OK) {
    if (!raw) return fail(std::string(sqlite3_errstr(rc)));
    return fail(conn.error_message());
  }
  // The busy timeout first: every later step on this connection is to wait for other users.
  if (sqlite3_busy_timeout(raw, BUSY_TIMEOUT_MS) != SQLITE_OK) return fail(conn.error_message());
  sqlite3_extended_result_codes(raw, 1);
  return conn;
}

Status run_schema(const Connection& conn) {
  // The engine answers "busy" at once, without its busy handler, where waiting could deadlock:
  // switching a new file to WAL while another connection does the same, or a schema write on
  // a snapshot another connection has just changed. Every statement here may run again, so
  // such a failure is retried until the busy timeout has passed.
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(BUSY_TIMEOUT_MS);
  auto busy = [&] {
    const int code = sqlite3_extended_errcode(conn.get()) & 0xff;
    return (code == SQLITE_BUSY || code == SQLITE_LOCKED) && Clock::now() < deadline;
  };
  std::string_view rest = SQL_SCHEMA;
  while (!rest.empty()) {
    std::string_view tail;
    Status st;
    for (;;) {
      auto stmt = Statement::prepare(conn, rest, &tail);
      st = stmt ? stmt->run() : fail(stmt.error());
      if (st || !busy()) break;
      sqlite3_sleep(5);
    }
    if (!st) return st;
    if (tail.size() == rest.size()) break;
    rest = tail;
  }
  return {};
}

Result<Connection> open_database(const std::string& path) {
  auto conn = open_connection(path);
  if (!conn) return fail("打开数据库失败: " + conn.error());
  if (auto st = run_schema(*conn); !st) return fail("初始化数据库失败: " + st.error());
  return conn;
}

Database::~Database() {
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
}

Result<Statement> Database::Locked::cached(const char* sql) {
  auto& cache = db_->cache_;
  if (auto it = cache.find(sql); it != cache.end())
    return Statement(it->second, conn().get(), false);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(conn().get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
      SQLITE_OK) {
    if (stmt) sqlite3_finalize(stmt);
    return fail(conn().error_message());
  }
  cache.emplace(sql, stmt);
  return Statement(stmt, conn().get(), false);
}

Result<Database::Locked> Database::lock() {
  try {
    std::unique_lock<std::mutex> guard(mutex_);
    return Locked(std::move(guard), *this);
  } catch (const std::system_error&) {
    return fail(LOCK_FAILED);
  }
}

// ---- macros ----------------------------------------------------------------------------------

namespace {

// Reads every macros row under the lock, in the table's order, with the column checks that
// fail the whole read. `parse_of(row)` says what of that row is parsed; `take(macro, parse)`
// gets it.
template <class ParseOf, class Take>
Status scan_macros(Database& db, ParseOf parse_of, Take take) {
  auto locked = TRY(db.lock());
  auto stmt = TRY(locked.cached(SQL_SELECT_MACROS));
  while (TRY(stmt.step())) {
    const Parse parse = parse_of(stmt.get());
    take(TRY(decode_macro_row(stmt.get(), parse)), parse);
  }
  return {};
}

// Store order: sort_order ascending, then created_at ascending.
bool stored_before(const Macro& a, const Macro& b) {
  return std::pair(a.sort_order, a.created_at) < std::pair(b.sort_order, b.created_at);
}

Result<std::vector<Macro>> load_all(Database& db, Parse parse) {
  std::vector<Macro> out;
  TRY(scan_macros(
      db, [parse](sqlite3_stmt*) { return parse; },
      [&](Macro&& m, Parse) { out.push_back(std::move(m)); }));
  std::stable_sort(out.begin(), out.end(), stored_before);
  return out;
}

}  // namespace

Result<std::vector<Macro>> load_macros(Database& db) { return load_all(db, Parse::All); }

// The registration pass and the watcher look at no steps: leaving them unparsed keeps an idle
// tick cheap beside long recordings.
Result<std::vector<Macro>> load_macro_heads(Database& db) { return load_all(db, Parse::Heads); }

namespace {

// Reads the table whole with the checks of load_macros, so it fails where that would; only
// the macro found is parsed as `parse_found` says, which keeps a hotkey press or a save quick
// beside long recordings and texts.
Result<std::optional<Macro>> find_one(Database& db, std::string_view id, Parse parse_found) {
  std::optional<Macro> found;
  bool is_match = false;  // the row just read has the id
  auto parse_of = [&](sqlite3_stmt* row) {
    // The storage class first: reading another class as text would convert it.
    is_match = false;
    if (sqlite3_column_type(row, 0) == SQLITE_TEXT) {
      const auto* p = sqlite3_column_text(row, 0);
      const int n = sqlite3_column_bytes(row, 0);
      is_match =
          p && std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) == id;
    }
    return is_match ? parse_found : Parse::None;
  };
  // The key makes the id unique in the program's table; in another one the first in store
  // order wins.
  TRY(scan_macros(db, parse_of, [&](Macro&& m, Parse) {
    if (is_match && (!found || stored_before(m, *found))) found = std::move(m);
  }));
  return found;
}

}  // namespace

Result<std::optional<Macro>> find_macro(Database& db, std::string_view id) {
  return find_one(db, id, Parse::All);
}

Result<std::optional<Macro>> find_macro_head(Database& db, std::string_view id) {
  return find_one(db, id, Parse::Heads);
}

Result<StoreVersion> store_version(Database& db) {
  auto locked = TRY(db.lock());
  auto stmt = TRY(locked.cached(SQL_DATA_VERSION));
  if (!TRY(stmt.step())) return fail(locked.conn().error_message());
  return StoreVersion{sqlite3_total_changes64(locked.conn().get()),
                      sqlite3_column_int64(stmt.get(), 0)};
}

Result<int64_t> count_macros(Database& db) {
  auto locked = TRY(db.lock());
  auto stmt = TRY(Statement::prepare(locked.conn(), SQL_COUNT_MACROS));
  if (!TRY(stmt.step())) return fail(locked.conn().error_message());
  return static_cast<int64_t>(sqlite3_column_int64(stmt.get(), 0));
}

namespace {

Status upsert_row(Database& db, const Macro& macro, std::string_view actions) {
  std::optional<std::string> condition;
  if (macro.condition) condition = write_condition_json(*macro.condition);

  auto locked = TRY(db.lock());
  auto run = [&]() -> Status {
    auto stmt = TRY(Statement::prepare(locked.conn(), SQL_UPSERT_MACRO));
    TRY(stmt.bind_text(1, macro.id));
    TRY(stmt.bind_text(2, macro.name));
    TRY(stmt.bind_text(3, macro.hotkey));
    TRY(stmt.bind_int64(4, macro.enabled ? 1 : 0));
    TRY(stmt.bind_text(5, macro.kind));
    // A long list is bound where it lies: it outlives the statement's run below.
    TRY(stmt.bind_text_in_place(6, actions));
    TRY(condition ? stmt.bind_text(7, *condition) : stmt.bind_null(7));
    TRY(stmt.bind_int64(8, macro.created_at));
    TRY(stmt.bind_int64(9, macro.updated_at));
    TRY(stmt.bind_int64(10, macro.sort_order));
    return stmt.run();
  };
  if (auto st = run(); !st) return fail("保存宏失败: " + st.error());
  return {};
}

}  // namespace

Status upsert_macro(Database& db, const Macro& macro) {
  // Written before the lock is taken, so the lock covers the engine call only.
  return upsert_row(db, macro, write_actions_json(macro.actions));
}

Status upsert_macro(Database& db, const WrittenMacro& written) {
  return upsert_row(db, written.macro, written.actions_json);
}

Status remove_macro(Database& db, std::string_view id) {
  auto locked = TRY(db.lock());
  return exec_with_texts(locked.conn(), SQL_DELETE_MACRO, {id});
}

Status update_macro_enabled(Database& db, std::string_view id, bool enabled, int64_t updated_at) {
  auto locked = TRY(db.lock());
  auto stmt = TRY(Statement::prepare(locked.conn(), SQL_SET_MACRO_ENABLED));
  TRY(stmt.bind_text(1, id));
  TRY(stmt.bind_int64(2, enabled ? 1 : 0));
  TRY(stmt.bind_int64(3, updated_at));
  return stmt.run();
}

// ---- the settings row ------------------------------------------------------------------------

Result<std::optional<std::string>> select_settings_row(const Connection& conn) {
  auto stmt = TRY(Statement::prepare(conn, SQL_SELECT_SETTINGS));
  if (!TRY(stmt.step())) return std::optional<std::string>();
  // A row that does not hold text reads like unreadable JSON: the caller falls back to the
  // defaults. Blob and number columns come back as their text form here.
  const auto* p = sqlite3_column_text(stmt.get(), 0);
  const int n = sqlite3_column_bytes(stmt.get(), 0);
  return std::optional<std::string>(
      p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string());
}

Status insert_settings_row(const Connection& conn, std::string_view json) {
  return exec_with_texts(conn, SQL_INSERT_SETTINGS, {json});
}

Status upsert_settings_row(const Connection& conn, std::string_view json) {
  return exec_with_texts(conn, SQL_UPSERT_SETTINGS, {json});
}

Result<std::optional<std::string>> select_settings_row(Database& db) {
  auto locked = TRY(db.lock());
  return select_settings_row(locked.conn());
}

Status insert_settings_row(Database& db, std::string_view json) {
  auto locked = TRY(db.lock());
  return insert_settings_row(locked.conn(), json);
}

Status upsert_settings_row(Database& db, std::string_view json) {
  auto locked = TRY(db.lock());
  return upsert_settings_row(locked.conn(), json);
}

}  // namespace drovanel
