// The command dispatcher with test handlers, a recording reply sink and the fake shell.
#include "commands/dispatch.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "commands/worker.hpp"
#include "model/json_reader.hpp"
#include "model/macro_json.hpp"
#include "fake/fake_shell.hpp"
#include "engine/state.hpp"
#include "store/store.hpp"

namespace drovanel {
namespace {

// One answer as the page saw it. The defaulted == lets whole lists of answers be compared in a
// single expectation.
struct PageAnswer {
  bool ok;
  std::string json;
  bool operator==(const PageAnswer&) const = default;
};

// What reached the page, shared with the test after the sink moved into the responder.
struct Page {
  // Answers can arrive from the worker, from racing threads and from deferred callbacks, so every
  // push goes through this mutex.
  std::mutex mutex;
  std::vector<PageAnswer> answers;
  // Copies the answers under the lock, so an expectation never reads the vector while another
  // thread appends to it.
  std::vector<PageAnswer> snapshot() {
    std::lock_guard lock(mutex);
    return answers;
  }
};

// The sink handed to each Responder only appends what it is given. Counting the entries then shows
// whether a call was answered once, more than once or not at all.
class RecordingSink : public ReplySink {
 public:
  explicit RecordingSink(std::shared_ptr<Page> page) : page_(std::move(page)) {}
  void succeed(std::string json) override { push({true, std::move(json)}); }
  void fail(std::string json) override { push({false, std::move(json)}); }

 private:
  void push(PageAnswer a) {
    std::lock_guard lock(page_->mutex);
    page_->answers.push_back(std::move(a));
  }
  std::shared_ptr<Page> page_;
};

// An application state on an in-memory store, beside the fake shell.
std::unique_ptr<AppState> memory_state() {
  // ":memory:" gives each state a fresh, empty database, so `count_macros` starts at 0.
  auto conn = open_database(":memory:");
  EXPECT_TRUE(conn) << conn.error();
  return std::make_unique<AppState>(std::make_unique<Database>(std::move(*conn)),
                                    default_settings(), platform::Services{});
}

struct TestApp {
  platform::fake::FakeShell shell;
  // Member order matters here: `state` must be built before `ctx` binds a reference to `*state`.
  std::unique_ptr<AppState> state = memory_state();
  CommandContext ctx{*state, shell, "main"};
};

// The expected shape of a failure: its text encoded as a JSON string, as the responder sends it.
PageAnswer failure(std::string_view text) { return {false, encode_json_string(text)}; }

// The handlers of this table write to `calls` before doing anything else, so an empty `calls`
// proves that no handler ran.
class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() {
    // A duplicate name makes `add` return false and fails the fixture's construction.
    auto add = [&](Command c) { ASSERT_TRUE(table.add(std::move(c))); };
    add(command("new_macro", [&](const CommandContext&) -> Answer {
      calls.push_back("new_macro");
      return std::string(R"({"id":"m1"})");
    }));
    // `ctx.window` and the store come from the context, so this handler shows what a command can
    // reach. A store error becomes a failure answer.
    add(command("get_app_info", [&](const CommandContext& ctx) -> Answer {
      calls.push_back("get_app_info:" + ctx.window);
      auto n = count_macros(*ctx.app.db);
      if (!n) return fail(n.error());
      return std::to_string(*n);
    }));
    // Argument readers take their key from the args object and convert it. The handler receives
    // the values in reader order, after all of them have been read.
    add(command(
        "get_macro",
        [&](const CommandContext&, std::string id) {
          calls.push_back("get_macro:" + id);
          return answer_null();
        },
        text_arg("id")));
    add(command(
        "set_macro_enabled",
        [&](const CommandContext&, std::string id, bool enabled) {
          calls.push_back("set_macro_enabled:" + id + (enabled ? ":true" : ":false"));
          return answer_null();
        },
        text_arg("id"), bool_arg("enabled")));
    add(command(
        "save_macro",
        [&](const CommandContext&, Macro mac) {
          calls.push_back("save_macro:" + mac.id);
          return answer_macro(mac);
        },
        macro_arg("mac")));
    add(command(
        "save_settings",
        [&](const CommandContext&, Settings s) -> Answer {
          calls.push_back("save_settings:" + s.theme);
          return respond_settings(s);
        },
        settings_arg("settings")));
    add(command(
        "condition_matches",
        [&](const CommandContext&, std::optional<Condition> c) -> Answer {
          calls.push_back(c ? "condition:" + c->title_contains : "condition:none");
          return std::string("true");
        },
        condition_arg("condition")));
    // A deferred handler gets the responder itself, and dispatch leaves the answering to it.
    add(deferred_command(
        "pick_save_path",
        [&](const CommandContext&, const Responder& r, std::string name) {
          calls.push_back("pick_save_path:" + name);
          // The copy keeps the call open after the handler returns. Copies share one answer, as
          // `AnswersExactlyOnce` shows.
          pending = r;  // answered later, as a dialog callback would
        },
        text_arg("defaultName")));
  }

