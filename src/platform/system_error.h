#pragma once
// The system's own description of an error number, as every failure message below quotes it.

#include <string>

namespace platform {

// strerror's text in the program's locale, e.g. "No such file or directory".
std::string system_error_text(int code);

}  // namespace platform
