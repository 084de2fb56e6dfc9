// The whole installer build against Debian's real makensis 3.08, and against small stand-in
// compilers for what a real one cannot be made to do. Installers are checked by listing them
// with 7-Zip; they cannot be run here.
#include "installer/nsis_build.h"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "installer/app_dir_scan.h"
#include "installer/nsis_script.h"
#include "package/archive_stream.h"
#include "platform/program_path.h"
#include "support/fifo.h"
#include "support/shell_command.h"
#include "support/small_tmpfs.h"
#include "support/temp_tree.h"
#include "text/path_text.h"

namespace installer {
namespace {

namespace fs = std::filesystem;

struct Recorder : EventSink {
  std::vector<std::string> messages;  // "level message"
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    EXPECT_EQ(event, "nsis-log");
    messages.push_back(payload["level"].get<std::string>() + " " + payload["message"].get<std::string>());
  }
};

using support::shell_quote;

// Names inside an installer, as 7-Zip lists them ("$TEMP/x.exe" for a file unpacked to $TEMP).
std::set<std::string> listed_names(const fs::path& installer) {
  std::set<std::string> names;
  std::stringstream in(support::run_shell("7zz l -ba -slt " + shell_quote(installer.string()) + " 2>&1"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Path = ", 0) == 0) names.insert(line.substr(7));
  }
  return names;
}

class NsisBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.write("web/index.html", "<p>hi</p>");
    tree.write("app/Demo.exe", "MZ demo");
    tree.write("app/data/readme.txt", "readme");
    tree.write("app/logs/debug.log", "skip me");
    tree.write("app/cache/blob.bin", "skip me too");
    tree.mkdir("config");
    tree.mkdir("tmp");
    // The compiler as the build lays it out: a link to the system's makensis with our template beside it.
    tree.link("nsis/makensis", "/usr/bin/makensis");
    fs::copy_file(fs::path(BRISOLET_SOURCE_ROOT) / "config/nsis/installer.nsi", tree / "nsis/installer.nsi");
    // Cached runtime installers, so the WebView2 modes need no network here.
    tree.write("config/.brisolet-cache/MicrosoftEdgeWebview2Setup.exe", "MZ bootstrapper");
    tree.write("config/.brisolet-cache/MicrosoftEdgeWebView2RuntimeInstallerX64.exe", "MZ offline");
  }

  NsisBuildRequest request() const {
    NsisBuildRequest r;
    r.source_dir = (tree / "web").string();
    r.output_file = (tree / "out/web.zemo").string();
    r.config_dir = (tree / "config").string();
    auto& o = r.nsis_options;
    o.app_dir = (tree / "app").string();
    o.main_exe = "Demo.exe";
    o.app_name = "Demo";
    o.app_version = "1.0.0";
    o.app_id = "com.example.demo";
    o.output_dir = (tree / "out").string();
    o.languages = {"SimpChinese"};
    o.compression_level = 1;
    o.webview2.mode = "skip";
    return r;
  }

  BuildEnvironment environment(const fs::path& compiler) const {
    BuildEnvironment e;
    e.find_compiler = [compiler]() -> std::expected<fs::path, std::string> { return compiler; };
    e.temp_parent = tree / "tmp";
    e.download = DownloadService{"https://127.0.0.1:9"};  // nothing may be downloaded here
    return e;
  }

  // The temporary build folders left below the temporary parent.
  std::vector<fs::path> build_folders() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(tree / "tmp")) {
      if (entry.path().filename().string().starts_with(temp_build_folder_prefix() + "-")) found.push_back(entry.path());
    }
    return found;
  }

  // A compiler stand-in: a shell script with the template beside it. `$out` is the file the
  // script names as the compiler's output.
  fs::path fake_compiler(const std::string& body) const {
    const auto path = tree.write("fake/makensis", "#!/bin/sh\nout=$(sed -n 's/^.*OutFile \"\\(.*\\)\"$/\\1/p' \"$2\")\n" +
                                                      body + "\n");
    fs::permissions(path, fs::perms(0755));
    tree.write("fake/installer.nsi", "OutFile \"{{output_exe}}\"\n");
    return path;
  }


  support::TempTree tree;
};

