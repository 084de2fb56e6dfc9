#include "installer/webview2.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "build_settings.h"
#include "json/reader.h"
#include "net/http_client.h"
#include "platform/owned_descriptor.h"
#include "platform/path_walk.h"
#include "platform/replacement_file.h"
#include "platform/shared_folder_rule.h"
#include "platform/system_error.h"
#include "text/path_text.h"

namespace installer {

namespace {

constexpr std::array<WebView2Installer, 2> kInstallers{{
    {"downloadBootstrapper", "MicrosoftEdgeWebview2Setup.exe", "/fwlink/p/?LinkId=2124703"},
    {"offlineInstaller", "MicrosoftEdgeWebView2RuntimeInstallerX64.exe", "/fwlink/p/?LinkId=2124701"},
}};

// A test build's origin from `variable` when it is set, not empty and UTF-8; else the built-in one.
std::string service_origin(const char* variable, const char* built_in) {
  if (settings::kWebView2OriginsFromEnvironment) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0' && text::is_valid_utf8(value)) return value;
  }
  return built_in;
}

// The download follows the vendor's link redirects; this bounds a redirect loop.
constexpr long kMaxRedirects = 10;
constexpr std::size_t kCopyBufferBytes = 65536;

double mebibytes(std::uint64_t bytes) { return static_cast<double>(bytes) / 1024.0 / 1024.0; }

// The cache is read back as the build's own, so the rule's stronger strength holds for what it
// holds, not only for its names: a sticky cache folder that others may write is passed over too.
// Why another user could change the entry, or nullopt.
std::optional<std::string> why_others_may_change(const platform::EntryControl& control) {
  switch (platform::others_control(control, false)) {
    case platform::OthersControl::owner:
      return fmt::format("它属于其他用户 (uid {})", control.owner);
    case platform::OthersControl::writers:
      return "其他用户可以写入它";
    case platform::OthersControl::none:
      break;
  }
  return std::nullopt;
}

// The cache folder, held open while the build takes from it and writes into it; closed, with the
// reason, when another user could change what it holds: then it is neither read nor written.
struct CacheFolder {
  platform::FolderHandle folder;
  std::string passed_over;
};

std::expected<CacheFolder, std::string> open_cache(const std::filesystem::path& cache_dir) {
  const auto failed = [](std::string_view text) { return std::unexpected(fmt::format("创建缓存目录失败: {}", text)); };
  // A folder or link on the way that the shared-folder rule will not pass is another user's to
  // fill: the cache is passed over, not a failure.
  const auto refused_by_rule = platform::is_shared_folder_refusal;
  auto holder = platform::walk_to_last_name(cache_dir, false);
  if (!holder && !refused_by_rule(holder.error())) {
    if (auto made = platform::create_folders(cache_dir.parent_path()); !made && !refused_by_rule(made.error())) {
      return failed(made.error());
    }
    holder = platform::walk_to_last_name(cache_dir, false);
  }
  if (!holder) {
    if (!refused_by_rule(holder.error())) return failed(holder.error());
    CacheFolder cache;
    cache.passed_over = holder.error();
    return cache;
  }
  const int at = holder->folder.fd();
  const char* name = holder->name.c_str();
  struct stat entry {};
  if (::fstatat(at, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return failed(platform::system_error_text(errno));
    // 0755, not 0777 less the umask: a cache that a group-writable umask left open would not be used.
    if (::mkdirat(at, name, 0755) != 0 && errno != EEXIST) return failed(platform::system_error_text(errno));
    if (::fstatat(at, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) return failed(platform::system_error_text(errno));
  }
  CacheFolder cache;
  const bool link = S_ISLNK(entry.st_mode);
  // A link of this user's or root's leads where they chose; another user's leads where that user
  // chose, into a folder they may fill or one of this user's they pick for the download.
  if (link && !platform::owns_as_trusted(entry.st_uid)) {
    cache.passed_over = fmt::format("它是其他用户 (uid {}) 的链接", entry.st_uid);
    return cache;
  }
  platform::FolderHandle folder(::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (link ? 0 : O_NOFOLLOW)));
  if (folder.fd() < 0) return failed(platform::system_error_text(errno));
  auto control = platform::entry_control(folder.fd());
  if (!control) return failed(platform::system_error_text(control.error()));
  if (auto why = why_others_may_change(*control)) {
    cache.passed_over = std::move(*why);
    return cache;
  }
  cache.folder = std::move(folder);
  return cache;
}

// The file `name` of the cache folder `folder`, open for reading when it can be bundled: a
// regular file that no other user could have changed and, with `executable`, that starts with
// "MZ" (an empty or foreign file would otherwise be bundled). Else closed, with the reason, which
// is empty when there is no such file. A pipe or device there is never read (it could block or
// never end), and a link is never followed.
struct CachedFile {
  platform::OwnedDescriptor file;
  std::string passed_over;
};

CachedFile open_cached_file(int folder, const std::string& name, bool executable) {
  CachedFile cached;
  platform::OwnedDescriptor file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ELOOP) cached.passed_over = "它不是普通文件";
    else if (errno != ENOENT) cached.passed_over = platform::system_error_text(errno);
    return cached;
  }
  auto control = platform::entry_control(file.get());
  if (!control) {
    cached.passed_over = platform::system_error_text(control.error());
  } else if (!control->regular_file) {
    cached.passed_over = "它不是普通文件";
  } else if (auto why = why_others_may_change(*control)) {
    cached.passed_over = std::move(*why);
  } else if (executable) {
    std::array<char, 2> magic{};
    if (::pread(file.get(), magic.data(), magic.size(), 0) != 2 || magic[0] != 'M' || magic[1] != 'Z') {
      cached.passed_over = "它不是 Windows 可执行文件";
    }
  }
  if (cached.passed_over.empty()) cached.file = std::move(file);
  return cached;
}

