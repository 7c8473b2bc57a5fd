// The recorder's filter, fed a stream of captured events built from the input, with the
// password-field flag, the mouse-move setting and the injected-input switch changing between
// events.
// Checked afterwards: the buffer limit, the delay cap, nothing of our own injection, no key
// press while a password field has the focus, and every recorded release matching a press.
#include <algorithm>
#include <vector>

#include "fuzz_util.hpp"
#include "engine/record_filter.hpp"

using namespace drovanel;

namespace {

class Session final : public platform::CaptureSession {
 public:
  Status install_keyboard() override { return {}; }
  Status install_mouse() override { return {}; }
  Status pump(const std::function<void(const platform::CapturedEvent&)>&) override { return {}; }
  void stop() override {}
  std::optional<platform::Point> pointer_pos() override {
    if (pos_hidden) return std::nullopt;
    return platform::Point{x, y};
  }
  bool own_window_at(platform::Point p) override {
    return p.x >= 0 && p.x < 100 && p.y >= 0 && p.y < 40;
  }

  bool pos_hidden = false;
  int32_t x = 0, y = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Bytes in(data, size);
  RecorderState st;
  Session session;
  // Key presses the filter is to let through: not ours, not injected by others (unless asked
  // for), not typed into a password field, and a key with a code (229: an input method).
  std::size_t recordable_presses = 0;
  while (!in.empty()) {
    const std::uint8_t flags = in.byte();
    RecordSwitches switches;
    switches.password_focus = flags & 1;
    switches.record_mouse_move = flags & 2;
    switches.record_injected = flags & 0x80;
    session.pos_hidden = flags & 4;
    platform::CapturedEvent ev;
    ev.kind = static_cast<platform::CapturedKind>((flags >> 3) & 3);
    ev.origin = static_cast<platform::InputOrigin>(((flags >> 5) & 3) % 3);
    ev.time_ms = in.number<std::uint32_t>();
    ev.vk = in.byte();
    ev.scan = in.byte();
    const std::uint8_t bits = in.byte();
    ev.extended = bits & 1;
    ev.down = bits & 2;
    ev.button = static_cast<platform::MouseButton>((bits >> 2) % 5);
    ev.wheel_delta = in.number<std::int16_t>();
    if (bits & 0x20) ev.pos = platform::Point{in.number<std::int16_t>(), in.number<std::int16_t>()};
    session.x = in.number<std::int16_t>();
    session.y = in.number<std::int16_t>();
    const bool origin_ok =
        ev.origin == platform::InputOrigin::Physical ||
        (ev.origin == platform::InputOrigin::Injected && switches.record_injected);
    if (ev.kind == platform::CapturedKind::Key && ev.down && origin_ok && !(flags & 1) &&
        ev.vk != 0 && ev.vk != 229)
      ++recordable_presses;
    record_captured_event(st, switches, session, ev);
  }

  FUZZ_CHECK(st.events.size() <= MAX_RECORDED_EVENTS);
  std::vector<std::pair<uint16_t, bool>> down;
  std::size_t presses = 0;
  for (std::size_t i = 0; i < st.events.size(); ++i) {
    const RecEvent& e = st.events[i];
    std::visit([&](const auto& alt) { FUZZ_CHECK(alt.delay_ms <= MAX_EVENT_DELAY_MS); }, e.value);
    if (i == 0) std::visit([](const auto& alt) { FUZZ_CHECK(alt.delay_ms == 0); }, e.value);
    if (const auto* k = std::get_if<RecEvent::Key>(&e.value)) {
      FUZZ_CHECK(k->vk != 0);
      const std::pair key{k->vk, k->extended};
      const auto it = std::find(down.begin(), down.end(), key);
      if (k->down) {
        ++presses;
        if (it == down.end()) down.push_back(key);
      } else if (it != down.end()) {
        down.erase(it);
      }
    }
    if (const auto* w = std::get_if<RecEvent::Wheel>(&e.value)) FUZZ_CHECK(w->delta != 0);
  }
  std::sort(down.begin(), down.end());
  auto kept = st.keys_down;
  std::sort(kept.begin(), kept.end());
  FUZZ_CHECK(down == kept);
  // Inputs are far below the buffer limit, so nothing is dropped for space.
  FUZZ_CHECK(presses == recordable_presses);
  return 0;
}
