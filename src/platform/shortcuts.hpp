#pragma once
// System-wide shortcuts. Registration is synchronous and may be called from any thread.
#include <cstdint>
#include <functional>
#include <utility>

#include "result.hpp"

namespace drovanel::platform {

// Modifier flags of a combination (ShortcutCombo::mods).
inline constexpr uint32_t MOD_CTRL = 1u << 0;
inline constexpr uint32_t MOD_SHIFT = 1u << 1;
inline constexpr uint32_t MOD_ALT = 1u << 2;
inline constexpr uint32_t MOD_SUPER = 1u << 3;

struct ShortcutCombo {
  uint32_t mods = 0;  // MOD_* flags
  uint16_t vk = 0;    // Windows virtual-key code of the main key
  bool operator==(const ShortcutCombo&) const = default;
};

// pressed = true on the press, false on the release.
using ShortcutHandler = std::function<void(bool pressed)>;
// A registration lost its key after a change of the keyboard layout (an error text, worded as
// a refusal of the registration would be), or a later change gave it one again (success).
using ShortcutGrabHandler = std::function<void(const Status& grab)>;

class ShortcutService {
 public:
  virtual ~ShortcutService() = default;

  // Registers the combination; the handler is called for every press and release until
  // unregister_all. A refusal (the combination is held by another program or already
  // registered, or the key does not exist here) is an error text. A registration outlives a
  // layout that lacks its key: `on_grab` (may be empty) hears when it cannot be pressed any
  // more and when it can again. Both are called where presses are delivered, which may be a
  // thread of the service's own.
  virtual Status register_shortcut(const ShortcutCombo& combo, ShortcutHandler handler,
                                   ShortcutGrabHandler on_grab) = 0;
  Status register_shortcut(const ShortcutCombo& combo, ShortcutHandler handler) {
    return register_shortcut(combo, std::move(handler), {});
  }

  // Removes every registration of this service; their handlers are dropped.
  virtual void unregister_all() = 0;

  // While suspended the combinations are not taken from the keyboard: they reach the focused
  // window as if nothing were registered, and no handler is called for them. Registrations
  // made meanwhile are still refused as ever. Resuming takes them back; one that another
  // program took meanwhile is lost as to a layout change (`on_grab`, once), and taken back
  // (`on_grab` again) once that program lets go of it: at the next resume at the latest.
  virtual void set_suspended(bool suspended) = 0;
};

}  // namespace drovanel::platform
