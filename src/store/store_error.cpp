/*
 * Turns error replies into readable texts. The store path parses the raw body itself and looks
 * members up through null-tolerant helpers, so a malformed or oddly shaped body ends in a fallback
 * text. The oauth functions take already parsed JSON and return plain strings, with no separate
 * status or code.
 */
#include "store/store_error.h"

#include <fmt/format.h>

#include "json/reader.h"
#include "text/path_text.h"

namespace store {

namespace {

// The member's value, the last one when the key repeats (as a JSON map would keep it).
const json::Node* member(const json::Node* node, std::string_view key) {
  // A null node passes through, so lookups nest without checks: member(member(root, "error"),
  // "code") is null when either level is absent.
  if (node == nullptr || node->kind != json::Kind::Object) return nullptr;
  const json::Node* found = nullptr;
  for (const auto& m : node->members) {
    if (m.key == key) found = &m.value;
  }
  return found;
}

// The pointer refers into the parsed tree and must not outlive it.
const std::string* string_at(const json::Node* node) {
  return node != nullptr && node->kind == json::Kind::String ? &node->text : nullptr;
}

}  // namespace

StoreError store_failure(std::string message) { return StoreError{std::move(message), std::nullopt, std::nullopt}; }

StoreError store_error_from_response(std::string_view prefix, std::uint16_t status, std::string_view body) {
  // A body that is not one well-formed JSON value counts as null.
  auto parsed = json::parse(body);
  const json::Node* root = parsed ? &*parsed : nullptr;
  const json::Node* error = member(root, "error");

  StoreError result;
  result.status = status;
  if (const std::string* code = string_at(member(error, "code"))) result.code = *code;

  std::string error_text;
  // An empty string still counts: {"error":{"message":""},"message":"x"} with status 500 gives
  // "prefix: HTTP 500", not "x".
  if (const std::string* m = string_at(member(error, "message"))) {
    error_text = *m;
  } else if (const std::string* top = string_at(member(root, "message"))) {
    error_text = *top;
  } else {
    error_text = text::lossy_utf8(body);
  }
  result.message = error_text.empty() ? fmt::format("{}: HTTP {}", prefix, status) : fmt::format("{}: {}", prefix, error_text);
  return result;
}

std::string format_store_error(const StoreError& error) {
  if (!error.code) return error.message;
  return fmt::format("{} ({})", error.message, *error.code);
}

std::string oauth_error_message(const nlohmann::ordered_json& body, std::string_view fallback) {
  if (body.is_object()) {
    if (auto e = body.find("error"); e != body.end() && e->is_object()) {
      if (auto m = e->find("message"); m != e->end() && m->is_string()) return m->get<std::string>();
    }
    if (auto m = body.find("message"); m != body.end() && m->is_string()) return m->get<std::string>();
  }
  return std::string(fallback);
}

std::string oauth_http_error(std::string_view fallback, std::uint16_t status, const nlohmann::ordered_json& body) {
  // Without a usable message in the body the fallback shows twice: "Login failed (HTTP 500): Login
  // failed".
  return fmt::format("{} (HTTP {}): {}", fallback, status, oauth_error_message(body, fallback));
}

}  // namespace store
