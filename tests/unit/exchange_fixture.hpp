/*
 * Gives each exchange-file test a fresh temporary folder with an SQLite store opened in it, a
 * sample macro, and helpers that read and write whole files. SetUp opens the main store under a
 * fixed name, open_store opens more stores in the same folder, and TearDown closes the main store
 * before the folder goes.
 */
#pragma once
// Shared by the exchange-file tests: a temporary folder with a real SQLite store in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "model/model.hpp"
#include "store/store.hpp"
#include "temp_dir.hpp"

namespace drovanel::testing {

// A macro that touches every part of the model that a file must carry.
inline Macro sample_macro() {
  Macro m;
  m.id = "m18bcfe568000001";
  // Quotes, a newline and non-ASCII text in the name make a file's escaping and encoding show up
  // on a round trip.
  m.name = "日报 \"周五\"\n";
  m.hotkey = "Ctrl+Shift+KeyG";
  m.enabled = false;
  m.kind = "steps";
  // A loop whose body holds two steps, so the file must carry nested actions.
  Action::Loop loop{3, {Action(Action::Text{"hello"}), Action(Action::Delay{250})}};
  Action::Recorded rec;
  rec.events = {RecEvent(RecEvent::Key{0, 65, 30, false, true}),
                RecEvent(RecEvent::MouseMove{16, -5, 700}),
                RecEvent(RecEvent::MouseButton{3, "left", true})};
  // Backslashes in the path and a separate argument text, together with one step of every other
  // kind.
  m.actions = {Action(Action::Launch{"C:\\Windows\\notepad.exe", "/a"}), Action(std::move(loop)),
               Action(Action::Key{"Ctrl+V"}), Action(std::move(rec)),
               Action(Action::SetVar{"x", "1"})};
  m.condition = Condition{"记事本", "notepad"};
  // Distinct created and updated times, so a file that swaps or drops one of them shows.
  m.created_at = 1700000000000;
  m.updated_at = 1700000000500;
  m.sort_order = 7;
  return m;
}

class ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.made());
    db_ = open_store("drovanel.db");
  }
  void TearDown() override { db_.reset(); }

  // The name is taken relative to the temporary folder, so a test can open further stores next to
  // the main one.
  std::unique_ptr<Database> open_store(const std::string& name) {
    auto conn = open_database(path(name));
    EXPECT_TRUE(conn) << conn.error();
    return std::make_unique<Database>(std::move(*conn));
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  static std::string read_text(const std::string& p) {
    // Binary mode, so line endings reach the test byte for byte.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void write_text(const std::string& p, const std::string& text) {
    // The stream is a temporary, so the file is closed and flushed when this statement ends,
    // before the test reads it back.
    std::ofstream(p, std::ios::binary) << text;
  }

  TempDir temp_{"drovanel-exch"};
  const std::filesystem::path& dir_ = temp_.path();
  std::unique_ptr<Database> db_;
};

}  // namespace drovanel::testing
