#include "engine.hpp"

namespace drovanel {

std::atomic<bool> RECORDING{false};
std::atomic<bool> PLAYING{false};
std::atomic<bool> CANCEL_REQUESTED{false};
std::atomic<bool> PASSWORD_FOCUS_PLAY{false};
std::atomic<bool> PASSWORD_FOCUS_RECORD{false};

void reset_engine_flags_for_tests() {
  RECORDING.store(false);
  PLAYING.store(false);
  CANCEL_REQUESTED.store(false);
  PASSWORD_FOCUS_PLAY.store(false);
  PASSWORD_FOCUS_RECORD.store(false);
}

}  // namespace drovanel
