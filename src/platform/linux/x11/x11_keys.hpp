#pragma once
// Where a Windows virtual key sits on the X keyboard map. Injection presses that key and global
// shortcuts grab it, so both read the same answer.
//
// A virtual key is the key that carries its meaning at the base level, never a shifted level:
// in the active group where it is there, else in another group. Windows assigns digits and
// punctuation codes to keys per layout: digits are the top row's keys, also where that row
// types other characters unshifted, punctuation codes follow the keys of the layouts whose
// assignment is known, and a punctuation code whose US character the active group types on
// neither of its first two levels (a dead key there, as on US-International) is the key at its
// US position.
#include "platform/linux/x11/x11_util.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace drovanel::platform::x11 {

struct KeyPos {
  KeyCode kc = 0;
  int level = 0;   // 0 plain, 1 shifted (a keypad digit on its Num Lock level)
  int group = -1;  // keyboard group to lock for the press; -1: leave the group alone
};

// The key (its XKB name, such as "AC05") that carries the virtual key on the US layout: a
// letter, a digit or a punctuation key; nullptr for any other code.
const char* us_key_name(uint16_t vk);

// The key (its XKB name, such as "AD11") that Windows gives a punctuation virtual key
// (VK_OEM_*) on the named XKB layout ("de", "fr"), or on every layout where the key is fixed
// (VK_OEM_102). nullptr where the layout's assignment is not known: the US character serves.
const char* layout_oem_key(std::string_view layout, uint16_t vk);

// The layout of each keyboard group, as setxkbmap and the desktops record it on the root
// window ("de", "us", ...); empty when nobody did.
std::vector<std::string> read_layouts(Display* dpy);

class VkKeys {
 public:
  // Takes the map as the server holds it. Keycodes marked in `skip` (spare keycodes that carry
  // no key of the map) are never answered.
  void take(Display* dpy, XkbDescPtr xkb, const std::vector<bool>& skip);

  // The key of a virtual key, `group` being the active keyboard group; nullopt when the map has
  // no key with its meaning.
  std::optional<KeyPos> find(uint16_t vk, bool extended, int group) const;

  // A key by its XKB name.
  std::optional<KeyCode> named(std::string_view name) const;

  // The key that a shortcut on the virtual key takes: the key of `find`, or for a letter or
  // digit the layout lacks (Russian alone) the key at its US position, as on Windows.
  std::optional<KeyCode> shortcut_key(uint16_t vk, int group) const;

  // Whether the keycodes are the evdev ones (keycode = evdev code + 8).
  bool evdev() const { return evdev_; }

 private:
  std::unordered_map<KeySym, std::vector<KeyPos>> base_;  // base level of every group
  std::unordered_map<KeySym, unsigned> two_levels_;       // groups (bits) with it on level 1 or 2
  std::unordered_map<KeySym, KeyPos> keypad_;             // keypad keys' Num Lock level
  std::map<std::string, KeyCode, std::less<>> names_;     // XKB key names of the map's keys
  std::vector<std::string> layouts_;                      // layout of each group
  bool evdev_ = false;
};

}  // namespace drovanel::platform::x11
