#pragma once
// The macros the crash tests save and export: their whole content follows from the id and a
// version, so a reader can tell an intact macro from any other.
#include <cstdint>
#include <string>

#include "model/model.hpp"

namespace drovanel::crash {

inline uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return x;
}

inline uint64_t hash_text(const std::string& s) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
  return h;
}

// Sizes vary so that rows take from one page to many.
inline Macro crash_macro(const std::string& id, int version, std::size_t events = 0) {
  const uint64_t seed = mix(hash_text(id) + static_cast<uint64_t>(version));
  if (events == 0) events = 1 + seed % 400;
  Macro m;
  m.id = id;
  m.name = "宏 " + id + " v" + std::to_string(version);
  m.kind = "recorded";
  m.enabled = version % 2 == 0;
  Action::Recorded rec;
  for (std::size_t i = 0; i < events; ++i) {
    const uint64_t r = mix(seed + i);
    if (r % 3 == 0) {
      rec.events.push_back(RecEvent::Key{r % 60, static_cast<uint16_t>(r % 255 + 1),
                                         static_cast<uint16_t>(r % 128), (r & 8) != 0,
                                         (r & 16) != 0});
    } else {
      rec.events.push_back(RecEvent::MouseMove{r % 40, static_cast<int32_t>(r % 1920),
                                               static_cast<int32_t>(r % 1080)});
    }
  }
  m.actions = {Action(Action::Text{"第 " + std::to_string(version) + " 版"}),
               Action(std::move(rec))};
  m.condition = Condition{"t" + std::to_string(seed % 97), ""};
  // A new version keeps the row's creation time.
  m.created_at = 1700000000000 + static_cast<int64_t>(mix(hash_text(id)) % 1000);
  m.updated_at = m.created_at + version;
  m.sort_order = static_cast<int64_t>(seed % 1000);
  return m;
}

// The version a macro of crash_macro carries in its name; -1 when the name is not of that form.
inline int crash_macro_version(const Macro& m) {
  const auto at = m.name.rfind(" v");
  if (at == std::string::npos) return -1;
  try {
    return std::stoi(m.name.substr(at + 2));
  } catch (...) {
    return -1;
  }
}

}  // namespace drovanel::crash
