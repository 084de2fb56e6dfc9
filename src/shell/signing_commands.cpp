// Placeholder until the signing command rows are written.
#include "shell/command.h"

namespace shell {

std::span<const Command> signing_commands() { return {}; }

}  // namespace shell
