#include "installer/nsis_script.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "build_settings.h"
#include "installer/file_name_part.h"
#include "installer/nsis_languages.h"
#include "installer/nsis_quote.h"
#include "installer/windows_names.h"
#include "platform/program_path.h"
#include "text/path_text.h"

namespace installer {

namespace {

std::string rt(std::string_view text) { return quote_run_time(text); }
std::string cp(std::string_view text) { return quote_compile_path(text); }

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::string_view strip_leading_dots(std::string_view ext) {
  while (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
  return ext;
}

// A path of names below a folder: no leading separator (an absolute or network path), no drive
// and no "." or ".." name (with `allow_dot`, a "." name stays where it is: "./app.exe").
bool is_relative_below(std::string_view path, bool allow_dot) {
  if (path.empty()) return true;
  if (path.front() == '/' || path.front() == '\\' || path.find(':') != std::string_view::npos) return false;
  while (true) {
    const auto cut = path.find_first_of("/\\");
    const std::string_view name = path.substr(0, cut);
    if (name == ".." || (name == "." && !allow_dot)) return false;
    if (cut == std::string_view::npos) return true;
    path.remove_prefix(cut + 1);
  }
}

// The application's name as its shortcuts, its Start-menu folder and its per-user folder carry
// it: the installer file name's rule, so that any product name gives a name Windows keeps.
std::string product_name(const NsisOptions& options) { return sanitize_file_name_part(options.app_name); }

// `installDir`, or else the product's name: the whole `appName` may hold characters no folder
// name can ("AC/DC", a quote) or end in a full stop that Windows drops.
std::string install_folder_name(const NsisOptions& options) {
  return options.install_dir.empty() ? product_name(options) : options.install_dir;
}

std::vector<std::string_view> path_names(std::string_view path) {
  std::vector<std::string_view> names;
  while (true) {
    const auto cut = path.find_first_of("/\\");
    names.push_back(path.substr(0, cut));
    if (cut == std::string_view::npos) return names;
    path.remove_prefix(cut + 1);
  }
}

// The refusal of an `installDir` name that Windows would not keep as written: the folder it
// makes would differ from the one the uninstall entry records.
std::string install_dir_refusal(std::string_view install_dir) {
  for (const std::string_view name : path_names(install_dir)) {
    switch (windows_name_fault(name)) {
      case WindowsNameFault::None: break;
      case WindowsNameFault::Characters: return fmt::format("安装目录名无法用于 Windows: {}", install_dir);
      case WindowsNameFault::Device: return fmt::format("安装目录名无法用于 Windows (设备名): {}", install_dir);
      case WindowsNameFault::Trailing:
        return fmt::format("安装目录名无法用于 Windows (以空格或句点结尾): {}", install_dir);
    }
  }
  return {};
}

std::string icon_define(const NsisOptions& options) {
  if (!options.icon_path.empty()) {
    std::string doubled;
    for (char c : options.icon_path) {
      doubled += c;
      if (c == '\\') doubled += '\\';
    }
    return fmt::format("!define MUI_ICON \"{}\"", cp(doubled));
  }
  if (auto path = default_icon_path()) return fmt::format("!define MUI_ICON \"{}\"", cp(text::path_text(*path)));
  return {};
}

// The install folder is chosen by RestorePreviousInstallLocation in the template for every
// scope (the folder /D= names, else the earlier install's, else the default of the mode), so
// MultiUser is not given a folder of its own: it would overwrite /D= in .onInit.
std::string scope_includes(const NsisOptions& options) {
  if (options.install_scope == "both") {
    return "!define MULTIUSER_MUI\n"
           "!define MULTIUSER_EXECUTIONLEVEL Highest\n"
           "!define MULTIUSER_INSTALLMODE_COMMANDLINE\n"
           "!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY \"${UNINSTKEY}\"\n"
           "!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME \"CurrentUser\"\n"
           "!define MULTIUSER_INSTALLMODEPAGE_SHOWUSERNAME\n"
           "!define MULTIUSER_INSTALLMODE_FUNCTION RestorePreviousInstallLocation\n"
           "!include \"MultiUser.nsh\"";
  }
  if (options.install_scope == "perUser") {
    return "!define MULTIUSER_EXECUTIONLEVEL User\n"
           "!define MULTIUSER_INSTALLMODE_FUNCTION RestorePreviousInstallLocation\n"
           "!include \"MultiUser.nsh\"";
  }
  return {};
}

// The default folders of the two install modes; the all-users one alone serves the scopes
// without a per-user mode. A user's own copy goes under the product's name, whatever
// `installDir` says.
std::string install_dir_lines(const NsisOptions& options) {
  return fmt::format("!define INSTDIR_CURRENTUSER \"$LOCALAPPDATA\\${{PRODUCTNAME}}\"\n!define INSTDIR_ALLUSERS \"$PROGRAMFILES\\{}\"",
                     rt(install_folder_name(options)));
}

std::string webview2_section(const NsisOptions& options, const std::optional<std::string>& webview2_file) {
  if (options.webview2.mode == "skip") return {};
  // The build passes one of the two fixed installer names; they need no quoting.
  const std::string file = webview2_file.value_or("MicrosoftEdgeWebview2Setup.exe");
  std::string check;
  if (!options.webview2.min_version.empty()) {
    check = fmt::format(
        "  ${{If}} $4 != \"\"\n"
        "      ${{VersionCompare}} \"{}\" \"$4\" $R0\n"
        "      ${{If}} $R0 = 1\n"
        "        Goto update_webview\n"
        "      ${{EndIf}}\n"
        "    ${{EndIf}}",
        rt(options.webview2.min_version));
  }
  return fmt::format(
      "Section \"-WebView2\"\n"
      "  StrCpy $4 \"\"\n"
      "  ReadRegStr $4 HKLM \"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\${{WEBVIEW2APPGUID}}\" \"pv\"\n"
      "  ${{If}} $4 == \"\"\n"
      "    SetRegView 64\n"
      "    ReadRegStr $4 HKLM \"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\${{WEBVIEW2APPGUID}}\" \"pv\"\n"
      "    SetRegView 32\n"
      "  ${{EndIf}}\n"
      "  ${{If}} $4 == \"\"\n"
      "    ReadRegStr $4 HKCU \"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\${{WEBVIEW2APPGUID}}\" \"pv\"\n"
      "  ${{EndIf}}\n"
      "  ${{If}} $4 == \"\"\n"
      "    retry_webview:\n"
      "    Delete \"$TEMP\\{0}\"\n"
      "    File \"/oname=$TEMP\\{0}\" \"{0}\"\n"
      "    DetailPrint \"正在安装 WebView2 Runtime...\"\n"
      "    ExecWait '\"$TEMP\\{0}\" /install' $1\n"
      "    Delete \"$TEMP\\{0}\"\n"
      "    ${{If}} $1 = 0\n"
      "      DetailPrint \"WebView2 Runtime 安装成功\"\n"
      "    ${{Else}}\n"
      "      DetailPrint \"WebView2 Runtime 安装失败\"\n"
      "      MessageBox MB_ICONEXCLAMATION|MB_ABORTRETRYIGNORE \"WebView2 安装失败\" /SD IDIGNORE IDIGNORE ignore_webview IDRETRY retry_webview\n"
      "      Quit\n"
      "      ignore_webview:\n"
      "    ${{EndIf}}\n"
      "  ${{Else}}\n"
      "{1}\n"
      "    update_webview:\n"
      "      DetailPrint \"正在更新 WebView2 Runtime...\"\n"
      "      SetRegView 64\n"
      "      ReadRegStr $R1 HKLM \"SOFTWARE\\Microsoft\\EdgeUpdate\" \"path\"\n"
      "      SetRegView 32\n"
      "      ${{If}} $R1 == \"\"\n"
      "        ReadRegStr $R1 HKCU \"SOFTWARE\\Microsoft\\EdgeUpdate\" \"path\"\n"
      "      ${{EndIf}}\n"
      "      ${{If}} $R1 != \"\"\n"
      "        ExecWait `\"$R1\" /install appguid=${{WEBVIEW2APPGUID}}&needsadmin=true` $1\n"
      "      ${{EndIf}}\n"
      "  ${{EndIf}}\n"
      "SectionEnd",
      file, check);
}

std::string compression_directive(std::uint32_t level) {
  switch (level) {
    case 1: return "SetCompressor zlib";
    case 2: return "SetCompressor bzip2";
    case 3: return "SetCompressor lzma";
    case 4: return "SetCompressor /SOLID lzma";
    default: return "SetCompressor /SOLID lzma\nSetCompressorDictSize 64";
  }
}

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, from)) {
    out.append(text, from, at - from);
    out += value;
    from = at + placeholder.size();
  }
  if (from == 0) return;
  out.append(text, from, std::string::npos);
  text = std::move(out);
}