TEST_F(NsisBuild, RealCompilesCarryTheAppFilesAndTheRuntime) {
  struct Case {
    const char* name;
    const char* scope;
    std::vector<std::string> languages;
    const char* mode;
    const char* min_version;
    bool associations;
    const char* runtime_file;  // listed inside, or nullptr
  };
  const Case cases[] = {
      {"both, two languages, bootstrapper with minimum", "both", {"SimpChinese", "English"}, "downloadBootstrapper",
       "110.0.1587.63", true, "MicrosoftEdgeWebview2Setup.exe"},
      {"per user, offline without minimum", "perUser", {"English"}, "offlineInstaller", "", false,
       "MicrosoftEdgeWebView2RuntimeInstallerX64.exe"},
      {"all users, offline with minimum", "", {"SimpChinese"}, "offlineInstaller", "120.0.2210.144", true,
       "MicrosoftEdgeWebView2RuntimeInstallerX64.exe"},
      {"all users, no runtime", "machine", {"English", "SimpChinese"}, "skip", "1.0", false, nullptr},
      {"per user, bootstrapper without minimum", "perUser", {"SimpChinese"}, "downloadBootstrapper", "", false,
       "MicrosoftEdgeWebview2Setup.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = request();
    r.nsis_options.install_scope = c.scope;
    r.nsis_options.languages = c.languages;
    r.nsis_options.webview2 = {c.mode, c.min_version};
    // makensis matches /x patterns against each file or folder name.
    r.nsis_options.exclude_files = {"*.log", "cache"};
    if (c.associations) r.nsis_options.file_associations = {{".demo", "Demo file"}, {"..dmx", "Other"}};
    Recorder events;
    auto result = build_nsis_installer(events, r, environment(tree / "nsis/makensis"));
    ASSERT_TRUE(result.has_value()) << result.error();
    const fs::path installer = tree / "out/Demo-1.0.0-setup.exe";
    EXPECT_EQ(result->output_file, installer.string());
    EXPECT_EQ(result->installer_size_bytes, fs::file_size(installer));
    const auto names = listed_names(installer);
    EXPECT_TRUE(names.count("Demo.exe")) << support::run_shell("7zz l " + shell_quote(installer.string()));
    EXPECT_TRUE(names.count("data/readme.txt"));
    EXPECT_FALSE(names.count("logs/debug.log"));
    EXPECT_FALSE(names.count("cache/blob.bin"));
    bool has_runtime = false;
    for (const auto& name : names) has_runtime |= c.runtime_file != nullptr && name.ends_with(c.runtime_file);
    EXPECT_EQ(has_runtime, c.runtime_file != nullptr);
    EXPECT_TRUE(build_folders().empty());
    fs::remove(installer);
  }
}

TEST_F(NsisBuild, SendsItsLinesInOrder) {
  auto r = request();
  r.nsis_options.webview2.mode = "offlineInstaller";
  Recorder events;
  auto result = build_nsis_installer(events, r, environment(tree / "nsis/makensis"));
  ASSERT_TRUE(result.has_value()) << result.error();
  const std::string installer = (tree / "out/Demo-1.0.0-setup.exe").string();
  char size[32];
  std::snprintf(size, sizeof size, "%.1f", static_cast<double>(result->installer_size_bytes) / 1024.0 / 1024.0);
  EXPECT_EQ(events.messages, (std::vector<std::string>{
                                 "info 准备打包 Demo v1.0.0",
                                 "progress 5|开始混淆打包 ZEMO...",
                                 "progress 30|ZEMO 打包完成: " + (tree / "out/web.zemo").string(),
                                 "progress 40|查找 NSIS 编译器...",
                                 "progress 50|准备 WebView2 运行时...",
                                 "progress 80|WebView2 运行时准备完成",
                                 "progress 85|生成 NSIS 安装脚本...",
                                 "progress 90|编译 NSIS 安装包...",
                                 "progress 95|安装包生成成功: " + installer,
                                 std::string("progress 100|编译完成，安装包大小: ") + size + " MB",
                             }));
  EXPECT_EQ(result->message, "安装包生成成功: " + installer);
  EXPECT_EQ(result->output_file, installer);
}

TEST_F(NsisBuild, QuotesAndDollarsComeOutAsWritten) {
  tree.write("app $\"x/Demo.exe", "MZ");
  tree.write("app $\"x/$INSTDIR.txt", "literal");
  tree.write("app $\"x/a$/temp/t.txt", "below a folder ending in $");
  tree.write("icon $\"i/app.ico", support::read_text_file(fs::path(BRISOLET_SOURCE_ROOT) / "icons/setup.ico").value());
  auto r = request();
  r.nsis_options.app_dir = (tree / "app $\"x").string();
  r.nsis_options.output_dir = (tree / "out $\"$$1").string();
  r.nsis_options.icon_path = (tree / "icon $\"i/app.ico").string();
  r.nsis_options.app_name = "My 'App' $PROGRAMFILES";
  r.nsis_options.app_id = "com.x$y";
  r.nsis_options.install_dir = "Dir $TEMP";
  r.nsis_options.file_associations = {{".a$b", "Desc \"q\" 'x' `y` $0"}};
  // The real compiler behind a wrapper that keeps its report: at -V4 makensis echoes each
  // run-time string as it stores it, with "$$" for a literal "$".
  const fs::path report = tree / "report.txt";
  auto compiler = fake_compiler("/usr/bin/makensis \"$@\" > " + report.string());
  fs::copy_file(fs::path(BRISOLET_SOURCE_ROOT) / "config/nsis/installer.nsi", tree / "fake/installer.nsi",
                fs::copy_options::overwrite_existing);
  Recorder events;
  auto result = build_nsis_installer(events, r, environment(compiler));
  ASSERT_TRUE(result.has_value()) << result.error();
  const std::string echoed = support::read_text_file(report).value_or("");
  for (const char* line : {
           "Name: \"My 'App' $$PROGRAMFILES\"",
           // A "\\" after "$$" would make "$\t" a tab.
           "SetOutPath: \"$INSTDIR\\a$$\"",
           "SetOutPath: \"$INSTDIR\\a$$\\temp\"",
           "StrCpy $INSTDIR \"$PROGRAMFILES\\Dir $$TEMP\" () ()",
           "WriteRegStr: SHCTX\\Software\\Classes\\.a$$b\\=com.x$$y.a$$b",
           "WriteRegStr: SHCTX\\Software\\Classes\\com.x$$y.a$$b\\=Desc \"q\" 'x' `y` $$0",
           // The finish page's own text goes with the language loaded before it (2052: Chinese).
           "LangString: \"BrisoletDesktopShortcut\" 2052 \"创建桌面快捷方式\"",
       }) {
    EXPECT_NE(echoed.find(line), std::string::npos) << line;
  }
  const fs::path installer = tree / "out $\"$$1" / "My 'App' $PROGRAMFILES-1.0.0-setup.exe";
  EXPECT_EQ(result->output_file, installer.string());
  EXPECT_TRUE(fs::exists(installer));
  const auto names = listed_names(installer);
  EXPECT_TRUE(names.count("$INSTDIR.txt"));
  EXPECT_TRUE(names.count("Demo.exe"));
  EXPECT_TRUE(names.count("a$/temp/t.txt"));
}

TEST_F(NsisBuild, AnInjectedCommandNeverRuns) {
  const fs::path marker = tree / "pwned";
  const std::string command = "\n!system 'touch " + marker.string() + "'\n";
  const std::vector<void (*)(NsisOptions&, const std::string&)> injections{
      [](NsisOptions& o, const std::string& c) { o.app_name = "Demo" + c; },
      [](NsisOptions& o, const std::string& c) { o.languages = {"English" + c}; },
      [](NsisOptions& o, const std::string& c) { o.file_associations = {{"txt", c}}; },
      [](NsisOptions& o, const std::string& c) { o.exclude_files = {c}; },
      [](NsisOptions& o, const std::string& c) { o.webview2.min_version = "1" + c; },
  };
  for (auto inject : injections) {
    auto r = request();
    inject(r.nsis_options, command);
    Recorder events;
    auto result = build_nsis_installer(events, r, environment(tree / "nsis/makensis"));
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find("不能包含控制字符"), std::string::npos) << result.error();
    EXPECT_FALSE(fs::exists(marker));
  }
  // makensis reads "{language}.nlf" and "{language}.nsh" from its language folder, so a name
  // that climbs out of it would run a planted file's !system line.
  tree.write("planted/x.nsh", "!system 'touch " + marker.string() + "'\n");
  tree.write("planted/x.nlf", support::read_text_file("/usr/share/nsis/Contrib/Language files/English.nlf").value_or(""));
  const std::string traversal = "../../../../../../../../../.." + (tree / "planted/x").string();
  auto planted = request();
  planted.nsis_options.languages = {"SimpChinese", traversal};
  Recorder planted_events;
  auto refused = build_nsis_installer(planted_events, planted, environment(tree / "nsis/makensis"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "不支持的安装语言: " + traversal);
  EXPECT_FALSE(fs::exists(marker));

  // Without the line break the same text is a harmless name (the command in it names the
  // marker in the compiler's working folder: a name holds no "/").
  const fs::path before = fs::current_path();
  fs::current_path(tree.root());
  auto r = request();
  r.nsis_options.app_name = "!system 'touch pwned'";
  Recorder events;
  auto result = build_nsis_installer(events, r, environment(tree / "nsis/makensis"));
  fs::current_path(before);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_FALSE(fs::exists(marker));
}

// The 40 languages the installer page offers, in its order.
TEST_F(NsisBuild, EveryLanguageThePageOffersBuilds) {
  auto r = request();
  r.nsis_options.languages = {"SimpChinese", "English",   "TradChinese", "Arabic",     "Bulgarian", "Catalan",
                              "Croatian",    "Czech",     "Danish",      "Dutch",      "Estonian",  "Farsi",
                              "Finnish",     "French",    "German",      "Greek",      "Hebrew",    "Hungarian",
                              "Icelandic",   "Indonesian", "Italian",    "Japanese",   "Korean",    "Latvian",
                              "Lithuanian",  "Norwegian", "Polish",      "Portuguese", "PortugueseBR", "Romanian",
                              "Russian",     "Serbian",   "Slovak",      "Slovenian",  "Spanish",   "Swedish",
                              "Thai",        "Turkish",   "Ukrainian",   "Vietnamese"};
  ASSERT_EQ(r.nsis_options.languages.size(), 40u);
  Recorder events;
  auto result = build_nsis_installer(events, r, environment(tree / "nsis/makensis"));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(fs::exists(tree / "out/Demo-1.0.0-setup.exe"));
}

TEST_F(NsisBuild, CompilerFailuresAnswerWithBothOutputs) {
  auto r = request();
  r.nsis_options.icon_path = (tree / "NoSuchIcon.ico").string();
  Recorder events;
  auto result = build_nsis_installer(events, r, environment(tree / "nsis/makensis"));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("makensis 编译失败:\n")) << result.error();
  EXPECT_NE(result.error().find("NoSuchIcon.ico"), std::string::npos);
  EXPECT_NE(result.error().find("Processing script file"), std::string::npos);  // stdout is there too
  EXPECT_TRUE(build_folders().empty());

  struct Case {
    const char* name;
    std::string script;
    std::string error;  // exact, or a prefix when it ends in "…"
  };
  const std::string big(2 * 1024 * 1024, 'e');
  const Case cases[] = {
      {"exit 0 without an installer", "exit 0", "NSIS 编译完成但未找到输出文件"},
      {"a link as the installer", "ln -s /bin/sh \"$out\"", "保存安装包失败: Too many levels of symbolic links"},
      {"killed by a signal", "echo partial; echo oops >&2; kill -9 $$", "makensis 编译失败:\npartial\n\noops\n"},
      {"2 MB on stderr before stdout", "head -c 2097152 /dev/zero | tr '\\0' e >&2; echo done; exit 3",
       "makensis 编译失败:\ndone\n\n" + big},
      {"invalid UTF-8 in the output", "printf 'a\\377b'; exit 1", "makensis 编译失败:\na\xEF\xBF\xBD" "b\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder lines;
    auto failed = build_nsis_installer(lines, request(), environment(fake_compiler(c.script)));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), c.error);
    EXPECT_TRUE(build_folders().empty());
    EXPECT_EQ(support::names_in(tree / "out"), std::vector<std::string>{"web.zemo"});
  }
}

