#pragma once
// The library the big-macro benchmarks work on: 999 ordinary macros and one that types a long
// text (15 MiB by default), as bench_library keeps it in memory and as page_fixture writes it
// to a store file for the whole program.
#include <cstddef>
#include <cstdint>
#include <string>

#include "model/model.hpp"
#include "store/store.hpp"

namespace drovanel::bench {

inline constexpr int STORED_MACROS = 1000;
inline constexpr size_t BIG_TEXT_BYTES = size_t{15} << 20;
inline constexpr const char* BIG_ID = "mbig00000000000001";

// Lines of mixed Chinese and ASCII text with tabs and quotes, as pasted from a document.
inline std::string big_text(size_t bytes = BIG_TEXT_BYTES) {
  std::string s;
  s.reserve(bytes + 64);
  for (int line = 0; s.size() < bytes; ++line)
    s += "第 " + std::to_string(line) + " 行：\t\"报表\" quarterly figures, see attachment\n";
  return s;
}

inline Macro small_macro(int i) {
  Macro m;
  m.id = format_macro_id(1700000000000 + i, static_cast<uint64_t>(i));
  m.name = "宏 " + std::to_string(i);
  m.hotkey = i % 10 == 0 ? "Ctrl+Alt+Shift+F" + std::to_string(1 + i / 10 % 12) : "";
  if (i % 4 == 0) m.condition = Condition{"记事本", "notepad.exe"};
  m.actions = {Action::Launch{"C:\\Windows\\notepad.exe", ""}, Action::Delay{300},
               Action::Text{"你好，世界\n"}, Action::Key{"Ctrl+V"},
               Action::Loop{2, {Action::Mouse{10, 20, "left", "single"}}}};
  m.created_at = m.updated_at = m.sort_order = 1700000000000 + i;
  return m;
}

// The macro with the long text, stored last.
inline Macro big_macro(size_t text_bytes = BIG_TEXT_BYTES) {
  Macro big = small_macro(STORED_MACROS);
  big.id = BIG_ID;
  big.name = "长文本";
  big.hotkey = "Ctrl+Alt+KeyB";
  big.actions = {Action::Text{big_text(text_bytes)}};
  return big;
}

// Stores the library; false when a row could not be written.
inline bool fill_library(Database& db, const Macro& big) {
  for (int i = 0; i < STORED_MACROS - 1; ++i)
    if (!upsert_macro(db, small_macro(i))) return false;
  return static_cast<bool>(upsert_macro(db, big));
}

}  // namespace drovanel::bench
