#include "platform/program_path.h"

#include <system_error>

namespace platform {

std::expected<std::filesystem::path, std::string> program_path() {
  // Linux names the running image in /proc; the link is read, not followed further.
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error.message());
  return path;
}

}  // namespace platform
