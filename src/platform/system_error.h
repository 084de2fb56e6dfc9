#pragma once
// The system's own description of an error number, as every failure message below quotes it.

#include <string>
#include <string_view>

namespace platform {

// strerror's text in the program's locale, e.g. "No such file or directory".
std::string system_error_text(int code);

// The text of a write's failure `code` that names what the system refused: "{text}: {refused}"
// when `code` is a refusal (EACCES, EPERM), e.g. "Permission denied: cannot write into the folder
// /srv/out"; the bare system_error_text for any other failure.
std::string refusal_text(int code, std::string_view refused);

}  // namespace platform
