// The data-folder rule, portable-mode detection and the import-argument scan on real files.
#include "store/paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/process.hpp"
#include "temp_dir.hpp"

namespace drovanel {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder; touch writes one byte so that the path is a regular
// file.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.made()); }
  fs::path touch(const std::string& name) {
    const fs::path p = dir_ / name;
    std::ofstream(p) << "x";
    return p;
  }
  testing::TempDir temp_{"drovanel-paths"};
  // Bound after temp_ is constructed, since members initialise in declaration order; moving it
  // above temp_ would bind to an unmade path.
  const fs::path& dir_ = temp_.path();
};

// The order checked: a portable folder gives its data subfolder; otherwise an absolute
// XDG_DATA_HOME gives the app folder under it; a relative or empty one falls back to
// HOME/.local/share; a relative or missing HOME is an error with a non-empty message.
TEST(DataDir, FollowsPortableModeThenTheXdgRule) {
  using O = std::optional<std::string>;
  struct Case {
    const char* what;
    std::optional<fs::path> portable;
    O xdg, home;
    std::optional<std::string> expected;  // none: an error
  };
  const Case cases[] = {
      {"portable wins", fs::path("/opt/drv"), "/x", "/h", "/opt/drv/data"},
      {"XDG_DATA_HOME", std::nullopt, "/x/share", "/h", "/x/share/com.qelbra.drovanel"},
      {"relative XDG_DATA_HOME ignored", std::nullopt, "x/share", "/h",
       "/h/.local/share/com.qelbra.drovanel"},
      {"empty XDG_DATA_HOME ignored", std::nullopt, "", "/h",
       "/h/.local/share/com.qelbra.drovanel"},
      {"HOME only", std::nullopt, std::nullopt, "/h", "/h/.local/share/com.qelbra.drovanel"},
      {"relative HOME", std::nullopt, std::nullopt, "h", std::nullopt},
      {"nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto dir = data_dir_for(c.portable, c.xdg, c.home);
    if (c.expected) {
      ASSERT_TRUE(dir) << dir.error();
      EXPECT_EQ(dir->string(), *c.expected);
    } else {
      ASSERT_FALSE(dir);
      EXPECT_FALSE(dir.error().empty());
    }
  }
}

using PortableDir = FilesTest;

// The marker drovanel.portable beside the program must resolve to a regular file: a folder and a
// dangling link are refused, a link to a file is followed, and the result is the program's folder.
TEST_F(PortableDir, OnlyARegularMarkerFileTurnsItOn) {
  const fs::path exe = touch("drovanel");
  EXPECT_FALSE(portable_dir_beside(exe)) << "no marker";

  fs::create_directory(dir_ / "drovanel.portable");
  EXPECT_FALSE(portable_dir_beside(exe)) << "a folder is no marker";
  fs::remove(dir_ / "drovanel.portable");

  fs::create_symlink(dir_ / "nowhere", dir_ / "drovanel.portable");
  EXPECT_FALSE(portable_dir_beside(exe)) << "a dangling link";
  fs::remove(dir_ / "drovanel.portable");

  const fs::path target = touch("marker-target");
  fs::create_symlink(target, dir_ / "drovanel.portable");
  EXPECT_EQ(portable_dir_beside(exe), dir_) << "a link to a file is followed";
  fs::remove(dir_ / "drovanel.portable");

  touch("drovanel.portable");
  EXPECT_EQ(portable_dir_beside(exe), dir_);
  EXPECT_FALSE(portable_dir_beside("drovanel")) << "a path without a folder";
}

TEST(ExecutablePath, IsTheRunningTestProgram) {
  auto exe = platform::executable_path();
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_TRUE(fs::is_regular_file(*exe));
  // PORTABLE_DIR() must agree with the check applied to the running program's own path.
  EXPECT_EQ(PORTABLE_DIR(), portable_dir_beside(*exe));
}

using ImportArg = FilesTest;

// The scan takes the first argument, the program path included, that names an existing regular
// file whose extension is dvx in any letter case; folders, missing files and bare ".dvx" or "dvx"
// are passed over.
TEST_F(ImportArg, FirstExistingMacroFileInAnyCase) {
  const std::string txt = touch("a.txt").string();
  const std::string upper = touch("X.DVX").string();
  const std::string lower = touch("b.dvx").string();
  fs::create_directory(dir_ / "folder.dvx");
  const std::string folder = (dir_ / "folder.dvx").string();
  const std::string missing = (dir_ / "missing.dvx").string();
  const std::string mixed = touch("c.DvX").string();

  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"capital extension first", {"/usr/bin/drovanel", txt, upper, lower}, upper},
      {"a folder is skipped", {"/usr/bin/drovanel", folder, lower}, lower},
      {"a missing file is ignored", {"/usr/bin/drovanel", missing}, std::nullopt},
      {"mixed case", {"/usr/bin/drovanel", mixed}, mixed},
      {"the program path counts too", {lower}, lower},
      {"only the extension", {"/usr/bin/drovanel", ".dvx", "dvx"}, std::nullopt},
      {"no arguments", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(find_import_arg(c.args), c.expected);
  }
}

}  // namespace
}  // namespace drovanel