TEST_F(NsisBuild, CallsTheCompilerWithTheScriptInItsPrivateFolder) {
  const fs::path args = tree / "args.txt";
  const fs::path copy = tree / "script.nsi";
  auto compiler = fake_compiler("printf '%s\\n' \"$@\" > " + args.string() + "; cp \"$2\" " + copy.string() +
                                "; stat -c %a \"$(dirname \"$2\")\" >> " + args.string() + "; : > \"$out\"");
  // What a build killed earlier left, its temporary folder and its staged installer, goes.
  const std::string dead = support::ended_process_id();
  ASSERT_FALSE(dead.empty());
  tree.write("tmp/brisolet-nsis-" + dead + "-0123456789abcdef/MicrosoftEdgeWebView2RuntimeInstallerX64.exe", "MZ");
  tree.write("out/.brisolet-" + dead + "-0123456789abcdef.tmp", "half an installer");
  // A live build elsewhere (in another pid namespace that shares the folders) holds its own.
  const fs::path elsewhere = tree.mkdir("tmp/brisolet-nsis-" + dead + "-00000000000000aa");
  const int hold = ::open(elsewhere.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(hold, LOCK_EX | LOCK_NB), 0);
  Recorder events;
  auto result = build_nsis_installer(events, request(), environment(compiler));
  ASSERT_TRUE(result.has_value()) << result.error();
  // The script lies in a new folder of this build's own, and the compiler writes the installer
  // there too.
  const std::string folder = (tree / "tmp").string() + "/" + temp_build_folder_prefix() + "-[0-9a-f]{16}";
  const std::regex called("-V4\n" + folder + "/installer\\.nsi\n700\n");
  EXPECT_TRUE(std::regex_match(support::read_text_file(args).value_or(""), called)) << support::read_text_file(args).value_or("");
  const std::regex script("\xEF\xBB\xBFOutFile \"" + folder + "/setup\\.exe\"\n");
  EXPECT_TRUE(std::regex_match(support::read_text_file(copy).value_or(""), script)) << support::read_text_file(copy).value_or("");
  EXPECT_EQ(support::names_in(tree / "out"), (std::vector<std::string>{"Demo-1.0.0-setup.exe", "web.zemo"}));
  EXPECT_TRUE(build_folders().empty());
  EXPECT_EQ(result->installer_size_bytes, 0u);
  EXPECT_EQ(events.messages.back(), "progress 100|编译完成，安装包大小: 0.0 MB");
  EXPECT_EQ(support::names_in(tree / "tmp"), std::vector<std::string>{elsewhere.filename().string()});
  ::close(hold);
}

