#pragma once
// The installer build's progress lines: the event "nsis-log" with the payload {level, message}.
// The installer module sends through this small sink so that it does not depend on the desktop
// shell; the command layer adapts the shell's own sink to it.

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

namespace installer {

inline constexpr std::string_view kNsisLogEvent = "nsis-log";

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends one event with its payload. A failure to deliver is the sink's own business: the
  // senders below drop it and the build goes on.
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

// The payload {"level": level, "message": message}, members in that order.
nlohmann::ordered_json nsis_log_payload(std::string_view level, std::string_view message);

// Sends the opening line: level "info", the text as the message.
void emit_nsis_info(EventSink& sink, std::string_view text);

// Sends level "progress" with the message "{percent}|{text}".
void emit_nsis_progress(EventSink& sink, std::uint32_t percent, std::string_view text);

// The line percentage of a download percentage (0 to 99): 50 + round(percent * 0.3), halves
// rounded away from zero, so 15 gives 55 and 99 gives 80.
std::uint32_t webview2_band_percent(std::uint32_t download_percent);

// Sends a progress line at webview2_band_percent(download_percent).
void emit_webview2_download_progress(EventSink& sink, std::uint32_t download_percent, std::string_view text);

}  // namespace installer
