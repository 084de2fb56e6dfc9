#include "platform/graphics_device.h"

#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

// access() answers from the node's mode alone: a node with no driver behind it (open fails with
// ENXIO) would pass. Only an open proves the device is there for this user.
bool opens_for_reading_and_writing(const std::filesystem::path& node) {
  const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

bool has_gpu_render_node(const std::filesystem::path& device_dir) {
  std::error_code error;
  std::filesystem::directory_iterator entries(device_dir, error);
  if (error) return false;
  constexpr std::string_view prefix = "renderD";
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= prefix.size() || !name.starts_with(prefix)) continue;
    if (name.find_first_not_of("0123456789", prefix.size()) != std::string::npos) continue;
    if (opens_for_reading_and_writing(entry.path())) return true;
  }
  return false;
}

}  // namespace platform
