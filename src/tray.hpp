#pragma once
#include <functional>
#include <string_view>

#include "platform/shell.hpp"
#include "result.hpp"

namespace drovanel {

struct AppState;

inline constexpr std::string_view TRAY_ICON_ID = "main";

Status build_tray(AppState& app, platform::Shell& shell, std::function<void()> quit);

}  // namespace drovanel
