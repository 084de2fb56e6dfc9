#pragma once
// The program's default window icon, 512 x 512 RGBA.

#include "shell/app/app_context.h"

namespace shell {

// A closed shipping box with a taped lid, drawn in a dark line on a light grey square with
// rounded, transparent corners. The pixels are made once and live as long as the program.
WindowIcon default_window_icon();

}  // namespace shell
