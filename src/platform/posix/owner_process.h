#pragma once
// Names that carry the process id of the run that made them ("{prefix}-{pid}-{16 hex}"), so that
// a later run can tell the leftovers of a killed one from the entries of one still running.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include <sys/types.h>

namespace platform {

// The process id of a name "{prefix}-{pid}-{16 hex digits}{suffix}", or 0 when the name is not of
// that form.
pid_t owner_process(std::string_view name, std::string_view prefix, std::string_view suffix = {});

// Whether process `pid` runs, under any user. A process id that was given again to a new process
// counts as running, which errs on the side of keeping.
bool process_runs(pid_t pid);

// Removes from `folder` the entries named so (`prefix`, `suffix`) whose process no longer runs,
// of the file type `type` (S_IFDIR: with everything in them; S_IFREG) and owned by this user,
// looked at without following links. Best effort; returns how many were removed.
std::size_t remove_entries_of_ended_processes(const std::filesystem::path& folder, std::string_view prefix,
                                              std::string_view suffix, mode_t type);

}  // namespace platform
