#pragma once
// Quoting of option texts for makensis, by the kind of place a text lands in. Each rule was
// checked against makensis 3.08:
// - Run-time strings (Name, InstallDir, WriteRegStr, DetailPrint, ...): makensis turns "$$" into
//   a literal "$" when the installer runs and "$\"", "$\'", "$\`" into the quote characters.
//   It expands "$\n"-style escapes and "${define}" even right after "$$", so a text holding "$\"
//   or "${" cannot be written there at all and is refused beforehand.
// - Compile-time paths (OutFile, File, /x patterns): makensis keeps "$$" as two characters
//   there, so a "$" is written as "${U+24}", which it turns into one "$" and reads no further.
// - Defines read again where they are used (the icon) and macro parameters (language names):
//   written like compile-time paths, and "$\" and "${" are refused, because the second reading
//   would expand what "${U+24}" produced.

#include <expected>
#include <string>
#include <string_view>

namespace installer {

enum class ScriptPlace {
  RunTime,      // run-time string, also through a define
  CompilePath,  // compile-time path read once
  ReadTwice,    // compile-time define or macro parameter, read again where used
};

// The text to put between double quotes at a run-time place.
std::string quote_run_time(std::string_view text);
// The text to put between double quotes at a compile-time path.
std::string quote_compile_path(std::string_view text);
// The quoting that `place` needs.
std::string quote_for(ScriptPlace place, std::string_view text);

// Refuses a text that cannot be written safely at `place`:
//   "安装选项 {key} 不能包含控制字符"           any C0 control, DEL or C1 control (a line break
//                                             would start a new script line, e.g. "!system");
//   "安装选项 {key} 不能包含 \"$\\\" 或 \"${\""  at RunTime and ReadTwice places.
std::expected<void, std::string> check_script_text(std::string_view key, std::string_view text, ScriptPlace place);

}  // namespace installer
