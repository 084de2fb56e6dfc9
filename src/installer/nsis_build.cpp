#include "installer/nsis_build.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "build_settings.h"
#include "installer/file_name_part.h"
#include "installer/installed_files.h"
#include "installer/nsis_compiler.h"
#include "installer/nsis_script.h"
#include "package/pack_web.h"
#include "platform/file_read.h"
#include "platform/file_write.h"
#include "platform/path_walk.h"
#include "platform/private_temp_dir.h"
#include "platform/process.h"
#include "platform/process_id.h"
#include "platform/program_path.h"
#include "platform/replacement_file.h"
#include "text/path_text.h"

namespace installer {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotFound = "未找到 NSIS 编译器 (makensis.exe)。请确保 Brisolet 安装完整，或手动安装 NSIS。";

double mebibytes(std::uint64_t bytes) { return static_cast<double>(bytes) / 1024.0 / 1024.0; }

// makensis resolves relative paths against the folder of the script, which is our temporary
// folder: a relative application, output or icon path would point into it.
std::string absolute_text(const std::string& path) {
  if (path.empty()) return path;
  std::error_code error;
  const auto absolute = fs::absolute(fs::path(path), error);
  return error ? path : absolute.string();
}

std::expected<std::string, std::string> read_template(const fs::path& path) {
  auto bytes = platform::read_regular_file(path);
  if (!bytes) return std::unexpected(bytes.error().text);
  std::string text(bytes->begin(), bytes->end());
  if (!text::is_valid_utf8(text)) return std::unexpected(std::string("内容不是有效的 UTF-8 文本"));
  return text;
}

// The page names the main program as the scan does (app_dir_scan.h): with "\" between folders,
// the installed program's own form, which the script keeps. Here, where "/" separates folders,
// each "\" does too.
fs::path main_program_path(const std::string& app_dir, const std::string& main_exe) {
  std::string relative = main_exe;
  std::ranges::replace(relative, '\\', '/');
  return fs::path(app_dir) / fs::path(relative);
}

std::expected<void, std::string> write_text(const fs::path& path, std::string_view bytes) {
  return platform::write_file_atomically(
      path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace

BuildEnvironment default_build_environment() {
  return BuildEnvironment{&find_makensis, platform::temp_directory(), default_download_service()};
}

std::vector<fs::path> makensis_candidates() {
  const fs::path name{std::string(kMakensisName)};
  std::vector<fs::path> candidates;
  const auto program = platform::program_path();
  const bool has_folder = program && program->has_parent_path();
  const fs::path folder = has_folder ? program->parent_path() : fs::path();
  if (has_folder) candidates.push_back(folder / "nsis" / name);
  if (*settings::kTestSourceDir != '\0') candidates.push_back(fs::path(settings::kTestSourceDir) / "nsis" / name);
  if (has_folder && folder.has_parent_path() && folder.parent_path() != folder) {
    candidates.push_back(folder.parent_path() / "target" / "debug" / "nsis" / name);
    candidates.push_back(folder.parent_path() / "target" / "release" / "nsis" / name);
  }
  if (const char* local = std::getenv("LOCALAPPDATA"); local != nullptr && text::is_valid_utf8(local)) {
    candidates.push_back(fs::path(local) / "Brisolet" / "nsis" / name);
  }
  return candidates;
}

std::expected<fs::path, std::string> find_makensis() {
  for (const auto& candidate : makensis_candidates()) {
    std::error_code error;
    const auto status = fs::status(candidate, error);
    if (!error && fs::exists(status)) return candidate;
  }
  return std::unexpected(std::string(kNotFound));
}

std::string temp_build_folder_prefix() { return fmt::format("brisolet-nsis-{}", platform::process_id()); }

std::expected<NsisBuildResult, std::string> build_nsis_installer(EventSink& sink, const NsisBuildRequest& request,
                                                                 const BuildEnvironment& environment) {
  const NsisOptions& given = request.nsis_options;
  emit_nsis_info(sink, fmt::format("准备打包 {} v{}", given.app_name, given.app_version));
  emit_nsis_progress(sink, 5, "开始混淆打包 ZEMO...");
  auto packed = package::pack_web_to_zemo(request.source_dir, request.output_file, request.access_token,
                                          request.pack_options);
  if (!packed) return std::unexpected(packed.error());
  emit_nsis_progress(sink, 30, fmt::format("ZEMO 打包完成: {}", packed->output_file));

  if (given.app_dir.empty()) return std::unexpected(std::string("请指定应用目录"));
  if (given.main_exe.empty()) return std::unexpected(std::string("请指定主程序文件名"));
  if (given.app_name.empty()) return std::unexpected(std::string("请指定应用名称"));
  if (given.app_version.empty()) return std::unexpected(std::string("请指定应用版本号"));
  if (given.app_id.empty()) return std::unexpected(std::string("请指定应用标识符"));
  if (given.output_dir.empty()) return std::unexpected(std::string("请指定输出目录"));
  if (given.languages.empty()) return std::unexpected(std::string("请至少选择一种安装语言"));

  NsisOptions options = given;
  options.app_dir = absolute_text(given.app_dir);
  options.output_dir = absolute_text(given.output_dir);
  options.icon_path = absolute_text(given.icon_path);
  if (auto checked = check_nsis_options(options); !checked) return std::unexpected(checked.error());

  std::error_code error;
  if (!fs::is_directory(fs::path(given.app_dir), error)) {
    return std::unexpected(fmt::format("应用目录不存在: {}", given.app_dir));
  }
  const fs::path main_program = main_program_path(given.app_dir, given.main_exe);
  if (!fs::exists(main_program, error)) {
    return std::unexpected(fmt::format("主程序不存在: {}", text::path_text(main_program)));
  }
  // An installer without its main program would point its shortcuts and its entry at nothing.
  for (const auto& pattern : options.exclude_files) {
    if (excluded_by(options.main_exe, pattern)) {
      return std::unexpected(fmt::format("主程序被排除规则 {} 排除: {}", pattern, options.main_exe));
    }
  }

  // The installer takes exactly these files, and its uninstaller removes exactly them; whatever
  // no installer can hold fails the build here, before the compiler could block on it.
  auto installed = list_installed_files(fs::path(options.app_dir), options.exclude_files);
  if (!installed) return std::unexpected(installed.error());

  emit_nsis_progress(sink, 40, "查找 NSIS 编译器...");
  auto compiler = environment.find_compiler ? environment.find_compiler() : find_makensis();
  if (!compiler) return std::unexpected(compiler.error());

  // A folder of this build's own, removed however the build ends: two builds at once never
  // share one, and none is left behind. A build that was killed could not remove its own (with a
  // copy of the offline runtime, some 127 MB): the first build after it does.
  platform::remove_stale_private_dirs(environment.temp_parent, "brisolet-nsis");
  auto made = platform::make_unique_private_dir(environment.temp_parent, temp_build_folder_prefix());
  if (!made) return std::unexpected(fmt::format("创建临时目录失败: {}", made.error()));
  platform::TempFolder build_folder = std::move(*made);

  std::optional<std::string> webview2_file;
  if (options.webview2.mode != "skip") {
    emit_nsis_progress(sink, 50, "准备 WebView2 运行时...");
    const fs::path cache = fs::path(request.config_dir) / fs::path(std::string(kWebView2CacheFolder));
    auto cached = fetch_webview2_installer(options.webview2.mode, cache, build_folder.path(), sink, environment.download);
    if (!cached) return std::unexpected(cached.error());
    emit_nsis_progress(sink, 80, "WebView2 运行时准备完成");
    const std::string name = cached->filename().string();
    if (name.empty() || !text::is_valid_utf8(name)) return std::unexpected(std::string("无效的 WebView2 安装程序文件名"));
    webview2_file = name;
    // The runtime's installer is one more file of the installer's data.
    const auto runtime_size = fs::file_size(build_folder.path() / name, error);
    if (!error && installed->total_size + runtime_size >= kInstallerDataLimit) {
      return std::unexpected(fmt::format("应用目录中的文件与 WebView2 安装程序共 {} 字节，一个安装包中的文件须小于 {} 字节 (2 GiB)",
                                         installed->total_size + runtime_size, kInstallerDataLimit));
    }
  }

  if (auto output_folder = platform::create_folders(fs::path(options.output_dir)); !output_folder) {
    return std::unexpected(fmt::format("创建输出目录失败: {}", output_folder.error()));
  }
  const fs::path installer_path =
      fs::path(options.output_dir) / fmt::format("{}-{}-setup.exe", sanitize_file_name_part(options.app_name),
                                                 sanitize_file_name_part(options.app_version));
  // makensis writes its output in place, by a path it resolves itself: it writes into our private
  // folder instead, and the installer is moved from there into the output folder as held here,
  // under a name of our own that takes the installer's place only after a successful compile. A
  // compile that is killed or fails leaves an earlier installer as it was, and a swap of the
  // output folder meanwhile cannot lead the write elsewhere.
  platform::ReplacementFile::remove_stale_reserved(options.output_dir);
  auto staged = platform::ReplacementFile::reserve(installer_path);
  if (!staged) return std::unexpected(fmt::format("创建临时文件失败: {}", staged.error()));

  emit_nsis_progress(sink, 85, "生成 NSIS 安装脚本...");
  // The template lies beside the compiler as found; a link to the system's compiler is not
  // followed here, so the template comes from our own folder.
  if (!compiler->has_parent_path()) return std::unexpected(std::string("无法定位 NSIS 资源目录"));
  const fs::path template_path = compiler->parent_path() / "installer.nsi";
  auto template_text = read_template(template_path);
  if (!template_text) {
    return std::unexpected(fmt::format("读取 NSIS 模板失败 {}: {}", text::path_text(template_path), template_text.error()));
  }
  const std::string list_text = uninstall_list_text(*installed);
  const UninstallList list{build_folder.path() / "uninstall.files", uninstall_list_name(options.app_id, list_text)};
  if (auto saved = write_text(list.source, list_text); !saved) {
    return std::unexpected(fmt::format("写入卸载清单失败: {}", saved.error()));
  }
  const fs::path compiled = build_folder.path() / "setup.exe";
  const std::string script = render_nsis_script(options, compiled, webview2_file, *installed, list, *template_text);

  const fs::path script_path = build_folder.path() / "installer.nsi";
  auto written = write_text(script_path, "\xEF\xBB\xBF" + script);
  if (!written) return std::unexpected(fmt::format("写入 NSIS 脚本失败: {}", written.error()));

  emit_nsis_progress(sink, 90, "编译 NSIS 安装包...");
  auto run = platform::run_process(*compiler, {std::string(kMakensisVerbositySwitch), script_path.string()});
  if (!run) return std::unexpected(fmt::format("执行 makensis 失败: {}", run.error()));
  // A compiler ended by a signal has failed as surely as one that exited non-zero.
  if (!run->exited || run->exit_code != 0) {
    return std::unexpected(
        fmt::format("makensis 编译失败:\n{}\n{}", text::lossy_utf8(run->out), text::lossy_utf8(run->err)));
  }
  if (!fs::exists(fs::symlink_status(compiled, error))) {
    return std::unexpected(std::string("NSIS 编译完成但未找到输出文件"));
  }
  const auto size = fs::file_size(compiled, error);
  const std::uint64_t installer_size = error ? 0 : static_cast<std::uint64_t>(size);
  if (auto moved = staged->take_file(compiled); !moved) return std::unexpected(fmt::format("保存安装包失败: {}", moved.error()));
  if (auto placed = staged->commit(); !placed) return std::unexpected(fmt::format("保存安装包失败: {}", placed.error()));
  // The installer lies in the folder as it was opened; one renamed away or replaced meanwhile
  // holds it under another path, and the path the answer would name leads elsewhere.
  if (!staged->lies_in(fs::path(options.output_dir))) {
    return std::unexpected(fmt::format("保存安装包失败: 输出目录在生成期间被移走或替换，安装包留在原来的目录中: {}",
                                       options.output_dir));
  }
  build_folder = platform::TempFolder();

  NsisBuildResult result;
  result.output_file = text::path_text(installer_path);
  result.message = fmt::format("安装包生成成功: {}", result.output_file);
  result.installer_size_bytes = installer_size;
  emit_nsis_progress(sink, 95, result.message);
  emit_nsis_progress(sink, 100, fmt::format("编译完成，安装包大小: {:.1f} MB", mebibytes(installer_size)));
  return result;
}

}  // namespace installer
