#pragma once
// Where command bodies send events for the interface ("nsis-log" and the like). The desktop shell
// implements it over its window; tests and brisolet-invoke record or print the events.

#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends one event with its JSON payload. May be called from any thread.
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

}  // namespace shell
