/*
 * Maps Windows virtual-key codes to X11 keycodes, levels and groups using the server's XKB
 * keyboard description. VkKeys::take reads the keymap into lookup tables: level-0 positions per
 * keysym and group, a bitmask of groups where a keysym sits on level 0 or 1, second-level keypad
 * symbols, key names to keycodes, and the layout list from the root window. find, named and
 * shortcut_key only read those tables, so take must run first and again whenever the keymap
 * changes. find tries fixed physical positions for some layouts, then keysym matches in the
 * requested group, then US key positions, then any group.
 */
#include "platform/linux/x11/x11_keys.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <span>

#include "model/key_names.hpp"

namespace drovanel::platform::x11 {

namespace {

// Pairs a virtual-key code with an XKB key name, which find resolves to a keycode through named.
struct OemKey {
  uint16_t vk;
  const char* key;
};

// Windows' German layout: the codes follow the keys, not the US characters.
constexpr OemKey GERMAN_OEM[] = {
    {vk::OEM_1, "AD11"},     {vk::OEM_PLUS, "AD12"},   {vk::OEM_COMMA, "AB08"},
    {vk::OEM_MINUS, "AB10"}, {vk::OEM_PERIOD, "AB09"}, {vk::OEM_2, "BKSL"},
    {vk::OEM_3, "AC10"},     {vk::OEM_4, "AE11"},      {vk::OEM_5, "TLDE"},
    {vk::OEM_6, "AE12"},     {vk::OEM_7, "AC11"},
};
// Windows' French layout (it has no VK_OEM_MINUS: "-" is the 6 key's).
constexpr OemKey FRENCH_OEM[] = {
    {vk::OEM_1, "AD12"}, {vk::OEM_PLUS, "AE12"}, {vk::OEM_COMMA, "AB07"}, {vk::OEM_PERIOD, "AB08"},
    {vk::OEM_2, "AB09"}, {vk::OEM_3, "AC11"},    {vk::OEM_4, "AE11"},     {vk::OEM_5, "BKSL"},
    {vk::OEM_6, "AD11"}, {vk::OEM_7, "TLDE"},    {vk::OEM_8, "AB10"},
};
// Unlike the German and French tables, it includes OEM_102; find and us_key_name use it as the US
// physical position of each OEM key.
constexpr OemKey US_OEM[] = {
    {vk::OEM_1, "AC10"},     {vk::OEM_PLUS, "AE12"},   {vk::OEM_COMMA, "AB08"},
    {vk::OEM_MINUS, "AE11"}, {vk::OEM_PERIOD, "AB09"}, {vk::OEM_2, "AB10"},
    {vk::OEM_3, "TLDE"},     {vk::OEM_4, "AD11"},      {vk::OEM_5, "BKSL"},
    {vk::OEM_6, "AD12"},     {vk::OEM_7, "AC11"},      {vk::OEM_102, "LSGT"},
};

// A to Z, then 0 to 9.
constexpr const char* US_LETTERS[] = {"AC01", "AB05", "AB03", "AC03", "AD03", "AC04", "AC05",
                                      "AC06", "AD08", "AC07", "AC08", "AC09", "AB07", "AB06",
                                      "AD09", "AD10", "AD01", "AD04", "AC02", "AD05", "AD07",
                                      "AB04", "AD02", "AB02", "AD06", "AB01"};
// Indexed by code minus DIGIT0, so 0 maps to AE10, after 9 in the number row.
constexpr const char* US_DIGITS[] = {"AE10", "AE01", "AE02", "AE03", "AE04",
                                     "AE05", "AE06", "AE07", "AE08", "AE09"};

// Linear scan; nullptr means the table has no entry for this code.
const char* oem_in(std::span<const OemKey> table, uint16_t code) {
  for (const auto& e : table)
    if (e.vk == code) return e.key;
  return nullptr;
}

bool is_keypad_sym(KeySym s) { return s >= XK_KP_Space && s <= XK_KP_Equal; }

// The group of a key that a keyboard group selects (XKB's out-of-range rules); -1: none.
int key_group(XkbDescPtr xkb, KeyCode kc, int group) {
  int n = XkbKeyNumGroups(xkb, kc);
  if (n <= 0) return -1;
  if (group < n) return group;
  unsigned char info = XkbKeyGroupInfo(xkb, kc);
  switch (XkbOutOfRangeGroupAction(info)) {
    case XkbClampIntoRange: return n - 1;
    case XkbRedirectIntoRange: {
      int r = XkbOutOfRangeGroupNumber(info);
      return r < n ? r : 0;
    }
    default: return group % n;
  }
}

}  // namespace

// Only "de", "at" and "fr" have fixed tables; for any other layout, nullptr sends find on to the
// keysym lookup.
const char* layout_oem_key(std::string_view layout, uint16_t code) {
  if (code == vk::OEM_102) return "LSGT";  // the key between left Shift and Z on every layout
  if (layout == "de" || layout == "at") return oem_in(GERMAN_OEM, code);
  if (layout == "fr") return oem_in(FRENCH_OEM, code);
  return nullptr;
}

// KEY_A + 25 is the last letter; for example, KEY_A + 2 gives US_LETTERS[2], "AB03".
const char* us_key_name(uint16_t code) {
  if (code >= vk::KEY_A && code <= vk::KEY_A + 25) return US_LETTERS[code - vk::KEY_A];
  if (code >= vk::DIGIT0 && code <= vk::DIGIT0 + 9) return US_DIGITS[code - vk::DIGIT0];
  return oem_in(US_OEM, code);
}

// Returns an empty vector if the property is missing or has fewer than three NUL-separated fields;
// each entry's index is the group number find passes in.
std::vector<std::string> read_layouts(Display* dpy) {
  std::vector<std::string> out;
  auto v = get_property(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_XKB_RULES_NAMES", False),
                        XA_STRING);
  if (!v) return out;
  // rules, model, layouts, variants, options
  std::vector<std::string> fields(1);
  for (unsigned char c : *v) {
    if (c == 0)
      fields.emplace_back();
    else
      fields.back().push_back(static_cast<char>(c));
  }
  if (fields.size() < 3) return out;
  std::string cur;
  // The appended comma flushes the last name: "us,de" gives "us" and "de", and an empty field
  // gives one empty entry.
  for (char c : fields[2] + ",") {
    if (c == ',') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  return out;
}

void VkKeys::take(Display* dpy, XkbDescPtr xkb, const std::vector<bool>& skip) {
  const int lo = xkb->min_key_code, hi = xkb->max_key_code;
  // Keycodes past the end of skip count as not skipped.
  const auto skipped = [&](int kc) { return kc < static_cast<int>(skip.size()) && skip[kc]; };
  base_.clear();
  two_levels_.clear();
  keypad_.clear();
  // Every key is queried in each group up to the largest group count, so a key with fewer groups
  // is recorded under the group the server would map it to.
  int groups = 1;
  for (int kc = lo; kc <= hi; ++kc)
    if (!skipped(kc)) groups = std::max(groups, static_cast<int>(XkbKeyNumGroups(xkb, kc)));
  for (int kc = lo; kc <= hi; ++kc) {
    if (skipped(kc) || XkbKeyNumGroups(xkb, kc) == 0) continue;
    const KeyCode k = static_cast<KeyCode>(kc);
    for (int g = 0; g < groups; ++g) {
      int kg = key_group(xkb, k, g);
      if (kg < 0) continue;
      KeySym s = XkbKeySymEntry(xkb, k, 0, kg);
      // The position stores the keyboard group g, not the key's own group kg, so find can match it
      // against the active group.
      if (s != NoSymbol) base_[s].push_back(KeyPos{k, 0, g});
      // Bit g marks the keysym as on level 0 or 1 of this key in group g; find reads it to decide
      // whether a character can be typed in that group.
      for (int lvl = 0; lvl < 2 && lvl < XkbKeyGroupWidth(xkb, k, kg); ++lvl)
        if (KeySym l = XkbKeySymEntry(xkb, k, lvl, kg); l != NoSymbol) two_levels_[l] |= 1u << g;
    }
    // Emplace keeps the first key found for each second-level keypad symbol.
    if (is_keypad_sym(XkbKeySymEntry(xkb, k, 0, 0)) && XkbKeyGroupWidth(xkb, k, 0) > 1)
      if (KeySym s = XkbKeySymEntry(xkb, k, 1, 0); s != NoSymbol) keypad_.emplace(s, KeyPos{k, 1});
  }

  names_.clear();
  // If the names cannot be fetched, names_ stays empty and every named lookup fails.
  if (XkbGetNames(dpy, XkbKeyNamesMask, xkb) == Success && xkb->names && xkb->names->keys) {
    for (int kc = lo; kc <= hi; ++kc) {
      const char* n = xkb->names->keys[kc].name;
      std::string name(n, strnlen(n, XkbKeyNameLength));
      if (!name.empty() && !skipped(kc)) names_.emplace(name, static_cast<KeyCode>(kc));
    }
  }
  // Scan codes name evdev keys; another keycode set is not guessed at.
  auto ac01 = names_.find("AC01");
  // True only when AC01 is keycode 38.
  evdev_ = ac01 != names_.end() && ac01->second == 38;
  layouts_ = read_layouts(dpy);
}

std::optional<KeyCode> VkKeys::named(std::string_view name) const {
  auto it = names_.find(name);
  if (it == names_.end()) return std::nullopt;
  return it->second;
}

// Letters, digits and US OEM keys with no match in the group fall back to their US position by
// name.
std::optional<KeyCode> VkKeys::shortcut_key(uint16_t vk, int group) const {
  if (auto p = find(vk, false, group)) return p->kc;
  if (const char* name = us_key_name(vk)) return named(name);
  return std::nullopt;
}

std::optional<KeyPos> VkKeys::find(uint16_t code, bool extended, int group) const {
  // A group past the end of the list uses the last layout; an empty list gives an empty string,
  // which matches no fixed table.
  const std::string& layout =
      layouts_.empty() ? std::string() : layouts_[std::min<size_t>(group, layouts_.size() - 1)];
  // Keys of the active group are pressed in that group: text typed before may have locked
  // another one.
  if (const char* name = layout_oem_key(layout, code))
    if (auto kc = named(name)) return KeyPos{*kc, 0, group};
  KeySym s = vk_to_keysym(code, extended);
  if (s == NoSymbol) return std::nullopt;
  const auto base = base_.find(s);
  if (base != base_.end())
    for (const KeyPos& p : base->second)
      if (p.group == group) return p;
  // A digit with no level-0 key in this group is sent from its number-row key.
  if (code >= vk::DIGIT0 && code <= vk::DIGIT0 + 9)
    if (auto kc = named(us_key_name(code))) return KeyPos{*kc, 0, group};
  // A US OEM key whose keysym is not on level 0 or 1 in this group is sent from its US position,
  // preferring a recorded position on that keycode, which carries a group where the keysym is on
  // level 0.
  if (const char* us = oem_in(US_OEM, code)) {
    const auto typed = two_levels_.find(s);
    if (typed == two_levels_.end() || !(typed->second & (1u << group)))
      if (auto kc = named(us)) {
        // In a group where that key carries the character, when one does.
        if (base != base_.end())
          for (const KeyPos& p : base->second)
            if (p.kc == *kc) return p;
        return KeyPos{*kc, 0, group};
      }
  }
  // Last resorts: the first position recorded in any group, then the keypad's second level.
  if (base != base_.end()) return base->second.front();
  if (auto it = keypad_.find(s); it != keypad_.end()) return it->second;
  return std::nullopt;
}

}  // namespace drovanel::platform::x11
