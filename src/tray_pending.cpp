// Stand-in until the tray module lands; replaced at merge.
#include "tray.hpp"

namespace drovanel {

Status build_tray(AppState&, platform::Shell&, std::function<void()>) { return {}; }

}  // namespace drovanel
