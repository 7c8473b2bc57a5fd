#pragma once
// The WebKit web processes a program started, read from /proc (both windows share one).
#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace drovanel::test {

inline std::vector<pid_t> web_processes_of(pid_t parent) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // pid (comm) state ppid ...: the name may hold blanks, so read from its closing bracket.
    const auto from = stat.find('('), to = stat.rfind(')');
    if (from == std::string::npos || to == std::string::npos || to < from) continue;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + to + 1, " %*c %d", &ppid) != 1) continue;
    if (ppid == parent && stat.compare(from + 1, 15, "WebKitWebProces") == 0)
      found.push_back(std::stoi(name));
  }
  return found;
}

}  // namespace drovanel::test
