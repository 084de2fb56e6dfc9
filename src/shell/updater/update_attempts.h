#pragma once
// The record of the updates this program has tried to install, kept in a small file of the
// program's data folder. An update is tried at most once for one offered version by one running
// version: a program that restarts still older than the version it installed (a copy that is not
// the installed one, a package that installed nothing) finds its earlier attempt here instead of
// installing the same package again on every start.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app/semver.h"

namespace shell {

// The outcome recorded before the installer runs; a round killed during the install leaves it.
inline constexpr std::string_view kAttemptInstalling = "installing";
// The outcome of an install that the installer reported as done.
inline constexpr std::string_view kAttemptInstalled = "installed";

// "{user data folder}/{identifier}/update-attempts.json"; empty when the user has no data folder.
std::filesystem::path update_attempts_file(std::string_view identifier);

// The outcome recorded for `offered` tried by `running`, or nullopt when none is. A missing,
// unreadable or damaged file records nothing.
std::optional<std::string> recorded_update_attempt(const std::filesystem::path& file, const SemVer& running,
                                                   const SemVer& offered);

// Records `outcome` for `offered` tried by `running`, replacing an earlier outcome of the pair;
// the file keeps the newest 32 pairs. The folder is made (mode 0700) when missing, and the file
// is replaced whole, so a killed write leaves the earlier record. Failure:
// "cannot record the update attempt: {}" with the step's text.
std::expected<void, std::string> record_update_attempt(const std::filesystem::path& file, const SemVer& running,
                                                       const SemVer& offered, std::string_view outcome);

}  // namespace shell
