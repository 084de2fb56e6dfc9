// Placeholder until the installer command rows are written.
#include "shell/command.h"

namespace shell {

std::span<const Command> installer_commands() { return {}; }

}  // namespace shell
