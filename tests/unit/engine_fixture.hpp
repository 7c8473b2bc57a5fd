#pragma once
// Shared set-up for the engine tests: a fresh application state (so a fresh engine) on a real
// store in a temporary folder, and the fake desktop, whose clock's sleeps can drive the scenario.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.hpp"
#include "fake/fake_platform.hpp"
#include "engine/state.hpp"
#include "store/store.hpp"
#include "temp_dir.hpp"

namespace drovanel::testing {

// Names of this process's threads as the system shows them.
inline std::vector<std::string> thread_names() {
  std::vector<std::string> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "comm");
    std::string name;
    if (std::getline(in, name)) out.push_back(name);
  }
  return out;
}

class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.made());
    auto conn = open_database((dir_ / "drovanel.db").string());
    ASSERT_TRUE(conn.has_value()) << conn.error();
    app_ = std::make_unique<AppState>(std::make_unique<Database>(std::move(*conn)), Settings{},
                                      fake_.services());
  }

  void TearDown() override {
    wait_idle();
    app_.reset();
  }

  Engine& engine() { return app_->engine; }

  // Waits until no playback runs (its thread touches nothing after clearing PLAYING).
  bool wait_idle(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (app_ && app_->engine.PLAYING.load()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  void use_system_clock() { app_->platform.clock = &system_clock_; }

  platform::fake::FakePlatform fake_;
  platform::fake::FakeClock& clock_ = fake_.clock;
  platform::SystemClock system_clock_;
  TempDir temp_{"drovanel-engine"};
  const std::filesystem::path& dir_ = temp_.path();
  std::unique_ptr<AppState> app_;
};

}  // namespace drovanel::testing
