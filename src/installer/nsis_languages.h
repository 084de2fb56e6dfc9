#pragma once
// The installer languages the build accepts. A language name reaches makensis as
// `!insertmacro MUI_LANGUAGE "{name}"`, which reads "{name}.nlf" and "{name}.nsh" from NSIS's
// language folder; any other name is a path to a script that makensis runs at compile time.

#include <span>
#include <string_view>

namespace installer {

// The 67 languages whose files Debian's NSIS 3.08 ships in "Contrib/Language files", in byte
// order of their names.
std::span<const std::string_view> nsis_languages();

// Whether `name` is one of them, matched exactly (makensis looks the files up case-sensitively here).
bool is_nsis_language(std::string_view name);

// The finish page's desktop-shortcut option in `language`: its own words where we have them,
// English otherwise.
std::string_view desktop_shortcut_text(std::string_view language);

}  // namespace installer
