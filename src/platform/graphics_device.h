#pragma once
// Whether this machine offers a graphics processor to draw with.

#include <filesystem>

namespace platform {

// True when `device_dir` (the kernel's DRM folder) holds a render node ("renderD" followed by
// its number) that this user can open for reading and writing (each is opened and closed again):
// the device through which GL and the web view's compositor reach a graphics processor. False
// when the folder is missing or holds none, as on a machine or container without a GPU, where GL
// falls back to drawing in software on the processor; a node this user may not open, or one with
// no driver behind it, counts as none.
bool has_gpu_render_node(const std::filesystem::path& device_dir = "/dev/dri");

}  // namespace platform