// A folder path below the install folder ("\" between names) as a run-time string. makensis
// reads "$\t" and the like as escapes even right after "$$", so the "\" after a name that ends in
// "$" is written as ${U+5C}, which it expands to a plain "\" and does not read again.
std::string run_time_folder(std::string_view folder) {
  std::string out;
  for (std::size_t cut = 0;;) {
    const auto next = folder.find('\\', cut);
    const std::string_view name = folder.substr(cut, next == std::string_view::npos ? next : next - cut);
    out += rt(name);
    if (next == std::string_view::npos) return out;
    out += name.ends_with('$') ? "${U+5C}" : "\\";
    cut = next + 1;
  }
}

// Takes `type` out of the extension's chain of types. Each product that took the extension keeps
// the type it replaced in "{its type}.previous", so the extension's default value and those values
// form a chain from the newest product down to the extension's first type. A product on top hands
// the extension back to its earlier type; one further down hands its earlier type to the product
// above it, whose value names it. Either way every link names a type that still exists, whatever
// order the products are uninstalled in. Uses $0 to $4.
void append_type_chain_removal(std::vector<std::string>& lines, const std::string& ext, const std::string& type) {
  const std::string key = fmt::format("SHCTX \"Software\\Classes\\.{}\"", ext);
  const std::string own = fmt::format("{}.previous", type);
  const std::string add[] = {
      fmt::format("  ReadRegStr $1 {} \"{}\"", key, own),
      fmt::format("  ReadRegStr $0 {} \"\"", key),
      fmt::format("  ${{If}} $0 == \"{}\"", type),
      "    ${If} $1 != \"\"",
      fmt::format("      WriteRegStr {} \"\" $1", key),
      "    ${Else}",
      fmt::format("      DeleteRegValue {} \"\"", key),
      "    ${EndIf}",
      "  ${Else}",
      "    StrCpy $2 0",
      "    ${Do}",
      "      ClearErrors",
      fmt::format("      EnumRegValue $3 {} $2", key),
      "      ${If} ${Errors}",
      "        ${Break}",
      "      ${EndIf}",
      "      IntOp $2 $2 + 1",
      "      StrCpy $4 $3 \"\" -9",
      fmt::format("      ReadRegStr $0 {} $3", key),
      "      ${If} $4 == \".previous\"",
      fmt::format("      ${{AndIf}} $0 == \"{}\"", type),
      "        ${If} $1 != \"\"",
      fmt::format("          WriteRegStr {} $3 $1", key),
      "        ${Else}",
      fmt::format("          DeleteRegValue {} $3", key),
      "        ${EndIf}",
      "        ${Break}",
      "      ${EndIf}",
      "    ${Loop}",
      "  ${EndIf}",
      fmt::format("  DeleteRegValue {} \"{}\"", key, own),
  };
  lines.insert(lines.end(), std::begin(add), std::end(add));
}

