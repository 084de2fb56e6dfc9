#pragma once
// The record of the updates this program has installed, kept in a small file of the program's
// data folder, and the lock that lets one update round of a user run at a time.
//
// An offered version that one running version installed is not installed by that version again:
// a program that restarts still older than the version it installed (a copy that is not the
// installed one, a package that installed nothing) finds the install here instead of installing
// the same package on every start. A failed or cancelled install leaves no mark, so a later start
// tries it again.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_lock.h"
#include "shell/app/semver.h"

namespace shell {

// Recorded before the installer runs, so that a record that cannot be written installs nothing;
// the round then replaces it with kAttemptInstalled or removes it. A round killed meanwhile
// leaves it, and it does not hold a later start back.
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

// Removes the pair's outcome (an install that did not complete), as record_update_attempt
// writes. Failure: "cannot record the update attempt: {}".
std::expected<void, std::string> forget_update_attempt(const std::filesystem::path& file, const SemVer& running,
                                                       const SemVer& offered);

// The lock an update round of this user holds from its check to its end, in every process of
// the user: "{user data folder}/{identifier}/update-round.lock". Without waiting: nullopt when
// another round holds it. The folder is made (mode 0700) when missing. Failure: "cannot take the
// update lock {file}: {}" with the step's text.
std::expected<std::optional<platform::FileLock>, std::string> take_update_round_lock(std::string_view identifier);

}  // namespace shell
