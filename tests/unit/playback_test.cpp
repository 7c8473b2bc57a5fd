#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>

#include <barrier>
#include <latch>
#include <set>

#include "engine_fixture.hpp"
#include "engine/play.hpp"

namespace drovanel {
namespace {

using namespace std::chrono_literals;

class PlaybackTest : public testing::EngineFixture {
 protected:
  Macro store(std::string id, std::vector<Action> actions, bool enabled = true,
              std::optional<Condition> condition = std::nullopt) {
    Macro m;
    m.id = std::move(id);
    m.name = "宏 " + m.id;
    m.enabled = enabled;
    m.actions = std::move(actions);
    m.condition = std::move(condition);
    m.created_at = m.updated_at = m.sort_order = 1;
    EXPECT_TRUE(upsert_macro(*app_->db, m).has_value());
    return m;
  }

  // Plays and waits for the playback (if one started) to finish.
  void play(std::string_view id) {
    play_macro(*app_, id);
    ASSERT_TRUE(wait_idle());
  }

  // The messages of the toasts sent so far; the engine sends only error toasts.
  std::vector<std::string> toasts() const {
    std::vector<std::string> out;
    for (const auto& p : sink_.payloads("toast")) {
      EXPECT_EQ(p["kind"], "error");
      out.push_back(p["message"]);
    }
    return out;
  }

  // The playback's waits hold until `open` is counted down: the test acts while it plays,
  // however late the machine lets the test's own threads run. The latch must outlive the
  // playback (wait for it before the test ends).
  void hold_waits_until(std::latch& open) {
    clock_.on_sleep([&open](std::chrono::nanoseconds) { open.wait(); });
  }

