// The wrappers as the page reaches them: the decoding table, body texts passed through byte for
// byte, and NUL bytes in path arguments refused before anything is read or written.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/commands/command_call_test.h"
#include "support/temp_tree.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using nlohmann::json;

// Builds the frame shared by all decoding failures; `missing` and `bytes_payload` only supply the
// detail. For instance, key "path" and command "verify_zemo" give "invalid args `path` for command
// `verify_zemo`: " and then the detail.
std::string invalid(const std::string& key, const std::string& command, const std::string& detail) {
  return "invalid args `" + key + "` for command `" + command + "`: " + detail;
}
std::string missing(const std::string& key, const std::string& command) {
  return invalid(key, command, "command " + command + " missing required key " + key);
}
// Expected when the call's body is raw bytes instead of JSON. The key is the command's first
// argument, since decoding stops there.
std::string bytes_payload(const std::string& key, const std::string& command) {
  return invalid(key, command, "command " + command + " expected a value for key " + key +
                                   " but the IPC call used a bytes payload");
}

// Folds both outcomes into one string so that a plain comparison is enough. An unexpected success
// gets a prefix and its dumped answer, so it shows up in the failure message instead of being read
// as an error.
std::string failure(const std::string& name, const json& payload) {
  auto answer = shell_test::call(name, payload);
  return answer ? "success: " + answer->dump() : answer.error();
}

TEST(Wrappers, DecodingTable) {
  // This text comes from the command's body, not from the decoder. A row that expects it therefore
  // shows that all arguments were accepted.
  const std::string no_source = "source_dir does not exist or is not a directory";
  struct Row {
    std::string name;
    json payload;
    std::string expected;
  };
  // Some rules in these rows: keys are case-sensitive, so "SourceDir" counts as missing. A null is
  // the same as absent for optional options but a wrong type for a required string. Arrays, null
  // and plain text act like an object without the key, while a byte body, even an empty one, has
  // its own message. A blank access token decodes well and is refused by the command itself.
  const std::vector<Row> rows = {
      {"pack_web_to_zemo", json::object(), missing("sourceDir", "pack_web_to_zemo")},
      {"pack_web_to_zemo", {{"options", 5}}, missing("sourceDir", "pack_web_to_zemo")},
      {"pack_web_to_zemo", {{"SourceDir", "/x"}, {"outputFile", "/y"}}, missing("sourceDir", "pack_web_to_zemo")},
      {"pack_web_to_zemo", {{"sourceDir", "/nonexistent/s"}, {"outputFile", "/nonexistent/o"}, {"options", nullptr}}, no_source},
      {"pack_web_to_zemo", {{"sourceDir", "/nonexistent/s"}, {"outputFile", "/nonexistent/o"}}, no_source},
      {"pack_web_to_zemo",
       {{"sourceDir", "/nonexistent/s"}, {"outputFile", "/nonexistent/o"}, {"options", 5}},
       invalid("options", "pack_web_to_zemo", "invalid type: integer `5`, expected struct PackOptions")},
      {"pack_web_to_zemo", {{"sourceDir", nullptr}}, invalid("sourceDir", "pack_web_to_zemo", "invalid type: null, expected a string")},
      {"pack_web_to_zemo", json::array({"/s", "/o"}), missing("sourceDir", "pack_web_to_zemo")},
      {"pack_web_to_zemo", nullptr, missing("sourceDir", "pack_web_to_zemo")},
      {"pack_web_to_zemo", "text", missing("sourceDir", "pack_web_to_zemo")},
      {"pack_web_to_zemo", json::binary({1, 2, 3}), bytes_payload("sourceDir", "pack_web_to_zemo")},
      {"build_nsis_installer", json::binary({}), bytes_payload("sourceDir", "build_nsis_installer")},
      {"verify_zemo", json::array(), missing("path", "verify_zemo")},
      {"verify_zemo", json::binary({0}), bytes_payload("path", "verify_zemo")},
      {"list_certificates", {{"accessToken", nullptr}},
       invalid("accessToken", "list_certificates", "invalid type: null, expected a string")},
      {"list_certificates", {{"accessToken", ""}}, "未提供登录凭据，请重新登录"},
      {"list_certificates", {{"accessToken", " \t "}}, "未提供登录凭据，请重新登录"},
      {"scan_app_dir", {{"appDir", "/nonexistent/目录"}}, "目录不存在: /nonexistent/目录"},
      {"preview_zemo", {{"path", "/nonexistent"}}, "路径不是文件"},
      {"inspect_zemo", json::object(), missing("path", "inspect_zemo")},
      {"oauth_build_authorize_url", {{"state", "s"}}, missing("codeChallenge", "oauth_build_authorize_url")},
      {"oauth_exchange_code", {{"code", 1}, {"codeVerifier", 2}},
       invalid("code", "oauth_exchange_code", "invalid type: integer `1`, expected a string")},
      {"sign_zemo", {{"asarPath", "/a"}}, missing("outputPath", "sign_zemo")},
      {"build_nsis_installer", {{"sourceDir", "/nonexistent/s"}, {"outputFile", "/o"}, {"configDir", "/c"}},
       missing("nsisOptions", "build_nsis_installer")},
      {"build_nsis_installer",
       {{"sourceDir", "/nonexistent/s"}, {"outputFile", "/o"}, {"nsisOptions", nullptr}, {"configDir", "/c"}},
       invalid("nsisOptions", "build_nsis_installer", "invalid type: null, expected struct NsisOptions")},
      {"build_nsis_installer",
       {{"sourceDir", "/nonexistent/s"}, {"outputFile", "/nonexistent/o.zemo"}, {"nsisOptions", json::object()},
        {"configDir", "/nonexistent"}},
       no_source},
      {"build_nsis_installer", {{"sourceDir", "/s"}, {"outputFile", "/o"}, {"nsisOptions", json::object()}},
       missing("configDir", "build_nsis_installer")},
  };
  for (const Row& row : rows) EXPECT_EQ(failure(row.name, row.payload), row.expected) << row.name << " " << row.payload.dump();
}

