#pragma once
// In-process GTK for the desktop-piece tests: the main loop is pumped by the test while
// outside tools (xdotool) or a second bus connection act on the program.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "hang_guard.hpp"

namespace drovanel::test {

using testing::HANG_GUARD;

// Runs the main loop until `done` holds or the time is up; answers `done()`.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = HANG_GUARD) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline void pump_for(std::chrono::milliseconds d) {
  pump_until([] { return false; }, d);
}

// Runs a shell command on a helper thread while the loop keeps serving, and waits for it.
inline int run_while_pumping(const std::string& command) {
  std::atomic<bool> finished{false};
  int rc = -1;
  std::thread t([&] {
    rc = std::system(command.c_str());
    finished = true;
  });
  pump_until([&] { return finished.load(); });
  t.join();
  return rc;
}

inline void write_file(const std::filesystem::path& p, const std::string& text, bool exec = false) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text;
  if (exec)
    std::filesystem::permissions(p, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The variables GTK and GLib read are set before they start and stay for the process (every
// test runs in a process of its own): gtk_init starts no thread, but the first dialog, launch or
// bus call leaves GLib's threads running, and putting the old values back then would race them.
inline void init_gtk() {
  setenv("GDK_BACKEND", "x11", 1);
  // The dialogs' own button texts in English, whatever the machine's language.
  setenv("LANGUAGE", "C", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
}

}  // namespace drovanel::test
