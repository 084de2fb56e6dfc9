/*
 * Pins the NSIS script text rendered from NsisOptions, the options that are refused beforehand,
 * and the list of accepted languages. Most tests start from one valid set of options, change a few
 * fields, render a template holding a single placeholder and compare the result with exact text.
 * Longer fragments are split into lines and checked by index, so adding or removing a line in the
 * renderer shifts the expected positions. The last test differs in that it reads the NSIS language
 * folder of the machine it runs on.
 */
#include "installer/nsis_script.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "build_settings.h"
#include "installer/nsis_languages.h"

namespace installer {
namespace {

// The starting point must pass check_nsis_options, because the accepting cases change only a field
// or two of it. Mode "skip" keeps the WebView2 section empty, and a single language keeps the
// language dialog out of the init code, so tests that need either one set it themselves.
NsisOptions base() {
  NsisOptions o;
  o.app_dir = "/apps/demo";
  o.main_exe = "demo.exe";
  o.app_name = "Demo";
  o.app_version = "1.2.3";
  o.app_id = "com.example.demo";
  o.languages = {"SimpChinese"};
  o.webview2.mode = "skip";
  return o;
}

// Renders a template made of "<", the placeholder and ">", and returns what stands between the
// brackets. The placeholder is passed with its braces. The output path and the uninstall list
// names are fixed here, so a test that needs another output path calls render_nsis_script
// directly.
std::string value(const NsisOptions& o, std::string_view placeholder,
                  const std::optional<std::string>& webview2 = std::nullopt) {
  const std::string text = render_nsis_script(o, "/out/Demo-1.2.3-setup.exe", webview2, {}, {"/tmp/b/uninstall.files", "uninstall-0.files"},
                                              "<" + std::string(placeholder) + ">");
  // An empty replacement renders as "<>", and substr(1, 0) then gives an empty string.
  return text.substr(1, text.size() - 2);
}

// Splits so that a final newline counts: "a" gives one line, "a\n" gives two, the second one
// empty, and an empty text gives none. getline alone would give the same result for "a" and "a\n",
// and a stray newline at the end of a fragment would go unnoticed.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (!text.empty() && text.back() == '\n') lines.push_back("");
  return lines;
}

// The scope decides several fragments that have to agree: the MultiUser include, the requested
// level, the mode page and the init and uninit code. A script that calls MULTIUSER_INIT without
// including MultiUser.nsh would not compile, so a change to one fragment usually needs a matching
// change in the others.
TEST(NsisScript, ScopeFragments) {
  const std::string both_block =
      "!define MULTIUSER_MUI\n!define MULTIUSER_EXECUTIONLEVEL Highest\n"
      "!define MULTIUSER_INSTALLMODE_COMMANDLINE\n"
      "!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY \"${UNINSTKEY}\"\n"
      "!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME \"CurrentUser\"\n"
      "!define MULTIUSER_INSTALLMODEPAGE_SHOWUSERNAME\n"
      "!define MULTIUSER_INSTALLMODE_FUNCTION RestorePreviousInstallLocation\n!include \"MultiUser.nsh\"";
  // The page, uninit and oninit texts end in a newline when they are not empty, while includes and
  // dir_line do not. The language check in the loop relies on this when it appends a line to
  // oninit.
  struct Case {
    const char* scope;
    std::string includes, dir_line, level, page, uninit, oninit;
  };
  // No InstallDir and no MultiUser folder: the template's RestorePreviousInstallLocation picks the
  // folder, so that /D= is kept.
  const std::string dir_lines =
      "!define INSTDIR_CURRENTUSER \"$LOCALAPPDATA\\${PRODUCTNAME}\"\n!define INSTDIR_ALLUSERS \"$PROGRAMFILES\\Demo\"";
  // Scope names match exactly, case included: "Both" gets the same all-users result as an empty
  // scope, with level "admin" and no MultiUser code. Only "both" shows the page that asks for the
  // mode. The folder lines are the same in all four cases.
  const Case cases[] = {
      {"both", both_block, dir_lines, "highest",
       "!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipIfPassive\n!insertmacro MULTIUSER_PAGE_INSTALLMODE\n",
       "  !insertmacro MULTIUSER_UNINIT\n  !insertmacro SetContext\n",
       "  !insertmacro MULTIUSER_INIT\n  !insertmacro SetContext\n"},
      {"perUser",
       "!define MULTIUSER_EXECUTIONLEVEL User\n!define MULTIUSER_INSTALLMODE_FUNCTION RestorePreviousInstallLocation\n"
       "!include \"MultiUser.nsh\"",
       dir_lines, "user", "",
       "  !insertmacro MULTIUSER_UNINIT\n  !insertmacro SetContext\n",
       "  !insertmacro MULTIUSER_INIT\n  !insertmacro SetContext\n"},
      // The uninstaller of an all-users install takes the all-users context too.
      {"Both", "", dir_lines, "admin", "", "  !insertmacro SetContext\n", "  !insertmacro SetContext\n"},
      {"", "", dir_lines, "admin", "", "  !insertmacro SetContext\n", "  !insertmacro SetContext\n"},
  };
  for (const auto& c : cases) {
    NsisOptions o = base();
    o.install_scope = c.scope;
    EXPECT_EQ(value(o, "{{scope_includes}}"), c.includes) << c.scope;
    EXPECT_EQ(value(o, "{{install_dir_line}}"), c.dir_line) << c.scope;
    EXPECT_EQ(value(o, "{{request_level}}"), c.level) << c.scope;
    EXPECT_EQ(value(o, "{{install_mode_page}}"), c.page) << c.scope;
    EXPECT_EQ(value(o, "{{uninit_body}}"), c.uninit) << c.scope;
    EXPECT_EQ(value(o, "{{oninit_body}}"), c.oninit) << c.scope;
    // The scope goes into the script as it was given, so "Both" stays "Both" although it is
    // handled as all-users.
    EXPECT_EQ(value(o, "{{install_scope}}"), c.scope);
    // A second language adds the language dialog as the last line of the init code, after the
    // context has been set.
    o.languages = {"SimpChinese", "English"};
    EXPECT_EQ(value(o, "{{oninit_body}}"), c.oninit + "  !insertmacro MUI_LANGDLL_DISPLAY\n") << c.scope;
  }
  NsisOptions o = base();
  // A user's own copy goes under the product's name; only Program Files takes the folder name.
  o.install_dir = "Vendor\\App";
  EXPECT_EQ(value(o, "{{install_dir_line}}"),
            "!define INSTDIR_CURRENTUSER \"$LOCALAPPDATA\\${PRODUCTNAME}\"\n!define INSTDIR_ALLUSERS \"$PROGRAMFILES\\Vendor\\App\"");
}

TEST(NsisScript, SmallFragments) {
  NsisOptions o = base();
  o.languages = {"SimpChinese", "English"};
  // Each language brings every text of the template's own in its words, right after its macro
  // line (LangString's language 0 is the one loaded last).
  const auto languages = lines_of(value(o, "{{language_macros}}"));
  // Each language gives one macro line and one LangString line per text. With N texts the English
  // macro is therefore at index 1 + N and its second text at 3 + N. The exact count also shows
  // that the fragment has no newline at its end, as lines_of would add an empty line for it.
  ASSERT_EQ(languages.size(), 2 * (1 + installer_texts().size()));
  EXPECT_EQ(languages[0], "!insertmacro MUI_LANGUAGE \"SimpChinese\"");
  EXPECT_EQ(languages[1], "LangString BrisoletDesktopShortcut 0 \"创建桌面快捷方式\"");
  EXPECT_EQ(languages[2], "LangString BrisoletProgramRunning 0 \"${DISPLAYNAME} 正在运行 ($0)。请先关闭它，然后点击“重试”；点击“取消”退出。\"");
  EXPECT_EQ(languages[1 + installer_texts().size()], "!insertmacro MUI_LANGUAGE \"English\"");
  EXPECT_EQ(languages[3 + installer_texts().size()],
            "LangString BrisoletProgramRunning 0 \"${DISPLAYNAME} is running ($0). Close it, then click Retry; click Cancel to quit.\"");
  // The define makes the box on the finish page start unticked. It is written when the option is
  // false and left out when it is true.
  EXPECT_EQ(value(o, "{{desktop_shortcut_notchecked}}"), "!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED\n");
  EXPECT_EQ(value(o, "{{output_exe}}"), "/out/Demo-1.2.3-setup.exe");
  // The expected value is a literal, so the same options and paths must give the same prefix on
  // each run and each machine.
  EXPECT_EQ(value(o, "{{uninstall_prefix}}"), "uninstall-15b0693b8fefe687");
  o.create_desktop_shortcut = true;
  EXPECT_EQ(value(o, "{{desktop_shortcut_notchecked}}"), "");
  // A path from the options has its backslashes doubled: C:\icons becomes C:\\icons in the script.
  o.icon_path = "C:\\icons\\app.ico";
  EXPECT_EQ(value(o, "{{icon_define}}"), "!define MUI_ICON \"C:\\\\icons\\\\app.ico\"");
  o.icon_path.clear();
  // The source tree holds the default icon; its path goes in as it is.
  EXPECT_EQ(value(o, "{{icon_define}}"),
            std::string("!define MUI_ICON \"") + settings::kTestSourceDir + "/icons/setup.ico\"");

  // Level 0, the value of an option that was not given, equals level 5. Level 4 differs from 5
  // only in leaving the dictionary size out.
  const std::pair<std::uint32_t, const char*> levels[] = {
      {0, "SetCompressor /SOLID lzma\nSetCompressorDictSize 64"}, {1, "SetCompressor zlib"},
      {2, "SetCompressor bzip2"}, {3, "SetCompressor lzma"}, {4, "SetCompressor /SOLID lzma"},
      {5, "SetCompressor /SOLID lzma\nSetCompressorDictSize 64"}};
  for (auto [level, text] : levels) {
    o.compression_level = level;
    EXPECT_EQ(value(o, "{{compression_directive}}"), text) << level;
  }
}

// In the removal code $1 holds the type ours replaced and $0 the extension's current type. The
// loop walks the values of the extension key: $2 is the index, $3 the value name and $4 its last
// nine characters, the length of ".previous". ClearErrors comes first in each round because the
// error flag of EnumRegValue is what ends the loop. It also stops at the first match, so changing
// a value cannot upset the index.
TEST(NsisScript, FileAssociationLinesDropLeadingDots) {
  // Example of a chain: ours replaced A, then B replaced ours, so the default is B, "B.previous"
  // names ours and "ours.previous" names A. Our removal writes A into "B.previous" and deletes
  // "ours.previous"; the default stays B, and removing B later gives A back. At install the
  // current type is recorded only if it is neither empty nor ours, so the chain does not point to
  // itself.
  NsisOptions o = base();
  // Our type leaves the chain of products' types on the extension, "{type}.previous" naming the
  // type each one replaced: from the top, the extension goes back to our earlier type; from
  // further down, the product whose earlier type we are takes ours.
  const std::string chain_removal =
      "  ReadRegStr $1 SHCTX \"Software\\Classes\\.txt\" \"com.example.demo.txt.previous\"\n"
      "  ReadRegStr $0 SHCTX \"Software\\Classes\\.txt\" \"\"\n"
      "  ${If} $0 == \"com.example.demo.txt\"\n"
      "    ${If} $1 != \"\"\n"
      "      WriteRegStr SHCTX \"Software\\Classes\\.txt\" \"\" $1\n"
      "    ${Else}\n"
      "      DeleteRegValue SHCTX \"Software\\Classes\\.txt\" \"\"\n"
      "    ${EndIf}\n"
      "  ${Else}\n"
      "    StrCpy $2 0\n"
      "    ${Do}\n"
      "      ClearErrors\n"
      "      EnumRegValue $3 SHCTX \"Software\\Classes\\.txt\" $2\n"
      "      ${If} ${Errors}\n"
      "        ${Break}\n"
      "      ${EndIf}\n"
      "      IntOp $2 $2 + 1\n"
      "      StrCpy $4 $3 \"\" -9\n"
      "      ReadRegStr $0 SHCTX \"Software\\Classes\\.txt\" $3\n"
      "      ${If} $4 == \".previous\"\n"
      "      ${AndIf} $0 == \"com.example.demo.txt\"\n"
      "        ${If} $1 != \"\"\n"
      "          WriteRegStr SHCTX \"Software\\Classes\\.txt\" $3 $1\n"
      "        ${Else}\n"
      "          DeleteRegValue SHCTX \"Software\\Classes\\.txt\" $3\n"
      "        ${EndIf}\n"
      "        ${Break}\n"
      "      ${EndIf}\n"
      "    ${Loop}\n"
      "  ${EndIf}\n"
      "  DeleteRegValue SHCTX \"Software\\Classes\\.txt\" \"com.example.demo.txt.previous\"";
  // Under the context's own classes key (HKCU for a per-user install, where a standard user may
  // write), keeping an earlier type of the extension to give back at uninstall; a reinstall
  // leaves its old place in the chain before it goes on top.
  const std::string install =
      "  ; 注册文件关联: .txt\n" + chain_removal +
      "\n"
      "  ReadRegStr $0 SHCTX \"Software\\Classes\\.txt\" \"\"\n"
      "  ${If} $0 != \"\"\n"
      "  ${AndIf} $0 != \"com.example.demo.txt\"\n"
      "    WriteRegStr SHCTX \"Software\\Classes\\.txt\" \"com.example.demo.txt.previous\" $0\n"
      "  ${EndIf}\n"
      "  WriteRegStr SHCTX \"Software\\Classes\\.txt\" \"\" \"com.example.demo.txt\"\n"
      "  WriteRegStr SHCTX \"Software\\Classes\\com.example.demo.txt\" \"\" \"Text file\"\n"
      "  WriteRegStr SHCTX \"Software\\Classes\\com.example.demo.txt\\DefaultIcon\" \"\" \"$INSTDIR\\demo.exe,0\"\n"
      "  WriteRegStr SHCTX \"Software\\Classes\\com.example.demo.txt\\shell\" \"\" \"open\"\n"
      "  WriteRegStr SHCTX \"Software\\Classes\\com.example.demo.txt\\shell\\open\\command\" \"\" '\"$INSTDIR\\demo.exe\" \"%1\"'";
  // Deleting the type's key takes its DefaultIcon and shell subkeys along. The extension's key
  // itself stays, because other products may keep values in it.
  const std::string uninstall = "  DeleteRegKey SHCTX \"Software\\Classes\\com.example.demo.txt\"\n" + chain_removal;
  // All three spellings must give identical text, so the dots are gone before the extension is
  // used in the comment line, the key or the type name.
  for (const char* ext : {"txt", ".txt", "..txt"}) {
    o.file_associations = {{ext, "Text file"}};
    EXPECT_EQ(value(o, "{{file_associations_install}}"), install) << ext;
    EXPECT_EQ(value(o, "{{file_associations_uninstall}}"), uninstall) << ext;
  }
  // Each association's block in turn, dots further in kept.
  o.file_associations = {{"a", "A"}, {"b.c", "B"}};
  const auto blocks = value(o, "{{file_associations_install}}");
  const auto a = blocks.find("  ; 注册文件关联: .a\n");
  const auto b = blocks.find("  ; 注册文件关联: .b.c\n");
  // b is the start position of the searches below, so it has to be found before they mean
  // anything.
  ASSERT_NE(b, std::string::npos);
  EXPECT_EQ(a, 0u);
  EXPECT_NE(blocks.find("WriteRegStr SHCTX \"Software\\Classes\\com.example.demo.b.c\" \"\" \"B\"", b), std::string::npos);
  // The first mention of the second type in the whole text is also the first one from its own
  // block on, so nothing of it has slipped into the block before.
  EXPECT_EQ(blocks.find("com.example.demo.b.c"), blocks.find("com.example.demo.b.c", b));
  const auto removals = value(o, "{{file_associations_uninstall}}");
  EXPECT_EQ(removals.find("  DeleteRegKey SHCTX \"Software\\Classes\\com.example.demo.a\""), 0u);
  // The newline in front shows that the second block starts on a line of its own, although a block
  // carries no newline at its end.
  EXPECT_NE(removals.find("\n  DeleteRegKey SHCTX \"Software\\Classes\\com.example.demo.b.c\"\n"), std::string::npos);
  o.file_associations.clear();
  EXPECT_EQ(value(o, "{{file_associations_install}}"), "");
  EXPECT_EQ(value(o, "{{file_associations_uninstall}}"), "");
}

TEST(NsisScript, WebView2Section) {
  NsisOptions o = base();
  o.webview2.min_version = "110.0.1587.63";
  EXPECT_EQ(value(o, "{{webview2_section}}"), "");  // "skip" whatever minVersion holds

  // The bare file name passed as the third argument is used both for the File source and for the
  // copy unpacked to $TEMP.
  o.webview2 = {"offlineInstaller", ""};
  auto plain = lines_of(value(o, "{{webview2_section}}", "MicrosoftEdgeWebView2RuntimeInstallerX64.exe"));
  // More than 40 lines means that index 40, the highest one read below, exists; reading past the
  // end of a vector is undefined.
  ASSERT_GT(plain.size(), 40u);  // the lines looked at below
  // The leading minus hides the section from the components page, so the user cannot untick it.
  EXPECT_EQ(plain[0], "Section \"-WebView2\"");
  // $4 receives the version of the installed runtime and stays empty when there is none; the
  // version check further down depends on it.
  EXPECT_EQ(plain[2], "  ReadRegStr $4 HKLM \"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\${WEBVIEW2APPGUID}\" \"pv\"");
  // Retry unpacks and runs the runtime installer again.
  EXPECT_EQ(plain[12], "    retry_webview:");
  EXPECT_EQ(plain[13], "    Delete \"$TEMP\\MicrosoftEdgeWebView2RuntimeInstallerX64.exe\"");
  EXPECT_EQ(plain[14], "    File \"/oname=$TEMP\\MicrosoftEdgeWebView2RuntimeInstallerX64.exe\" \"MicrosoftEdgeWebView2RuntimeInstallerX64.exe\"");
  EXPECT_EQ(plain[16], "    ExecWait '\"$TEMP\\MicrosoftEdgeWebView2RuntimeInstallerX64.exe\" /install' $1");
  // The runtime installer goes once it has run, and a silent install never waits on the message box.
  EXPECT_EQ(plain[17], "    Delete \"$TEMP\\MicrosoftEdgeWebView2RuntimeInstallerX64.exe\"");
  EXPECT_EQ(plain[22],
            "      MessageBox MB_ICONEXCLAMATION|MB_ABORTRETRYIGNORE \"WebView2 安装失败\" /SD IDIGNORE IDIGNORE ignore_webview "
            "IDRETRY retry_webview");
  // Ignore and Retry both jump to a label, so only Abort falls through to this Quit. It has to
  // stay directly after the message box.
  EXPECT_EQ(plain[23], "      Quit");
  // This empty line is the slot that the minimum version check fills when one is given.
  EXPECT_EQ(plain[27], "");
  EXPECT_EQ(plain[28], "    update_webview:");
  // Backquotes delimit the command so that $R1 can stand in double quotes inside it, which a path
  // with blanks needs.
  EXPECT_EQ(plain[37], "        ExecWait `\"$R1\" /install appguid=${WEBVIEW2APPGUID}&needsadmin=true` $1");
  EXPECT_EQ(plain[40], "SectionEnd");

  // An empty mode still renders the section, unlike "skip". The same mode is rendered with and
  // without a minimum version, so the two results can be compared line by line.
  o.webview2 = {"", "110.0.1587.63"};
  auto checked = lines_of(value(o, "{{webview2_section}}"));
  o.webview2.min_version.clear();
  const auto unchecked = lines_of(value(o, "{{webview2_section}}"));
  // The comparisons below read index 27 and build an iterator at 28, so the size is checked first.
  ASSERT_GT(unchecked.size(), 28u);
  // The version check takes the place of the empty line, and only that.
  ASSERT_EQ(checked.size(), unchecked.size() + 5);
  EXPECT_EQ(unchecked[27], "");
  EXPECT_EQ(std::vector<std::string>(checked.begin(), checked.begin() + 27),
            std::vector<std::string>(unchecked.begin(), unchecked.begin() + 27));
  // The check is six lines long and replaces one, hence five more in total: what follows the slot
  // starts at 27 + 6 = 33 in one text and at 27 + 1 = 28 in the other.
  EXPECT_EQ(std::vector<std::string>(checked.begin() + 33, checked.end()),
            std::vector<std::string>(unchecked.begin() + 28, unchecked.end()));
  EXPECT_EQ(checked[13], "    Delete \"$TEMP\\MicrosoftEdgeWebview2Setup.exe\"");  // no name given
  const std::vector<std::string> check(checked.begin() + 27, checked.begin() + 33);
  EXPECT_EQ(check, (std::vector<std::string>{"  ${If} $4 != \"\"", "      ${VersionCompare} \"110.0.1587.63\" \"$4\" $R0",
                                             "      ${If} $R0 = 1", "        Goto update_webview", "      ${EndIf}",
                                             "    ${EndIf}"}));
}

// Placeholders are replaced one after another over the whole text, so a value that itself looks
// like a placeholder is replaced if its turn is still to come. Here app_name puts in {{app_id}},
// which is filled later, while app_version puts in {{app_name}}, whose turn has passed, so it
// stays. Changing the order in the renderer changes this result.
TEST(NsisScript, PlaceholdersAreFilledInOrder) {
  NsisOptions o = base();
  o.app_name = "{{app_id}}";
  o.app_version = "{{app_name}}";
  EXPECT_EQ(render_nsis_script(o, "/o.exe", std::nullopt, {}, {}, "{{app_name}} {{app_version}} {{app_name}}"),
            "com.example.demo {{app_name}} com.example.demo");
  // An unknown name and an unclosed pair of braces are copied through without an error.
  EXPECT_EQ(render_nsis_script(o, "/o.exe", std::nullopt, {}, {}, "no placeholder {{unknown}} {{"), "no placeholder {{unknown}} {{");
  EXPECT_EQ(render_nsis_script(o, "/o.exe", std::nullopt, {}, {}, ""), "");
  // A UTF-8 byte order mark at the start of the template must survive. The expected literal is
  // split because "d" and "e" are hex digits and would otherwise be read as part of the \xBF
  // escape.
  EXPECT_EQ(render_nsis_script(o, "/o.exe", std::nullopt, {}, {}, "\xEF\xBB\xBF{{main_exe}}"), "\xEF\xBB\xBF" "demo.exe");
}

// The same name is written in two ways. As a text, each of its special characters gets an NSIS
// escape. As a file name, the double quote, which Windows does not allow there, becomes an
// underscore first, and the rest is escaped as before.
TEST(NsisScript, QuotesEachTextForItsPlace) {
  NsisOptions o = base();
  o.app_name = "A\"b$c'd`e";
  o.app_dir = "/apps/$x\"y";
  o.install_scope = "perUser";
  EXPECT_EQ(value(o, "{{app_name}}"), "A$\\\"b$$c$\\'d$\\`e");  // run time: $$ and $\"
  // The folder, the shortcuts and the per-user folder carry the name as a file name can.
  EXPECT_EQ(value(o, "{{product_name}}"), "A_b$$c$\\'d$\\`e");
  // With no install_dir set, the Program Files folder falls back to the cleaned product name. The
  // closing quote in the search text shows that nothing follows it.
  EXPECT_NE(value(o, "{{install_dir_line}}").find("$PROGRAMFILES\\A_b$$c$\\'d$\\`e\""), std::string::npos);
  // In the output path a dollar becomes ${U+24}, the NSIS notation for the character with hex code
  // 24, and not $$ as in the texts above. Double quotes are escaped the same way in both.
  const std::string out = render_nsis_script(o, "/out/$1/\"x\".exe", std::nullopt, {}, {}, "{{output_exe}}");
  EXPECT_EQ(out, "/out/${U+24}1/$\\\"x$\\\".exe");
}

// Each refusal names the option by its JSON key or repeats the given value unchanged, blanks
// included. Control characters cover more than the bytes below 32: DEL (7F) and the C1 range count
// too, the latter as two UTF-8 bytes such as C2 85. A rule that looked at single low bytes would
// miss them.
TEST(NsisScript, RefusesTextsNoQuotingCanCarry) {
  // The rules differ by option. "${" and "$\" are refused in the version, the minimum version and
  // the icon path, but a folder name such as app_dir may hold them. Languages must match a listed
  // name exactly, so a path or another case fails. An extension must have something left after its
  // leading dots and may not hold a backslash.
  struct Case {
    const char* name;
    // Lambdas without captures convert to a plain function pointer, so a case cannot use local
    // variables of the test.
    void (*change)(NsisOptions&);
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {"line break in the name", [](NsisOptions& o) { o.app_name = "x\n!system \"touch /tmp/p\""; },
       "安装选项 appName 不能包含控制字符"},
      {"tab in a language", [](NsisOptions& o) { o.languages = {"English\t"}; }, "安装选项 languages 不能包含控制字符"},
      {"C1 control in a description", [](NsisOptions& o) { o.file_associations = {{"txt", "a\xc2\x85"}}; },
       "安装选项 fileAssociations.description 不能包含控制字符"},
      {"DEL in the output folder", [](NsisOptions& o) { o.output_dir = "/out\x7f"; }, "安装选项 outputDir 不能包含控制字符"},
      {"escape in the version", [](NsisOptions& o) { o.app_version = "1$\\n"; },
       "安装选项 appVersion 不能包含 \"$\\\" 或 \"${\""},
      {"define in the minimum version", [](NsisOptions& o) { o.webview2.min_version = "${NSISDIR}"; },
       "安装选项 webview2.minVersion 不能包含 \"$\\\" 或 \"${\""},
      {"define in the icon", [](NsisOptions& o) { o.icon_path = "/i/${X}.ico"; },
       "安装选项 iconPath 不能包含 \"$\\\" 或 \"${\""},
      {"define-like folder name", [](NsisOptions& o) { o.app_dir = "/a/${X}$\\n"; }, ""},
      {"traversal as a language", [](NsisOptions& o) { o.languages = {"SimpChinese", "../../../tmp/x"}; },
       "不支持的安装语言: ../../../tmp/x"},
      {"absolute path as a language", [](NsisOptions& o) { o.languages = {"/tmp/x"}; }, "不支持的安装语言: /tmp/x"},
      {"language in another case", [](NsisOptions& o) { o.languages = {"english"}; }, "不支持的安装语言: english"},
      {"empty language", [](NsisOptions& o) { o.languages = {"English", ""}; }, "不支持的安装语言: "},
      {"longest language names", [](NsisOptions& o) { o.languages = {"SpanishInternational", "NorwegianNynorsk"}; }, ""},
      {"dots only", [](NsisOptions& o) { o.file_associations = {{"txt", "T"}, {"..", "D"}}; }, "文件关联扩展名无效: .."},
      {"empty extension", [](NsisOptions& o) { o.file_associations = {{"", "D"}}; }, "文件关联扩展名无效: "},
      {"backslash", [](NsisOptions& o) { o.file_associations = {{".a\\b", "D"}}; }, "文件关联扩展名无效: .a\\b"},
      {"quotes and dollars", [](NsisOptions& o) { o.app_name = "$A'`"; o.file_associations = {{".t.x", "$"}}; }, ""},
      // The shortcuts and the Start-menu folder carry the name cleaned as the installer's file
      // name is; only a name whose cleaned form is still no Windows name is refused.
      {"colon in the name", [](NsisOptions& o) { o.app_name = "Notes: Pro"; }, ""},
      {"slash in the name", [](NsisOptions& o) { o.app_name = "AC/DC Player"; }, ""},
      {"quote and dollar in the name", [](NsisOptions& o) { o.app_name = "Cash $1 \"Pro\""; }, ""},
      {"blanks and a full stop around the name", [](NsisOptions& o) { o.app_name = "\u3000演示版 Demo/App. "; }, ""},
      {"dots only", [](NsisOptions& o) { o.app_name = ".."; }, ""},
      {"one blank as the name", [](NsisOptions& o) { o.app_name = " "; }, "应用名称无法用于 Windows 文件名:  "},
      {"white space only", [](NsisOptions& o) { o.app_name = "\u3000 "; }, "应用名称无法用于 Windows 文件名: \u3000 "},
      {"device as the name", [](NsisOptions& o) { o.app_name = "Con"; }, "应用名称无法用于 Windows 文件名: Con"},
      {"device with blanks around it", [](NsisOptions& o) { o.app_name = " aux.txt. "; },
       "应用名称无法用于 Windows 文件名:  aux.txt. "},
      {"a full stop, a blank, a full stop", [](NsisOptions& o) { o.app_name = ". ."; }, "应用名称无法用于 Windows 文件名: . ."},
      // installDir names the folder as Windows keeps it: the uninstall entry records it so.
      {"install folder ending in a blank", [](NsisOptions& o) { o.install_dir = "Rev Vendor\\Rev DForms "; },
       "安装目录名无法用于 Windows (以空格或句点结尾): Rev Vendor\\Rev DForms "},
      {"install folder with a name ending in a full stop", [](NsisOptions& o) { o.install_dir = "Rev Vendor.\\Rev DForms"; },
       "安装目录名无法用于 Windows (以空格或句点结尾): Rev Vendor.\\Rev DForms"},
      {"install folder with a device name", [](NsisOptions& o) { o.install_dir = "Vendor/nul.app"; },
       "安装目录名无法用于 Windows (设备名): Vendor/nul.app"},
      {"install folder with an empty name", [](NsisOptions& o) { o.install_dir = "Vendor\\\\App"; },
       "安装目录名无法用于 Windows: Vendor\\\\App"},
      {"install folder with a question mark", [](NsisOptions& o) { o.install_dir = "Vendor\\A?"; },
       "安装目录名无法用于 Windows: Vendor\\A?"},
      {"name with a dollar at its end", [](NsisOptions& o) { o.app_name = "Cash$"; }, ""},
      // The install folder lies below Program Files or the local application data: the
      // uninstaller removes it when empty, and what it installed there.
      {"install folder up two levels", [](NsisOptions& o) { o.install_dir = "..\\.."; },
       "安装目录名无效: ..\\.. (不能包含 \"..\"、盘符或绝对路径)"},
      {"install folder on a drive", [](NsisOptions& o) { o.install_dir = "D:\\Tools"; },
       "安装目录名无效: D:\\Tools (不能包含 \"..\"、盘符或绝对路径)"},
      {"absolute install folder", [](NsisOptions& o) { o.install_dir = "\\Windows"; },
       "安装目录名无效: \\Windows (不能包含 \"..\"、盘符或绝对路径)"},
      {"install folder that names its parent", [](NsisOptions& o) { o.install_dir = "Vendor/."; },
       "安装目录名无效: Vendor/. (不能包含 \"..\"、盘符或绝对路径)"},
      {"nested install folder", [](NsisOptions& o) { o.install_dir = "Vendor\\App..2"; }, ""},
      {"main program above the folder", [](NsisOptions& o) { o.main_exe = "..\\secret.txt"; },
       "主程序必须位于应用目录之内: ..\\secret.txt"},
      {"absolute main program", [](NsisOptions& o) { o.main_exe = "/etc/passwd"; }, "主程序必须位于应用目录之内: /etc/passwd"},
      {"main program on a drive", [](NsisOptions& o) { o.main_exe = "C:app.exe"; }, "主程序必须位于应用目录之内: C:app.exe"},
      {"main program in a subfolder", [](NsisOptions& o) { o.main_exe = "./bin\\app.exe"; }, ""},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps changes from adding up, so the result depends on that one
    // change alone.
    NsisOptions o = base();
    c.change(o);
    auto r = check_nsis_options(o);
    // error is a char pointer; going through string_view compares the content, where == "" would
    // compare addresses.
    if (std::string_view(c.error).empty()) {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
  }
}

// The accepted names are the languages Debian's NSIS installs: each has its .nlf and .nsh.
TEST(NsisLanguages, AreTheOnesNsisShips) {
  const std::filesystem::path folder = "/usr/share/nsis/Contrib/Language files";
  // GTEST_SKIP returns from the test, so nothing below it runs on a machine without this folder.
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no NSIS language folder";
  // Counts, for each file name without its extension, how many of the two kinds exist. The map
  // also sorts the names, which matters because a directory iterator gives entries in no
  // particular order.
  std::map<std::string, int> kinds;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const auto extension = entry.path().extension();
    if (extension == ".nlf" || extension == ".nsh") ++kinds[entry.path().stem().string()];
  }
  std::vector<std::string> shipped;
  for (const auto& [name, count] : kinds) {
    // A name can reach 2 at most, once for each extension, so 2 means that both files are there; a
    // language with only one of them is left out.
    if (count == 2) shipped.push_back(name);
  }
  // The comparison includes the order, so nsis_languages() has to list its names in ascending byte
  // order, without duplicates.
  EXPECT_EQ(shipped, std::vector<std::string>(nsis_languages().begin(), nsis_languages().end()));
  EXPECT_TRUE(is_nsis_language("SimpChinese"));
  // The lookup takes the bare language name; a file name with its extension is not accepted.
  EXPECT_FALSE(is_nsis_language("SimpChinese.nsh"));
}

}  // namespace
}  // namespace installer
