#pragma once
// The environment in tests. ScopedEnv sets or unsets variables of this process for one test and
// puts the old values back afterwards; use it only while no other thread of the test runs (a
// setenv racing a getenv can crash). ChildEnv is the environment for a started program, so that
// the test's own stays as it is.
#include <stdlib.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace drovanel::testing {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }

  // nullopt unsets the variable.
  void set(const std::string& name, std::optional<std::string> value) {
    const char* old = ::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    apply(name, value);
  }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// This process's environment with `changes` (name to value; nullopt drops the variable) in place
// of the variables of those names, as the envp of execve or posix_spawn.
class ChildEnv {
 public:
  explicit ChildEnv(const std::map<std::string, std::optional<std::string>>& changes = {}) {
    for (const auto& [name, value] : changes)
      if (value) entries_.push_back(name + "=" + *value);
    for (char** e = environ; *e; ++e) {
      const std::string_view entry(*e);
      if (!changes.contains(std::string(entry.substr(0, entry.find('='))))) {
        entries_.emplace_back(entry);
      }
    }
    for (auto& e : entries_) pointers_.push_back(e.data());
    pointers_.push_back(nullptr);
  }
  ChildEnv(const ChildEnv&) = delete;
  ChildEnv& operator=(const ChildEnv&) = delete;

  char* const* envp() const { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

}  // namespace drovanel::testing
