#pragma once
// The Windows form of an update: the downloaded bytes made into an installer on disk.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace shell {

// "MZ" bytes are written as "{folder}/brisolet-update.exe". A ZIP archive (stored or deflated
// entries) is unpacked into `folder`, and its first file, in archive order, whose extension is
// "exe" (any case) is the installer; an archive without one fails with "the update archive holds
// no installer". Entry names that would leave `folder` (absolute, "..", drive letters) are
// refused. Anything else fails with "invalid updater binary format".
std::expected<std::filesystem::path, std::string> prepare_windows_installer(std::span<const std::uint8_t> bytes,
                                                                            const std::filesystem::path& folder);

}  // namespace shell
