/*
 * Makes macro identifiers from the wall clock and a process-wide atomic counter, and copies action
 * lists; new_macro_id joins the two, the time giving the hex head and the counter the last four
 * digits.
 */
#include "model/model.hpp"

#include <chrono>
#include <cstdio>

namespace drovanel {

std::atomic<uint64_t> ID_COUNTER{1};

int64_t now_ms() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<int64_t>(ms);
}

std::string format_macro_id(int64_t ms, uint64_t counter) {
  char buf[32];
  // For example, ms 399 and counter 1 give "m18f0001"; the longest text, 16 hex digits plus five
  // characters, fits the buffer.
  const int n =
      std::snprintf(buf, sizeof buf, "m%llx%04x", static_cast<unsigned long long>(ms < 0 ? 0 : ms),
                    static_cast<unsigned>(counter & 0xFFFF));
  return std::string(buf, static_cast<size_t>(n));
}

std::string new_macro_id() {
  const uint64_t counter = ID_COUNTER.fetch_add(1);
  return format_macro_id(now_ms(), counter);
}

// The model types are plain values, so a copy is already deep.
std::vector<Action> clone_actions(const std::vector<Action>& actions) { return actions; }

}  // namespace drovanel
