/*
 * Widens the calling process's id to an unsigned 64-bit number.
 */
#include "platform/process_id.h"

#include <unistd.h>

namespace platform {

std::uint64_t process_id() { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace platform