// Copies the open file `from` into a new file at `to`, which takes that name only once whole.
std::expected<void, std::string> copy_file_to(int from, const std::filesystem::path& to) {
  const auto failed = [](std::string_view text) { return std::unexpected(fmt::format("复制 WebView2 安装程序失败: {}", text)); };
  auto copy = platform::ReplacementFile::create(to, 0644);
  if (!copy) return failed(copy.error());
  std::vector<std::uint8_t> buffer(kCopyBufferBytes);
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(from, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(platform::system_error_text(errno));
    if (n == 0) break;
    if (auto written = copy->write({buffer.data(), static_cast<std::size_t>(n)}); !written) return failed(written.error());
    offset += n;
  }
  if (auto placed = copy->commit(); !placed) return failed(placed.error());
  return {};
}

// The download goes to a temporary file beside the cached one, which takes the cached name only
// once the whole body is on disk: a download cut off never leaves a partial file that starts
// with "MZ" under the name that later builds take as complete.
struct Download {
  const std::filesystem::path* target = nullptr;
  EventSink* sink = nullptr;
  std::uint16_t status = 0;
  std::optional<std::uint64_t> total;
  std::optional<platform::ReplacementFile> file;
  std::string create_error;
  std::string write_error;
  std::uint64_t received = 0;
  std::uint32_t last_percent = 0;

  bool success() const { return status >= 200 && status <= 299; }

  // Gives false (stop) for a reply that is not a success or when the file cannot be made.
  bool on_response(std::uint16_t code, std::optional<std::uint64_t> length) {
    status = code;
    if (!success()) return false;
    if (length && *length > 0) total = length;
    const std::string size = total ? fmt::format("{:.1f} MB", mebibytes(*total)) : std::string("未知大小");
    emit_webview2_download_progress(*sink, 0, fmt::format("下载 WebView2 运行时 ({})...", size));
    // Not writable by the group whatever the umask: the cache takes only such files back.
    auto created = platform::ReplacementFile::create(*target, 0644);
    if (!created) {
      create_error = created.error();
      return false;
    }
    file = std::move(*created);
    return true;
  }

  bool on_data(std::span<const char> chunk) {
    if (!success() || !file) return false;
    received += chunk.size();
    if (auto written = file->write({reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()}); !written) {
      write_error = written.error();
      return false;
    }
    if (total) {
      const std::uint32_t percent = download_percent(received, *total);
      if (percent > last_percent) {
        emit_webview2_download_progress(
            *sink, percent,
            fmt::format("下载 WebView2 运行时... {:.1f}/{:.1f} MB", mebibytes(received), mebibytes(*total)));
        last_percent = percent;
      }
    }
    return true;
  }
};

