// The pages' sources against the back end: every command the pages can reach is answered by a
// handler of the program's table (the bridge's api object gives each api method's command
// name), and the default settings and the version written on both sides agree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "commands/dispatch.hpp"
#include "commands/settings_commands.hpp"
#include "model/settings.hpp"

#ifndef DROVANEL_SOURCE_DIR
#error "DROVANEL_SOURCE_DIR must name the source tree"
#endif

namespace drovanel {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> matches(const std::string& text, const std::regex& re, int group = 1) {
  std::vector<std::string> out;
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) {
    out.push_back((*it)[group].str());
  }
  return out;
}

struct PageSources {
  std::map<std::string, std::string> api;  // api method -> command name
  std::set<std::string> api_used;          // api methods the pages call
  std::set<std::string> direct;            // commands named in callCommand('...') calls
};

PageSources read_page_sources() {
  PageSources s;
  const fs::path src = fs::path(DROVANEL_SOURCE_DIR) / "ui" / "src";
  const std::regex api_entry(R"((\w+)\s*:\s*\([^)]*\)\s*=>\s*callCommand\(\s*['"](\w+)['"])");
  const std::regex api_use(R"(\bapi\.(\w+)\b)");
  const std::regex direct_call(R"(\bcallCommand\(\s*['"](\w+)['"])");
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".js" && ext != ".vue")) continue;
    const std::string text = read_text(entry.path());
    if (entry.path().filename() == "bridge.js") {
      for (std::sregex_iterator it(text.begin(), text.end(), api_entry), end; it != end; ++it) {
        s.api[(*it)[1].str()] = (*it)[2].str();
      }
      continue;
    }
    for (auto& m : matches(text, api_use)) s.api_used.insert(m);
    for (auto& m : matches(text, direct_call)) s.direct.insert(m);
  }
  return s;
}

// The commands the pages can reach: those their api methods name and those they call by name.
std::set<std::string> reached_commands(const PageSources& pages) {
  std::set<std::string> reached = pages.direct;
  for (const auto& [method, name] : pages.api) reached.insert(name);
  return reached;
}

TEST(PageCommands, EveryCommandThePagesCallIsInTheTable) {
  const PageSources pages = read_page_sources();
  ASSERT_GE(pages.api.size(), 29u) << "the bridge's api object was not found";
  ASSERT_FALSE(pages.api_used.empty()) << "no page calls were found";

  for (const auto& method : pages.api_used) {
    SCOPED_TRACE(method);
    EXPECT_TRUE(pages.api.contains(method)) << "a page calls an api method the bridge lacks";
  }
  for (const auto& name : reached_commands(pages)) {
    SCOPED_TRACE(name);
    EXPECT_NE(command_table().find(name), nullptr) << "no handler answers it";
  }
}

// Nothing in the table that no page can reach but the two diagnostic commands, which only a
// person at the console calls.
TEST(PageCommands, TheTableAnswersWhatThePagesReachAndTheTwoDiagnostics) {
  std::set<std::string> expected = reached_commands(read_page_sources());
  expected.insert({"get_registered_hotkeys", "diagnose_password_focus"});
  const std::vector<std::string> names = command_table().names();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
  EXPECT_EQ(names.size(), expected.size()) << "a name given twice";
}

// The defaults stand in three places: the back end, the pages' fallback before the first load
// and the page tests' fake shell.
TEST(PageSettings, DefaultsAgreeWhereverTheyAreWritten) {
  const auto expected = nlohmann::json::parse(write_settings_json(default_settings()));
  const fs::path root(DROVANEL_SOURCE_DIR);
  const std::pair<fs::path, std::string> places[] = {
      {root / "ui" / "src" / "library.js", "DEFAULT_SETTINGS = Object.freeze({"},
      {root / "ui" / "test" / "fake-shell.js", "FAKE_DEFAULT_SETTINGS = {"},
  };
  const std::regex entry(R"((\w+):\s*(?:'([^']*)'|(true|false|-?\d+)))");
  for (const auto& [file, marker] : places) {
    SCOPED_TRACE(file.string());
    const std::string text = read_text(file);
    const auto start = text.find(marker);
    ASSERT_NE(start, std::string::npos);
    const auto body_start = start + marker.size();
    const std::string body = text.substr(body_start, text.find('}', body_start) - body_start);
    nlohmann::json found = nlohmann::json::object();
    for (std::sregex_iterator it(body.begin(), body.end(), entry), end; it != end; ++it) {
      const auto& m = *it;
      found[m[1].str()] =
          m[2].matched ? nlohmann::json(m[2].str()) : nlohmann::json::parse(m[3].str());
    }
    EXPECT_EQ(found, expected);
  }
}

// Until get_app_info answers, the pages show the version of their own package.
TEST(PageVersion, PackageVersionIsTheProgramVersion) {
  const auto package =
      nlohmann::json::parse(read_text(fs::path(DROVANEL_SOURCE_DIR) / "ui" / "package.json"));
  EXPECT_EQ(package.at("version").get<std::string>(), app_version());
}

}  // namespace
}  // namespace drovanel
