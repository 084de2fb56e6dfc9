// The whole installer build against Debian's real makensis 3.08, and against small stand-in
// compilers for what a real one cannot be made to do. Installers are checked by listing them
// with 7-Zip; they cannot be run here.
#include "installer/nsis_build.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "support/shell_command.h"
#include "support/temp_tree.h"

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
    r.sourceDir = (tree / "web").string();
    r.outputFile = (tree / "out/web.zemo").string();
    r.configDir = (tree / "config").string();
    auto& o = r.nsisOptions;
    o.appDir = (tree / "app").string();
    o.mainExe = "Demo.exe";
    o.appName = "Demo";
    o.appVersion = "1.0.0";
    o.appId = "com.example.demo";
    o.outputDir = (tree / "out").string();
    o.languages = {"SimpChinese"};
    o.compressionLevel = 1;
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

  fs::path temp_build_folder() const { return tree / "tmp" / temp_build_folder_name(); }

  // A compiler stand-in: a shell script with the template beside it.
  fs::path fake_compiler(const std::string& body) const {
    const auto path = tree.write("fake/makensis", "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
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
    r.nsisOptions.installScope = c.scope;
    r.nsisOptions.languages = c.languages;
    r.nsisOptions.webview2 = {c.mode, c.min_version};
    // makensis matches /x patterns against each file or folder name.
    r.nsisOptions.excludeFiles = {"*.log", "cache"};
    if (c.associations) r.nsisOptions.fileAssociations = {{".demo", "Demo file"}, {"..dmx", "Other"}};
    Recorder events;
    auto result = build_nsis_installer(events, r, environment(tree / "nsis/makensis"));
    ASSERT_TRUE(result.has_value()) << result.error();
    const fs::path installer = tree / "out/Demo-1.0.0-setup.exe";
    EXPECT_EQ(result->outputFile, installer.string());
    EXPECT_EQ(result->installerSizeBytes, fs::file_size(installer));
    const auto names = listed_names(installer);
    EXPECT_TRUE(names.count("Demo.exe")) << support::run_shell("7zz l " + shell_quote(installer.string()));
    EXPECT_TRUE(names.count("data/readme.txt"));
    EXPECT_FALSE(names.count("logs/debug.log"));
    EXPECT_FALSE(names.count("cache/blob.bin"));
    bool has_runtime = false;
    for (const auto& name : names) has_runtime |= c.runtime_file != nullptr && name.ends_with(c.runtime_file);
    EXPECT_EQ(has_runtime, c.runtime_file != nullptr);
    EXPECT_FALSE(fs::exists(temp_build_folder()));
    fs::remove(installer);
  }
}

TEST_F(NsisBuild, SendsItsLinesInOrder) {
  auto r = request();
  r.nsisOptions.webview2.mode = "offlineInstaller";
  Recorder events;
  auto result = build_nsis_installer(events, r, environment(tree / "nsis/makensis"));
  ASSERT_TRUE(result.has_value()) << result.error();
  const std::string installer = (tree / "out/Demo-1.0.0-setup.exe").string();
  char size[32];
  std::snprintf(size, sizeof size, "%.1f", static_cast<double>(result->installerSizeBytes) / 1024.0 / 1024.0);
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
  EXPECT_EQ(respond_nsis_build_result(*result).dump(),
            nlohmann::ordered_json({{"message", result->message},
                                    {"outputFile", installer},
                                    {"installerSizeBytes", result->installerSizeBytes}})
                .dump());
}

