// Placeholder until the inspect command rows are written.
#include "shell/command.h"

namespace shell {

std::span<const Command> inspect_commands() { return {}; }

}  // namespace shell
