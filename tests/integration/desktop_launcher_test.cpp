// Starting programs and opening addresses as the shell's launcher does, with real processes and
// a private address handler.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/gtk/launcher.hpp"
#include "platform/startup.hpp"
#include "temp_dir.hpp"

namespace drovanel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string wait_file(const fs::path& p) {
  for (int i = 0; i < 300; ++i) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string s = ss.str();
    if (s.find("END") != std::string::npos) return s;
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

TEST(Launcher, PassesTheArgumentVectorAndNoDescriptorsWithoutAShell) {
  const testing::TempDir temp{"drovanel-launch"};
  ASSERT_TRUE(temp.made());
  const fs::path& dir = temp.path();
  auto out = dir / "out";
  // A descriptor of ours without close-on-exec must not reach the child.
  int leak = open("/dev/null", O_RDONLY);
  ASSERT_GE(leak, 3);
  auto l = platform::gtk::make_launcher();
  std::vector<std::string> args{"-c",
                                "ls /proc/$$/fd | tr '\\n' ' ' > \"$0\"; for a in \"$@\"; do "
                                "printf '[%s]' \"$a\" >> \"$0\"; done; echo END >> \"$0\"",
                                out.string(),
                                "a",
                                "b c",
                                "$(touch " + (dir / "pwned").string() + ")",
                                "*"};
  ASSERT_TRUE(l->launch("/bin/sh", args));
  auto s = wait_file(out);
  EXPECT_EQ(s, "0 1 2 [a][b c][$(touch " + (dir / "pwned").string() + ")][*]END\n");
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  close(leak);

  auto missing = l->launch((dir / "nope").string(), {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");

  // Cut at the NUL, the path would name another program.
  auto cut =
      l->launch(std::string("/bin/sh\0.txt", 12), {"-c", "touch \"$0\"", (dir / "ran").string()});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "路径含有 NUL 字符");
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(dir / "ran"));
}

// What the program sets for the web engine's processes stays out of the programs it starts for
// the user; a value the user gave is kept and passed on. (The address handler below sees none
// either.)
TEST(Launcher, StartedProgramsDoNotSeeTheEngineVariables) {
  const testing::TempDir temp{"drovanel-launch"};
  ASSERT_TRUE(temp.made());
  const fs::path& dir = temp.path();
  setenv("DROVANEL_TEST_USER_VAR", "kept", 1);
  platform::set_engine_variable("DROVANEL_TEST_USER_VAR", "ours");
  platform::set_engine_variable("DROVANEL_TEST_ENGINE_VAR", "1");
  EXPECT_STREQ(getenv("DROVANEL_TEST_USER_VAR"), "kept");
  EXPECT_STREQ(getenv("DROVANEL_TEST_ENGINE_VAR"), "1");
  const std::string print =
      "printf '%s|%s END\\n' \"${DROVANEL_TEST_ENGINE_VAR-unset}\" \"$DROVANEL_TEST_USER_VAR\"";

  auto l = platform::gtk::make_launcher();
  ASSERT_TRUE(l->launch("/bin/sh", {"-c", print + " > \"$0\"", (dir / "launched").string()}));
  EXPECT_EQ(wait_file(dir / "launched"), "unset|kept END\n");
}

TEST(Launcher, OpensAnAddressWithTheDefaultHandler) {
  const testing::TempDir temp{"drovanel-launch"};
  ASSERT_TRUE(temp.made());
  const fs::path& dir = temp.path();
  // A private handler registered for https in a private data and configuration home, set before
  // GIO reads them.
  fs::create_directories(dir / "data/applications");
  fs::create_directories(dir / "config");
  auto handler = dir / "handler.sh";
  std::ofstream(handler)
      << "#!/bin/sh\nprintf '%s %s END\\n' \"${DROVANEL_TEST_ENGINE_VAR-unset}\" "
         "\"$1\" > "
      << (dir / "got").string() << "\n";
  fs::permissions(handler, fs::perms::owner_all);
  std::ofstream(dir / "data/applications/drovtest.desktop")
      << "[Desktop Entry]\nType=Application\nName=T\nExec=" << handler.string()
      << " %u\nMimeType=x-scheme-handler/https;\n";
  std::ofstream(dir / "config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=drovtest.desktop\n";
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  setenv("XDG_DATA_DIRS", (dir / "none").c_str(), 1);
  platform::set_engine_variable("DROVANEL_TEST_ENGINE_VAR", "1");
  auto l = platform::gtk::make_launcher();
  const std::string url = "https://example.com/路径?q=a b&x=';touch /tmp/x'";
  ASSERT_TRUE(l->open_url(url));
  EXPECT_EQ(wait_file(dir / "got").find("unset https://example.com/"), 0u);

  auto bad = l->open_url("nosuchscheme://x");
  EXPECT_FALSE(bad);
}

}  // namespace
}  // namespace drovanel::test