  platform::fake::FakeEventSink& sink_ = fake_.events;
};

TEST_F(PlaybackTest, RefusalsInOrder) {
  // Missing.
  play("nope");
  EXPECT_EQ(toasts(), std::vector<std::string>{"宏不存在或已被删除"});
  EXPECT_TRUE(sink_.play_statuses().empty());

  // Disabled comes before the recording check.
  store("off", {}, false);
  engine().RECORDING = true;
  play("off");
  EXPECT_EQ(toasts().back(), "「宏 off」已禁用，请先启用");
  EXPECT_FALSE(engine().PLAYING.load());

  // Recording.
  store("on", {});
  play("on");
  EXPECT_EQ(toasts().back(), "正在录制，无法回放");
  engine().RECORDING = false;

  // Another macro plays: refused, and the flags of that playback are left alone.
  engine().PLAYING = true;
  engine().CANCEL_REQUESTED = true;
  play_macro(*app_, "on");
  EXPECT_EQ(toasts().back(), "已有宏正在回放");
  EXPECT_TRUE(engine().PLAYING.load());
  EXPECT_TRUE(engine().CANCEL_REQUESTED.load());
  engine().PLAYING = false;

  // Condition: "blocked" and a toast naming the macro; the stop request was cleared.
  fake_.desktop.set_foreground({true, "Untitled - Writer", 5, "/usr/bin/writer"});
  store("cond", {}, true, Condition{" 报告 ", "\tnotepad "});
  play("cond");
  ASSERT_EQ(sink_.play_statuses(), std::vector<std::string>{"blocked"});
  const auto blocked = sink_.events_named("play-state")[0].payload;
  EXPECT_EQ(blocked, (nlohmann::json{{"status", "blocked"},
                                     {"macroId", "cond"},
                                     {"name", "宏 cond"},
                                     {"message", "条件未满足：进程 notepad · 标题含「报告」"}}));
  EXPECT_EQ(toasts().back(), "「宏 cond」条件未满足：进程 notepad · 标题含「报告」");
  EXPECT_FALSE(engine().PLAYING.load());
  EXPECT_FALSE(engine().CANCEL_REQUESTED.load());
  EXPECT_EQ(toasts().size(), 5u);
}

TEST(DescribeCondition, Table) {
  EXPECT_EQ(describe_condition(std::nullopt), "");
  EXPECT_EQ(describe_condition(Condition{"t", ""}), "标题含「t」");
  EXPECT_EQ(describe_condition(Condition{" ", " p "}), "进程 p");
  EXPECT_EQ(describe_condition(Condition{"报告", "notepad"}), "进程 notepad · 标题含「报告」");
}

TEST_F(PlaybackTest, StoreErrorIsToastedAsItStands) {
  {
    auto locked = app_->db->lock();
    ASSERT_TRUE(locked.has_value());
    ASSERT_EQ(sqlite3_exec(locked->conn().get(), "DROP TABLE macros", nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  play("x");
  const auto sent = toasts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0], "宏不存在或已被删除");
  EXPECT_FALSE(sent[0].empty());
  EXPECT_TRUE(sink_.play_statuses().empty());
}

TEST_F(PlaybackTest, RunsToDoneOnItsOwnThread) {
  store("m", {Action::Wheel{120}});
  std::vector<bool> playing;  // PLAYING as each event goes out
  sink_.on_emit([&](const platform::fake::FakeEventSink::Event&) {
    playing.push_back(engine().PLAYING.load());
  });
  play("m");
  sink_.on_emit(nullptr);
  EXPECT_EQ(sink_.play_statuses(), (std::vector<std::string>{"running", "done"}));
  const auto states = sink_.events_named("play-state");
  EXPECT_EQ(
      states[0].payload,
      (nlohmann::json{
          {"status", "running"}, {"macroId", "m"}, {"name", "宏 m"}, {"message", "开始执行"}}));
  EXPECT_EQ(states[1].payload["message"], "执行完成");
  // PLAYING is still set while the last event goes out.
  ASSERT_EQ(playing.size(), 2u);
  EXPECT_TRUE(playing[1]);
  EXPECT_EQ(states[0].thread, std::string(PLAYBACK_THREAD_OS_NAME));
  EXPECT_EQ(PLAYBACK_THREAD_OS_NAME, "drovanel-playba");
  EXPECT_TRUE(toasts().empty());
  EXPECT_EQ(fake_.injector.flat_records().size(), 1u);
}

// Presses in quick succession: each starts right as the one before has cleared PLAYING, while
// its thread may not yet be parked again. None is lost, all are played by one thread, and once
// the engine has ended that thread a press starts a new one.
TEST_F(PlaybackTest, BackToBackPlaybacksShareOneThread) {
  store("m", {Action::Wheel{120}});
  std::set<pid_t> threads;
  sink_.on_emit([&](const platform::fake::FakeEventSink::Event&) { threads.insert(gettid()); });
  constexpr int PRESSES = 200;
  for (int i = 0; i < PRESSES; ++i) play("m");
  EXPECT_EQ(sink_.play_statuses().size(), 2u * PRESSES);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(gettid()), 0u);

  ASSERT_TRUE(join_playback(engine(), 1s));
  play("m");
  sink_.on_emit(nullptr);
  EXPECT_EQ(sink_.play_statuses().size(), 2u * PRESSES + 2);
  EXPECT_EQ(threads.size(), 2u);
  EXPECT_EQ(fake_.injector.flat_records().size(), PRESSES + 1u);
}

TEST_F(PlaybackTest, EmptyMacroIsDone) {
  store("e", {});
  play("e");
  EXPECT_EQ(sink_.play_statuses(), (std::vector<std::string>{"running", "done"}));
}

TEST_F(PlaybackTest, FailureGivesErrorAndToastAndReleasesHeldKeys) {
  store("bad",
        {Action::Recorded{{RecEvent::Key{0, 17, 29, false, true}}}, Action::Key{"Ctrl+Hyper"}});
  play("bad");
  EXPECT_EQ(sink_.play_statuses(), (std::vector<std::string>{"running", "error"}));
  EXPECT_EQ(sink_.events_named("play-state")[1].payload["message"], "无法识别的按键: Hyper");
  EXPECT_EQ(toasts(), std::vector<std::string>{"「宏 bad」执行失败：无法识别的按键: Hyper"});
  const auto records = fake_.injector.flat_records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back(),
            platform::InputRecord(platform::KeyInput{.vk = 17, .scan = 29, .up = true}));
}

TEST_F(PlaybackTest, AnExceptionInThePlaybackEndsItAsAnErrorWithNothingHeld) {
  // The injector fails as memory runs out (a variable doubling itself in a loop) or otherwise.
  class Throwing final : public platform::InputInjector {
   public:
    Throwing(platform::InputInjector& inner, std::function<void()> fail)
        : inner_(inner), fail_(fail) {}
    void send(std::span<const platform::InputRecord> r) override {
      if (std::holds_alternative<platform::CharInput>(r[0])) fail_();
      inner_.send(r);
    }
    void set_cursor_pos(int32_t x, int32_t y) override { inner_.set_cursor_pos(x, y); }
    void prepare_text(std::u32string_view t) override { inner_.prepare_text(t); }

   private:
    platform::InputInjector& inner_;
    std::function<void()> fail_;
  };
  struct Case {
    const char* name;
    std::function<void()> fail;
    const char* message;
  };
  const Case cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, "内存不足"},
      {"other", [] { throw std::runtime_error("坏了"); }, "坏了"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Throwing injector(fake_.injector, c.fail);
    app_->platform.injector = &injector;
    sink_.clear();
    fake_.injector.clear();
    store("x", {Action::Recorded{{RecEvent::Key{0, 17, 29, false, true}}}, Action::Text{"a"}});
    play("x");
    EXPECT_EQ(sink_.play_statuses(), (std::vector<std::string>{"running", "error"}));
    EXPECT_EQ(toasts(), std::vector<std::string>{std::string("「宏 x」执行失败：") + c.message});
    const auto records = fake_.injector.flat_records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back(),
              platform::InputRecord(platform::KeyInput{.vk = 17, .scan = 29, .up = true}));
    EXPECT_FALSE(engine().PLAYING.load());
  }
  app_->platform.injector = &fake_.injector;
}