TEST_F(NsisBuild, QuotesAndDollarsComeOutAsWritten) {
  tree.write("app $\"x/Demo.exe", "MZ");
  tree.write("app $\"x/$INSTDIR.txt", "literal");
  tree.write("icon $\"i/app.ico", support::read_text_file(fs::path(BRISOLET_SOURCE_ROOT) / "icons/setup.ico").value());
  auto r = request();
  r.nsisOptions.appDir = (tree / "app $\"x").string();
  r.nsisOptions.outputDir = (tree / "out $\"$$1").string();
  r.nsisOptions.iconPath = (tree / "icon $\"i/app.ico").string();
  r.nsisOptions.appName = "My \"App\" $PROGRAMFILES";
  r.nsisOptions.appId = "com.x$y";
  r.nsisOptions.installDir = "Dir $TEMP";
  r.nsisOptions.fileAssociations = {{".a$b", "Desc \"q\" 'x' `y` $0"}};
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
           "Name: \"My \"App\" $$PROGRAMFILES\"",
           "InstallDir: \"$PROGRAMFILES\\Dir $$TEMP\"",
           "WriteRegStr: HKCR\\.a$$b\\=com.x$$y.a$$b",
           "WriteRegStr: HKCR\\com.x$$y.a$$b\\=Desc \"q\" 'x' `y` $$0",
       }) {
    EXPECT_NE(echoed.find(line), std::string::npos) << line;
  }
  const fs::path installer = tree / "out $\"$$1" / "My _App_ $PROGRAMFILES-1.0.0-setup.exe";
  EXPECT_EQ(result->outputFile, installer.string());
  EXPECT_TRUE(fs::exists(installer));
  const auto names = listed_names(installer);
  EXPECT_TRUE(names.count("$INSTDIR.txt"));
  EXPECT_TRUE(names.count("Demo.exe"));
}

TEST_F(NsisBuild, AnInjectedCommandNeverRuns) {
  const fs::path marker = tree / "pwned";
  const std::string command = "\n!system 'touch " + marker.string() + "'\n";
  const std::vector<void (*)(NsisOptions&, const std::string&)> injections{
      [](NsisOptions& o, const std::string& c) { o.appName = "Demo" + c; },
      [](NsisOptions& o, const std::string& c) { o.languages = {"English" + c}; },
      [](NsisOptions& o, const std::string& c) { o.fileAssociations = {{"txt", c}}; },
      [](NsisOptions& o, const std::string& c) { o.excludeFiles = {c}; },
      [](NsisOptions& o, const std::string& c) { o.webview2.minVersion = "1" + c; },
  };
  for (auto inject : injections) {
    auto r = request();
    inject(r.nsisOptions, command);
    Recorder events;
    auto result = build_nsis_installer(events, r, environment(tree / "nsis/makensis"));
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find("不能包含控制字符"), std::string::npos) << result.error();
    EXPECT_FALSE(fs::exists(marker));
  }
  // Without the line break the same text is a harmless name.
  auto r = request();
  r.nsisOptions.appName = "!system 'touch " + marker.string() + "'";
  Recorder events;
  auto result = build_nsis_installer(events, r, environment(tree / "nsis/makensis"));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(NsisBuild, CompilerFailuresAnswerWithBothOutputs) {
  auto r = request();
  r.nsisOptions.languages = {"NoSuchLanguage"};
  Recorder events;
  auto result = build_nsis_installer(events, r, environment(tree / "nsis/makensis"));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("makensis 编译失败:\n")) << result.error();
  EXPECT_NE(result.error().find("NoSuchLanguage"), std::string::npos);
  EXPECT_NE(result.error().find("Processing script file"), std::string::npos);  // stdout is there too
  EXPECT_FALSE(fs::exists(temp_build_folder()));

  struct Case {
    const char* name;
    std::string script;
    std::string error;  // exact, or a prefix when it ends in "…"
  };
  const std::string big(2 * 1024 * 1024, 'e');
  const Case cases[] = {
      {"exit 0 without an installer", "exit 0", "NSIS 编译完成但未找到输出文件"},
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
    EXPECT_FALSE(fs::exists(temp_build_folder()));
  }
}

