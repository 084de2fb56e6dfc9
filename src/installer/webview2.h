#pragma once
// The WebView2 runtime: its installer, fetched into a cache beside the build configuration, and
// the list of released runtime versions from the vendor's release feed.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/build_events.h"

namespace installer {

inline constexpr std::string_view kWebView2CacheFolder = ".brisolet-cache";

struct WebView2Installer {
  std::string_view mode;
  std::string_view file_name;
  std::string_view link;  // path and query on the download service
};

// The installer of a mode ("downloadBootstrapper", "offlineInstaller"), matched exactly.
std::optional<WebView2Installer> webview2_installer_for(std::string_view mode);

// "404 Not Found": the code and its standard reason phrase, or "<unknown status code>" for a code
// without one. The reply's own phrase is never used.
std::string http_status_text(std::uint16_t status);

// The whole percentage of a download: received / total * 100 in double precision, truncated,
// at most 99 (so 29 of 100 gives 28).
std::uint32_t download_percent(std::uint64_t received, std::uint64_t total);

struct DownloadService {
  std::string origin;  // https origin of the download links
  std::chrono::milliseconds timeout{30'000};
};
// The build-time download origin (in a test build BRISOLET_WEBVIEW2_DOWNLOAD_ORIGIN when set)
// with the 30 s limit.
DownloadService default_download_service();

// Puts the installer of `mode` into `build_dir` as <file name> and gives that path. It comes from
// the cache `cache_dir`/<file name> when a usable copy is there, else it is downloaded into the
// cache first (band 50 to 80 of the progress lines). The cache is used only when no user but this
// one and root could change it: a cache folder that another user owns or that the group or others
// may write, or that is another user's link, is neither read nor written; the installer is then
// downloaded straight into `build_dir`. A cached file is usable when it is a regular file (a link
// is never followed, a pipe or device never read), no other user owns it or may write it, and it
// starts with "MZ"; any other file there is replaced by a download. Each time the cache, or a file
// in it, is passed over, an "info" line says why. What is bundled is copied from the file checked,
// through the cache folder held open. The cache folder, when missing, is made with mode 0755, and
// a downloaded file gets 0644, so that a group-writable umask does not keep the cache from use.
// Failures: "未知的 WebView2 模式: {}", "创建缓存目录失败: {}", "下载 WebView2 安装程序失败: {}",
// "下载 WebView2 安装程序失败，HTTP 状态: {}", "创建临时文件失败: {}", "写入 WebView2 安装程序失败: {}",
// "下载不完整: {}/{} 字节", "复制 WebView2 安装程序失败: {}". The body is written to a temporary
// file beside its target that is flushed to disk and renamed to the target's name only when the
// download is complete, so a failed or interrupted download never leaves a partial file under
// that name; a failed one leaves no file.
std::expected<std::filesystem::path, std::string> fetch_webview2_installer(std::string_view mode,
                                                                           const std::filesystem::path& cache_dir,
                                                                           const std::filesystem::path& build_dir,
                                                                           EventSink& sink,
                                                                           const DownloadService& service);

// The 55 built-in versions, newest first: the answer when the feed names none.
const std::vector<std::string>& builtin_webview2_versions();

struct FeedService {
  std::string origin;  // https origin of the release feed
  std::chrono::milliseconds timeout{10'000};
};
// The build-time feed origin (in a test build BRISOLET_WEBVIEW2_FEED_ORIGIN when set) with the
// 10 s limit.
FeedService default_feed_service();

// Reads the release feed: "请求微软 API 失败: {}" when no whole reply arrives (a body that breaks
// off or passes the client's cap included), "解析响应失败: {}" when the body is not JSON. The
// feed's versions, or the built-in list when it names none.
std::expected<std::vector<std::string>, std::string> fetch_webview2_versions(const FeedService& service);

// The versions of a feed body, distinct and in descending byte order; empty when none. Fails with
// the JSON reader's text when the body is not JSON.
std::expected<std::vector<std::string>, std::string> parse_feed_versions(std::string_view body);

}  // namespace installer
