#pragma once
// Page commands through the program's table on a real store in a temporary folder, beside the
// fake shell. Events, recorder-window calls, registration passes and answers are written to
// one ordered log, so that a test can check the order in which a command did things.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/dispatch.hpp"
#include "commands/worker.hpp"
#include "engine_fixture.hpp"
#include "fake/fake_shell.hpp"
#include "engine/record.hpp"

namespace drovanel::testing {

class OrderLog {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mu_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mu_);
    return entries_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    entries_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> entries_;
};

// What the page received for one call.
struct Reply {
  bool ok = false;
  std::string json;  // the value, or the failure as a JSON string
  nlohmann::json value() const { return nlohmann::json::parse(json); }
  // The failure's text; empty for a success.
  std::string error() const { return ok ? std::string() : value().get<std::string>(); }
};

class CommandFixture : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    events_ = std::make_unique<LoggedEvents>(shell_, log_);
    recorder_ = std::make_unique<LoggedRecorderWindow>(shell_, log_);
    shortcuts_ = std::make_unique<LoggedShortcuts>(fake_.shortcuts, log_);
    app_->platform.events = events_.get();
    app_->platform.recorder_window = recorder_.get();
    app_->platform.shortcuts = shortcuts_.get();
    ctx_ = std::make_unique<CommandContext>(CommandContext{*app_, shell_, "main"});
    // As in the program: the library's commands run on the worker.
    app_->command_worker = std::make_shared<CommandWorker>();
  }

  void TearDown() override {
    if (app_) app_->command_worker->stop_and_join();
    if (app_) abort_recording(engine());
    EngineFixture::TearDown();
  }

  // Dispatches through the program's table; the reply of a main-thread command, or of one of
  // the command worker (waited for), is there when this returns. A name outside the table
  // fails the test.
  Reply call(std::string name, nlohmann::json args = nlohmann::json::object()) {
    auto reply = std::make_shared<std::optional<Reply>>();
    CommandCall c{name, std::move(args), "main", Responder(std::make_unique<Sink>(reply, log_))};
    EXPECT_TRUE(dispatch_command(*ctx_, c)) << name << " is not in the table";
    finish_worker_calls();
    if (!*reply) return Reply{false, encode_json_string("no answer yet")};
    return **reply;
  }

  // Waits until the command worker has run every call dispatched so far.
  void finish_worker_calls() {
    std::promise<void> done;
    auto finished = done.get_future();
    if (app_->command_worker->post([&] { done.set_value(); })) finished.wait();
  }

  // A deferred command: the reply slot fills when the responder is answered.
  std::shared_ptr<std::optional<Reply>> call_later(std::string name,
                                                   nlohmann::json args = nlohmann::json::object()) {
    auto reply = std::make_shared<std::optional<Reply>>();
    CommandCall c{name, std::move(args), "main", Responder(std::make_unique<Sink>(reply, log_))};
    EXPECT_TRUE(dispatch_command(*ctx_, c)) << name << " is not in the table";
    return reply;
  }

  // Registration passes so far (each begins by unregistering everything).
  int passes() const { return fake_.shortcuts.unregister_calls(); }

  Macro stored_macro(std::string id, std::string name, std::string hotkey = "") {
    Macro m;
    m.id = std::move(id);
    m.name = std::move(name);
    m.hotkey = std::move(hotkey);
    m.actions = {Action(Action::Delay{10})};
    m.created_at = m.updated_at = m.sort_order = 1000 + static_cast<int64_t>(++stored_);
    EXPECT_TRUE(upsert_macro(*app_->db, m));
    return m;
  }

  platform::fake::FakeShell shell_;
  OrderLog log_;
  std::unique_ptr<CommandContext> ctx_;

 private:
  class Sink final : public ReplySink {
   public:
    Sink(std::shared_ptr<std::optional<Reply>> slot, OrderLog& log)
        : slot_(std::move(slot)), log_(log) {}
    void succeed(std::string json) override { put(true, std::move(json)); }
    void fail(std::string json) override { put(false, std::move(json)); }

   private:
    void put(bool ok, std::string json) {
      log_.add("answer");
      *slot_ = Reply{ok, std::move(json)};
    }
    std::shared_ptr<std::optional<Reply>> slot_;
    OrderLog& log_;
  };

  class LoggedEvents final : public platform::EventSink {
   public:
    LoggedEvents(platform::fake::FakeShell& shell, OrderLog& log) : shell_(shell), log_(log) {}
    void emit(std::string_view event, const nlohmann::json& payload) override {
      log_.add(std::string(event) == "record-state"
                   ? "record-state " + payload.value("state", std::string())
                   : std::string(event));
      shell_.emit(event, payload);
    }

   private:
    platform::fake::FakeShell& shell_;
    OrderLog& log_;
  };

  class LoggedRecorderWindow final : public platform::RecorderWindow {
   public:
    LoggedRecorderWindow(platform::fake::FakeShell& shell, OrderLog& log)
        : window_(shell), log_(log) {}
    bool exists() override { return window_.exists(); }
    std::optional<platform::MonitorInfo> current_monitor() override {
      return window_.current_monitor();
    }
    void set_position(platform::Point p) override { window_.set_position(p); }
    void show() override {
      log_.add("show capsule");
      window_.show();
    }
    void focus() override { window_.focus(); }
    void hide() override {
      log_.add("hide capsule");
      window_.hide();
    }

   private:
    platform::ShellRecorderWindow window_;
    OrderLog& log_;
  };

  class LoggedShortcuts final : public platform::ShortcutService {
   public:
    LoggedShortcuts(platform::fake::FakeShortcuts& inner, OrderLog& log)
        : inner_(inner), log_(log) {}
    Status register_shortcut(const platform::ShortcutCombo& combo,
                             platform::ShortcutHandler handler,
                             platform::ShortcutGrabHandler on_grab) override {
      return inner_.register_shortcut(combo, std::move(handler), std::move(on_grab));
    }
    void unregister_all() override {
      log_.add("unregister");
      inner_.unregister_all();
    }
    void set_suspended(bool suspended) override { inner_.set_suspended(suspended); }

   private:
    platform::fake::FakeShortcuts& inner_;
    OrderLog& log_;
  };

  std::unique_ptr<LoggedEvents> events_;
  std::unique_ptr<LoggedRecorderWindow> recorder_;
  std::unique_ptr<LoggedShortcuts> shortcuts_;
  int stored_ = 0;
};

}  // namespace drovanel::testing