  // Dispatches and, like the shell, rejects a name outside the table.
  bool call(std::string name, nlohmann::json args) {
    CommandCall c{std::move(name), std::move(args), "main",
                  Responder(std::make_unique<RecordingSink>(page))};
    // False only for a name not in the table; a refused argument still counts as handled.
    const bool handled = dispatch_command(table, app.ctx, c);
    if (!handled) {
      EXPECT_FALSE(c.responder.answered()) << "an unknown name must leave the call untouched";
      // Fails the unknown name here, as the shell would, so that every call leaves exactly one
      // answer on the page.
      c.responder.fail(unknown_command_error(c.name));
    }
    return handled;
  }

  CommandTable table;
  TestApp app;
  std::shared_ptr<Page> page = std::make_shared<Page>();
  std::vector<std::string> calls;
  // The open responder of the latest `pick_save_path` call.
  std::optional<Responder> pending;
};

// Names must match byte for byte. Other case, surrounding spaces, a prefix, a longer name and the
// empty name all miss, and each answers with `unknown_command_error` for that name.
TEST_F(DispatchTest, OnlyTheExactNameIsDispatched) {
  for (const char* name :
       {"Get_macro", "get_macro ", " get_macro", "GET_MACRO", "get_macr", "get_macro_x", ""}) {
    SCOPED_TRACE(name);
    page->answers.clear();
    EXPECT_FALSE(call(name, {{"id", "m1"}}));
    EXPECT_EQ(page->snapshot(), std::vector<PageAnswer>{failure(unknown_command_error(name))});
  }
  EXPECT_TRUE(calls.empty());
  // The length 10 keeps the NUL as a tenth character. A name compared only up to a NUL would match
  // "get_macro" here.
  EXPECT_FALSE(call(std::string("get_macro\0", 10), {{"id", "m1"}}));
  EXPECT_TRUE(calls.empty());

  EXPECT_TRUE(call("get_macro", {{"id", "m1"}}));
  EXPECT_EQ(calls, std::vector<std::string>{"get_macro:m1"});
}

// Every case is handled but refused before its handler runs. A missing key gives
// `missing_argument_error`, and arguments that are an array or null count as missing too; keys are
// case-sensitive. A value of the wrong type gives `invalid_argument_error` with the reader's own
// message after the key.
TEST_F(DispatchTest, ArgumentsAreReadByKeyAndRefusedBeforeTheHandler) {
  struct Case {
    const char* command;
    nlohmann::json args;
    const char* key;    // the argument the answer names
    std::string exact;  // the whole text; empty: the reader's own message follows the key
  };
  const Case cases[] = {
      {"set_macro_enabled",
       {{"id", "a"}},
       "enabled",
       missing_argument_error("set_macro_enabled", "enabled")},
      {"set_macro_enabled",
       {{"enabled", true}},
       "id",
       missing_argument_error("set_macro_enabled", "id")},
      {"set_macro_enabled", nlohmann::json::array({"a", true}), "id",
       missing_argument_error("set_macro_enabled", "id")},
      {"get_macro", nullptr, "id", missing_argument_error("get_macro", "id")},
      {"get_macro", {{"Id", "a"}}, "id", missing_argument_error("get_macro", "id")},
      {"save_macro",
       {{"mac", {{"id", "m9"}}}},
       "mac",
       invalid_argument_error("save_macro", "mac", json_error_missing_field("name"))},
      {"get_macro", {{"id", 5}}, "id", ""},
      {"get_macro", {{"id", nullptr}}, "id", ""},
      {"set_macro_enabled", {{"id", "a"}, {"enabled", "true"}}, "enabled", ""},
      {"set_macro_enabled", {{"id", 1}, {"enabled", 1}}, "id", ""},  // first argument first
      {"save_macro", {{"mac", "m9"}}, "mac", ""},
      {"save_settings", {{"settings", {{"theme", 5}}}}, "settings", ""},
      {"condition_matches", {{"condition", 5}}, "condition", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    page->answers.clear();
    EXPECT_TRUE(call(c.command, c.args));
    auto answers = page->snapshot();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].ok);
    const std::string text = nlohmann::json::parse(answers[0].json).get<std::string>();
    if (!c.exact.empty()) {
      EXPECT_EQ(text, c.exact);
    } else {
      // With an empty message this yields just the prefix that every invalid-argument text for
      // this command and key begins with.
      const std::string prefix = invalid_argument_error(c.command, c.key, "");
      // `rfind(prefix, 0) == 0` holds only when `text` starts with `prefix`. The size check then
      // proves the reader appended a message of its own.
      EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
      EXPECT_GT(text.size(), prefix.size()) << text;
    }
  }
  EXPECT_TRUE(calls.empty()) << calls.front();
}

