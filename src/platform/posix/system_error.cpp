#include "platform/system_error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace platform {

std::string system_error_text(int code) {
  char buffer[256];
  // The GNU form returns the text, which need not be the buffer.
  return std::string(::strerror_r(code, buffer, sizeof buffer));
}

std::string refusal_text(int code, std::string_view refused) {
  if (code != EACCES && code != EPERM) return system_error_text(code);
  return fmt::format("{}: {}", system_error_text(code), refused);
}

}  // namespace platform
