#pragma once
// Events pushed to every window of the program. Delivery is not confirmed.
#include <string_view>

#include <nlohmann/json.hpp>

namespace drovanel::platform {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
};

}  // namespace drovanel::platform