TEST_F(NsisBuild, TheTemplateBesideTheCompiler) {
  const fs::path copy = tree / "script.nsi";
  auto compiler = fake_compiler("cp \"$2\" " + copy.string());
  const fs::path template_path = tree / "fake/installer.nsi";
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no template, or `special`
    std::string error;
    void (*special)(const fs::path&) = nullptr;
  };
  const Case cases[] = {
      {"missing", std::nullopt, "读取 NSIS 模板失败 " + template_path.string() + ": No such file or directory"},
      {"not UTF-8", "OutFile \"\xff\"", "读取 NSIS 模板失败 " + template_path.string() + ": 内容不是有效的 UTF-8 文本"},
      // Neither is read: the pipe would wait for a writer, the device would never end.
      {"a named pipe", std::nullopt, "读取 NSIS 模板失败 " + template_path.string() + ": Not a regular file",
       [](const fs::path& p) { support::make_fifo(p); }},
      {"a link to /dev/zero", std::nullopt, "读取 NSIS 模板失败 " + template_path.string() + ": Not a regular file",
       [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"with its own byte-order mark", "\xEF\xBB\xBF{{app_id}}", "NSIS 编译完成但未找到输出文件"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(template_path);
    if (c.content) tree.write("fake/installer.nsi", *c.content);
    if (c.special != nullptr) c.special(template_path);
    Recorder events;
    auto result = build_nsis_installer(events, request(), environment(compiler));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_EQ(support::read_text_file(copy), "\xEF\xBB\xBF\xEF\xBB\xBF" "com.example.demo");

  // Failures after the temporary folder was made remove it too.
  tree.write("blocked", "a file");
  auto blocked = request();
  blocked.nsis_options.output_dir = (tree / "blocked/out").string();
  Recorder blocked_events;
  auto refused = build_nsis_installer(blocked_events, blocked, environment(compiler));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "创建输出目录失败: Not a directory");
  EXPECT_TRUE(build_folders().empty());

  const auto not_executable = tree.write("noexec/makensis", "#!/bin/sh\n");
  tree.write("noexec/installer.nsi", "x");
  Recorder events;
  auto result = build_nsis_installer(events, request(), environment(not_executable));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "执行 makensis 失败: Permission denied");
  EXPECT_TRUE(build_folders().empty());
}

