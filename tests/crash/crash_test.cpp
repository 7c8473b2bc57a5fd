// Crash consistency: a child process saves (or exports) in a loop and reports each operation
// that returned; it is killed with SIGKILL at random moments, and after each kill the store and
// the files are checked as the next start of the program would find them.
// DROVANEL_CRASH_KILLS sets the number of kills per test (default: a short run for CI).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crash_macros.hpp"
#include "platform/files.hpp"
#include "exchange/share_file.hpp"
#include "store/store.hpp"
#include "temp_dir.hpp"

extern char** environ;

namespace drovanel {
namespace {

namespace fs = std::filesystem;

int kills_wanted(int ci_default) {
  const char* v = std::getenv("DROVANEL_CRASH_KILLS");
  return v && std::atoi(v) > 0 ? std::atoi(v) : ci_default;
}

// Starts the child, lets it run for `run_for`, kills it and gives the complete lines it
// reported. `exited` tells whether it ended by itself (a failure: it loops for ever).
struct ChildRun {
  std::vector<std::string> lines;
  bool exited = false;
  int status = 0;
};

// The child's pid and the read end of its standard output; pid -1 when it did not start.
std::pair<pid_t, int> spawn_child(const std::vector<std::string>& args) {
  int out[2];
  if (::pipe(out) != 0) return {-1, -1};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return {-1, -1};
  }
  return {pid, out[0]};
}

ChildRun run_and_kill(const std::vector<std::string>& args, std::chrono::microseconds run_for) {
  ChildRun run;
  const auto [pid, out] = spawn_child(args);
  if (pid < 0) {
    ADD_FAILURE() << "the child did not start";
    return run;
  }
  std::this_thread::sleep_for(run_for);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &run.status, 0);
  run.exited = WIFEXITED(run.status);
  // Everything written before the kill is in the pipe; a line cut short was never reported.
  std::string text;
  char buf[65536];
  for (ssize_t n; (n = ::read(out, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(out);
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (in.eof()) break;  // no line feed: cut short by the kill
    run.lines.push_back(line);
  }
  return run;
}

// How long the child takes to start and report its first operation, and then `more` more:
// kill times are spread over that span.
std::pair<std::chrono::microseconds, std::chrono::microseconds> time_child(
    const std::vector<std::string>& args, int more) {
  const auto [pid, out] = spawn_child(args);
  if (pid < 0) return {};
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point first{};
  int lines = 0;
  char c;
  while (lines <= more && ::read(out, &c, 1) == 1) {
    if (c != '\n') continue;
    if (lines++ == 0) first = std::chrono::steady_clock::now();
  }
  const auto end = std::chrono::steady_clock::now();
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(out);
  using std::chrono::duration_cast, std::chrono::microseconds;
  if (lines == 0) return {};
  return {duration_cast<microseconds>(first - start),
          duration_cast<microseconds>(end - first) / std::max(1, more)};
}

std::vector<std::string> temp_files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.starts_with(platform::TEMP_FILE_PREFIX)) names.push_back(n);
  }
  return names;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string integrity(Database& db) {
  auto locked = db.lock();
  if (!locked) return locked.error();
  auto stmt = Statement::prepare(locked->conn(), "PRAGMA integrity_check");
  if (!stmt) return stmt.error();
  auto row = stmt->step();
  if (!row || !*row) return "no answer";
  return reinterpret_cast<const char*>(sqlite3_column_text(stmt->get(), 0));
}

// Kill times spread over the child's start and its first few operations, some later, so that
// start-up, the first write and steady work are all hit.
struct KillClock {
  std::chrono::microseconds startup, op;
  std::chrono::microseconds next(std::mt19937& rng) const {
    const auto horizon = startup + 6 * op;
    std::uniform_int_distribution<long> pick(0, 9);
    std::uniform_int_distribution<long> within(0, horizon.count());
    return std::chrono::microseconds(within(rng) * (pick(rng) < 8 ? 1 : 3));
  }
};