TEST_F(NsisBuild, CallsTheCompilerWithTheScriptInItsPrivateFolder) {
  const fs::path args = tree / "args.txt";
  const fs::path copy = tree / "script.nsi";
  auto compiler = fake_compiler("printf '%s\\n' \"$@\" > " + args.string() + "; cp \"$2\" " + copy.string() +
                                "; stat -c %a \"$(dirname \"$2\")\" >> " + args.string() +
                                "; : > '" + (tree / "out/Demo-1.0.0-setup.exe").string() + "'");
  Recorder events;
  auto result = build_nsis_installer(events, request(), environment(compiler));
  ASSERT_TRUE(result.has_value()) << result.error();
  const std::string script_path = (temp_build_folder() / "installer.nsi").string();
  EXPECT_EQ(support::read_text_file(args), "-V4\n" + script_path + "\n700\n");
  EXPECT_EQ(support::read_text_file(copy), "\xEF\xBB\xBFOutFile \"" + (tree / "out/Demo-1.0.0-setup.exe").string() + "\"\n");
  EXPECT_EQ(result->installerSizeBytes, 0u);
  EXPECT_EQ(events.messages.back(), "progress 100|编译完成，安装包大小: 0.0 MB");
}

TEST_F(NsisBuild, TheTemplateBesideTheCompiler) {
  const fs::path copy = tree / "script.nsi";
  auto compiler = fake_compiler("cp \"$2\" " + copy.string());
  const fs::path template_path = tree / "fake/installer.nsi";
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no template
    std::string error;
  };
  const Case cases[] = {
      {"missing", std::nullopt, "读取 NSIS 模板失败 " + template_path.string() + ": No such file or directory"},
      {"not UTF-8", "OutFile \"\xff\"", "读取 NSIS 模板失败 " + template_path.string() + ": 内容不是有效的 UTF-8 文本"},
      {"with its own byte-order mark", "\xEF\xBB\xBF{{app_id}}", "NSIS 编译完成但未找到输出文件"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(template_path);
    if (c.content) tree.write("fake/installer.nsi", *c.content);
    Recorder events;
    auto result = build_nsis_installer(events, request(), environment(compiler));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_EQ(support::read_text_file(copy), "\xEF\xBB\xBF\xEF\xBB\xBF" "com.example.demo");

  // An output folder that cannot be made fails after the temporary folder was made.
  tree.write("blocked", "a file");
  auto blocked = request();
  blocked.nsisOptions.outputDir = (tree / "blocked/out").string();
  Recorder blocked_events;
  auto refused = build_nsis_installer(blocked_events, blocked, environment(compiler));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "创建输出目录失败: Not a directory");
  EXPECT_TRUE(fs::exists(temp_build_folder()));

  // A compiler that cannot be started leaves the temporary folder for a look.
  const auto not_executable = tree.write("noexec/makensis", "#!/bin/sh\n");
  tree.write("noexec/installer.nsi", "x");
  Recorder events;
  auto result = build_nsis_installer(events, request(), environment(not_executable));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "执行 makensis 失败: Permission denied");
  EXPECT_TRUE(fs::exists(temp_build_folder() / "installer.nsi"));
}