TEST_F(NsisBuild, StepFailuresInOrder) {
  struct Case {
    const char* name;
    void (*change)(NsisBuildRequest&, const support::TempTree&);
    std::string error;
    std::size_t lines;  // events sent before the failure
  };
  const Case cases[] = {
      {"packing first", [](NsisBuildRequest& r, const support::TempTree& t) { r.source_dir = (t / "nope").string(); r.nsis_options = {}; },
       "source_dir does not exist or is not a directory", 2},
      {"everything empty", [](NsisBuildRequest& r, const support::TempTree&) { r.nsis_options = {}; }, "请指定应用目录", 3},
      {"no main program name", [](NsisBuildRequest& r, const support::TempTree&) { r.nsis_options.main_exe.clear(); }, "请指定主程序文件名", 3},
      {"no version", [](NsisBuildRequest& r, const support::TempTree&) { r.nsis_options.app_version.clear(); }, "请指定应用版本号", 3},
      {"no id", [](NsisBuildRequest& r, const support::TempTree&) { r.nsis_options.app_id.clear(); }, "请指定应用标识符", 3},
      {"no output", [](NsisBuildRequest& r, const support::TempTree&) { r.nsis_options.output_dir.clear(); }, "请指定输出目录", 3},
      {"no language", [](NsisBuildRequest& r, const support::TempTree&) { r.nsis_options.languages.clear(); }, "请至少选择一种安装语言", 3},
      {"app folder missing", [](NsisBuildRequest& r, const support::TempTree& t) { r.nsis_options.app_dir = (t / "none").string(); },
       "", 3},
      {"main program missing", [](NsisBuildRequest& r, const support::TempTree&) { r.nsis_options.main_exe = "Other.exe"; }, "", 3},
      // The installer's shortcuts and entry would point at a program it does not install.
      {"main program excluded", [](NsisBuildRequest& r, const support::TempTree&) { r.nsis_options.exclude_files = {"logs", "*.EXE"}; },
       "主程序被排除规则 *.EXE 排除: Demo.exe", 3},
      {"main program's folder excluded",
       [](NsisBuildRequest& r, const support::TempTree& t) {
         t.write("app/bin/Tool.exe", "MZ");
         r.nsis_options.main_exe = "bin\\Tool.exe";
         r.nsis_options.exclude_files = {"bin/"};
       },
       "主程序被排除规则 bin/ 排除: bin\\Tool.exe", 3},
      {"empty mode", [](NsisBuildRequest& r, const support::TempTree&) { r.nsis_options.webview2.mode.clear(); }, "未知的 WebView2 模式: ", 5},
      {"mode in another case", [](NsisBuildRequest& r, const support::TempTree&) { r.nsis_options.webview2.mode = "Skip"; },
       "未知的 WebView2 模式: Skip", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = request();
    c.change(r, tree);
    std::string expected = c.error;
    if (std::string_view(c.name) == "app folder missing") expected = "应用目录不存在: " + r.nsis_options.app_dir;
    if (std::string_view(c.name) == "main program missing") expected = "主程序不存在: " + (tree / "app/Other.exe").string();
    Recorder events;
    auto result = build_nsis_installer(events, r, environment(tree / "nsis/makensis"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), expected);
    EXPECT_EQ(events.messages.size(), c.lines);
    // The temporary folder is made only once the compiler is found, and removed again after a
    // WebView2 failure.
    EXPECT_TRUE(build_folders().empty());
  }

  // A download that fails after the folder was made (the service refuses the connection).
  fs::remove(tree / "config/.brisolet-cache/MicrosoftEdgeWebview2Setup.exe");
  auto r = request();
  r.nsis_options.webview2.mode = "downloadBootstrapper";
  Recorder events;
  auto result = build_nsis_installer(events, r, environment(tree / "nsis/makensis"));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("下载 WebView2 安装程序失败: ")) << result.error();
  EXPECT_TRUE(build_folders().empty());
  EXPECT_EQ(support::names_in(tree / "config/.brisolet-cache"), std::vector<std::string>{"MicrosoftEdgeWebView2RuntimeInstallerX64.exe"});
}