struct TextCheck {
  std::string_view key;
  const std::string* text;
  ScriptPlace place;
};

}  // namespace

std::vector<std::string> language_macro_lines(const std::vector<std::string>& languages) {
  std::vector<std::string> lines;
  for (const auto& language : languages) lines.push_back(fmt::format("!insertmacro MUI_LANGUAGE \"{}\"", cp(language)));
  return lines;
}

std::vector<std::string> language_lines(const std::vector<std::string>& languages) {
  const auto macros = language_macro_lines(languages);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < languages.size(); ++i) {
    lines.push_back(macros[i]);
    // Language 0 is the one loaded last, the macro line's. The texts are run-time strings of our
    // own, with the template's symbols and registers in them: they go in as they are.
    for (const auto& [text, name] : installer_texts()) {
      lines.push_back(fmt::format("LangString {} 0 \"{}\"", name, installer_text(languages[i], text)));
    }
  }
  return lines;
}

std::vector<std::string> file_entry_lines(const InstalledFiles& files, const UninstallList& list) {
  std::vector<std::string> lines{"  SetOutPath \"$INSTDIR\""};
  std::size_t next_file = 0;
  const auto files_of = [&](const std::string& folder) {
    for (; next_file < files.files.size() && files.files[next_file].folder == folder; ++next_file) {
      lines.push_back(fmt::format("  File \"{}\"", cp(text::path_text(files.files[next_file].source))));
    }
  };
  files_of("");
  for (const auto& folder : files.folders) {
    lines.push_back(fmt::format("  SetOutPath \"$INSTDIR\\{}\"", run_time_folder(folder)));
    files_of(folder);
  }
  lines.push_back("  SetOutPath \"$INSTDIR\"");
  lines.push_back(fmt::format("  File \"/oname={}\" \"{}\"", rt(list.name), cp(text::path_text(list.source))));
  return lines;
}

