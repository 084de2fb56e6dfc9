#pragma once
// Fills the NSIS template: twenty-four double-brace placeholders, replaced one after the other in a
// fixed order, each by its fragment. Option texts are quoted for the place they land in
// (nsis_quote.h); check_nsis_options refuses beforehand the texts that no quoting can carry.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/installed_files.h"
#include "installer/nsis_options.h"

namespace installer {

// "!insertmacro MUI_LANGUAGE "{name}"" per language, in order.
std::vector<std::string> language_macro_lines(const std::vector<std::string>& languages);
// The language lines of the script: per language its macro line and the template's own text in
// that language ("LangString BrisoletDesktopShortcut 0 "{text}"").
std::vector<std::string> language_lines(const std::vector<std::string>& languages);

// The uninstaller's list as the build wrote it beside the script, and its name in the install folder.
struct UninstallList {
  std::filesystem::path source;
  std::string name;
};
// The install section's lines for `files`, each indented by two blanks: per folder (the install
// folder first) its SetOutPath and one File line per file, then the uninstaller's list, and the
// output folder set back to the install folder (the shortcuts' working folder).
std::vector<std::string> file_entry_lines(const InstalledFiles& files, const UninstallList& list);

// The registration lines of each association, each indented by two blanks, under the install
// context's own classes key (HKCU or HKLM "Software\Classes"). An extension that already names
// another type keeps that type in the value "{type}.previous" of its key; a reinstall first takes
// its type out of where it stood among the products' types, as the removal does, then goes on top.
std::vector<std::string> file_association_install_lines(const NsisOptions& options);
// The removal lines of each association, each indented by two blanks: the type's key goes. While
// the extension names our type, its default value goes back to our earlier type, or goes when
// there was none; when a later product took the extension over ours, that product's
// "{its type}.previous" takes our earlier type instead (or goes), so that after any order of
// uninstalls the extension names a type that exists.
std::vector<std::string> file_association_uninstall_lines(const NsisOptions& options);

// The places of the default installer icon, in the order they are tried: "icons/setup.ico" beside
// the running program, then, in a test build alone, in its source folder (build_settings.h).
// Places that cannot be had are left out.
std::vector<std::filesystem::path> default_icon_candidates();
// The first of them that exists; nullopt when none does.
std::optional<std::filesystem::path> default_icon_path();

// Refuses option texts that would change what the script does rather than what it says: control
// characters anywhere, "$\" and "${" where makensis would expand them even when quoted, a
// language that is not one of NSIS's own ("不支持的安装语言: {name}"; makensis takes the name as
// a path, nsis_languages.h), an `appName` of nothing but white space or whose cleaned form
// (file_name_part.h: the name of its shortcuts and folders) is no Windows file name, a device
// name say ("应用名称无法用于 Windows 文件名: {name}"), an `installDir` with a name Windows would
// not keep as written ("安装目录名无法用于 Windows: {dir}", "… (设备名): {dir}", "… (以空格或句点
// 结尾): {dir}"), and an extension that is empty once its leading dots are gone or
// holds a backslash ("文件关联扩展名无效: {ext}"; such a key would rewrite another registry key
// when installed).
std::expected<void, std::string> check_nsis_options(const NsisOptions& options);

// The script: `template_text` with the placeholders replaced, in order, each searched in the
// whole text as it stands after the previous ones. `webview2_file` is the runtime installer's
// file name placed beside the script, if any; `files` and `list` what the install section takes.
// Cannot fail.
std::string render_nsis_script(const NsisOptions& options, const std::filesystem::path& output_path,
                               const std::optional<std::string>& webview2_file, const InstalledFiles& files,
                               const UninstallList& list, std::string_view template_text);

}  // namespace installer
