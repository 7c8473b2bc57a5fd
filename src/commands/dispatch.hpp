#pragma once
// The command dispatcher: picks a page command's handler by its exact name, reads the
// handler's arguments by key, runs it on the main thread or as a task, and answers the page
// once with a JSON text or an error text.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "model.hpp"
#include "result.hpp"
#include "settings.hpp"

namespace drovanel {

// ---- answering -------------------------------------------------------------------------------

// Transport of one answer back to the page that called; the shell's bridge implements it.
// Each method receives a JSON text: the answer's value, or the failure's value (always a
// JSON string here). Called at most once per call, from any thread.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  virtual void succeed(std::string json) = 0;
  virtual void fail(std::string json) = 0;
};

// The answer of one call. Copies share one state, so an asynchronous handler can keep a copy
// and answer later from another thread. Only the first answer reaches the page; a call whose
// last copy goes away unanswered is answered with UNANSWERED_ERROR, so the page never waits
// for ever.
class Responder {
 public:
  explicit Responder(std::unique_ptr<ReplySink> sink);

  // Success with a JSON text (compact, as the writers make it).
  void ok(std::string json) const;
  // Success without a value: `null`.
  void ok_null() const;
  // Failure: `text` goes to the page as a JSON string.
  void fail(std::string_view text) const;

  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

inline constexpr std::string_view UNANSWERED_ERROR = "命令未返回结果";

// `text` as a JSON string; bytes that are not UTF-8 become U+FFFD.
std::string encode_json_string(std::string_view text);

// The usual ways a handler answers a result.
void respond_json(const Responder& r, const Result<std::string>& json);  // JSON text or error
void respond_null(const Responder& r, const Status& status);             // null or error
// A Macro as write_macro_json text, or the error text.
void respond_macro(const Responder& r, const Result<Macro>& macro);

// ---- calls and the application ---------------------------------------------------------------

struct AppState;

// What handlers get from the running program besides their arguments. The shell implements
// it; the services later handlers need (events, windows) are reached through it.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Installed by the start-up hook before the first command arrives. A handle without one
  // (a test's) must only serve handlers that do not ask for it.
  virtual AppState& state();
  // Runs `job` on the asynchronous task runtime and returns at once.
  virtual void spawn_task(std::function<void()> job) = 0;
};

// One command as the shell's bridge delivers it.
struct CommandCall {
  std::string name;
  nlohmann::json args;  // the arguments object; anything else reads as having no members
  std::string window;   // label of the window that sent it
  Responder responder;
};

// ---- the table -------------------------------------------------------------------------------

enum class Runs { main_thread, task };

// One named JSON argument of a handler. T is std::string, bool, Macro, Settings or
// std::optional<Condition> (the last may be absent and then means no condition).
template <class T>
struct Arg {
  std::string_view key;  // a literal: rows keep it for the life of the table
};

inline Arg<std::string> text_arg(std::string_view key) { return {key}; }
inline Arg<bool> bool_arg(std::string_view key) { return {key}; }
inline Arg<Macro> macro_arg(std::string_view key) { return {key}; }
inline Arg<Settings> settings_arg(std::string_view key) { return {key}; }
inline Arg<std::optional<Condition>> condition_arg(std::string_view key) { return {key}; }

// Argument readers. Errors name the command and the key.
Result<std::string> read_arg(const Arg<std::string>& a, std::string_view command,
                             const nlohmann::json& args);
Result<bool> read_arg(const Arg<bool>& a, std::string_view command, const nlohmann::json& args);
Result<Macro> read_arg(const Arg<Macro>& a, std::string_view command, const nlohmann::json& args);
Result<Settings> read_arg(const Arg<Settings>& a, std::string_view command,
                          const nlohmann::json& args);
Result<std::optional<Condition>> read_arg(const Arg<std::optional<Condition>>& a,
                                          std::string_view command, const nlohmann::json& args);

std::string missing_argument_error(std::string_view command, std::string_view key);
std::string invalid_argument_error(std::string_view command, std::string_view key,
                                   std::string_view detail);
// The shell's rejection of a name that is not in the table.
std::string unknown_command_error(std::string_view command);

struct Command {
  std::string name;
  Runs runs = Runs::main_thread;
  // Reads the arguments and runs the handler, or answers the argument error.
  std::function<void(AppHandle&, const nlohmann::json& args, const Responder&)> invoke;
};

// Builds a row: `handler(app, responder, a1, a2, ...)` receives its arguments in the order of
// `args`. The handler answers through the responder, at once or (for a task) later.
template <class F, class... T>
Command command(std::string_view name, Runs runs, F handler, Arg<T>... args) {
  static_assert(std::is_invocable_v<F&, AppHandle&, const Responder&, T...>,
                "handler must take (AppHandle&, const Responder&, arguments...)");
  Command c;
  c.name = std::string(name);
  c.runs = runs;
  c.invoke = [name = c.name, handler = std::move(handler), keys = std::make_tuple(args...)](
                 AppHandle& app, const nlohmann::json& json, const Responder& r) mutable {
    std::tuple<std::optional<T>...> values;
    std::optional<std::string> error;
    auto read_one = [&](auto& slot, const auto& arg) {
      if (error) return;
      auto v = read_arg(arg, name, json);
      if (!v) {
        error = std::move(v.error());
        return;
      }
      slot.emplace(std::move(*v));
    };
    [&]<size_t... I>(std::index_sequence<I...>) {
      (read_one(std::get<I>(values), std::get<I>(keys)), ...);
    }(std::index_sequence_for<T...>{});
    if (error) {
      r.fail(*error);
      return;
    }
    std::apply([&](auto&... v) { handler(app, r, std::move(*v)...); }, values);
  };
  return c;
}

// The closed set of commands. Names are unique: `add` refuses a name already present, and a
// table built from a list with a name twice aborts, since that is a mistake in the code.
class CommandTable {
 public:
  CommandTable() = default;
  CommandTable(std::initializer_list<Command> rows);
  Status add(Command row);
  const Command* find(std::string_view name) const;
  size_t size() const { return rows_.size(); }
  std::vector<std::string> names() const;

 private:
  std::unordered_map<std::string, Command> rows_;
};

// The program's commands (table.cpp).
const CommandTable& command_table();

// Dispatches one call through `table`; `app` must outlive the tasks it starts. false: the name is not a command; the call, its
// responder included, is left untouched for the shell to reject. true: the call was answered
// (main-thread commands, before this returns) or will be by its task.
bool dispatch_command(const CommandTable& table, AppHandle& app, CommandCall& call);
// Through the program's table.
bool dispatch_command(AppHandle& app, CommandCall& call);

}  // namespace drovanel