// Member order and extra members do not matter. A condition that is absent, null or given with
// null args reads as none, while an empty object reads as a condition whose title text is empty.
TEST_F(DispatchTest, HandlersGetTheirValuesAndExtraMembersAreIgnored) {
  // `new_macro` reads no arguments, so even an `id` of the wrong type is ignored.
  EXPECT_TRUE(call("new_macro", {{"unused", 1}, {"id", 5}}));
  EXPECT_TRUE(call("set_macro_enabled", {{"enabled", false}, {"id", "m1"}, {"x", nullptr}}));
  EXPECT_TRUE(call("save_macro", {{"mac", {{"id", "m7"}, {"name", "n"}, {"future", {1, 2}}}}}));
  // An empty settings object reads as the read defaults, whose theme this test expects to be
  // "dark".
  EXPECT_TRUE(call("save_settings", {{"settings", nlohmann::json::object()}}));
  EXPECT_TRUE(call("condition_matches", nlohmann::json::object()));
  EXPECT_TRUE(call("condition_matches", nullptr));
  EXPECT_TRUE(call("condition_matches", {{"condition", nullptr}}));
  EXPECT_TRUE(call("condition_matches", {{"condition", nlohmann::json::object()}}));
  EXPECT_TRUE(call("condition_matches", {{"condition", {{"titleContains", "记事本"}}}}));
  EXPECT_EQ(calls,
            (std::vector<std::string>{"new_macro", "set_macro_enabled:m1:false", "save_macro:m7",
                                      "save_settings:dark", "condition:none", "condition:none",
                                      "condition:none", "condition:", "condition:记事本"}));

  // The echoed macro holds only id and name; the unknown "future" member is dropped.
  Macro m7;
  m7.id = "m7";
  m7.name = "n";
  const auto answers = page->snapshot();
  // One answer per call, in call order.
  ASSERT_EQ(answers.size(), 9u);
  EXPECT_EQ(answers[0], (PageAnswer{true, R"({"id":"m1"})"}));
  EXPECT_EQ(answers[1], (PageAnswer{true, "null"}));
  EXPECT_EQ(answers[2], (PageAnswer{true, write_macro_json(m7)}));
  // Read defaults: an absent hideOnClose reads as false.
  EXPECT_EQ(answers[3], (PageAnswer{true, write_settings_json(read_default_settings())}));
}

