#include "platform/graphics_device.h"

#include <string_view>
#include <system_error>

#include <unistd.h>

namespace platform {

bool has_gpu_render_node(const std::filesystem::path& device_dir) {
  std::error_code error;
  std::filesystem::directory_iterator entries(device_dir, error);
  if (error) return false;
  constexpr std::string_view prefix = "renderD";
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= prefix.size() || !name.starts_with(prefix)) continue;
    if (name.find_first_not_of("0123456789", prefix.size()) != std::string::npos) continue;
    if (::access(entry.path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

}  // namespace platform
