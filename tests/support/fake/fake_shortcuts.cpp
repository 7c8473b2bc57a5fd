#include "fake/fake_shortcuts.hpp"

namespace drovanel::platform::fake {

using Lock = std::lock_guard<std::mutex>;

void FakeShortcuts::on_register(std::function<void()> hook) {
  Lock l(mu_);
  on_register_ = std::move(hook);
}

Status FakeShortcuts::register_shortcut(const ShortcutCombo& combo, ShortcutHandler handler) {
  std::function<void()> hook;
  {
    Lock l(mu_);
    hook = on_register_;
  }
  if (hook) hook();
  Lock l(mu_);
  ++register_calls_;
  for (const auto& [c, err] : refused_)
    if (c == combo) return fail(err);
  for (const auto& r : regs_)
    if (r.combo == combo) return fail("热键已被注册");
  regs_.push_back(Registration{combo, std::move(handler)});
  return {};
}

void FakeShortcuts::unregister_all() {
  Lock l(mu_);
  ++unregister_calls_;
  regs_.clear();
}

void FakeShortcuts::refuse(const ShortcutCombo& combo, std::string err) {
  Lock l(mu_);
  refused_.emplace_back(combo, std::move(err));
}

bool FakeShortcuts::fire(const ShortcutCombo& combo, bool pressed) {
  ShortcutHandler h;
  {
    Lock l(mu_);
    for (const auto& r : regs_)
      if (r.combo == combo) h = r.handler;
  }
  if (!h) return false;
  h(pressed);  // outside the lock: the handler may register again
  return true;
}

std::vector<ShortcutCombo> FakeShortcuts::registered() const {
  Lock l(mu_);
  std::vector<ShortcutCombo> out;
  for (const auto& r : regs_) out.push_back(r.combo);
  return out;
}
int FakeShortcuts::unregister_calls() const {
  Lock l(mu_);
  return unregister_calls_;
}
int FakeShortcuts::register_calls() const {
  Lock l(mu_);
  return register_calls_;
}

}  // namespace drovanel::platform::fake
