/*
 * Starts a program detached, by argument vector, in the environment set aside for started
 * programs, and returns its process id without waiting for it.
 */
#include "platform/linux/posix/spawn.hpp"

#include <signal.h>
#include <spawn.h>

#include <cstring>

#include "platform/files.hpp"
#include "platform/startup.hpp"

namespace drovanel::platform::posix {

Result<pid_t> spawn_detached(const std::string& path, const std::vector<std::string>& args) {
  if (path.find('\0') != std::string::npos) return fail(std::string(PATH_WITH_NUL));
  std::vector<char*> argv;
  // argv[0] is the path itself; the pointers stay valid while path and args live, and the trailing
  // null ends the list.
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Started programs get the environment minus the engine variables this process set for itself;
  // envp points into env, which must outlive the spawn call.
  std::vector<std::string> env = environment_for_started_programs();
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  // glibc reports a failed exec here too, so success means the program runs.
  const int rc = posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return fail(std::strerror(rc));
  return pid;
}

}  // namespace drovanel::platform::posix
