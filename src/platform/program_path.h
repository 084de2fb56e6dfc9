#pragma once
// Where the running program lies.

#include <expected>
#include <filesystem>
#include <string>

namespace platform {

// The absolute path of the running executable, or the system's error text.
std::expected<std::filesystem::path, std::string> program_path();

}  // namespace platform
