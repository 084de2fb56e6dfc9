// Placeholder until the store command rows are written.
#include "shell/command.h"

namespace shell {

std::span<const Command> store_commands() { return {}; }

}  // namespace shell
