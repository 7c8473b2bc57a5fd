#pragma once
// Shared set-up of the X11 integration tests: a test client window that has the focus.
#include "model/unicode_text.hpp"
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hang_guard.hpp"
#include "helpers.hpp"
#include "platform/input.hpp"

namespace drovanel::test {

using namespace std::chrono_literals;
using testing::HANG_GUARD;

inline bool have_display() { return std::getenv("DISPLAY") != nullptr; }

// Starts the test client and waits for it to hold the focus.
inline bool start_client(Child& c, std::vector<std::string> extra = {}) {
  std::vector<std::string> argv{DROVANEL_XCLIENT};
  argv.insert(argv.end(), extra.begin(), extra.end());
  if (!c.start(argv)) return false;
  auto line = c.read_line(HANG_GUARD);
  return line && line->rfind("ready", 0) == 0;
}

// Parsed "key down|up" line of the test client.
struct KeyLine {
  bool down = false;
  unsigned keycode = 0;
  unsigned long keysym = 0;
  unsigned state = 0;
  char32_t cp = 0;
};

inline std::optional<KeyLine> parse_key_line(const std::string& l) {
  if (l.rfind("key ", 0) != 0) return std::nullopt;
  KeyLine k;
  k.down = l.rfind("key down", 0) == 0;
  k.keycode = static_cast<unsigned>(std::stoul(l.substr(l.find("kc=") + 3)));
  k.keysym = std::stoul(l.substr(l.find("ks=") + 3), nullptr, 16);
  k.state = static_cast<unsigned>(std::stoul(l.substr(l.find("state=") + 6), nullptr, 16));
  k.cp = static_cast<char32_t>(std::stoul(l.substr(l.find("cp=") + 3)));
  return k;
}

inline std::vector<KeyLine> key_lines(const std::vector<std::string>& lines) {
  std::vector<KeyLine> out;
  for (const auto& l : lines)
    if (auto k = parse_key_line(l)) out.push_back(*k);
  return out;
}

// Runs a program to its end, its output dropped.
inline void run_quietly(std::vector<std::string> argv) {
  Child c(argv);
  c.read_until([](const std::string&) { return false; }, HANG_GUARD);  // until it exits
}

// Code points of the key presses the client reported.
inline std::u32string typed_chars(const std::vector<std::string>& lines) {
  std::u32string out;
  for (const auto& l : lines) {
    if (l.rfind("key down", 0) != 0) continue;
    auto p = l.find("cp=");
    if (p == std::string::npos) continue;
    char32_t cp = static_cast<char32_t>(std::stoul(l.substr(p + 3)));
    if (cp) out.push_back(cp);
  }
  return out;
}

// The records the executor sends for a text: one batch per character.
inline void type_like_executor(platform::InputInjector& inj, const std::u32string& text) {
  for (char32_t cp : text) {
    platform::InputRecord recs[2] = {platform::CharInput{cp, false}, platform::CharInput{cp, true}};
    inj.send(recs);
  }
}

inline std::string to_utf8(const std::u32string& s) {
  std::string out;
  for (char32_t cp : s) drovanel::append_utf8(out, cp);
  return out;
}

// Presses (true) and releases (false) that shortcut handlers reported, from any thread.
struct Presses {
  std::mutex mu;
  std::vector<bool> seen;
  void add(bool p) {
    std::lock_guard l(mu);
    seen.push_back(p);
  }
  std::vector<bool> wait(size_t n, std::chrono::milliseconds limit = 3s) {
    for (auto i = 0ms; i < limit; i += 10ms) {
      {
        std::lock_guard l(mu);
        if (seen.size() >= n) break;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(50ms);
    std::lock_guard l(mu);
    return seen;
  }
};

}  // namespace drovanel::test