const json::Node* member(const json::Node& object, std::string_view key) {
  for (const auto& m : object.members) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

void add_version(const json::Node& object, std::set<std::string>& versions) {
  if (const auto* version = member(object, "Version"); version != nullptr && version->kind == json::Kind::String) {
    versions.insert(version->text);
  }
}

// Downloads `installer` into a new file at `target`, which takes that name only once whole.
std::expected<void, std::string> download_installer(const WebView2Installer& installer,
                                                    const std::filesystem::path& target, EventSink& sink,
                                                    const DownloadService& service) {
  net::HttpClient client(net::ClientSettings{service.timeout, std::chrono::milliseconds{0}});
  net::Request request;
  request.url = service.origin + std::string(installer.link);
  Download download;
  download.target = &target;
  download.sink = &sink;
  net::StreamHandlers handlers;
  handlers.on_response = [&](std::uint16_t status, std::optional<std::uint64_t> length) {
    return download.on_response(status, length);
  };
  handlers.on_data = [&](std::span<const char> chunk) { return download.on_data(chunk); };
  handlers.max_redirects = kMaxRedirects;

  // Every failure below drops the temporary file with `download`; the cached name is untouched.
  auto reply = client.stream(request, handlers);
  if (!reply) return std::unexpected(fmt::format("下载 WebView2 安装程序失败: {}", reply.error()));
  if (!download.success()) {
    return std::unexpected(fmt::format("下载 WebView2 安装程序失败，HTTP 状态: {}", http_status_text(download.status)));
  }
  if (!download.create_error.empty()) return std::unexpected(fmt::format("创建临时文件失败: {}", download.create_error));
  if (!download.write_error.empty()) {
    return std::unexpected(fmt::format("写入 WebView2 安装程序失败: {}", download.write_error));
  }
  // A body that ended before its announced length is a short download, not a failed read:
  // libcurl reports the close as its partial-file failure, which must not hide the count.
  if (download.total && download.received < *download.total && (reply->body || reply->ended_short)) {
    return std::unexpected(fmt::format("下载不完整: {}/{} 字节", download.received, *download.total));
  }
  if (!reply->body) return std::unexpected(fmt::format("下载 WebView2 安装程序失败: {}", reply->body.error()));
  if (!download.file) return std::unexpected(fmt::format("创建临时文件失败: {}", platform::system_error_text(EIO)));
  if (auto placed = download.file->commit(); !placed) {
    return std::unexpected(fmt::format("写入 WebView2 安装程序失败: {}", placed.error()));
  }
  return {};
}

}  // namespace

std::optional<WebView2Installer> webview2_installer_for(std::string_view mode) {
  for (const auto& installer : kInstallers) {
    if (installer.mode == mode) return installer;
  }
  return std::nullopt;
}

std::string http_status_text(std::uint16_t status) {
  return fmt::format("{} {}", status, net::reason_phrase(status).value_or("<unknown status code>"));
}

std::uint32_t download_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return 0;
  const double percent = static_cast<double>(received) / static_cast<double>(total) * 100.0;
  if (percent >= 99.0) return 99;
  return static_cast<std::uint32_t>(percent);
}

DownloadService default_download_service() {
  return DownloadService{service_origin("BRISOLET_WEBVIEW2_DOWNLOAD_ORIGIN", settings::kWebView2DownloadOrigin)};
}
FeedService default_feed_service() {
  return FeedService{service_origin("BRISOLET_WEBVIEW2_FEED_ORIGIN", settings::kWebView2FeedOrigin)};
}

std::expected<std::filesystem::path, std::string> fetch_webview2_installer(std::string_view mode,
                                                                           const std::filesystem::path& cache_dir,
                                                                           const std::filesystem::path& build_dir,
                                                                           EventSink& sink,
                                                                           const DownloadService& service) {
  const auto installer = webview2_installer_for(mode);
  if (!installer) return std::unexpected(fmt::format("未知的 WebView2 模式: {}", mode));
  const std::string name(installer->file_name);
  const auto delivered = build_dir / name;
  auto cache = open_cache(cache_dir);
  if (!cache) return std::unexpected(cache.error());
  if (cache->folder.fd() < 0) {
    emit_nsis_info(sink, fmt::format("不使用 WebView2 缓存目录 {}: {}，改为下载到本次构建的目录", text::path_text(cache_dir),
                                     cache->passed_over));
    if (auto downloaded = download_installer(*installer, delivered, sink, service); !downloaded) {
      return std::unexpected(downloaded.error());
    }
    return delivered;
  }

  const auto target = cache_dir / name;
  auto cached = open_cached_file(cache->folder.fd(), name, true);
  if (cached.file.get() < 0) {
    if (!cached.passed_over.empty()) {
      emit_nsis_info(sink, fmt::format("不使用缓存的 WebView2 安装程序 {}: {}，重新下载", text::path_text(target),
                                       cached.passed_over));
    }
    if (auto downloaded = download_installer(*installer, target, sink, service); !downloaded) {
      return std::unexpected(downloaded.error());
    }
    // Taken from the folder held, not by its name again.
    cached = open_cached_file(cache->folder.fd(), name, false);
    if (cached.file.get() < 0) {
      return std::unexpected(fmt::format("写入 WebView2 安装程序失败: {}", cached.passed_over.empty()
                                                                          ? platform::system_error_text(ENOENT)
                                                                          : cached.passed_over));
    }
  }
  if (auto copied = copy_file_to(cached.file.get(), delivered); !copied) return std::unexpected(copied.error());
  return delivered;
}

