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

#include "model/model.hpp"
#include "platform/bridge.hpp"
#include "platform/shell.hpp"
#include "result.hpp"
#include "model/settings.hpp"

namespace drovanel {

// `text` as a JSON string; bytes that are not UTF-8 become U+FFFD.
std::string encode_json_string(std::string_view text);

// A Macro as write_macro_json text, or the error text.
void respond_macro(const Responder& r, const Result<Macro>& macro);

// ---- calls and the application ---------------------------------------------------------------

struct AppState;

// What a handler gets besides its arguments: the application state and the shell. Both live
// from the start-up hook to the end of the process, so an answer that comes later may keep a
// copy of the context.
struct CommandContext {
  AppState& app;
  platform::Shell& shell;
  std::string window;  // label of the window that sent the call
};

// A synchronous handler's answer: a JSON text, or the error text the page sees.
using Answer = Result<std::string>;

inline Answer answer_null() { return std::string("null"); }
inline std::string_view json_bool(bool v) { return v ? "true" : "false"; }
inline Answer answer_bool(bool v) { return std::string(json_bool(v)); }
Answer answer_null(const Status& status);
Answer answer_macro(const Result<Macro>& macro);
void respond(const Responder& r, Answer answer);

// ---- the table -------------------------------------------------------------------------------

// MainThread: the handler answers before it returns. Deferred: it answers later through its
// responder (from a dialog's callback, or when an update worker reports on the main loop).
// Worker: the dispatcher queues the call, its arguments unread, on the state's command worker
// and returns; there the arguments are read and the handler runs and answers, one call after
// the other in the order they came. Without a worker in the state it runs like MainThread.
enum class Runs { MainThread, Deferred, Worker };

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
  Runs runs = Runs::MainThread;
  // Reads the arguments and runs the handler, or answers the argument error.
  std::function<void(const CommandContext&, const nlohmann::json& args, const Responder&)> invoke;
};

namespace detail {

// Reads every argument in order; the first error wins.
template <class... T>
Result<std::tuple<T...>> read_args(std::string_view command, const nlohmann::json& json,
                                   const std::tuple<Arg<T>...>& keys) {
  std::tuple<std::optional<T>...> values;
  std::optional<std::string> error;
  auto read_one = [&](auto& slot, const auto& arg) {
    if (error) return;
    auto v = read_arg(arg, command, json);
    if (!v) {
      error = std::move(v.error());
      return;
    }
    slot.emplace(std::move(*v));
  };
  [&]<size_t... I>(std::index_sequence<I...>) {
    (read_one(std::get<I>(values), std::get<I>(keys)), ...);
  }
  (std::index_sequence_for<T...>{});
  if (error) return fail(std::move(*error));
  return std::apply([](auto&... v) { return std::tuple<T...>(std::move(*v)...); }, values);
}

}  // namespace detail

// A synchronous row: `handler(ctx, a1, a2, ...)` returns its Answer, which the dispatcher
// sends before it returns.
template <class F, class... T>
Command command(std::string_view name, F handler, Arg<T>... args) {
  static_assert(std::is_invocable_r_v<Answer, F&, const CommandContext&, T...>,
                "handler must take (const CommandContext&, arguments...) and return an Answer");
  Command c;
  c.name = std::string(name);
  c.runs = Runs::MainThread;
  c.invoke = [name = c.name, handler = std::move(handler), keys = std::make_tuple(args...)](
                 const CommandContext& ctx, const nlohmann::json& json,
                 const Responder& r) mutable {
    auto values = detail::read_args<T...>(name, json, keys);
    if (!values) return r.fail(values.error());
    std::apply([&](auto&... v) { respond(r, handler(ctx, std::move(v)...)); }, *values);
  };
  return c;
}

// A row of the command worker: `handler` as for `command`, called on the worker's thread.
template <class F, class... T>
Command worker_command(std::string_view name, F handler, Arg<T>... args) {
  Command c = command(name, std::move(handler), args...);
  c.runs = Runs::Worker;
  return c;
}

// A deferred row: `handler(ctx, responder, a1, ...)` starts the work and returns; the
// responder is answered once, later, on the main thread.
template <class F, class... T>
Command deferred_command(std::string_view name, F handler, Arg<T>... args) {
  static_assert(std::is_invocable_v<F&, const CommandContext&, const Responder&, T...>,
                "handler must take (const CommandContext&, const Responder&, arguments...)");
  Command c;
  c.name = std::string(name);
  c.runs = Runs::Deferred;
  c.invoke = [name = c.name, handler = std::move(handler), keys = std::make_tuple(args...)](
                 const CommandContext& ctx, const nlohmann::json& json,
                 const Responder& r) mutable {
    auto values = detail::read_args<T...>(name, json, keys);
    if (!values) return r.fail(values.error());
    std::apply([&](auto&... v) { handler(ctx, r, std::move(v)...); }, *values);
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

// Dispatches one call through `table` on the main thread. false: the name is not a command;
// the call, its responder included, is left untouched for the shell to reject. true: the call
// was answered (main-thread commands, before this returns) or will be (deferred ones and those
// of the command worker; their arguments are moved out of the call).
bool dispatch_command(const CommandTable& table, CommandContext& ctx, CommandCall& call);
// Through the program's table.
bool dispatch_command(CommandContext& ctx, CommandCall& call);

}  // namespace drovanel