TEST(CrashConsistency, KilledSavesLoseNoReportedMacroAndLeaveNoPartialOne) {
  const int kills = kills_wanted(40);
  const testing::TempDir dir{"drovanel-crash"};
  ASSERT_TRUE(dir.made());
  const std::string db_path = (dir.path() / "drovanel.db").string();
  std::mt19937 rng(std::random_device{}());
  std::map<std::string, int> reported;  // id -> highest version reported saved
  const auto [startup, op] = time_child({DROVANEL_CRASH_CHILD, "save", db_path, "probe"}, 20);
  ASSERT_GT(startup.count(), 0) << "the child reported no save";
  const KillClock clock{startup, op};
  std::size_t saves = 0;
  for (int k = 0; k < kills; ++k) {
    const auto run = run_and_kill({DROVANEL_CRASH_CHILD, "save", db_path, "r" + std::to_string(k)},
                                  clock.next(rng));
    ASSERT_FALSE(run.exited) << "the child ended by itself, status " << run.status;
    for (const auto& line : run.lines) {
      const auto space = line.find(' ');
      ASSERT_NE(space, std::string::npos) << line;
      int& v = reported[line.substr(0, space)];
      v = std::max(v, std::stoi(line.substr(space + 1)));
      ++saves;
    }

    auto conn = open_database(db_path);
    ASSERT_TRUE(conn) << "kill " << k << ": " << conn.error();
    Database db(std::move(*conn));
    ASSERT_EQ(integrity(db), "ok") << "kill " << k;
    auto all = load_macros(db);
    ASSERT_TRUE(all) << "kill " << k << ": " << all.error();
    std::map<std::string, int> stored;
    for (const Macro& m : *all) {
      const int version = crash::crash_macro_version(m);
      ASSERT_GE(version, 1) << m.name;
      // Every row is one whole save: exactly the macro of its id and version.
      ASSERT_EQ(m, crash::crash_macro(m.id, version))
          << "kill " << k << ": " << m.id << " v" << version;
      stored[m.id] = version;
    }
    for (const auto& [id, version] : reported) {
      ASSERT_TRUE(stored.contains(id)) << "kill " << k << ": reported save of " << id << " lost";
      ASSERT_GE(stored[id], version) << "kill " << k << ": " << id << " went back";
    }
  }
  std::printf(
      "[ crash    ] %d kills, %zu completed saves, %zu macros (start %lld us, save %lld us)\n",
      kills, saves, reported.size(), static_cast<long long>(startup.count()),
      static_cast<long long>(op.count()));
  EXPECT_GT(saves, 0u);
}

TEST(CrashConsistency, KilledExportLeavesTheOldOrTheNewFileAndNoTemporaryFileForLong) {
  const int kills = kills_wanted(30);
  const testing::TempDir dir{"drovanel-crash"};
  ASSERT_TRUE(dir.made());
  const std::string db_path = (dir.path() / "drovanel.db").string();
  const std::string target = (dir.path() / "out.dvx").string();
  // Large enough that a write takes a while and kills land inside it.
  const Macro a = crash::crash_macro("a", 1, 3'000);
  const Macro b = crash::crash_macro("b", 2, 2'000);
  {
    auto conn = open_database(db_path);
    ASSERT_TRUE(conn) << conn.error();
    Database db(std::move(*conn));
    ASSERT_TRUE(upsert_macro(db, a));
    ASSERT_TRUE(upsert_macro(db, b));
    ASSERT_TRUE(export_macro(db, "b", target));
  }
  const auto [startup, op] = time_child({DROVANEL_CRASH_CHILD, "export", db_path, target}, 4);
  ASSERT_GT(startup.count(), 0) << "the child reported no export";
  const KillClock clock{startup, op};
  const ShareKey key = derive_share_key();
  std::mt19937 rng(std::random_device{}());
  std::size_t exports = 0, left_after_kill = 0;
  std::vector<std::string> left_before;
  // What the file holds before each round.
  auto first = open_share_file(read_file(target), key);
  ASSERT_TRUE(first) << first.error();
  const Macro* before = *first == a ? &a : &b;
  for (int k = 0; k < kills; ++k) {
    const auto run =
        run_and_kill({DROVANEL_CRASH_CHILD, "export", db_path, target}, clock.next(rng));
    ASSERT_FALSE(run.exited) << "the child ended by itself, status " << run.status;
    exports += run.lines.size();

    // The file of the last reported export, or the next one, which the child was writing
    // (each child starts with "a"): never a mix, never cut short.
    auto opened = open_share_file(read_file(target), key);
    ASSERT_TRUE(opened) << "kill " << k << ": " << opened.error();
    const Macro* last = run.lines.empty() ? before : (run.lines.back() == "a" ? &a : &b);
    const Macro* next = run.lines.empty() ? &a : (last == &a ? &b : &a);
    ASSERT_TRUE(*opened == *last || *opened == *next) << "kill " << k;
    before = *opened == a ? &a : &b;
    // A temporary file a kill left behind is gone once the next process has written.
    const auto left = temp_files_in(dir.path());
    left_after_kill += left.size();
    if (!run.lines.empty()) {
      for (const auto& name : left_before)
        ASSERT_EQ(std::count(left.begin(), left.end(), name), 0)
            << "kill " << k << ": " << name << " outlived a write";
    }
    left_before = left;
  }
  {
    auto conn = open_database(db_path);
    ASSERT_TRUE(conn) << conn.error();
    Database db(std::move(*conn));
    ASSERT_TRUE(export_macro(db, "a", target));
  }
  EXPECT_TRUE(temp_files_in(dir.path()).empty());
  std::printf(
      "[ crash    ] %d kills, %zu completed exports, %zu temporary files seen right after a kill\n",
      kills, exports, left_after_kill);
  EXPECT_GT(exports, 0u);
}

}  // namespace
}  // namespace drovanel