const std::vector<std::string>& builtin_webview2_versions() {
  static const std::vector<std::string> versions{
      "148.0.3967.48",  "147.0.3912.50",  "146.0.3856.49",  "145.0.3800.47",  "144.0.3719.77",  "143.0.3650.58",
      "142.0.3595.46",  "141.0.3537.50",  "140.0.3485.44",  "139.0.3405.78",  "138.0.3351.48",  "137.0.3296.44",
      "136.0.3240.44",  "135.0.3179.45",  "134.0.3124.58",  "133.0.3065.92",  "132.0.2957.127", "131.0.2903.86",
      "130.0.2849.80",  "129.0.2792.89",  "128.0.2739.79",  "127.0.2651.105", "126.0.2592.113", "125.0.2535.92",
      "124.0.2478.80",  "123.0.2420.97",  "122.0.2365.92",  "121.0.2277.128", "120.0.2210.144", "119.0.2151.97",
      "118.0.2088.76",  "117.0.2045.60",  "116.0.1938.76",  "115.0.1901.188", "114.0.1823.79",  "113.0.1774.57",
      "112.0.1722.58",  "111.0.1661.62",  "110.0.1587.63",  "109.0.1518.78",  "108.0.1462.76",  "107.0.1418.62",
      "106.0.1370.59",  "105.0.1343.53",  "104.0.1293.70",  "103.0.1264.77",  "102.0.1245.44",  "101.0.1210.53",
      "100.0.1185.50",  "99.0.1150.55",   "98.0.1108.62",   "97.0.1072.69",   "96.0.1054.62",   "95.0.1020.53",
      "94.0.992.38"};
  return versions;
}

std::expected<std::vector<std::string>, std::string> parse_feed_versions(std::string_view body) {
  auto document = json::parse(body);
  if (!document) return std::unexpected(document.error());
  std::set<std::string> versions;
  if (document->kind == json::Kind::Array) {
    for (const auto& product : document->items) {
      if (product.kind != json::Kind::Object) continue;
      const auto* name = member(product, "Product");
      if (name == nullptr || name->kind != json::Kind::String || name->text != "WebView2Runtime") continue;
      const auto* releases = member(product, "Releases");
      if (releases == nullptr || releases->kind != json::Kind::Array) continue;
      for (const auto& release : releases->items) {
        if (release.kind != json::Kind::Object) continue;
        add_version(release, versions);
        const auto* platforms = member(release, "Platforms");
        if (platforms == nullptr || platforms->kind != json::Kind::Array) continue;
        for (const auto& platform : platforms->items) {
          if (platform.kind == json::Kind::Object) add_version(platform, versions);
        }
      }
    }
  }
  return std::vector<std::string>(versions.rbegin(), versions.rend());
}

std::expected<std::vector<std::string>, std::string> fetch_webview2_versions(const FeedService& service) {
  net::HttpClient client(net::ClientSettings{service.timeout, std::chrono::milliseconds{0}});
  net::Request request;
  request.url = service.origin + "/api/products?view=enterprise";
  auto reply = client.send(request);
  if (!reply) return std::unexpected(fmt::format("请求微软 API 失败: {}", reply.error()));
  auto versions = parse_feed_versions(reply->body);
  if (!versions) return std::unexpected(fmt::format("解析响应失败: {}", versions.error()));
  if (versions->empty()) return builtin_webview2_versions();
  return std::move(*versions);
}

}  // namespace installer