std::vector<std::string> file_association_install_lines(const NsisOptions& options) {
  std::vector<std::string> lines;
  const std::string exe = rt(options.main_exe);
  for (const auto& association : options.file_associations) {
    const std::string_view bare = strip_leading_dots(association.ext);
    const std::string ext = rt(bare);
    const std::string type = rt(fmt::format("{}.{}", options.app_id, bare));
    const std::string description = rt(association.description);
    // The comment keeps the extension as written: it is not a string makensis reads.
    lines.push_back(fmt::format("  ; 注册文件关联: .{}", bare));
    // A reinstall takes its type out of the chain first, so that it is never its own earlier type.
    append_type_chain_removal(lines, ext, type);
    lines.push_back(fmt::format("  ReadRegStr $0 SHCTX \"Software\\Classes\\.{}\" \"\"", ext));
    lines.push_back("  ${If} $0 != \"\"");
    lines.push_back(fmt::format("  ${{AndIf}} $0 != \"{}\"", type));
    lines.push_back(fmt::format("    WriteRegStr SHCTX \"Software\\Classes\\.{}\" \"{}.previous\" $0", ext, type));
    lines.push_back("  ${EndIf}");
    lines.push_back(fmt::format("  WriteRegStr SHCTX \"Software\\Classes\\.{}\" \"\" \"{}\"", ext, type));
    lines.push_back(fmt::format("  WriteRegStr SHCTX \"Software\\Classes\\{}\" \"\" \"{}\"", type, description));
    lines.push_back(
        fmt::format("  WriteRegStr SHCTX \"Software\\Classes\\{}\\DefaultIcon\" \"\" \"$INSTDIR\\{},0\"", type, exe));
    lines.push_back(fmt::format("  WriteRegStr SHCTX \"Software\\Classes\\{}\\shell\" \"\" \"open\"", type));
    lines.push_back(fmt::format(
        "  WriteRegStr SHCTX \"Software\\Classes\\{}\\shell\\open\\command\" \"\" '\"$INSTDIR\\{}\" \"%1\"'", type, exe));
  }
  return lines;
}

std::vector<std::string> file_association_uninstall_lines(const NsisOptions& options) {
  std::vector<std::string> lines;
  for (const auto& association : options.file_associations) {
    const std::string_view bare = strip_leading_dots(association.ext);
    const std::string type = rt(fmt::format("{}.{}", options.app_id, bare));
    lines.push_back(fmt::format("  DeleteRegKey SHCTX \"Software\\Classes\\{}\"", type));
    append_type_chain_removal(lines, rt(bare), type);
  }
  return lines;
}

std::vector<std::filesystem::path> default_icon_candidates() {
  std::vector<std::filesystem::path> candidates;
  auto program = platform::program_path();
  if (program && program->has_parent_path()) candidates.push_back(program->parent_path() / "icons" / "setup.ico");
  if (*settings::kTestSourceDir != '\0') {
    candidates.push_back(std::filesystem::path(settings::kTestSourceDir) / "icons" / "setup.ico");
  }
  return candidates;
}

std::optional<std::filesystem::path> default_icon_path() {
  for (const auto& candidate : default_icon_candidates()) {
    std::error_code error;
    if (std::filesystem::exists(candidate, error)) return candidate;
  }
  return std::nullopt;
}

