#pragma once
// Fills the NSIS template: twenty double-brace placeholders, replaced one after the other in a
// fixed order, each by its fragment. Option texts are quoted for the place they land in
// (nsis_quote.h); check_nsis_options refuses beforehand the texts that no quoting can carry.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/nsis_options.h"

namespace installer {

// "!insertmacro MUI_LANGUAGE "{name}"" per language, in order.
std::vector<std::string> language_macro_lines(const std::vector<std::string>& languages);
// "/x "{pattern}"" per pattern, forward slashes turned into backslashes.
std::vector<std::string> exclude_switches(const std::vector<std::string>& patterns);
// Six registration lines per association, each indented by two blanks.
std::vector<std::string> file_association_install_lines(const NsisOptions& options);
// Two removal lines per association, each indented by two blanks.
std::vector<std::string> file_association_uninstall_lines(const NsisOptions& options);

// The default installer icon: the build-time source folder's "icons/setup.ico", else the one
// beside the running program; nullopt when neither exists.
std::optional<std::filesystem::path> default_icon_path();

// Refuses option texts that would change what the script does rather than what it says: control
// characters anywhere, "$\" and "${" where makensis would expand them even when quoted, a
// language that is not one of NSIS's own ("不支持的安装语言: {name}"; makensis takes the name as
// a path, nsis_languages.h), and an extension that is empty once its leading dots are gone or
// holds a backslash ("文件关联扩展名无效: {ext}"; such a key would rewrite another registry key
// when installed).
std::expected<void, std::string> check_nsis_options(const NsisOptions& options);

// The script: `template_text` with the placeholders replaced, in order, each searched in the
// whole text as it stands after the previous ones. `webview2_file` is the runtime installer's
// file name placed beside the script, if any. Cannot fail.
std::string render_nsis_script(const NsisOptions& options, const std::filesystem::path& output_path,
                               const std::optional<std::string>& webview2_file, std::string_view template_text);

}  // namespace installer
