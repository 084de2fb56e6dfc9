// The registration of the URL scheme as desktops and openers meet it: the probe (a copy of
// url_handler_probe placed where a case puts the program) registers itself, and GIO, asked in a
// fresh process as a menu or a browser would ask it, and Debian's xdg-open outside a known
// desktop, say what became of it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include "platform/process.h"
#include "support/temp_tree.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kScheme = "x-scheme-handler/brisolet";
constexpr const char* kHandlerId = "com.orvek.brisolet.url-brisolet.desktop";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A session's folders below a temporary root, in the environment while the object lives, with
// nothing of the desktop the test runs under: no desktop name, no session bus, a display only by
// name (xdg-open wants one before it looks for a scheme's handler).
class Session {
 public:
  explicit Session(const std::string& data_folder = "data") {
    for (const char* folder : {"home", "config", "etc-xdg", "system/applications"}) tree_.mkdir(folder);
    tree_.mkdir(data_folder + "/applications");
    set("HOME", (tree_ / "home").string());
    set("XDG_DATA_HOME", (tree_ / data_folder).string());
    set("XDG_CONFIG_HOME", (tree_ / "config").string());
    set("XDG_DATA_DIRS", (tree_ / "system").string());
    set("XDG_CONFIG_DIRS", (tree_ / "etc-xdg").string());
    set("BRISOLET_PROBE_LOG", (tree_ / "links.log").string());
    set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tree_ / "no-bus").string());
    set("GIO_USE_VFS", "local");
    set("WAYLAND_DISPLAY", "brisolet-test-no-display");
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                             "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG", "DESKTOP", "BROWSER", "DISPLAY"}) {
      set(name, std::nullopt);
    }
  }

  ~Session() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

  const support::TempTree& tree() const { return tree_; }

  // A copy of the probe at `relative`/brisolet, as a program that is not a link (the running
  // program's path is its own, links resolved).
  fs::path install_program(const std::string& relative) const {
    const fs::path folder = tree_.mkdir(relative);
    const fs::path program = folder / "brisolet";
    fs::copy_file(BRISOLET_URL_HANDLER_PROBE, program);
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    return program;
  }

  // What `program` prints, the root written "{root}"; "exit {code}: {stderr}" when it fails.
  std::string run(const fs::path& program, const std::vector<std::string>& args) const {
    auto result = platform::run_process(program, args);
    if (!result) return "not started: " + result.error();
    if (!result->exited || result->exit_code != 0) {
      return "exit " + std::to_string(result->exit_code) + ": " + result->err;
    }
    std::string out = result->out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return replaced(out, tree_.root().string(), "{root}");
  }

  // GIO's answers in a process that has not seen the folders before.
  std::string ask(const std::vector<std::string>& args) const { return run(BRISOLET_URL_HANDLER_PROBE, args); }

 private:
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }

  support::TempTree tree_;
  std::map<std::string, std::optional<std::string>> saved_;
};

const std::vector<std::string> kRegister{"register", "com.orvek.brisolet", "Brisolet", "brisolet"};

// The entry the package installs, starting the program through its link in a bin folder.
constexpr const char* kInstalledEntry =
    "[Desktop Entry]\nType=Application\nName=Brisolet\nExec={exec}\nIcon=com.orvek.brisolet\n"
    "Terminal=false\nCategories=Development;\nMimeType=x-scheme-handler/brisolet;\n";
// What earlier versions wrote under the same desktop ID at every start.
constexpr const char* kLegacyEntry =
    "[Desktop Entry]\nType=Application\nName=Brisolet\nExec=\"/usr/lib/brisolet/brisolet\" %u\n"
    "Icon=com.orvek.brisolet\nTerminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/brisolet;\n";

