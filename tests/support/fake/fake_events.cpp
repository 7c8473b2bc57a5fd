#include "fake/fake_events.hpp"

#include <algorithm>

#include "platform/thread.hpp"

namespace drovanel::platform::fake {

using Lock = std::lock_guard<std::mutex>;

void FakeEventSink::emit(std::string_view event, const nlohmann::json& payload) {
  Event e{std::string(event), payload, current_thread_name(), std::chrono::steady_clock::now()};
  std::function<void(const Event&)> hook;
  {
    Lock l(mu_);
    events_.push_back(e);
    hook = on_emit_;
  }
  cv_.notify_all();
  if (hook) hook(e);
}
void FakeEventSink::on_emit(std::function<void(const Event&)> hook) {
  Lock l(mu_);
  on_emit_ = std::move(hook);
}
std::vector<nlohmann::json> FakeEventSink::payloads(std::string_view name) const {
  Lock l(mu_);
  std::vector<nlohmann::json> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e.payload);
  return out;
}
std::vector<std::string> FakeEventSink::play_statuses() const {
  std::vector<std::string> out;
  for (const auto& p : payloads("play-state")) out.push_back(p.value("status", ""));
  return out;
}
std::optional<FakeEventSink::Event> FakeEventSink::wait_play_state(
    std::initializer_list<std::string_view> statuses, std::chrono::milliseconds timeout) const {
  std::unique_lock l(mu_);
  std::optional<Event> found;
  cv_.wait_for(l, timeout, [&] {
    for (const auto& e : events_) {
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
std::vector<FakeEventSink::Event> FakeEventSink::events() const {
  Lock l(mu_);
  return events_;
}
std::vector<FakeEventSink::Event> FakeEventSink::events_named(std::string_view name) const {
  Lock l(mu_);
  std::vector<Event> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}
bool FakeEventSink::wait_for(std::string_view name, size_t count,
                             std::chrono::milliseconds timeout) const {
  std::unique_lock l(mu_);
  return cv_.wait_for(l, timeout, [&] {
    return static_cast<size_t>(std::count_if(events_.begin(), events_.end(), [&](const Event& e) {
             return e.name == name;
           })) >= count;
  });
}
void FakeEventSink::clear() {
  Lock l(mu_);
  events_.clear();
}

}  // namespace drovanel::platform::fake
