/*
 * Implements the test shortcut service over guarded lists: registrations, scripted refusals and
 * counters each sit in their own Guarded value. Registration runs the test hook, counts the call,
 * checks refusals and then adds the combination unless an equal one is already there; fire and
 * change_grab look up a copy of the registration and call its handlers with no lock held.
 */
#include "fake/fake_shortcuts.hpp"

namespace drovanel::platform::fake {

using testing::bump;

Status FakeShortcuts::register_shortcut(const ShortcutCombo& combo, ShortcutHandler handler,
                                        ShortcutGrabHandler on_grab) {
  // The hook is copied out and run with no lock held, so it may call back into this object.
  if (auto hook = on_register_.get()) hook();
  // Counted before the checks, so refused and duplicate attempts count too.
  bump(register_calls_);
  for (const auto& [c, err] : refused_.get())
    if (c == combo) return fail(err);
  // The duplicate check and the append share one lock, so two threads registering the same
  // combination cannot both succeed.
  return regs_.update([&](std::vector<Registration>& regs) -> Status {
    for (const auto& r : regs)
      if (r.combo == combo) return fail("热键已被注册");
    regs.push_back(Registration{combo, std::move(handler), std::move(on_grab)});
    return {};
  });
}

void FakeShortcuts::unregister_all() {
  bump(unregister_calls_);
  // Refusals and the register hook stay in place.
  regs_.set({});
}

void FakeShortcuts::refuse(const ShortcutCombo& combo, std::string err) {
  refused_.update([&](auto& refused) { refused.emplace_back(combo, std::move(err)); });
}

std::optional<FakeShortcuts::Registration> FakeShortcuts::find(const ShortcutCombo& combo) const {
  // Returns a copy, so callers run its handlers after the lock is released.
  return regs_.read([&](const std::vector<Registration>& regs) -> std::optional<Registration> {
    for (const auto& r : regs)
      if (r.combo == combo) return r;
    return std::nullopt;
  });
}

// Handlers are called outside the lock: they may register again.
bool FakeShortcuts::fire(const ShortcutCombo& combo, bool pressed) {
  const auto r = find(combo);
  if (!r || !r->handler) return false;
  r->handler(pressed);
  return true;
}

bool FakeShortcuts::change_grab(const ShortcutCombo& combo, const Status& grab) {
  const auto r = find(combo);
  if (!r || !r->on_grab) return false;
  r->on_grab(grab);
  return true;
}

std::vector<ShortcutCombo> FakeShortcuts::registered() const {
  return regs_.read([](const std::vector<Registration>& regs) {
    std::vector<ShortcutCombo> out;
    for (const auto& r : regs) out.push_back(r.combo);
    return out;
  });
}

}  // namespace drovanel::platform::fake