TEST(UrlSchemeRegistration, UsesTheInstalledEntryOrWritesAHandlerOfItsOwn) {
  struct Case {
    const char* name;
    std::optional<std::string> installed;   // system/applications/com.orvek.brisolet.desktop
    std::optional<std::string> user_entry;  // {data}/applications/com.orvek.brisolet.desktop
    const char* handler;                    // GIO's default for the scheme
    const char* menu;                       // what a menu finds under com.orvek.brisolet.desktop
    std::vector<std::string> user_files;    // {data}/applications afterwards
  };
  const std::string exec = "{root}/usr/bin/brisolet %u";
  const std::string installed_file = "{root}/system/applications/com.orvek.brisolet.desktop";
  const std::string handler_file = std::string("{root}/data/applications/") + kHandlerId;
  const std::string installed_default = "com.orvek.brisolet.desktop " + installed_file;
  const std::string own_default = std::string(kHandlerId) + " " + handler_file;
  const std::string installed_shown = installed_file + " shown";
  const Case cases[] = {
      {"installed entry starts this program", replaced(kInstalledEntry, "{exec}", exec), std::nullopt,
       installed_default.c_str(), installed_shown.c_str(), {}},
      {"an earlier version's entry hid it", replaced(kInstalledEntry, "{exec}", exec), kLegacyEntry,
       installed_default.c_str(), installed_shown.c_str(), {}},
      {"installed entry lists no scheme",
       replaced(replaced(kInstalledEntry, "{exec}", exec), "MimeType=x-scheme-handler/brisolet;\n", ""),
       std::nullopt, own_default.c_str(), installed_shown.c_str(), {kHandlerId}},
      {"installed entry starts another program", replaced(kInstalledEntry, "{exec}", "/usr/bin/true %u"),
       std::nullopt, own_default.c_str(), installed_shown.c_str(), {kHandlerId}},
      {"installed entry takes no URL", replaced(kInstalledEntry, "{exec}", "{root}/usr/bin/brisolet"),
       std::nullopt, own_default.c_str(), installed_shown.c_str(), {kHandlerId}},
      // An entry the user keeps under that ID (a menu editor's copy) stands for the installed one.
      {"the user's own entry handles no scheme", replaced(kInstalledEntry, "{exec}", exec),
       replaced(replaced(kInstalledEntry, "{exec}", exec), "MimeType=x-scheme-handler/brisolet;\n", "Comment=Mine\n"),
       own_default.c_str(), "{root}/data/applications/com.orvek.brisolet.desktop shown",
       {"com.orvek.brisolet.desktop", kHandlerId}},
      {"the user's own entry starts this program", std::nullopt,
       replaced(replaced(kInstalledEntry, "{exec}", exec), "Categories=Development;\n", "Comment=Mine\n"),
       "com.orvek.brisolet.desktop {root}/data/applications/com.orvek.brisolet.desktop",
       "{root}/data/applications/com.orvek.brisolet.desktop shown", {"com.orvek.brisolet.desktop"}},
      {"nothing installed", std::nullopt, std::nullopt, own_default.c_str(), "none", {kHandlerId}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Session session;
    const auto& tree = session.tree();
    const fs::path program = session.install_program("usr/lib/brisolet");
    tree.link("usr/bin/brisolet", program);
    const std::string root = tree.root().string();
    if (c.installed) {
      tree.write("system/applications/com.orvek.brisolet.desktop", replaced(*c.installed, "{root}", root));
    }
    if (c.user_entry) {
      tree.write("data/applications/com.orvek.brisolet.desktop", replaced(*c.user_entry, "{root}", root));
    }

    ASSERT_EQ(session.run(program, kRegister), "");
    EXPECT_EQ(session.ask({"default", kScheme}), c.handler);
    EXPECT_EQ(session.ask({"entry", "com.orvek.brisolet.desktop"}), c.menu);
    std::vector<std::string> user_files;
    for (const auto& name : support::names_in(tree / "data/applications")) {
      if (name.ends_with(".desktop")) user_files.push_back(name);
    }
    EXPECT_EQ(user_files, c.user_files);
    EXPECT_EQ(session.run(program, {"registered", "brisolet"}), "yes");
    // A second start finds the same and changes nothing.
    ASSERT_EQ(session.run(program, kRegister), "");
    EXPECT_EQ(session.ask({"default", kScheme}), c.handler);
  }
}

// Relative XDG folders and a HOME that is empty or relative are ignored, as the XDG rules say and
// as the command layer does: GLib's folders, and with them the handler entry and mimeapps.list,
// lie below the home whatever folder the program was started in.
TEST(UrlSchemeRegistration, FolderVariablesThatAreNoAbsolutePathsAreIgnored) {
  const Session session;
  const auto& tree = session.tree();
  const fs::path start = tree.mkdir("start");
  const fs::path was = fs::current_path();
  fs::current_path(start);
  std::map<std::string, std::optional<std::string>> saved;
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    const char* value = std::getenv(name);
    saved[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  }
  const passwd* user = ::getpwuid(::geteuid());
  ASSERT_NE(user, nullptr);
  const std::string database_home = user->pw_dir;
  struct Case {
    const char* home;  // nullptr: the session's
    const char* xdg;   // the value of all three XDG variables
    std::string folders;
  };
  const std::string own = "{root}/home\n{root}/home/.local/share\n{root}/home/.config\n{root}/home/.cache";
  const std::string database = database_home + "\n" + database_home + "/.local/share\n" + database_home + "/.config\n" +
                               database_home + "/.cache";
  const Case cases[] = {
      {nullptr, "relative", own},
      {nullptr, "./relative", own},
      {nullptr, "", own},
      {"", "relative", database},
      {"home", "relative", database},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.home ? c.home : "session home") + " / " + c.xdg);
    ::setenv("HOME", c.home != nullptr ? c.home : (tree / "home").c_str(), 1);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) ::setenv(name, c.xdg, 1);
    EXPECT_EQ(session.ask({"folders"}), c.folders);
  }

  ::setenv("HOME", (tree / "home").c_str(), 1);
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) ::setenv(name, "relative", 1);
  const fs::path program = session.install_program("usr/lib/brisolet");
  tree.link("usr/bin/brisolet", program);
  EXPECT_EQ(session.run(program, kRegister), "");
  EXPECT_TRUE(fs::exists(tree / "home/.local/share/applications" / kHandlerId));
  EXPECT_TRUE(fs::exists(tree / "home/.config/mimeapps.list"));
  EXPECT_EQ(support::names_in(start), std::vector<std::string>{});

  fs::current_path(was);
  for (const auto& [name, value] : saved) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
}