// The packing step's own check: a web file rewritten in place, its size kept, between the pass
// that plans the archive and the one that writes it ends the build before the compiler runs.
TEST_F(NsisBuild, AWebFileThatChangesWhileItIsPackedEndsTheBuild) {
  const fs::path changing = tree / "web/index.html";
  package::set_between_passes_hook_for_testing([&] { tree.write("web/index.html", "<p>HI</p>"); });
  Recorder events;
  auto result = build_nsis_installer(events, request(), environment(fake_compiler("touch \"$out.ran\"")));
  package::set_between_passes_hook_for_testing({});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "failed to read file " + text::quoted_path(changing) + ": the file changed while it was packed");
  EXPECT_EQ(support::names_in(tree / "out"), std::vector<std::string>{});
  EXPECT_TRUE(build_folders().empty());
}

// Each build makes a new folder, so nothing another user prepares at a name that can be
// guessed is ever used.
TEST_F(NsisBuild, EntriesPreparedInTheTemporaryFolderAreNeverUsed) {
  const fs::path old_name = tree / "tmp" / temp_build_folder_prefix();
  tree.mkdir("elsewhere");
  fs::create_directory_symlink(tree / "elsewhere", old_name);
  const fs::path prepared = old_name.string() + "-0000000000000000";
  fs::create_directory(prepared);
  fs::permissions(prepared, fs::perms::all);
  // Another user's where the test can make it so (as root); one of our own that no run holds is a
  // leftover, which the build removes.
  const bool foreign = ::geteuid() == 0 && ::chown(prepared.c_str(), 65534, 65534) == 0;
  Recorder events;
  auto result = build_nsis_installer(events, request(), environment(fake_compiler("cp \"$2\" \"$out\"")));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(fs::is_empty(tree / "elsewhere"));
  std::vector<std::string> stays{old_name.filename().string()};
  if (foreign) {
    EXPECT_TRUE(fs::is_empty(prepared));
    stays.push_back(prepared.filename().string());
  }
  EXPECT_EQ(support::names_in(tree / "tmp"), stays);
}

// Two builds at once each write into a folder of their own: neither removes the other's script.
TEST_F(NsisBuild, TwoBuildsAtOnceKeepTheirOwnFolders) {
  const fs::path folders = tree / "folders.txt";
  auto compiler = fake_compiler("dirname \"$2\" >> " + folders.string() + "; sleep 0.3; test -f \"$2\" && cp \"$2\" \"$out\"");
  std::expected<NsisBuildResult, std::string> results[2];
  std::vector<std::thread> builds;
  for (int i = 0; i < 2; ++i) {
    builds.emplace_back([&, i] {
      auto r = request();
      r.output_file = (tree / fmt::format("out/web{}.zemo", i)).string();
      r.nsis_options.app_name = fmt::format("Demo{}", i);
      Recorder events;
      results[i] = build_nsis_installer(events, r, environment(compiler));
    });
  }
  for (auto& build : builds) build.join();
  for (const auto& result : results) EXPECT_TRUE(result.has_value()) << result.error();
  std::stringstream lines(support::read_text_file(folders).value_or(""));
  std::set<std::string> used;
  for (std::string line; std::getline(lines, line);) used.insert(line);
  EXPECT_EQ(used.size(), 2u);
  EXPECT_TRUE(build_folders().empty());
  EXPECT_EQ(support::names_in(tree / "out"),
            (std::vector<std::string>{"Demo0-1.0.0-setup.exe", "Demo1-1.0.0-setup.exe", "web0.zemo", "web1.zemo"}));
}

// The compiler writes into the build's folder; only a successful compile replaces an earlier
// installer.
TEST_F(NsisBuild, AKilledCompileKeepsTheEarlierInstaller) {
  const fs::path installer = tree / "out/Demo-1.0.0-setup.exe";
  Recorder events;
  auto first = build_nsis_installer(events, request(), environment(fake_compiler("printf earlier > \"$out\"")));
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->output_file, installer.string());
  EXPECT_EQ(support::read_text_file(installer), "earlier");

  struct Case {
    const char* name;
    std::string script;
    std::string error;  // a prefix
  };
  const Case cases[] = {
      {"killed while writing", "head -c 70000 /dev/zero > \"$out\"; kill -9 $$", "makensis 编译失败:\n"},
      {"failed after writing", "printf broken > \"$out\"; exit 1", "makensis 编译失败:\n"},
      {"a folder at the installer's path", "", "创建临时文件失败: Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = c.script.empty() ? tree / "out/Demo-2.0-setup.exe" : installer;
    if (c.script.empty()) tree.mkdir("out/Demo-2.0-setup.exe");
    auto r = request();
    if (c.script.empty()) r.nsis_options.app_version = "2.0";
    auto failed = build_nsis_installer(events, r, environment(fake_compiler(c.script.empty() ? "exit 0" : c.script)));
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().starts_with(c.error)) << failed.error();
    EXPECT_EQ(support::read_text_file(installer), "earlier");
    EXPECT_TRUE(build_folders().empty());
    if (c.script.empty()) fs::remove(target);
    EXPECT_EQ(support::names_in(tree / "out"), (std::vector<std::string>{"Demo-1.0.0-setup.exe", "web.zemo"}));
  }

  auto replaced = build_nsis_installer(events, request(), environment(fake_compiler("printf newer > \"$out\"")));
  ASSERT_TRUE(replaced.has_value()) << replaced.error();
  EXPECT_EQ(replaced->installer_size_bytes, 5u);
  EXPECT_EQ(support::read_text_file(installer), "newer");
  EXPECT_EQ(support::names_in(tree / "out"), (std::vector<std::string>{"Demo-1.0.0-setup.exe", "web.zemo"}));
}

