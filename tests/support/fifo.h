#pragma once
// A named pipe for tests of paths that are not regular files.

#include <filesystem>

namespace support {

// Makes a FIFO at `path` (mode 0600) and returns the path; aborts the test program when it cannot.
std::filesystem::path make_fifo(const std::filesystem::path& path);

}  // namespace support
