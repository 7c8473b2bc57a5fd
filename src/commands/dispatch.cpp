/*
 * Runs page commands. A CommandTable maps names to rows, and dispatch_command finds the row and
 * runs it either inline or as a job posted to the command worker. Each handler answers through a
 * Responder. The read_arg overloads read arguments from the call's JSON object and turn absence
 * and type mismatches into texts that name the command and the key. A Responder and its copies
 * share one State, so at most one answer is sent, and a call nobody answers still gets a failure
 * when the last copy goes.
 */
#include "commands/dispatch.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "model/json_reader.hpp"
#include "commands/worker.hpp"
#include "engine/state.hpp"
#include "model/macro_json.hpp"

namespace drovanel {

// ---- Responder -------------------------------------------------------------------------------

struct Responder::State {
  explicit State(std::unique_ptr<ReplySink> s) : sink(std::move(s)) {}
  // The last Responder copy is gone: an unanswered call still gets a failure here, so the caller
  // is not left waiting.
  ~State() {
    if (!answered.exchange(true) && sink) sink->fail(encode_json_string(UNANSWERED_ERROR));
  }
  // Claims the one answer; false when the call was answered already.
  bool claim() { return !answered.exchange(true); }

  std::unique_ptr<ReplySink> sink;
  std::atomic<bool> answered{false};
};

Responder::Responder(std::unique_ptr<ReplySink> sink)
    : state_(std::make_shared<State>(std::move(sink))) {}

// The answer is claimed even when there is no sink, so later ok or fail calls do nothing.
void Responder::ok(std::string json) const {
  if (state_->claim() && state_->sink) state_->sink->succeed(std::move(json));
}

void Responder::ok_null() const { ok("null"); }

void Responder::fail(std::string_view text) const {
  if (state_->claim() && state_->sink) state_->sink->fail(encode_json_string(text));
}

bool Responder::answered() const { return state_->answered.load(); }

std::string encode_json_string(std::string_view text) {
  // Error texts may carry a system's message in an unknown encoding; the page must still get
  // a well-formed JSON string.
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A failed status becomes its error text; success answers JSON null.
Answer answer_null(const Status& status) {
  if (!status) return fail(status.error());
  return answer_null();
}

Answer answer_macro(const Result<Macro>& macro) {
  if (!macro) return fail(macro.error());
  return write_macro_json(*macro);
}

void respond(const Responder& r, Answer answer) {
  if (answer) {
    r.ok(std::move(*answer));
  } else {
    r.fail(answer.error());
  }
}

void respond_macro(const Responder& r, const Result<Macro>& macro) {
  respond(r, answer_macro(macro));
}

// ---- arguments -------------------------------------------------------------------------------

std::string missing_argument_error(std::string_view command, std::string_view key) {
  return "命令 " + std::string(command) + " 缺少参数 " + std::string(key);
}

std::string invalid_argument_error(std::string_view command, std::string_view key,
                                   std::string_view detail) {
  return "命令 " + std::string(command) + " 的参数 " + std::string(key) +
         " 无效: " + std::string(detail);
}

std::string unknown_command_error(std::string_view command) {
  return "未知命令: " + std::string(command);
}

namespace {

// The member `key` of the arguments object; null when absent or when `args` is no object.
const nlohmann::json* find_member(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// The reader's wording of a simple type mismatch.
std::string wrong_type_detail(const nlohmann::json& value, std::string_view expected) {
  // When the value cannot be converted for the reader, that conversion's error is used as the
  // detail instead.
  auto node = json_node_from_value(value);
  if (!node) return node.error();
  return json_error_wrong_type(*node, expected);
}

template <class T, class Decode>
Result<T> read_with(std::string_view key, std::string_view command, const nlohmann::json& args,
                    Decode decode) {
  // A missing key and a failed decode give different texts. For example, command save without key
  // macro gives "命令 save 缺少参数 macro", while a bad value gives "命令 save 的参数 macro 无效: " followed by
  // the decoder's detail.
  const nlohmann::json* v = find_member(args, key);
  if (!v) return fail(missing_argument_error(command, key));
  auto r = decode(*v);
  if (!r) return fail(invalid_argument_error(command, key, r.error()));
  return std::move(*r);
}

}  // namespace

Result<std::string> read_arg(const Arg<std::string>& a, std::string_view command,
                             const nlohmann::json& args) {
  return read_with<std::string>(a.key, command, args,
                                [](const nlohmann::json& v) -> Result<std::string> {
                                  if (!v.is_string()) return fail(wrong_type_detail(v, "a string"));
                                  return v.get<std::string>();
                                });
}

Result<bool> read_arg(const Arg<bool>& a, std::string_view command, const nlohmann::json& args) {
  return read_with<bool>(a.key, command, args, [](const nlohmann::json& v) -> Result<bool> {
    if (!v.is_boolean()) return fail(wrong_type_detail(v, "a boolean"));
    return v.get<bool>();
  });
}

Result<Macro> read_arg(const Arg<Macro>& a, std::string_view command, const nlohmann::json& args) {
  return read_with<Macro>(a.key, command, args,
                          [](const nlohmann::json& v) { return decode_macro_value(v); });
}

Result<Settings> read_arg(const Arg<Settings>& a, std::string_view command,
                          const nlohmann::json& args) {
  return read_with<Settings>(a.key, command, args,
                             [](const nlohmann::json& v) { return decode_settings_value(v); });
}

Result<std::optional<Condition>> read_arg(const Arg<std::optional<Condition>>& a,
                                          std::string_view command, const nlohmann::json& args) {
  // An absent condition means none; a present one must read.
  if (!find_member(args, a.key)) return std::optional<Condition>();
  // A member present as JSON null counts as present here, so it goes to decode_condition_value
  // like any other value.
  return read_with<std::optional<Condition>>(
      a.key, command, args, [](const nlohmann::json& v) { return decode_condition_value(v); });
}

// ---- table and dispatch ----------------------------------------------------------------------

CommandTable::CommandTable(std::initializer_list<Command> rows) {
  // A duplicate name in the initializer list prints the error and aborts, and add refuses
  // duplicates later too. So a table never holds two rows with one name.
  for (const auto& row : rows) {
    if (auto st = add(row); !st) {
      std::fprintf(stderr, "%s\n", st.error().c_str());
      std::abort();
    }
  }
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(rows_.size());
  for (const auto& [name, row] : rows_) out.push_back(name);
  return out;
}

Status CommandTable::add(Command row) {
  std::string name = row.name;
  if (rows_.contains(name)) return fail("命令重复: " + name);
  rows_.emplace(std::move(name), std::move(row));
  return {};
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = rows_.find(std::string(name));
  return it == rows_.end() ? nullptr : &it->second;
}

namespace {

void run_row(const Command& row, const CommandContext& ctx, const nlohmann::json& args,
             const Responder& r) {
  // Handlers return their failures as texts; anything thrown still becomes an answer instead
  // of unwinding through the shell's event loop or ending the worker.
  try {
    row.invoke(ctx, args, r);
  } catch (const std::exception& e) {
    r.fail(e.what());
  } catch (...) {
    r.fail("命令执行失败");
  }
}

}  // namespace

bool dispatch_command(const CommandTable& table, CommandContext& ctx, CommandCall& call) {
  // The result is false only for an unknown name. In that case the call is not answered here and
  // the responder stays with the caller.
  const Command* row = table.find(call.name);
  if (!row) return false;
  // Worker rows run inline when the state has no command worker.
  if (row->runs == Runs::Worker && ctx.app.command_worker) {
    // The row is copied: a table may go before the job has run.
    auto job = [row = *row, ctx = ctx, args = std::move(call.args), r = call.responder] {
      run_row(row, ctx, args, r);
    };
    // A refused post answers at once with WORKER_STOPPED_ERROR. Any responder copy left in the job
    // then finds the call already answered.
    if (!ctx.app.command_worker->post(std::move(job))) call.responder.fail(WORKER_STOPPED_ERROR);
    return true;
  }
  run_row(*row, ctx, call.args, call.responder);
  return true;
}

bool dispatch_command(CommandContext& ctx, CommandCall& call) {
  return dispatch_command(command_table(), ctx, call);
}

}  // namespace drovanel