TEST_F(NsisBuild, StepFailuresInOrder) {
  struct Case {
    const char* name;
    void (*change)(NsisBuildRequest&, const support::TempTree&);
    std::string error;
    std::size_t lines;  // events sent before the failure
  };
  const Case cases[] = {
      {"packing first", [](NsisBuildRequest& r, const support::TempTree& t) { r.sourceDir = (t / "nope").string(); r.nsisOptions = {}; },
       "source_dir does not exist or is not a directory", 2},
      {"everything empty", [](NsisBuildRequest& r, const support::TempTree&) { r.nsisOptions = {}; }, "请指定应用目录", 3},
      {"no main program name", [](NsisBuildRequest& r, const support::TempTree&) { r.nsisOptions.mainExe.clear(); }, "请指定主程序文件名", 3},
      {"no version", [](NsisBuildRequest& r, const support::TempTree&) { r.nsisOptions.appVersion.clear(); }, "请指定应用版本号", 3},
      {"no id", [](NsisBuildRequest& r, const support::TempTree&) { r.nsisOptions.appId.clear(); }, "请指定应用标识符", 3},
      {"no output", [](NsisBuildRequest& r, const support::TempTree&) { r.nsisOptions.outputDir.clear(); }, "请指定输出目录", 3},
      {"no language", [](NsisBuildRequest& r, const support::TempTree&) { r.nsisOptions.languages.clear(); }, "请至少选择一种安装语言", 3},
      {"app folder missing", [](NsisBuildRequest& r, const support::TempTree& t) { r.nsisOptions.appDir = (t / "none").string(); },
       "", 3},
      {"main program missing", [](NsisBuildRequest& r, const support::TempTree&) { r.nsisOptions.mainExe = "Other.exe"; }, "", 3},
      {"empty mode", [](NsisBuildRequest& r, const support::TempTree&) { r.nsisOptions.webview2.mode.clear(); }, "未知的 WebView2 模式: ", 5},
      {"mode in another case", [](NsisBuildRequest& r, const support::TempTree&) { r.nsisOptions.webview2.mode = "Skip"; },
       "未知的 WebView2 模式: Skip", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = request();
    c.change(r, tree);
    std::string expected = c.error;
    if (std::string_view(c.name) == "app folder missing") expected = "应用目录不存在: " + r.nsisOptions.appDir;
    if (std::string_view(c.name) == "main program missing") expected = "主程序不存在: " + (tree / "app/Other.exe").string();
    Recorder events;
    auto result = build_nsis_installer(events, r, environment(tree / "nsis/makensis"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), expected);
    EXPECT_EQ(events.messages.size(), c.lines);
    // The temporary folder is made only once the compiler is found, and stays after a WebView2 failure.
    EXPECT_EQ(fs::exists(temp_build_folder()), c.lines == 5);
    fs::remove_all(temp_build_folder());
  }
}

TEST_F(NsisBuild, TheTemporaryFolderMustBeOurOwnPrivateFolder) {
  const fs::path folder = temp_build_folder();
  struct Case {
    const char* name;
    void (*prepare)(const fs::path&);
  };
  const Case cases[] = {
      {"writable by others", [](const fs::path& f) { fs::create_directory(f); ::chmod(f.c_str(), 0777); }},
      {"a link to a folder", [](const fs::path& f) { fs::create_directory_symlink("/tmp", f); }},
      {"a file", [](const fs::path& f) { std::ofstream(f) << "x"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare(folder);
    Recorder events;
    auto result = build_nsis_installer(events, request(), environment(tree / "nsis/makensis"));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("创建临时目录失败: ")) << result.error();
    fs::remove_all(folder);
  }
  // An existing private folder of ours is reused.
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0700);
  Recorder events;
  auto result = build_nsis_installer(events, request(), environment(tree / "nsis/makensis"));
  EXPECT_TRUE(result.has_value()) << result.error();
}

TEST_F(NsisBuild, RelativePathsAreMadeAbsolute) {
  const fs::path before = fs::current_path();
  fs::current_path(tree.root());
  auto r = request();
  r.nsisOptions.appDir = "app";
  r.nsisOptions.outputDir = "out/rel";
  Recorder events;
  auto result = build_nsis_installer(events, r, environment(tree / "nsis/makensis"));
  fs::current_path(before);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->outputFile, (tree / "out/rel/Demo-1.0.0-setup.exe").string());
  EXPECT_TRUE(fs::exists(tree / "out/rel/Demo-1.0.0-setup.exe"));
}

TEST(FindMakensis, LooksBesideTheProgramFirst) {
  const auto candidates = makensis_candidates();
  ASSERT_GE(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].filename(), "makensis");
  EXPECT_EQ(candidates[0].parent_path().filename(), "nsis");
  EXPECT_EQ(candidates[1], fs::path(BRISOLET_SOURCE_ROOT) / "nsis/makensis");
  ::setenv("LOCALAPPDATA", "/nowhere", 1);
  EXPECT_EQ(makensis_candidates().back(), fs::path("/nowhere/Brisolet/nsis/makensis"));
  ::unsetenv("LOCALAPPDATA");
}

}  // namespace
}  // namespace installer
