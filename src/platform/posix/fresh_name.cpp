/*
 * Draws random tags and offers each to the caller's attempt until one is taken, a step fails or
 * the tries run out. The failure helper lets the same loop report either an errno or a text.
 */
#include "platform/posix/fresh_name.h"

#include <cerrno>

#include "platform/random_bytes.h"
#include "platform/system_error.h"

namespace platform {

namespace {

constexpr int kTries = 16;

// Declared without a general body: an Error type needs its own specialization below.
template <class Error>
Error failure(int code, const std::string& text);

template <>
int failure<int>(int code, const std::string&) {
  return code;
}

template <>
std::string failure<std::string>(int, const std::string& text) {
  return text;
}

}  // namespace

template <class Error>
std::expected<void, Error> take_fresh_name(const FreshNameTry<Error>& attempt) {
  for (int tried = 0; tried < kTries; ++tried) {
    auto tag = random_name_tag();
    if (!tag) return std::unexpected(failure<Error>(EIO, tag.error()));
    auto taken = attempt(*tag);
    // Only false moves on to another tag; an error ends the tries at once.
    if (!taken) return std::unexpected(std::move(taken.error()));
    if (*taken) return {};
  }
  return std::unexpected(failure<Error>(EEXIST, system_error_text(EEXIST)));
}

template std::expected<void, int> take_fresh_name<int>(const FreshNameTry<int>& attempt);
template std::expected<void, std::string> take_fresh_name<std::string>(const FreshNameTry<std::string>& attempt);

}  // namespace platform