TEST_F(DispatchTest, HandlersReachTheApplicationState) {
  EXPECT_TRUE(call("get_app_info", nlohmann::json::object()));
  // The fresh in-memory store holds no macros, so the answer is "0".
  EXPECT_EQ(page->snapshot(), std::vector<PageAnswer>{(PageAnswer{true, "0"})});
  EXPECT_EQ(calls, std::vector<std::string>{"get_app_info:main"});
}

TEST_F(DispatchTest, DeferredCommandsAnswerLater) {
  EXPECT_TRUE(call("pick_save_path", {{"defaultName", "宏.dvx"}}));
  EXPECT_EQ(calls, std::vector<std::string>{"pick_save_path:宏.dvx"});
  EXPECT_TRUE(page->snapshot().empty()) << "dispatch must not answer for a deferred handler";

  ASSERT_TRUE(pending);
  // The copy is answered from another thread, as a dialog callback would do. The page gets it only
  // then.
  std::thread([r = *pending] { r.ok(encode_json_string("/home/u/宏.dvx")); }).join();
  EXPECT_EQ(page->snapshot(), std::vector<PageAnswer>{(PageAnswer{true, "\"/home/u/宏.dvx\""})});

  // Its arguments are read by the same rules, and a refusal answers at once.
  page->answers.clear();
  // A refused argument answers at once. `calls` stays at 1, so the deferred handler did not run
  // and `pending` was not replaced.
  EXPECT_TRUE(call("pick_save_path", {{"defaultName", 3}}));
  ASSERT_EQ(page->snapshot().size(), 1u);
  EXPECT_FALSE(page->snapshot()[0].ok);
  EXPECT_EQ(calls.size(), 1u);
}

// Copies of a Responder share one answer: the first one wins, later `ok`, `fail` and `ok_null`
// calls are dropped, and `answered()` is true on every copy.
TEST(Responder, AnswersExactlyOnce) {
  auto page = std::make_shared<Page>();
  {
    Responder r(std::make_unique<RecordingSink>(page));
    Responder copy = r;
    r.ok("[1,2]");
    copy.fail("第二次");
    r.ok_null();
    EXPECT_TRUE(copy.answered());
  }
  EXPECT_EQ(page->snapshot(), std::vector<PageAnswer>{(PageAnswer{true, "[1,2]"})});

  // Dropped unanswered: the page gets an error instead of waiting.
  page->answers.clear();
  { Responder r(std::make_unique<RecordingSink>(page)); }
  EXPECT_EQ(page->snapshot(), std::vector<PageAnswer>{failure(UNANSWERED_ERROR)});

  // Racing answers from several threads: still one.
  page->answers.clear();
  {
    Responder r(std::make_unique<RecordingSink>(page));
    std::vector<std::thread> threads;
    // Each thread holds its own copy. Which value wins the race is not fixed, so only the count of
    // answers is checked.
    for (int i = 0; i < 8; ++i) threads.emplace_back([r, i] { r.ok(std::to_string(i)); });
    for (auto& t : threads) t.join();
  }
  EXPECT_EQ(page->snapshot().size(), 1u);
}

// A deferred handler that returns without answering ends as `UNANSWERED_ERROR`. A thrown exception
// ends as a failure carrying its `what()` text.
TEST_F(DispatchTest, HandlerThatDoesNotAnswerOrThrowsStillAnswers) {
  ASSERT_TRUE(
      table.add(deferred_command("silent", [](const CommandContext&, const Responder&) {})));
  ASSERT_TRUE(table.add(command(
      "throws", [](const CommandContext&) -> Answer { throw std::runtime_error("boom"); })));
  // A second row under an existing name is refused, and the first "silent" row stays.
  EXPECT_FALSE(table.add(command("silent", [](const CommandContext&) { return answer_null(); })));

  EXPECT_TRUE(call("silent", nlohmann::json::object()));
  EXPECT_TRUE(call("throws", nlohmann::json::object()));
  EXPECT_EQ(page->snapshot(),
            (std::vector<PageAnswer>{failure(UNANSWERED_ERROR), failure("boom")}));
}