TEST(UrlSchemeRegistration, ARemovedProgramLeavesNoHandlerBehind) {
  // The second folder needs quotes: the entry names the program through a link, which is left
  // leading nowhere.
  for (const char* folder : {"opt/brisolet", "opt/my apps"}) {
    SCOPED_TRACE(folder);
    const Session session;
    const fs::path program = session.install_program(folder);
    ASSERT_EQ(session.run(program, kRegister), "");
    ASSERT_NE(session.ask({"default", kScheme}), "none");
    fs::remove(program);
    EXPECT_EQ(session.ask({"default", kScheme}), "none");
    EXPECT_EQ(session.ask({"entry", kHandlerId}), "none");
  }
}

TEST(UrlSchemeRegistration, RefusesASchemeThatIsNoSchemeName) {
  // The scheme names the handler entry's file.
  for (const char* scheme : {"../x", "Brisolet", "", "1abc", "a/b"}) {
    SCOPED_TRACE(scheme);
    const Session session;
    const fs::path program = session.install_program("opt/brisolet");
    EXPECT_EQ(session.run(program, {"register", "com.orvek.brisolet", "Brisolet", scheme}),
              std::string("exit 1: invalid url scheme: ") + scheme + "\n");
    EXPECT_EQ(support::names_in(session.tree() / "data/applications"), std::vector<std::string>{});
  }
}

TEST(UrlSchemeRegistration, LinksReachTheProgramThroughXdgOpenOutsideAKnownDesktop) {
  gchar* found = g_find_program_in_path("xdg-open");
  ASSERT_NE(found, nullptr) << "xdg-open is missing (scripts/bootstrap test installs xdg-utils)";
  const fs::path xdg_open = found;
  g_free(found);
  struct Case {
    const char* program_folder;
    const char* data_folder;
    const char* exec;  // the handler entry's Exec and TryExec lines
    bool through_xdg_open;
  };
  const Case cases[] = {
      {"opt/brisolet", "data", "Exec={root}/opt/brisolet/brisolet %u\nTryExec={root}/opt/brisolet/brisolet", true},
      {"opt/程序", "data", "Exec={root}/opt/程序/brisolet %u\nTryExec={root}/opt/程序/brisolet", true},
      // Paths that xdg-open would cut at the blank, keep quoted, leave "%%" in or glob: named
      // through a link in the program's data folder.
      {"opt/my apps", "data",
       "Exec={root}/data/com.orvek.brisolet/bin/com.orvek.brisolet %u\n"
       "TryExec={root}/data/com.orvek.brisolet/bin/com.orvek.brisolet",
       true},
      {"opt/it's", "data",
       "Exec={root}/data/com.orvek.brisolet/bin/com.orvek.brisolet %u\n"
       "TryExec={root}/data/com.orvek.brisolet/bin/com.orvek.brisolet",
       true},
      {"opt/100%", "data",
       "Exec={root}/data/com.orvek.brisolet/bin/com.orvek.brisolet %u\n"
       "TryExec={root}/data/com.orvek.brisolet/bin/com.orvek.brisolet",
       true},
      {"opt/[a]", "data",
       "Exec={root}/data/com.orvek.brisolet/bin/com.orvek.brisolet %u\n"
       "TryExec={root}/data/com.orvek.brisolet/bin/com.orvek.brisolet",
       true},
      // With a data folder that needs quotes too, the quoted path still serves the desktops that
      // read entries by the format (not this xdg-open).
      {"opt/my apps", "my data", "Exec=\"{root}/opt/my apps/brisolet\" %u\nTryExec={root}/opt/my apps/brisolet", false},
  };
  const std::string link = "brisolet://login?code=c0de&state=5ta7e";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program_folder);
    const Session session(c.data_folder);
    const fs::path program = session.install_program(c.program_folder);
    ASSERT_EQ(session.run(program, kRegister), "");
    const auto entry = support::read_text_file(session.tree() / c.data_folder / "applications" / kHandlerId);
    ASSERT_TRUE(entry);
    std::string lines;
    for (const char* key : {"\nExec=", "\nTryExec="}) {
      const auto at = entry->find(key);
      ASSERT_NE(at, std::string::npos) << key;
      lines += (lines.empty() ? "" : "\n") + entry->substr(at + 1, entry->find('\n', at + 1) - at - 1);
    }
    EXPECT_EQ(replaced(lines, session.tree().root().string(), "{root}"), c.exec);
    EXPECT_EQ(session.ask({"default", kScheme}),
              fmt::format("{} {{root}}/{}/applications/{}", kHandlerId, c.data_folder, kHandlerId));
    if (c.through_xdg_open) {
      EXPECT_EQ(session.run(xdg_open, {link}), "");
      EXPECT_EQ(support::read_text_file(session.tree() / "links.log"), link + "\n");
    }
  }
}

}  // namespace
