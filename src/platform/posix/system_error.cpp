#include "platform/system_error.h"

#include <cstring>

namespace platform {

std::string system_error_text(int code) {
  char buffer[256];
  // The GNU form returns the text, which need not be the buffer.
  return std::string(::strerror_r(code, buffer, sizeof buffer));
}

}  // namespace platform
