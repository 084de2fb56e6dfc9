#pragma once
// How the NSIS compiler is named and called on this platform. Debian's makensis is "makensis"
// and takes its options with a dash: "/V4" would be read as a script file name there.

#include <string_view>

namespace installer {

inline constexpr std::string_view kMakensisName = "makensis";
inline constexpr std::string_view kMakensisVerbositySwitch = "-V4";

}  // namespace installer
