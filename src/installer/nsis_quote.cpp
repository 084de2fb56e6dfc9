/*
 * Escapes text for an NSIS script and refuses what the escaping does not cover. Run
 * check_script_text on the raw text, before quoting: quote_run_time puts "$\" before a double
 * quote, which the check refuses in run-time text.
 */
#include "installer/nsis_quote.h"

#include <fmt/format.h>

#include "text/path_text.h"

namespace installer {

std::string quote_run_time(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '$': out += "$$"; break;
      case '"': out += "$\\\""; break;
      case '\'': out += "$\\'"; break;
      case '`': out += "$\\`"; break;
      default: out += c;
    }
  }
  return out;
}

std::string quote_compile_path(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      // Not doubled as in run-time text: a$b becomes a${U+24}b.
      case '$': out += "${U+24}"; break;
      case '"': out += "$\\\""; break;
      default: out += c;
    }
  }
  return out;
}

std::string quote_for(ScriptPlace place, std::string_view text) {
  return place == ScriptPlace::RunTime ? quote_run_time(text) : quote_compile_path(text);
}

std::expected<void, std::string> check_script_text(std::string_view key, std::string_view text, ScriptPlace place) {
  std::string_view rest = text;
  while (!rest.empty()) {
    // Steps by whole characters, so the second byte of À (C3 80) is not taken for control code 80.
    const auto step = text::decode_utf8_step(rest);
    // Invalid sequences cannot come from JSON text; they are passed over like any other character.
    if (step.valid && (step.code < 0x20 || (step.code >= 0x7F && step.code <= 0x9F))) {
      return std::unexpected(fmt::format("安装选项 {} 不能包含控制字符", key));
    }
    rest.remove_prefix(step.length);
  }
  // Run-time quoting would make $${X} of ${X}, which still holds "${"; a compile path becomes
  // ${U+24}{X}.
  if (place != ScriptPlace::CompilePath &&
      (text.find("$\\") != std::string_view::npos || text.find("${") != std::string_view::npos)) {
    return std::unexpected(fmt::format("安装选项 {} 不能包含 \"$\\\" 或 \"${{\"", key));
  }
  return {};
}

}  // namespace installer
