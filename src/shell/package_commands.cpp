// Placeholder until the package command rows are written.
#include "shell/command.h"

namespace shell {

std::span<const Command> package_commands() { return {}; }

}  // namespace shell