// The compiler's installer goes into the output folder that the build opened before the
// compile, whatever stands at its path by the end; a full disk or a folder that is gone fails
// with the cause, and nothing of the installer stays behind.
TEST_F(NsisBuild, TheInstallerGoesIntoTheOutputFolderAsOpened) {
  const fs::path disk = tree.mkdir("disk");
  support::SmallTmpfs tmpfs(disk, 1 << 20);
  if (!tmpfs.mounted()) GTEST_SKIP() << "no tmpfs to be had: " << tmpfs.why();
  struct Case {
    const char* name;
    const char* output;     // the output folder, below the tree
    std::string meanwhile;  // run by the compiler before it writes its installer
    std::size_t bytes;      // of the installer
    std::string error;      // empty: built
    const char* lands;      // the folder that then holds the installer, below the tree; nullptr: gone
  };
  const std::string out = (tree / "out").string();
  const std::string on_disk = (disk / "out").string();
  const Case cases[] = {
      {"the temporary folder's file system", "out", "", 70000, "", "out"},
      {"another file system", "disk/out", "", 300000, "", "disk/out"},
      {"a full disk", "disk/out", "", 2 << 20, "保存安装包失败: No space left on device", "disk/out"},
      // The installer stays in the folder as it was opened, and the answer says that its path
      // leads elsewhere now.
      {"a folder swapped for a link", "out", "mv " + out + " " + out + ".moved && mkdir " + out + ".link && ln -s " + out + ".link " + out,
       1000, "保存安装包失败: 输出目录在生成期间被移走或替换，安装包留在原来的目录中: " + out, "out.moved"},
      {"a folder swapped for a link, on another file system", "disk/out",
       "mv " + on_disk + " " + on_disk + ".moved && mkdir " + on_disk + ".link && ln -s " + on_disk + ".link " + on_disk, 1000,
       "保存安装包失败: 输出目录在生成期间被移走或替换，安装包留在原来的目录中: " + on_disk, "disk/out.moved"},
      {"a folder removed", "out", "rm -r " + out, 1000, "保存安装包失败: No such file or directory", nullptr},
      {"a folder removed, on another file system", "disk/out", "rm -r " + on_disk, 1000,
       "保存安装包失败: No such file or directory", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = request();
    r.output_file = (tree / "package/web.zemo").string();
    r.nsis_options.output_dir = (tree / c.output).string();
    const std::string make = fmt::format("head -c {} /dev/urandom > \"$out\"; cp \"$out\" {}", c.bytes, (tree / "built").string());
    Recorder events;
    auto result = build_nsis_installer(events, r, environment(fake_compiler(c.meanwhile.empty() ? make : c.meanwhile + " && " + make)));
    EXPECT_TRUE(build_folders().empty());
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(result->output_file, (tree / c.output / "Demo-1.0.0-setup.exe").string());
      EXPECT_EQ(result->installer_size_bytes, c.bytes);
      EXPECT_EQ(support::names_in(tree / c.lands), std::vector<std::string>{"Demo-1.0.0-setup.exe"});
      EXPECT_EQ(support::read_text_file(tree / c.lands / "Demo-1.0.0-setup.exe"), support::read_text_file(tree / "built"));
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
      const bool kept = c.error.find("留在原来的目录中") != std::string::npos;
      if (c.lands == nullptr) {
        EXPECT_FALSE(fs::exists(tree / c.output));
      } else {
        EXPECT_EQ(support::names_in(tree / c.lands),
                  kept ? std::vector<std::string>{"Demo-1.0.0-setup.exe"} : std::vector<std::string>{});
      }
    }
    const fs::path link_target = tree / (std::string(c.output) + ".link");
    if (fs::exists(link_target)) {
      EXPECT_TRUE(fs::is_empty(link_target));
    }
    for (const char* folder : {"out", "disk/out", "out.moved", "disk/out.moved", "out.link", "disk/out.link"}) fs::remove_all(tree / folder);
  }
}

