#include "engine/engine.hpp"

namespace drovanel {

bool Engine::shutdown(std::chrono::milliseconds playback_wait) {
  watcher.stop();
  request_cancel();
  abort_recording(*this);
  join_finished_hook_threads(*this);
  return join_playback(*this, playback_wait);
}

Engine::~Engine() {
  watcher.stop();
  request_cancel();
  abort_recording(*this);
  join_playback(*this);
  release_hook_threads(*this);
}

}  // namespace drovanel