// Every command's arguments in declaration order. Each argument in turn is the one that fails,
// left out or of a wrong type, while those before it hold good values and those after it wrong
// ones: only the first failure in declaration order is answered. A raw byte body fails on the
// first argument, and so does a JSON array (as a missing key).
TEST(Wrappers, EachArgumentIsTheFirstFailureInDeclarationOrder) {
  // Describes one argument of a command. Its place in the list matters as much as its fields,
  // because the test derives from it which failure must be answered.
  struct Arg {
    std::string key;
    // False means that leaving the argument out is no failure, so only the wrong-type check
    // applies to it.
    bool required;
    std::string expected;  // what the reader names in its wrong-type text
  };
  // Also serves as a marker: the payload loop compares `expected` with it to choose between a
  // string and an object as the good value.
  const std::string text = "a string";
  // The argument lists must follow the declaration order of each command; swapping two entries
  // changes which failure the test expects. No list may be empty, because `front()` is used on
  // each.
  const std::vector<std::pair<std::string, std::vector<Arg>>> commands = {
      {"pack_web_to_zemo",
       {{"sourceDir", true, text}, {"outputFile", true, text}, {"accessToken", false, text},
        {"options", false, "struct PackOptions"}}},
      {"oauth_exchange_code", {{"code", true, text}, {"codeVerifier", true, text}}},
      {"oauth_refresh_token", {{"refreshToken", true, text}}},
      {"oauth_fetch_me", {{"accessToken", true, text}}},
      {"read_exe_version", {{"exePath", true, text}}},
      {"scan_app_dir", {{"appDir", true, text}}},
      {"build_nsis_installer",
       {{"sourceDir", true, text}, {"outputFile", true, text}, {"accessToken", false, text},
        {"packOptions", false, "struct PackOptions"}, {"nsisOptions", true, "struct NsisOptions"},
        {"configDir", true, text}}},
      {"pack_and_sign_zemo",
       {{"sourceDir", true, text}, {"outputFile", true, text}, {"accessToken", true, text},
        {"certificateId", true, text}, {"options", false, "struct PackAndSignOptions"}}},
      {"list_certificates", {{"accessToken", true, text}}},
      {"verify_zemo", {{"path", true, text}, {"accessToken", false, text}, {"serverUrl", false, text}}},
      {"sign_zemo",
       {{"asarPath", true, text}, {"outputPath", true, text}, {"certificateId", true, text}, {"appName", true, text},
        {"appSignature", true, text}, {"accessToken", true, text}, {"serverUrl", false, text},
        {"options", false, "struct SignZemoOptions"}}},
      {"oauth_build_authorize_url", {{"state", true, text}, {"codeChallenge", true, text}}},
      {"preview_zemo", {{"path", true, text}}},
      {"inspect_zemo", {{"path", true, text}}},
  };
  for (const auto& [name, args] : commands) {
    for (std::size_t failing = 0; failing < args.size(); ++failing) {
      // Example: for build_nsis_installer with accessToken failing, sourceDir and outputFile hold
      // good strings while packOptions, nsisOptions and configDir hold 5. The answer must name
      // accessToken, although three later arguments are wrong as well.
      json payload = json::object();
      for (std::size_t i = 0; i < args.size(); ++i) {
        // The failing argument is left out at first, which is the state the missing-key check
        // below needs.
        if (i == failing) continue;
        if (i < failing) {
          // An empty object is a good value for the option structs. The commands themselves do not
          // run with these values, since each payload still has one argument that fails to decode.
          payload[args[i].key] = args[i].expected == text ? json("/nonexistent/x") : json::object();
        } else {
          payload[args[i].key] = 5;
        }
      }
      const Arg& arg = args[failing];
      // Has to run before the key is set below. An optional argument is skipped, because without
      // it decoding would move on and fail at a later argument or not at all.
      if (arg.required) {
        EXPECT_EQ(failure(name, payload), missing(arg.key, name)) << name << " " << payload.dump();
      }
      // Adds the same argument with a wrong type; 5 is neither a string nor an object, so it fails
      // for each kind of argument in the table.
      payload[arg.key] = 5;
      EXPECT_EQ(failure(name, payload), invalid(arg.key, name, "invalid type: integer `5`, expected " + arg.expected))
          << name << " " << payload.dump();
    }
    // Neither body carries named arguments, so both fail on the first one, but with different
    // texts: bytes are reported as such, an array as a missing key.
    EXPECT_EQ(failure(name, json::binary({7})), bytes_payload(args.front().key, name)) << name;
    EXPECT_EQ(failure(name, json::array({"/a", "/b"})), missing(args.front().key, name)) << name;
  }
}