// Sizes past what the installer format holds fail the build before the compiler is started,
// which would install a 4 GiB file empty or fail to map a 3 GiB one.
TEST_F(NsisBuild, FilesTooLargeForAnInstallerFailBeforeTheCompile) {
  // The fixture's other application files hold 31 bytes, its offline runtime installer 10.
  constexpr std::uintmax_t kGiB = std::uintmax_t{1} << 30;
  struct Case {
    const char* name;
    const char* file;
    std::uintmax_t size;
    const char* mode;
    std::string error;  // empty: built
  };
  const Case cases[] = {
      {"a file of 4 GiB", "app/big.bin", 4 * kGiB, "skip",
       "应用目录中的文件过大: big.bin 为 4294967296 字节，安装包中的单个文件须小于 2147483648 字节 (2 GiB)"},
      {"a file of 3 GiB", "app/data/big.bin", 3 * kGiB, "offlineInstaller",
       "应用目录中的文件过大: data\\big.bin 为 3221225472 字节，安装包中的单个文件须小于 2147483648 字节 (2 GiB)"},
      {"files just under 2 GiB in all", "app/big.bin", 2 * kGiB - 41, "skip", ""},
      {"files of 2 GiB with the runtime's installer", "app/big.bin", 2 * kGiB - 41, "offlineInstaller",
       "应用目录中的文件与 WebView2 安装程序共 2147483648 字节，一个安装包中的文件须小于 2147483648 字节 (2 GiB)"},
  };
  const fs::path ran = tree / "ran";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::resize_file(tree.write(c.file, ""), c.size);
    auto r = request();
    r.nsis_options.compression_level = 0;
    r.nsis_options.webview2.mode = c.mode;
    Recorder events;
    auto result = build_nsis_installer(events, r, environment(fake_compiler("touch " + ran.string() + "; printf x > \"$out\"")));
    EXPECT_TRUE(build_folders().empty());
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error();
      EXPECT_TRUE(fs::exists(ran));
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
      EXPECT_FALSE(fs::exists(ran));
      EXPECT_EQ(support::names_in(tree / "out"), std::vector<std::string>{"web.zemo"});
    }
    fs::remove(tree / c.file);
    fs::remove(ran);
    fs::remove(tree / "out/Demo-1.0.0-setup.exe");
  }
}

// The page names a main program below a subfolder as the scan names it, with "\\".
TEST_F(NsisBuild, AMainProgramInASubfolderAsTheScanNamesIt) {
  tree.write("app/bin/Tool.exe", "MZ tool");
  auto scanned = scan_app_dir((tree / "app").string());
  ASSERT_TRUE(scanned.has_value()) << scanned.error();
  ASSERT_EQ(scanned->exe_files, (std::vector<std::string>{"Demo.exe", "bin\\Tool.exe"}));
  auto r = request();
  r.nsis_options.main_exe = scanned->exe_files[1];
  const fs::path script = tree / "script.nsi";
  // The real compiler, with the script kept for a look at the Windows form.
  auto compiler = fake_compiler("cp \"$2\" " + script.string() + "; exec /usr/bin/makensis \"$@\"");
  fs::copy_file(fs::path(BRISOLET_SOURCE_ROOT) / "config/nsis/installer.nsi", tree / "fake/installer.nsi",
                fs::copy_options::overwrite_existing);
  Recorder events;
  auto result = build_nsis_installer(events, r, environment(compiler));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(listed_names(tree / "out/Demo-1.0.0-setup.exe").count("bin/Tool.exe"));
  EXPECT_NE(support::read_text_file(script).value_or("").find("$INSTDIR\\bin\\Tool.exe"), std::string::npos);

  r.nsis_options.main_exe = "bin\\Nope.exe";
  auto missing = build_nsis_installer(events, r, environment(compiler));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "主程序不存在: " + (tree / "app/bin/Nope.exe").string());
}

TEST_F(NsisBuild, RelativePathsAreMadeAbsolute) {
  const fs::path before = fs::current_path();
  fs::current_path(tree.root());
  auto r = request();
  r.nsis_options.app_dir = "app";
  r.nsis_options.output_dir = "out/rel";
  Recorder events;
  auto result = build_nsis_installer(events, r, environment(tree / "nsis/makensis"));
  fs::current_path(before);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->output_file, (tree / "out/rel/Demo-1.0.0-setup.exe").string());
  EXPECT_TRUE(fs::exists(tree / "out/rel/Demo-1.0.0-setup.exe"));
}

// The compiler and the default icon are looked for beside the program first; only a test build
// (this one) looks in its source folder after that, and a Release build never does.
TEST(FindMakensis, LooksBesideTheProgramFirst) {
  const auto program_folder = platform::program_path()->parent_path();
  const auto candidates = makensis_candidates();
  ASSERT_GE(candidates.size(), 2u);
  EXPECT_EQ(candidates[0], program_folder / "nsis/makensis");
  EXPECT_EQ(candidates[1], fs::path(BRISOLET_SOURCE_ROOT) / "nsis/makensis");
  EXPECT_EQ(default_icon_candidates(), (std::vector<fs::path>{program_folder / "icons/setup.ico",
                                                              fs::path(BRISOLET_SOURCE_ROOT) / "icons/setup.ico"}));
  ::setenv("LOCALAPPDATA", "/nowhere", 1);
  EXPECT_EQ(makensis_candidates().back(), fs::path("/nowhere/Brisolet/nsis/makensis"));
  ::unsetenv("LOCALAPPDATA");
}

}  // namespace
}  // namespace installer
