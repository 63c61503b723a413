#pragma once
// Where the core sends events for the pages. The shell gives the real one (all pages of all
// windows); tests record. A failed emission is dropped by the callers.
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace vorblant {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Queues the event for the pages and returns at once; never waits for the main thread.
  virtual Result<void> emit(std::string_view event, const nlohmann::json& payload) = 0;
};

}  // namespace vorblant
