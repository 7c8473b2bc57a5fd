#pragma once
// An event sink for tests: keeps every event and lets a test wait for one.
// Thread-safe: the engine calls it from its own threads while the test inspects it.
#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "guarded.hpp"
#include "hang_guard.hpp"
#include "platform/events.hpp"

namespace drovanel::platform::fake {

class FakeEventSink final : public EventSink {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
    std::string thread;                        // the sending thread's name
    std::chrono::steady_clock::time_point at;  // when it was sent, on the real clock
  };
  void emit(std::string_view event, const nlohmann::json& payload) override;

  std::vector<Event> events() const { return events_.get(); }
  std::vector<Event> events_named(std::string_view name) const;
  std::vector<nlohmann::json> payloads(std::string_view name) const;
  // The "status" of every "play-state", in the order they were sent.
  std::vector<std::string> play_statuses() const;
  // Waits until an event with this name has been emitted `count` times in total.
  bool wait_for(std::string_view name, size_t count = 1,
                std::chrono::milliseconds timeout = testing::HANG_GUARD) const;
  // The first "play-state" with one of the statuses, waiting at most `timeout` for it.
  std::optional<Event> wait_play_state(std::initializer_list<std::string_view> statuses,
                                       std::chrono::milliseconds timeout) const;
  // Runs on the sending thread with every event, after it is kept and outside the lock: lets a
  // test look at the engine at that moment or act on it. Null removes it.
  void on_emit(std::function<void(const Event&)> hook) { on_emit_.set(std::move(hook)); }
  void clear() { events_.set({}); }

 private:
  testing::Guarded<std::vector<Event>> events_;
  testing::Guarded<std::function<void(const Event&)>> on_emit_;
};

}  // namespace drovanel::platform::fake