std::expected<void, std::string> check_nsis_options(const NsisOptions& options) {
  std::vector<TextCheck> checks{
      {"appDir", &options.app_dir, ScriptPlace::CompilePath},
      {"mainExe", &options.main_exe, ScriptPlace::RunTime},
      {"appName", &options.app_name, ScriptPlace::RunTime},
      {"appVersion", &options.app_version, ScriptPlace::RunTime},
      {"appId", &options.app_id, ScriptPlace::RunTime},
      {"iconPath", &options.icon_path, ScriptPlace::ReadTwice},
      {"outputDir", &options.output_dir, ScriptPlace::CompilePath},
      {"installDir", &options.install_dir, ScriptPlace::RunTime},
      {"installScope", &options.install_scope, ScriptPlace::RunTime},
  };
  for (const auto& language : options.languages) checks.push_back({"languages", &language, ScriptPlace::ReadTwice});
  for (const auto& pattern : options.exclude_files) checks.push_back({"excludeFiles", &pattern, ScriptPlace::CompilePath});
  checks.push_back({"webview2.minVersion", &options.webview2.min_version, ScriptPlace::RunTime});
  for (const auto& association : options.file_associations) {
    checks.push_back({"fileAssociations.ext", &association.ext, ScriptPlace::RunTime});
    checks.push_back({"fileAssociations.description", &association.description, ScriptPlace::RunTime});
  }
  for (const auto& check : checks) {
    if (auto r = check_script_text(check.key, *check.text, check.place); !r) return r;
  }
  for (const auto& language : options.languages) {
    if (!is_nsis_language(language)) return std::unexpected(fmt::format("不支持的安装语言: {}", language));
  }
  // The install folder is a name below Program Files or the local application data; "..", a
  // drive or a leading separator would name another folder, which the uninstaller then empties.
  if (const std::string folder = install_folder_name(options); !is_relative_below(folder, false)) {
    return std::unexpected(fmt::format("安装目录名无效: {} (不能包含 \"..\"、盘符或绝对路径)", folder));
  }
  if (auto refused = install_dir_refusal(options.install_dir); !options.install_dir.empty() && !refused.empty()) {
    return std::unexpected(std::move(refused));
  }
  // The shortcuts are files named after the product's cleaned name, made and removed by that
  // name; a device name stays one when cleaned.
  if (is_blank_text(options.app_name) || windows_name_fault(product_name(options)) != WindowsNameFault::None) {
    return std::unexpected(fmt::format("应用名称无法用于 Windows 文件名: {}", options.app_name));
  }
  if (!is_relative_below(options.main_exe, true)) {
    return std::unexpected(fmt::format("主程序必须位于应用目录之内: {}", options.main_exe));
  }
  for (const auto& association : options.file_associations) {
    const std::string_view bare = strip_leading_dots(association.ext);
    if (bare.empty() || bare.find('\\') != std::string_view::npos) {
      return std::unexpected(fmt::format("文件关联扩展名无效: {}", association.ext));
    }
  }
  return {};
}

std::string render_nsis_script(const NsisOptions& options, const std::filesystem::path& output_path,
                               const std::optional<std::string>& webview2_file, const InstalledFiles& files,
                               const UninstallList& list, std::string_view template_text) {
  const bool both = options.install_scope == "both";
  const bool per_user = options.install_scope == "perUser";
  const bool multi_user = both || per_user;
  std::string oninit = multi_user ? "  !insertmacro MULTIUSER_INIT\n  !insertmacro SetContext\n" : "  !insertmacro SetContext\n";
  if (options.languages.size() >= 2) oninit += "  !insertmacro MUI_LANGDLL_DISPLAY\n";

  const std::array<std::pair<std::string_view, std::string>, 24> values{{
      {"{{app_name}}", rt(options.app_name)},
      {"{{app_version}}", rt(options.app_version)},
      {"{{app_id}}", rt(options.app_id)},
      {"{{main_exe}}", rt(options.main_exe)},
      {"{{output_exe}}", cp(text::path_text(output_path))},
      {"{{icon_define}}", icon_define(options)},
      {"{{language_macros}}", join(language_lines(options.languages), "\n")},
      {"{{scope_includes}}", scope_includes(options)},
      {"{{install_dir_line}}", install_dir_lines(options)},
      {"{{request_level}}", both ? "highest" : (per_user ? "user" : "admin")},
      {"{{install_mode_page}}",
       both ? "!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipIfPassive\n!insertmacro MULTIUSER_PAGE_INSTALLMODE\n" : ""},
      {"{{webview2_section}}", webview2_section(options, webview2_file)},
      {"{{file_entries}}", join(file_entry_lines(files, list), "\n")},
      // The uninstaller takes the installer's context in every scope: without a MultiUser mode
      // that is all users, whose registry root and shell folders the installer wrote.
      {"{{uninit_body}}", multi_user ? "  !insertmacro MULTIUSER_UNINIT\n  !insertmacro SetContext\n" : "  !insertmacro SetContext\n"},
      {"{{oninit_body}}", oninit},
      {"{{install_scope}}", rt(options.install_scope)},
      {"{{compression_directive}}", compression_directive(options.compression_level)},
      {"{{desktop_shortcut_notchecked}}", options.create_desktop_shortcut ? "" : "!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED\n"},
      {"{{file_associations_install}}", join(file_association_install_lines(options), "\n")},
      {"{{file_associations_uninstall}}", join(file_association_uninstall_lines(options), "\n")},
      // What the uninstaller and the lists of this product are named by, in every install folder.
      {"{{uninstall_prefix}}", uninstall_name_prefix(options.app_id)},
      {"{{product_name}}", rt(product_name(options))},
      // The build's list of what it installs: the uninstaller carries it, and the install folder
      // holds a copy under this name, by which other products in the folder keep what they share.
      {"{{own_list_source}}", cp(text::path_text(list.source))},
      {"{{own_list_name}}", rt(list.name)},
  }};
  std::string script(template_text);
  for (const auto& [placeholder, value] : values) replace_all(script, placeholder, value);
  return script;
}

}  // namespace installer