TEST(Wrappers, VerifyTakesANullTokenAsAbsent) {
  // The body runs (and fails on the missing file) instead of a decoding failure.
  const std::string answer = failure("verify_zemo", {{"path", "/nonexistent/p.zemo"}, {"accessToken", nullptr}});
  EXPECT_EQ(answer.find("invalid args"), std::string::npos) << answer;
  // The same call without the key must give the same text, so a null token changes nothing in the
  // outcome.
  EXPECT_EQ(answer, failure("verify_zemo", {{"path", "/nonexistent/p.zemo"}}));
}

TEST(Wrappers, FetchWebView2VersionsIgnoresThePayload) {
  // The refused loopback feed; libcurl's detail in brackets carries a time, so it is cut off.
  const auto answer = [](const json& payload) {
    const std::string text = failure("fetch_webview2_versions", payload);
    return text.substr(0, text.find(" ("));
  };
  // The answer to an empty object is the yardstick. An array or a byte body would fail to decode
  // for a command with arguments; here both must lead to the same request error.
  const std::string first = answer(json::object());
  EXPECT_TRUE(first.starts_with("请求微软 API 失败: ")) << first;
  EXPECT_EQ(answer(json::array({1})), first);
  EXPECT_EQ(answer(json::binary({9})), first);
}

