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

// The installer's own texts, beside the pages NSIS translates itself. Each becomes a LangString
// of that name in every language the installer carries.
enum class InstallerText {
  DesktopShortcut,        // the finish page's desktop-shortcut option
  ProgramRunning,         // box: the main program $0 runs; Retry or Cancel
  WriteFailedDetail,      // detail line: the install folder cannot be written
  WriteFailed,            // box: the same, the install ends
  EarlierStays,           // box: the earlier copy in $R1 could not be uninstalled
  EarlierNeedsAdmin,      // box: what the gone all-users copy in $R1 left needs an administrator
  UninstallNeedsAdmin,    // box: an all-users copy's uninstall needs an administrator
  LinkInTarget,           // box: $LinkPath below the install folder is a link the setup did not make
  FolderRightsFailed,     // box: the rights of the new folder $R0 could not be set
};

struct InstallerTextName {
  InstallerText text;
  std::string_view lang_string;  // the LangString's name in the template
};
// Every text with its LangString name, in the order above.
std::span<const InstallerTextName> installer_texts();

// `text` in `language`: its own words where we have them, English otherwise. The texts are NSIS
// run-time strings: they hold the template's ${DISPLAYNAME} and the registers the template sets
// before it shows them, and never a double quote.
std::string_view installer_text(std::string_view language, InstallerText text);

// The finish page's desktop-shortcut option in `language`.
inline std::string_view desktop_shortcut_text(std::string_view language) {
  return installer_text(language, InstallerText::DesktopShortcut);
}

}  // namespace installer
