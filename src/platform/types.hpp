#pragma once
// Small value types shared by the platform interfaces. No operating-system types appear here.
#include <cstdint>

namespace drovanel::platform {

struct Point {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const Rect&) const = default;
};

enum class MouseButton : uint8_t { Left, Right, Middle, X1, X2 };

}  // namespace drovanel::platform