TEST(AnswerEncoding, ErrorTextsBecomeJsonStrings) {
  // Quotes and the newline are escaped; the Chinese text passes through unchanged.
  EXPECT_EQ(encode_json_string("热键已被「a\"b」占用\n"), "\"热键已被「a\\\"b」占用\\n\"");
  // The byte that is not valid UTF-8 becomes U+FFFD rather than making the encoding fail.
  EXPECT_EQ(encode_json_string("bad \xff byte"), "\"bad \xef\xbf\xbd byte\"");

  auto page = std::make_shared<Page>();
  {
    Responder r(std::make_unique<RecordingSink>(page));
    // A failed result is forwarded as a failure holding its text; `answer_null({})` is sent as
    // "null".
    respond_macro(r, fail(std::string("宏不存在")));
  }
  {
    Responder r(std::make_unique<RecordingSink>(page));
    respond(r, answer_null({}));
  }
  EXPECT_EQ(page->snapshot(), (std::vector<PageAnswer>{failure("宏不存在"), {true, "null"}}));
}

// Rows that other modules add: only the program's command names, each on its own runtime.
TEST(ProgramTable, HoldsOnlyKnownCommandsOnTheirRuntime) {
  // The runtime that each command of the program must be registered with.
  const std::map<std::string, Runs> known = {
      {"new_macro", Runs::MainThread},
      {"list_macros", Runs::Worker},
      {"get_macro", Runs::Worker},
      {"save_macro", Runs::Worker},
      {"delete_macro", Runs::Worker},
      {"duplicate_macro", Runs::Worker},
      {"set_macro_enabled", Runs::Worker},
      {"run_macro", Runs::MainThread},
      {"stop_playback", Runs::MainThread},
      {"start_recording", Runs::MainThread},
      {"stop_recording", Runs::MainThread},
      {"cancel_recording", Runs::MainThread},
      {"recording_status", Runs::MainThread},
      {"get_settings", Runs::MainThread},
      {"save_settings", Runs::MainThread},
      {"get_app_info", Runs::MainThread},
      {"open_data_dir", Runs::MainThread},
      {"get_foreground_info", Runs::MainThread},
      {"get_cursor_position", Runs::MainThread},
      {"condition_matches", Runs::MainThread},
      {"pick_program", Runs::Deferred},
      {"pick_save_path", Runs::Deferred},
      {"pick_import_path", Runs::Deferred},
      {"export_macro", Runs::Worker},
      {"import_macro_file", Runs::Worker},
      {"take_pending_import", Runs::MainThread},
      {"show_main_window", Runs::MainThread},
      {"check_update", Runs::Deferred},
      {"install_update", Runs::Deferred},
      {"get_registered_hotkeys", Runs::MainThread},
      {"diagnose_password_focus", Runs::MainThread},
  };
  // Guards this list itself against an entry lost or added by accident.
  ASSERT_EQ(known.size(), 31u);
  // Only the names in the table are checked, so a known command absent from the table still
  // passes.
  for (const auto& name : command_table().names()) {
    SCOPED_TRACE(name);
    auto it = known.find(name);
    ASSERT_NE(it, known.end()) << "not a command of the program";
    EXPECT_EQ(command_table().find(name)->runs, it->second);
  }
}

// Waits until `worker` has run every job queued before this call.
void finish_queued(CommandWorker& worker) {
  std::promise<void> done;
  auto finished = done.get_future();
  // `post` returns false once the worker has stopped. The ASSERT then returns before `wait`, which
  // would otherwise block forever.
  ASSERT_TRUE(worker.post([&] { done.set_value(); }));
  finished.wait();
}

