#include "installer/build_events.h"

#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>

namespace installer {

namespace {

void send(EventSink& sink, std::string_view level, std::string_view message) {
  // A line that cannot be delivered is dropped: progress never decides a build's outcome.
  try {
    sink.emit(kNsisLogEvent, nsis_log_payload(level, message));
  } catch (...) {
  }
}

}  // namespace

nlohmann::ordered_json nsis_log_payload(std::string_view level, std::string_view message) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["level"] = std::string(level);
  payload["message"] = std::string(message);
  return payload;
}

void emit_nsis_info(EventSink& sink, std::string_view text) { send(sink, "info", text); }

void emit_nsis_progress(EventSink& sink, std::uint32_t percent, std::string_view text) {
  send(sink, "progress", fmt::format("{}|{}", percent, text));
}

std::uint32_t webview2_band_percent(std::uint32_t download_percent) {
  // std::round rounds halves away from zero; 0.3 is the nearest double, so 15 * 0.3 is exactly 4.5.
  const double rounded = std::round(static_cast<double>(download_percent) * 0.3);
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::uint32_t>::max()) - 50.0;
  const double clamped = rounded < 0 ? 0 : (rounded > kMax ? kMax : rounded);
  return static_cast<std::uint32_t>(clamped) + 50;
}

void emit_webview2_download_progress(EventSink& sink, std::uint32_t download_percent, std::string_view text) {
  emit_nsis_progress(sink, webview2_band_percent(download_percent), text);
}

}  // namespace installer
