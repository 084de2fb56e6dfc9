#pragma once
// Values fixed when the program is built (CMake cache variables, see cmake/build_settings.cmake).
// They are constants, not settings: nothing changes them at run time.

namespace settings {

// The source folder of this build: searched for the compiler and the default icon.
extern const char* const kSourceDir;

}  // namespace settings
