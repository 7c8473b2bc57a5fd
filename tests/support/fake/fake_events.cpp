/*
 * emit stores each event with its name, payload, sending thread's name and real steady time, then
 * runs the on_emit hook. The queries filter copies of the stored list, and the waits re-test a
 * predicate over the whole list, including events sent before the wait began.
 */
#include "fake/fake_events.hpp"

#include <algorithm>

#include "platform/thread.hpp"

namespace drovanel::platform::fake {

void FakeEventSink::emit(std::string_view event, const nlohmann::json& payload) {
  Event e{std::string(event), payload, current_thread_name(), std::chrono::steady_clock::now()};
  events_.update([&](std::vector<Event>& events) { events.push_back(e); });
  // The hook runs after the update returns, so it may call events() or emit again without
  // deadlock.
  if (auto hook = on_emit_.get()) hook(e);
}

std::vector<FakeEventSink::Event> FakeEventSink::events_named(std::string_view name) const {
  return events_.read([&](const std::vector<Event>& events) {
    std::vector<Event> out;
    for (const auto& e : events)
      if (e.name == name) out.push_back(e);
    return out;
  });
}

std::vector<nlohmann::json> FakeEventSink::payloads(std::string_view name) const {
  std::vector<nlohmann::json> out;
  // events_named returns copies, so moving the payload out leaves the stored events untouched.
  for (auto& e : events_named(name)) out.push_back(std::move(e.payload));
  return out;
}

std::vector<std::string> FakeEventSink::play_statuses() const {
  std::vector<std::string> out;
  // A payload without "status" gives an empty string.
  for (const auto& p : payloads("play-state")) out.push_back(p.value("status", ""));
  return out;
}

bool FakeEventSink::wait_for(std::string_view name, size_t count,
                             std::chrono::milliseconds timeout) const {
  // Counts the whole history since the last clear: with two already sent, wait_for(name, 3) waits
  // for one more.
  return events_.wait_for(timeout, [&](const std::vector<Event>& events) {
    return static_cast<size_t>(std::count_if(events.begin(), events.end(), [&](const Event& e) {
             return e.name == name;
           })) >= count;
  });
}

std::optional<FakeEventSink::Event> FakeEventSink::wait_play_state(
    std::initializer_list<std::string_view> statuses, std::chrono::milliseconds timeout) const {
  std::optional<Event> found;
  // The wait's result is ignored: on timeout found stays empty. The scan starts at the oldest
  // event, so the earliest match is returned, even one sent before the call.
  events_.wait_for(timeout, [&](const std::vector<Event>& events) {
    for (const auto& e : events) {
      if (e.name != "play-state") continue;
      for (auto s : statuses)
        if (e.payload.value("status", "") == s) {
          found = e;
          return true;
        }
    }
    return false;
  });
  return found;
}

}  // namespace drovanel::platform::fake
