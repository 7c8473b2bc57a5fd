/*
 * Runs a job on a thread with a chosen stack size and hands its exception back to the caller. It
 * also splits the environment into the variables this process set for its engine and the rest,
 * which started programs receive; set_engine_variable belongs before any thread starts, since
 * ENGINE_VARIABLES is read without a lock.
 */
#include "platform/startup.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <exception>

extern char** environ;

namespace drovanel::platform {

namespace {

struct ThreadJob {
  const std::function<void()>* job;
  std::exception_ptr error;
};

}  // namespace

// Blocks until the job ends: the thread is joined, so run and job, both on this stack, outlive it;
// an exception from the job is rethrown here.
Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& job) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return fail(std::strerror(rc));
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  ThreadJob run{&job, nullptr};
  if (rc == 0) {
    rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
          // An exception leaving a raw thread's start routine would end the process.
          auto* run = static_cast<ThreadJob*>(p);
          try {
            (*run->job)();
          } catch (...) {
            run->error = std::current_exception();
          }
          return nullptr;
        },
        &run);
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(std::strerror(rc));
  pthread_join(thread, nullptr);
  if (run.error) std::rethrow_exception(run.error);
  return {};
}

void set_environment(const std::string& name, const std::string& value) {
  setenv(name.c_str(), value.c_str(), 1);
}

namespace {
// Written only before any thread starts, read afterwards.
std::vector<std::string> ENGINE_VARIABLES;
}  // namespace

void set_engine_variable(const std::string& name, const std::string& value) {
  // A value already in the environment wins and stays inherited; only names set here are withheld
  // from started programs.
  if (std::getenv(name.c_str())) return;
  setenv(name.c_str(), value.c_str(), 1);
  ENGINE_VARIABLES.push_back(name);
}

const std::vector<std::string>& own_variables_left_out() { return ENGINE_VARIABLES; }

std::vector<std::string> environment_for_started_programs() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    if (std::find(ENGINE_VARIABLES.begin(), ENGINE_VARIABLES.end(), name) == ENGINE_VARIABLES.end())
      out.emplace_back(entry);
  }
  return out;
}

}  // namespace drovanel::platform
