#pragma once
// The running process's identifier.

#include <cstdint>

namespace platform {

std::uint64_t process_id();

}  // namespace platform