// Rows of the command worker: dispatch returns at once, the calls run on the worker's thread
// one after the other in the order they came, their arguments are read there, and every one is
// answered, also after the worker has stopped.
TEST_F(DispatchTest, WorkerRowsRunInTheirOrderOffTheCallingThread) {
  // The `worker_command` rows below are run by this worker through the application state.
  auto worker = std::make_shared<CommandWorker>();
  app.state->command_worker = worker;
  const auto main_thread = std::this_thread::get_id();
  std::mutex mutex;
  std::vector<std::string> ran;  // under mutex
  // Appends " on main" when a handler runs on the test's thread, so `ran` would expose a worker
  // row run inline.
  auto note = [&](std::string what) {
    std::lock_guard lock(mutex);
    ran.push_back(std::move(what) + (std::this_thread::get_id() == main_thread ? " on main" : ""));
  };
  ASSERT_TRUE(table.add(worker_command(
      "store_macro",
      [&](const CommandContext& ctx, Macro mac) -> Answer {
        note("store " + mac.id);
        if (auto st = upsert_macro(*ctx.app.db, mac); !st) return fail(st.error());
        return answer_null();
      },
      macro_arg("mac"))));
  ASSERT_TRUE(table.add(worker_command("count", [&](const CommandContext& ctx) -> Answer {
    note("count");
    auto n = count_macros(*ctx.app.db);
    if (!n) return fail(n.error());
    return std::to_string(*n);
  })));
  ASSERT_TRUE(table.add(worker_command("worker_throws", [&](const CommandContext&) -> Answer {
    throw std::runtime_error("boom");
  })));
  // Built through `write_macro_json`, so the value reads back through `macro_arg` without error.
  auto mac = [](const char* id) {
    Macro m;
    m.id = id;
    m.name = id;
    return nlohmann::json::parse(write_macro_json(m));
  };

  {
    // While the store is held, the calls wait on the worker; the calling thread goes on.
    auto held = app.state->db->lock();
    ASSERT_TRUE(held);
    EXPECT_TRUE(call("store_macro", {{"mac", mac("a")}}));
    EXPECT_TRUE(call("count", nlohmann::json::object()));
    // Not an object, so the reader refuses it on the worker in its turn. The handler never runs,
    // and "store" for it is missing from `ran`.
    EXPECT_TRUE(call("store_macro", {{"mac", "not a macro"}}));
    EXPECT_TRUE(call("worker_throws", nlohmann::json::object()));
    EXPECT_TRUE(call("store_macro", {{"mac", mac("b")}}));
    EXPECT_TRUE(call("count", nlohmann::json::object()));
    EXPECT_TRUE(call("new_macro", nlohmann::json::object()));
    EXPECT_EQ(page->snapshot(), std::vector<PageAnswer>{(PageAnswer{true, R"({"id":"m1"})"})});
  }
  // The lock is released at the brace; this waits until every queued call has run.
  finish_queued(*worker);
  auto answers = page->snapshot();
  ASSERT_EQ(answers.size(), 7u);
  // `answers[0]` is `new_macro`'s. The worker's answers follow in posting order, and counts of 1
  // then 2 show each store ran before the count after it.
  EXPECT_EQ(answers[1], (PageAnswer{true, "null"}));
  EXPECT_EQ(answers[2], (PageAnswer{true, "1"}));
  EXPECT_FALSE(answers[3].ok);
  EXPECT_NE(answers[3].json.find("mac"), std::string::npos) << answers[3].json;
  EXPECT_EQ(answers[4], failure("boom"));
  EXPECT_EQ(answers[5], (PageAnswer{true, "null"}));
  EXPECT_EQ(answers[6], (PageAnswer{true, "2"}));
  EXPECT_EQ(ran, (std::vector<std::string>{"store a", "count", "store b", "count"}));

  // After the worker stops, a worker row is still answered, with `WORKER_STOPPED_ERROR`. Its
  // handler does not run, so `ran` keeps 4 entries.
  worker->stop_and_join();
  page->answers.clear();
  EXPECT_TRUE(call("count", nlohmann::json::object()));
  EXPECT_EQ(page->snapshot(), std::vector<PageAnswer>{failure(WORKER_STOPPED_ERROR)});
  EXPECT_EQ(ran.size(), 4u);
}

}  // namespace
}  // namespace drovanel