TEST_F(PlaybackTest, StopBeforeTheFirstActionIsStoppedWithoutToast) {
  store("s", {Action::Wheel{1}});
  sink_.on_emit([this](const platform::fake::FakeEventSink::Event& e) {
    if (e.payload.value("status", "") == "running") engine().CANCEL_REQUESTED = true;
  });
  play("s");
  EXPECT_EQ(sink_.play_statuses(), (std::vector<std::string>{"running", "stopped"}));
  EXPECT_EQ(sink_.events_named("play-state")[1].payload["message"], "已停止");
  EXPECT_TRUE(toasts().empty());
  EXPECT_TRUE(fake_.injector.ops().empty());
  EXPECT_TRUE(engine().CANCEL_REQUESTED.load());  // stays set until the next start

  // The left-over request does not stop the next playback: the start clears it.
  sink_.on_emit(nullptr);
  sink_.clear();
  play("s");
  EXPECT_EQ(sink_.play_statuses(), (std::vector<std::string>{"running", "done"}));
  EXPECT_EQ(fake_.injector.flat_records().size(), 1u);
}

TEST_F(PlaybackTest, PlaysTheCopyItLoaded) {
  std::latch removed(1);
  hold_waits_until(removed);
  store("c", {Action::Delay{100}, Action::Wheel{1}});
  play_macro(*app_, "c");
  ASSERT_TRUE(remove_macro(*app_->db, "c").has_value());
  removed.count_down();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(sink_.play_statuses(), (std::vector<std::string>{"running", "done"}));
  EXPECT_EQ(fake_.injector.flat_records().size(), 1u);
}

// A press plays the macro as the store holds it at that moment, however often it was played
// before: every kind of write in between is seen, through this connection or another one.
TEST_F(PlaybackTest, APressPlaysTheStateOfThatMoment) {
  const auto other_connection = [&](const char* sql) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "drovanel.db").c_str(), &other), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(other, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
  };
  struct Case {
    const char* what;
    std::function<void()> write;
    std::vector<std::string> statuses;  // of the press after the write
    std::string toast;                  // "" for none
    size_t records;                     // injected by that press
  };
  const std::vector<Case> cases = {
      {"nothing written", [] {}, {"running", "done"}, "", 1},
      {"edited",
       [&] {
         store("m", {Action::Wheel{1}, Action::Wheel{2}});
       },
       {"running", "done"},
       "",
       2},
      {"disabled",
       [&] { ASSERT_TRUE(update_macro_enabled(*app_->db, "m", false, 2)); },
       {},
       "「宏 m」已禁用，请先启用",
       0},
      {"deleted", [&] { ASSERT_TRUE(remove_macro(*app_->db, "m")); }, {}, "宏不存在或已被删除", 0},
      {"edited by another connection",
       [&] { other_connection("UPDATE macros SET name = '改过的名字' WHERE id = 'm'"); },
       {"running", "done"},
       "",
       1},
      {"deleted by another connection",
       [&] { other_connection("DELETE FROM macros WHERE id = 'm'"); },
       {},
       "宏不存在或已被删除",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store("m", {Action::Wheel{1}});
    play("m");
    play("m");  // played twice, so the second press had nothing new to read
    ASSERT_EQ(sink_.play_statuses().size(), 4u);
    sink_.clear();
    fake_.injector.clear();
    c.write();
    play("m");
    EXPECT_EQ(sink_.play_statuses(), c.statuses);
    EXPECT_EQ(toasts(),
              c.toast.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.toast});
    EXPECT_EQ(fake_.injector.flat_records().size(), c.records);
    if (c.what == std::string("edited by another connection")) {
      ASSERT_FALSE(sink_.events_named("play-state").empty());
      EXPECT_EQ(sink_.events_named("play-state")[0].payload["name"], "改过的名字");
    }
    sink_.clear();
    fake_.injector.clear();
  }
}

// Time moves with the playback's own waits: the stop comes after the third slice of the delay,
// and no slice is waited after it.
TEST_F(PlaybackTest, StopDuringALongDelayEndsPromptly) {
  clock_.on_sleep([this](std::chrono::nanoseconds) {
    if (clock_.sleeps().size() == 3) engine().CANCEL_REQUESTED = true;
  });
  store("long", {Action::Delay{10'000}});
  play("long");
  EXPECT_EQ(sink_.play_statuses(), (std::vector<std::string>{"running", "stopped"}));
  EXPECT_EQ(clock_.sleeps(), std::vector<std::chrono::nanoseconds>(3, 20ms));
}

TEST_F(PlaybackTest, ConcurrentStartsRunExactlyOnePlayback) {
  std::latch all_called(1);
  hold_waits_until(all_called);
  store("one", {Action::Delay{300}});
  constexpr int N = 8;
  std::barrier start(N);
  std::vector<std::thread> callers;
  for (int i = 0; i < N; ++i)
    callers.emplace_back([&] {
      start.arrive_and_wait();
      play_macro(*app_, "one");
    });
  for (auto& t : callers) t.join();
  all_called.count_down();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(sink_.play_statuses(), (std::vector<std::string>{"running", "done"}));
  EXPECT_EQ(toasts(), std::vector<std::string>(N - 1, "已有宏正在回放"));
}

}  // namespace
}  // namespace drovanel
