#pragma once
// The shortcut service for tests: registrations are kept and the test fires them.
// Thread-safe: the engine calls it from its own threads while the test inspects it.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "guarded.hpp"
#include "platform/shortcuts.hpp"

namespace drovanel::platform::fake {

class FakeShortcuts final : public ShortcutService {
 public:
  struct Registration {
    ShortcutCombo combo;
    ShortcutHandler handler;
    ShortcutGrabHandler on_grab;
  };

  using ShortcutService::register_shortcut;
  Status register_shortcut(const ShortcutCombo& combo, ShortcutHandler handler,
                           ShortcutGrabHandler on_grab) override;
  void unregister_all() override;
  void set_suspended(bool suspended) override { suspended_.set(suspended); }
  bool suspended() const { return suspended_.get(); }

  // Combinations the "system" refuses, with the text it gives.
  void refuse(const ShortcutCombo& combo, std::string err);
  // Calls the handler of the registered combination; false when none is registered.
  bool fire(const ShortcutCombo& combo, bool pressed);
  // A layout change took the registered combination's key away (an error text) or gave it
  // back (success): tells its owner; false when none is registered.
  bool change_grab(const ShortcutCombo& combo, const Status& grab);
  // Runs before each registration, outside the lock: lets a test act in the middle of a pass.
  void on_register(std::function<void()> hook) { on_register_.set(std::move(hook)); }

  std::vector<ShortcutCombo> registered() const;
  int unregister_calls() const { return unregister_calls_.get(); }
  int register_calls() const { return register_calls_.get(); }

 private:
  std::optional<Registration> find(const ShortcutCombo& combo) const;

  testing::Guarded<std::vector<Registration>> regs_;
  testing::Guarded<std::vector<std::pair<ShortcutCombo, std::string>>> refused_;
  testing::Guarded<int> unregister_calls_;
  testing::Guarded<int> register_calls_;
  testing::Guarded<bool> suspended_;
  testing::Guarded<std::function<void()>> on_register_;
};

}  // namespace drovanel::platform::fake
