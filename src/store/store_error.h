#pragma once
// Failures of store calls and their texts.
//
// `StoreError` is the failure of a certificate-list or signing call; the login calls report their
// own texts through `oauth_error_message` and `oauth_http_error`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace store {

struct StoreError {
  std::string message;                 // the whole text, prefix included
  std::optional<std::uint16_t> status;  // only for an error reply
  std::optional<std::string> code;      // the store's "/error/code", only for an error reply

  bool operator==(const StoreError&) const = default;
};

// A send or reading failure: message only.
StoreError store_failure(std::string message);

// From an error reply (status outside 200..299) and its body text (empty when unreadable).
// The code is "/error/code" when a string. The error text is "/error/message" when a string
// (even empty), else a string top-level "message", else the raw body; the message is
// "{prefix}: {text}", or "{prefix}: HTTP {status}" when the text is empty. Text taken from the
// body is made valid UTF-8.
StoreError store_error_from_response(std::string_view prefix, std::uint16_t status, std::string_view body);

// "{message}", or "{message} ({code})" when a code is present (also an empty one).
std::string format_store_error(const StoreError& error);

// "error"."message" when "error" is an object and that member a string; else a string
// top-level "message"; else the fallback. Strings are returned unchanged, empty ones included.
std::string oauth_error_message(const nlohmann::ordered_json& body, std::string_view fallback);

// "{fallback} (HTTP {status}): {oauth_error_message(body, fallback)}".
std::string oauth_http_error(std::string_view fallback, std::uint16_t status, const nlohmann::ordered_json& body);

}  // namespace store
