// The permission gate every page operation passes before anything of it runs, with the edge
// cases of the page's table as rows.
#include "shell/app/page_permissions.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(PagePermissions, OperationNamesAreExact) {
  for (const char* name : {"app|version", "fs|read-file", "fs|meta", "window|set-theme", "window|set-title",
                           "window|close", "updater|check", "webview|create-webview", "opener|open-path"}) {
    EXPECT_TRUE(shell::is_page_operation(name)) << name;
  }
  using namespace std::string_literals;
  for (const std::string& name : {"pack_web_to_zemo"s, "check_for_updates"s, "app|version\0"s, "App|version"s,
                                 "window|set-title "s, "window|"s, ""s, "fs|read"s + "-text-file2"s, "window|nope"s}) {
    EXPECT_FALSE(shell::is_page_operation(name)) << name;
  }
}

TEST(PagePermissions, AdmitPageCall) {
  const auto table = shell::default_page_permissions();
  struct Row {
    const char* operation;
    nlohmann::json args;
    bool local;
    std::string expected;  // "" = admitted
  };
  const Row rows[] = {
      // Text files anywhere on the disk.
      {"fs|read-text-file", {{"path", "/home/u/configs/brisolet.json"}}, true, ""},
      {"fs|write-text-file", {{"path", "relative/x.json"}, {"contents", ""}}, true, ""},
      {"fs|read-text-file", {{"path", 7}}, true, "invalid args `path`: expected a string"},
      {"fs|read-text-file", nlohmann::json::object(), true, "invalid args `path`: expected a string"},
      // Granted, but the empty global scope of the file system lets them reach no path.
      {"fs|read-file", {{"path", "/etc/hostname"}}, true, "forbidden path: /etc/hostname"},
      {"fs|exists", {{"path", "/"}}, true, "forbidden path: /"},
      {"fs|copy-file", {{"fromPath", "/a"}, {"toPath", "/b"}}, true, "forbidden path: /a"},
      {"fs|copy-file", {{"toPath", "/b"}}, true, "invalid args `fromPath`: expected a string"},
      {"fs|rename", {{"oldPath", "/a"}, {"newPath", "/b"}}, true, "forbidden path: /a"},
      {"fs|watch", {{"paths", {"/x", "/y"}}}, true, "forbidden path: /x"},
      {"fs|watch", {{"paths", "/x"}}, true, "forbidden path: /x"},
      {"fs|watch", {{"paths", {1}}}, true, "invalid args `paths`: expected a string"},
      {"opener|reveal-item-in-dir", {{"path", "/etc"}}, true, "forbidden path: /etc"},
      // Granted without a scope: admitted, whatever the arguments.
      {"window|set-theme", "dark", true, ""},
      {"app|version", nlohmann::json::binary({1, 2}), true, ""},
      {"fs|seek", {{"rid", 3}}, true, ""},
      // Outside the table: refused before any argument is looked at.
      {"window|set-title", {{"title", "x"}}, true, "window|set-title not allowed on window main"},
      {"window|close", nlohmann::json::object(), true, "window|close not allowed on window main"},
      {"updater|check", nlohmann::json::object(), true, "updater|check not allowed on window main"},
      // A remote page is granted nothing.
      {"app|version", nlohmann::json::object(), false, "app|version not allowed from a remote origin"},
      {"fs|read-text-file", {{"path", "/x"}}, false, "fs|read-text-file not allowed from a remote origin"},
  };
  for (const Row& row : rows) {
    auto admitted = shell::admit_page_call(table, row.operation, row.args, "main", row.local);
    EXPECT_EQ(admitted ? std::string() : admitted.error(), row.expected) << row.operation << " " << row.args.dump();
  }
  auto other = shell::admit_page_call(table, "fs|read-text-file", {{"path", "/x"}}, "other", true);
  EXPECT_EQ(other.error(), "fs|read-text-file not allowed on window other");
}

}  // namespace
