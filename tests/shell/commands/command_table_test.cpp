// The dispatcher's names: the 18 commands by exact bytes and length, and the near misses that the
// shell must answer "Command {} not found" for.
#include "shell/commands/command.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "shell/commands/command_call_test.h"

namespace {

using shell::CommandKind;

struct Row {
  const char* name;
  CommandKind kind;
};

constexpr Row kRows[] = {
    {"sign_zemo", CommandKind::pooled},
    {"verify_zemo", CommandKind::pooled},
    {"inspect_zemo", CommandKind::immediate},
    {"preview_zemo", CommandKind::immediate},
    {"scan_app_dir", CommandKind::pooled},
    {"oauth_fetch_me", CommandKind::pooled},
    {"pack_web_to_zemo", CommandKind::pooled},
    {"read_exe_version", CommandKind::pooled},
    {"list_certificates", CommandKind::pooled},
    {"check_for_updates", CommandKind::own_answer},
    {"pack_and_sign_zemo", CommandKind::pooled},
    {"oauth_exchange_code", CommandKind::pooled},
    {"oauth_refresh_token", CommandKind::pooled},
    {"build_nsis_installer", CommandKind::pooled},
    {"brisolet_url_from_argv", CommandKind::immediate},
    {"fetch_webview2_versions", CommandKind::own_answer},
    {"oauth_deep_link_from_args", CommandKind::immediate},
    {"oauth_build_authorize_url", CommandKind::immediate},
};

TEST(CommandTable, EighteenNamesWithTheirKinds) {
  std::set<std::string> seen;
  for (const Row& row : kRows) {
    const shell::Command* command = shell::find_command(row.name);
    ASSERT_NE(command, nullptr) << row.name;
    EXPECT_EQ(command->name, row.name);
    EXPECT_EQ(command->kind, row.kind) << row.name;
    EXPECT_EQ(command->task_failure_prefix.empty(), row.kind != CommandKind::pooled) << row.name;
    seen.insert(row.name);
  }
  EXPECT_EQ(seen.size(), 18u);
}

TEST(CommandTable, NearMissesAreNotHandled) {
  using namespace std::string_literals;
  const std::string misses[] = {
      "Pack_web_to_zemo", "PACK_WEB_TO_ZEMO", "pack_web_to_zemo ", " pack_web_to_zemo", "pack_web_to_zem",
      "pack_web_to_zemo\0"s, "pack\0web_to_zemo"s, "sign_zemo\0"s, "check_for_update", "check_for_updatess",
      "sign_zemo_", "nope", "", "abcdefghij" /* 10 */, "abcdefghijklm" /* 13 */, "inspect-zemo",
  };
  for (const std::string& name : misses) {
    EXPECT_EQ(shell::find_command(name), nullptr) << name;
    auto answer = shell_test::call(name, nlohmann::json::object());
    ASSERT_FALSE(answer.has_value()) << name;
    EXPECT_EQ(answer.error(), "Command " + name + " not found");
  }
}

// A name longer than any command comes back cut to its first 32 characters with its length, in
// UTF-16 code units as the page counts them; up to 64 it comes back whole.
TEST(CommandTable, ALongNameComesBackCut) {
  const auto repeat = [](std::string_view piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += piece;
    return text;
  };
  const std::string a64(64, 'a');
  const std::string a32(32, 'a');
  const struct {
    std::string name;
    std::string error;
  } rows[] = {
      {a64, "Command " + a64 + " not found"},
      {a64 + "b", "Command " + a32 + "… (65 characters) not found"},
      {std::string(100 << 20, 'a'), "Command " + a32 + "… (104857600 characters) not found"},
      // 配 is one unit of three bytes: 30 of them are 90 bytes but a name of 30 characters.
      {repeat("配", 30), "Command " + repeat("配", 30) + " not found"},
      // 😀 is two units: "a" and 15 of them end at unit 31, and the 16th would cross unit 32.
      {"a" + repeat("😀", 40), "Command a" + repeat("😀", 15) + "… (81 characters) not found"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(shell::command_not_found(row.name), row.error) << row.name.size();
    auto answer = shell_test::call(row.name, nlohmann::json::object());
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), row.error);
  }
  EXPECT_EQ(shell::command_not_found("abc", 1000), "Command abc… (1000 characters) not found");
}

TEST(CommandTable, TaskFailurePrefixes) {
  const std::pair<const char*, const char*> prefixes[] = {
      {"pack_web_to_zemo", "打包任务执行失败: "},
      {"oauth_exchange_code", "换取 token 任务执行失败: "},
      {"oauth_refresh_token", "刷新 token 任务执行失败: "},
      {"oauth_fetch_me", "获取用户信息任务执行失败: "},
      {"read_exe_version", "任务执行失败: "},
      {"scan_app_dir", "扫描目录任务执行失败: "},
      {"build_nsis_installer", "NSIS 打包任务执行失败: "},
      {"pack_and_sign_zemo", "打包签名任务执行失败: "},
      {"list_certificates", "获取证书列表任务执行失败: "},
      {"verify_zemo", "验证任务执行失败: "},
      {"sign_zemo", "签名任务执行失败: "},
  };
  for (const auto& [name, prefix] : prefixes) EXPECT_EQ(shell::find_command(name)->task_failure_prefix, prefix) << name;
}

}  // namespace