// Every path argument of every command: a NUL byte inside it is refused with the argument's name,
// and the command neither reads nor writes.
TEST(Wrappers, NulInAnyPathArgumentIsRefusedAndNothingIsWritten) {
  // The inputs exist on disk, so a refusal cannot be put down to a missing file. The `out` folder
  // starts empty, and each later check that it is still empty relies on that.
  support::TempTree tree;
  const fs::path source = tree.mkdir("src");
  tree.write("src/index.html", "<html></html>");
  tree.write("src/app.asar", "not an archive");
  const fs::path out = tree.mkdir("out");
  const std::string src = source.string();
  const std::string o = out.string();
  // Sound options without iconPath and installDir; the loop below supplies a value for those two
  // itself.
  const json nsis = {{"appDir", src}, {"mainExe", "a.exe"}, {"outputDir", o}, {"languages", {"SimpChinese"}},
                     {"webview2", {{"mode", "skip"}}}};
  struct Row {
    std::string name;
    json payload;
    std::string key;     // the argument, or "nsisOptions"
    std::string member;  // for nsisOptions, the member
  };
  // These payloads are sound apart from the NUL that is put in later. Each row gets its own copy,
  // so the edits do not mix.
  const json pack = {{"sourceDir", src}, {"outputFile", o + "/g.zemo"}};
  const json pack_sign = {{"sourceDir", src}, {"outputFile", o + "/g.zemo"}, {"accessToken", "t"}, {"certificateId", "c"}};
  const json sign = {{"asarPath", src + "/app.asar"}, {"outputPath", o + "/s.zemo"}, {"certificateId", "c"},
                     {"appName", "n"}, {"appSignature", "s"}, {"accessToken", "t"}};
  const json build = {{"sourceDir", src}, {"outputFile", o + "/g.zemo"}, {"nsisOptions", nsis}, {"configDir", o}};
  std::vector<Row> rows = {
      {"pack_web_to_zemo", pack, "sourceDir", ""},
      {"pack_web_to_zemo", pack, "outputFile", ""},
      {"pack_and_sign_zemo", pack_sign, "sourceDir", ""},
      {"pack_and_sign_zemo", pack_sign, "outputFile", ""},
      {"verify_zemo", {{"path", src + "/app.asar"}}, "path", ""},
      {"preview_zemo", {{"path", src + "/app.asar"}}, "path", ""},
      {"inspect_zemo", {{"path", src + "/app.asar"}}, "path", ""},
      {"sign_zemo", sign, "asarPath", ""},
      {"sign_zemo", sign, "outputPath", ""},
      {"scan_app_dir", {{"appDir", src}}, "appDir", ""},
      {"read_exe_version", {{"exePath", src + "/index.html"}}, "exePath", ""},
      {"build_nsis_installer", build, "sourceDir", ""},
      {"build_nsis_installer", build, "outputFile", ""},
      {"build_nsis_installer", build, "configDir", ""},
  };
  // The members that hold a single string. excludeFiles is a list and is tested separately further
  // down.
  for (const char* member : {"appDir", "mainExe", "iconPath", "outputDir", "installDir"}) {
    rows.push_back({"build_nsis_installer", build, "nsisOptions", member});
  }
  // Taken by value because the payload is edited in place below.
  for (Row row : rows) {
    std::string detail;
    if (row.member.empty()) {
      std::string value = row.payload[row.key].get<std::string>();
      // The `s` suffix is essential: as a plain C string, "\0" would end at once and insert
      // nothing. The value needs at least two characters, which each path here has.
      value.insert(value.size() - 2, "\0"s);  // "out/g.zemo" -> "out/g.ze\0mo"
      row.payload[row.key] = value;
      detail = "path argument " + row.key + " holds a NUL byte";
    } else {
      // A member missing from the options starts from "x", so iconPath becomes "x", a NUL and
      // "/evil". The part before the NUL looks harmless, and the whole value must still be
      // refused.
      std::string value = row.payload[row.key].value(row.member, std::string("x"));
      row.payload[row.key][row.member] = value + "\0/evil"s;
      detail = "path argument nsisOptions." + row.member + " holds a NUL byte";
    }
    EXPECT_EQ(failure(row.name, row.payload), invalid(row.key, row.name, detail)) << row.name << " " << row.key << row.member;
    // Checked after each row, so a stray file is blamed on the command that wrote it.
    EXPECT_TRUE(fs::is_empty(out)) << row.name << " " << row.key;
  }
  json excluded = build;
  // The bad name comes second, so checking only the first entry of the list would not be enough.
  excluded["nsisOptions"]["excludeFiles"] = {"ok.txt", "bad\0.txt"s};
  EXPECT_EQ(failure("build_nsis_installer", excluded),
            invalid("nsisOptions", "build_nsis_installer", "path argument nsisOptions.excludeFiles holds a NUL byte"));
  EXPECT_TRUE(fs::is_empty(out));

  // The same options as an array, read by position, take the same checks.
  const json positional = json::array({src, "a.exe", "", "", "", "", o, "", "", json::array({"SimpChinese"}), false,
                                       false, json::array(), 0, json{{"mode", "skip"}}, json::array()});
  // The indexes point into the array above and have to move with it: for example, 6 is the output
  // folder and 12 the empty list for excludeFiles.
  const std::pair<const char*, std::size_t> positions[] = {
      {"appDir", 0}, {"mainExe", 1}, {"iconPath", 5}, {"outputDir", 6}, {"installDir", 7}, {"excludeFiles", 12}};
  for (const auto& [member, at] : positions) {
    json payload = build;
    payload["nsisOptions"] = positional;
    // A reference, so the assignment below changes the payload itself.
    json& value = payload["nsisOptions"][at];
    // Only excludeFiles is an array here and gets a list with a bad second entry; the others get
    // the NUL and a tail appended, even where the string was empty. The error must still give the
    // member's name and not its index.
    value = value.is_array() ? json::array({"ok.txt", "bad\0.txt"s}) : json(value.get<std::string>() + "\0/evil"s);
    EXPECT_EQ(failure("build_nsis_installer", payload),
              invalid("nsisOptions", "build_nsis_installer",
                      "path argument nsisOptions."s + member + " holds a NUL byte"))
        << member;
    EXPECT_TRUE(fs::is_empty(out)) << member;
  }
}

}  // namespace
