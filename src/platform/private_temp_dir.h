#pragma once
// A build folder of our own below the system's temporary folder.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// The system's temporary folder (TMPDIR, else /tmp).
std::filesystem::path temp_directory();

// Makes `parent`/`name` with mode 0700 (parents as needed). An existing entry is used only when
// it is a real folder (not a link), owned by this user and not writable by group or others;
// otherwise this fails, so another user cannot prepare the folder the build writes its script to.
// Failure: the system's error text, or a description of the refused entry.
std::expected<std::filesystem::path, std::string> make_private_dir(const std::filesystem::path& parent,
                                                                   std::string_view name);

}  // namespace platform
