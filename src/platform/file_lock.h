#pragma once
// An exclusive advisory lock on a file, for one holder at a time across processes.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "platform/owned_descriptor.h"

namespace platform {

// A held lock (flock on an open description of the file): another holder, in another process or
// through another open in this one, cannot take it until the guard goes or the process ends,
// however it ends. Programs this process starts do not inherit it. Move-only.
// Closing the last descriptor of the open description lets the lock go.
class FileLock : private OwnedDescriptor {
 public:
  using OwnedDescriptor::OwnedDescriptor;
  // Hands the descriptor (and with it the lock) to the caller.
  using OwnedDescriptor::release;
};

// Takes the lock on `file`, made (mode 0600) when missing, without waiting: nullopt when another
// holder has it. A link at `file` is not followed. Failure: the system's error text.
std::expected<std::optional<FileLock>, std::string> try_lock_file(const std::filesystem::path& file);

}  // namespace platform
