#include "commands/update_commands.hpp"

#include "engine/state.hpp"
#include "platform/thread.hpp"

#include <cstdlib>
#include <system_error>

namespace drovanel {

namespace {

// The pattern's "{}" replaced by the service's message.
std::string with_detail(std::string_view pattern, const std::string& detail) {
  std::string text(pattern);
  text.replace(text.find("{}"), 2, detail);
  return text;
}

// Builds the updater and checks; the release when a newer one is offered.
Result<std::optional<Release>> build_and_check(platform::UpdaterFactory& factory,
                                               std::stop_token stop,
                                               std::unique_ptr<platform::Updater>& updater) {
  auto made = factory.make(std::move(stop));
  if (!made) return fail(with_detail(UPDATER_INIT_ERROR, made.error()));
  updater = std::move(*made);
  auto release = updater->check();
  if (!release) return fail(with_detail(UPDATE_CHECK_ERROR, release.error()));
  return release;
}

void start_or_answer(UpdateTasks& tasks, const Responder& r,
                     std::function<void(std::stop_token)> job) {
  if (auto started = tasks.start(std::move(job)); !started)
    r.fail(with_detail(UPDATER_INIT_ERROR, started.error()));
}

}  // namespace

void end_process_now(int code) { std::_Exit(code); }

Status UpdateTasks::start(std::function<void(std::stop_token)> job) {
  // Threads that have ended are joined when this goes, after the lock; that takes no time.
  std::list<Task> finished;
  std::lock_guard lock(mutex_);
  if (stopped_) return fail("the program is quitting");
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    auto next = std::next(it);
    if (it->done->load()) finished.splice(finished.end(), tasks_, it);
    it = next;
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    tasks_.push_back(Task{std::jthread([job = std::move(job), done](std::stop_token stop) {
                            platform::set_current_thread_name(UPDATE_THREAD_NAME);
                            job(std::move(stop));
                            done->store(true);
                          }),
                          done});
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  return {};
}

void UpdateTasks::stop_and_join() {
  std::list<Task> all;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    all.swap(tasks_);
  }
  for (auto& t : all) t.thread.request_stop();
  // Destroying a jthread joins it.
}

size_t UpdateTasks::size() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

void run_check_update(UpdateTasks& tasks, platform::UpdaterFactory& factory, PostToMain post,
                      Responder r) {
  start_or_answer(tasks, r, [&factory, post, r](std::stop_token stop) {
    std::unique_ptr<platform::Updater> updater;
    auto release = build_and_check(factory, std::move(stop), updater);
    Answer answer =
        !release ? Result<std::string>(fail(release.error()))
        : !*release
            ? Result<std::string>("null")
            : Result<std::string>(write_update_info_json({(*release)->version, (*release)->notes}));
    post([r, answer = std::move(answer)] { respond(r, answer); });
  });
}

void run_install_update(UpdateTasks& tasks, platform::UpdaterFactory& factory, PostToMain post,
                        ExitProcess exit_process, Responder r) {
  start_or_answer(tasks, r, [&factory, post, exit_process, r](std::stop_token stop) {
    std::unique_ptr<platform::Updater> updater;
    auto release = build_and_check(factory, std::move(stop), updater);
    Status outcome;
    if (!release) {
      outcome = fail(release.error());
    } else if (!*release) {
      outcome = fail(std::string(NO_UPDATE_ERROR));
    } else if (auto installed = updater->download_and_install(**release); !installed) {
      outcome = fail(with_detail(UPDATE_INSTALL_ERROR, installed.error()));
    }
    if (!outcome) {
      post([r, error = outcome.error()] { r.fail(error); });
      return;
    }
    // The installer runs. The responder travels along unanswered: the page gets no answer,
    // the process ends.
    post([r, exit_process] { exit_process(0); });
  });
}

namespace {

PostToMain post_through(platform::Shell& shell) {
  return [&shell](std::function<void()> job) { shell.post(std::move(job)); };
}

}  // namespace

void check_update_command(const CommandContext& ctx, const Responder& r) {
  auto service = ctx.app.update_service;
  if (!service || !service->factory) return r.fail(with_detail(UPDATER_INIT_ERROR, "no updater"));
  run_check_update(service->tasks, *service->factory, post_through(ctx.shell), r);
}

void install_update_command(const CommandContext& ctx, const Responder& r) {
  auto service = ctx.app.update_service;
  if (!service || !service->factory) return r.fail(with_detail(UPDATER_INIT_ERROR, "no updater"));
  // The shell's own clean-up only: the quit steps and the loop's exit handling do not run.
  run_install_update(
      service->tasks, *service->factory, post_through(ctx.shell),
      [&shell = ctx.shell](int code) { shell.exit_now(code); }, r);
}

}  // namespace drovanel
