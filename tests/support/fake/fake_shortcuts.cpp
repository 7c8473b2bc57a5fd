#include "fake/fake_shortcuts.hpp"

namespace drovanel::platform::fake {

using testing::bump;

Status FakeShortcuts::register_shortcut(const ShortcutCombo& combo, ShortcutHandler handler) {
  if (auto hook = on_register_.get()) hook();
  bump(register_calls_);
  for (const auto& [c, err] : refused_.get())
    if (c == combo) return fail(err);
  return regs_.update([&](std::vector<Registration>& regs) -> Status {
    for (const auto& r : regs)
      if (r.combo == combo) return fail("热键已被注册");
    regs.push_back(Registration{combo, std::move(handler)});
    return {};
  });
}

void FakeShortcuts::unregister_all() {
  bump(unregister_calls_);
  regs_.set({});
}

void FakeShortcuts::refuse(const ShortcutCombo& combo, std::string err) {
  refused_.update([&](auto& refused) { refused.emplace_back(combo, std::move(err)); });
}

bool FakeShortcuts::fire(const ShortcutCombo& combo, bool pressed) {
  ShortcutHandler h = regs_.read([&](const std::vector<Registration>& regs) {
    ShortcutHandler found;
    for (const auto& r : regs)
      if (r.combo == combo) found = r.handler;
    return found;
  });
  if (!h) return false;
  h(pressed);  // outside the lock: the handler may register again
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
