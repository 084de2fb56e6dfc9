// Placeholder until the app_dir command rows are written.
#include "shell/command.h"

namespace shell {

std::span<const Command> app_dir_commands() { return {}; }

}  // namespace shell
