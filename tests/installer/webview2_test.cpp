#include "installer/webview2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include "build_settings.h"
#include "support/fifo.h"
#include "support/standin_fixture.h"
#include "support/temp_tree.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Keeps the message texts in the order they were sent and drops the event names. The payload is
// const, so operator[] cannot add a missing key: an event sent here must carry a "message" that is
// a string.
struct Recorder : EventSink {
  std::vector<std::string> messages;
  void emit(std::string_view, const nlohmann::ordered_json& payload) override {
    messages.push_back(payload["message"].get<std::string>());
  }
};

TEST(WebView2, PercentagesStatusTextsAndModes) {
  // The result is cut, not rounded, and stops at 99 even when all or more than all has arrived. 28
  // for 29 of 100 is what dividing first in floating point gives: 0.29 * 100 is
  // 28.999999999999996. Integer arithmetic, 29 * 100 / 100, would give 29 and fail here, and so
  // would 57 of 100.
  const std::tuple<std::uint64_t, std::uint64_t, std::uint32_t> percents[] = {
      {0, 100, 0}, {29, 100, 28}, {57, 100, 56}, {50, 100, 50}, {99, 100, 99}, {100, 100, 99}, {150, 100, 99},
      {1, 3, 33}, {153599, 153600, 99}};
  for (auto [received, total, percent] : percents) EXPECT_EQ(download_percent(received, total), percent) << received;
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
  EXPECT_EQ(webview2_installer_for("downloadBootstrapper")->file_name, "MicrosoftEdgeWebview2Setup.exe");
  EXPECT_EQ(webview2_installer_for("offlineInstaller")->link, "/fwlink/p/?LinkId=2124701");
  EXPECT_FALSE(webview2_installer_for("skip"));
  // The mode is matched with its case, so a capital O names no installer, just as "skip" does not.
  EXPECT_FALSE(webview2_installer_for("OfflineInstaller"));
}

TEST(WebView2, FeedVersionsInDescendingByteOrder) {
  struct Case {
    const char* feed;
    std::vector<std::string> versions;
  };
  // Versions are compared as bytes, not as numbers: "99" comes before "148" because '9' > '1', and
  // "3650.58" before "3650.139" because '5' > '1'. The first feed also shows that a version found
  // twice is listed once, that a release without a version of its own still gives those of its
  // platforms, that entries of the wrong type are skipped, and that the product name must match in
  // case.
  const Case cases[] = {
      {R"([{"Product":"WebView2Runtime","Releases":[{"Version":"143.0.3650.139"},{"Version":"99.0.1150.55",
           "Platforms":[{"Version":"143.0.3650.58"},{"Version":"99.0.1150.55"},3]},
           {"Platforms":[{"Version":"148.0.3967.48"}]}, "x", {"Version":7}]},
          {"Product":"webview2runtime","Releases":[{"Version":"1.0"}]},
          {"Product":"Stable","Releases":[{"Version":"2.0"}]}])",
       {"99.0.1150.55", "148.0.3967.48", "143.0.3650.58", "143.0.3650.139"}},
      {R"({"Product":"WebView2Runtime"})", {}},
      {R"({"error":"nope"})", {}},
      {R"([{"Product":"WebView2Runtime","Releases":{}}])", {}},
      {"[]", {}},
  };
  for (const auto& c : cases) {
    auto versions = parse_feed_versions(c.feed);
    ASSERT_TRUE(versions.has_value()) << versions.error();
    EXPECT_EQ(*versions, c.versions) << c.feed;
  }
  // Only text that is not JSON is an error. JSON of another shape gives an empty list, as the
  // cases above show.
  EXPECT_FALSE(parse_feed_versions("<html></html>").has_value());
  ASSERT_EQ(builtin_webview2_versions().size(), 55u);
  EXPECT_EQ(builtin_webview2_versions().front(), "148.0.3967.48");
  EXPECT_EQ(builtin_webview2_versions().back(), "94.0.992.38");
}

// Gives each test a new temporary tree with an empty build folder. The cache folder is not made
// here, so a test that writes nothing into it also covers its creation.
class WebView2Service : public support::StandinFixture<support::kWebView2Script> {
 protected:
  // Tests in which the server stalls pass a short timeout, so that they end in under a second per
  // case instead of waiting for the 30 seconds.
  DownloadService service(std::chrono::milliseconds timeout = 30s) const {
    return DownloadService{standin_->base_url_https(), timeout};
  }
  fs::path cache() const { return tree / "config/.brisolet-cache"; }
  // The build's own folder, which the installer is put into.
  fs::path build() const { return tree / "build"; }
  // Counts the download requests the server has logged, which tells a cache hit from a fresh
  // download. value() throws when the log cannot be read, so such a failure is not taken for zero
  // requests.
  std::size_t downloads() const { return standin_->log("/fwlink/p/").value().size(); }
  // The names in the cache folder, sorted; empty when it does not exist.
  std::vector<std::string> cache_names() const {
    std::vector<std::string> names;
    std::error_code error;
    // With the error_code overload a missing folder gives an end iterator instead of an exception,
    // so the loop body does not run.
    for (const auto& entry : fs::directory_iterator(cache(), error)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Takes the digest from the sha256sum tool, whose line begins with 64 hex digits. The path
  // stands between single quotes in a shell command and so must not contain one. If the tool
  // cannot be run the result is empty, which then fails the comparison.
  static std::string sha256_of(const fs::path& path) {
    std::string out;
    const std::string command = "sha256sum '" + path.string() + "'";
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[128];
      if (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out = std::string(buffer).substr(0, 64);
      ::pclose(pipe);
    }
    return out;
  }

  support::TempTree tree;
  // Kept for its side effect of making the folder. Members are initialized in the order they are
  // declared, so it has to stay below tree.
  const fs::path build_folder_ = tree.mkdir("build");
};

TEST_F(WebView2Service, DownloadsIntoTheCacheWithProgress) {
  struct Case {
    const char* mode;
    const char* file;
    std::string scenario;  // empty: none
    std::uint64_t size;
    std::string first_line;
  };
  // 153600 bytes are 0.146 MB, shown as 0.1, and 1572864 bytes are exactly 1.5 MB. The loop does
  // not reset the server, so the case that relies on the default reply comes first.
  const Case cases[] = {
      {"downloadBootstrapper", "MicrosoftEdgeWebview2Setup.exe", "", 153600, "50|下载 WebView2 运行时 (0.1 MB)..."},
      {"offlineInstaller", "MicrosoftEdgeWebView2RuntimeInstallerX64.exe",
       R"({"path":"/fwlink/p/","size":1572864,"redirect":true})", 1572864, "50|下载 WebView2 运行时 (1.5 MB)..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    if (!c.scenario.empty()) {
      ASSERT_TRUE(standin_->scenario(c.scenario).has_value());
    }
    Recorder events;
    auto path = fetch_webview2_installer(c.mode, cache(), build(), events, service());
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, build() / c.file);
    EXPECT_EQ(fs::file_size(*path), c.size);
    // The server is asked for the digest of the file it makes for this name and size, so the test
    // needs no copy of the content.
    const auto expected = standin_->control("GET", std::string("/_control/file?name=") + c.file + "&size=" + std::to_string(c.size));
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(sha256_of(*path), (*expected)["sha256"].get<std::string>());
    // The download must end up whole in both places: in the build folder, whose path is returned,
    // and in the cache for the next build.
    EXPECT_EQ(sha256_of(cache() / c.file), (*expected)["sha256"].get<std::string>());
    ASSERT_GE(events.messages.size(), 2u);
    EXPECT_EQ(events.messages.front(), c.first_line);
    const double mb = static_cast<double>(c.size) / 1024 / 1024;
    char last[96];
    // The last line has to report the full size on both sides of the slash, under the number 80
    // that closes this step.
    std::snprintf(last, sizeof last, "80|下载 WebView2 运行时... %.1f/%.1f MB", mb, mb);
    EXPECT_EQ(events.messages.back(), last);
    unsigned previous = 0;
    for (std::size_t i = 1; i < events.messages.size(); ++i) {
      // stoul stops at the first character that is no digit, so "50|..." gives 50. The numbers may
      // repeat but not fall, and none may pass 80. The loop starts at 1 because the first line was
      // compared as a whole.
      const unsigned band = std::stoul(events.messages[i]);
      EXPECT_GE(band, previous);
      EXPECT_LE(band, 80u);
      previous = band;
    }
  }
}

TEST_F(WebView2Service, UsesOnlyAPlausibleCacheEntry) {
  const fs::path target = cache() / "MicrosoftEdgeWebview2Setup.exe";
  // A few bytes that start with "MZ" are enough for the entry to be used. It is copied to the
  // build folder without a request and without a message.
  tree.write("config/.brisolet-cache/MicrosoftEdgeWebview2Setup.exe", "MZ cached");
  Recorder events;
  auto path = fetch_webview2_installer("downloadBootstrapper", cache(), build(), events, service());
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(support::read_text_file(target), "MZ cached");
  EXPECT_EQ(support::read_text_file(*path), "MZ cached");
  EXPECT_TRUE(events.messages.empty());
  EXPECT_EQ(downloads(), 0u);

  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing; they get the
    // tree as their argument.
    void (*prepare)(const support::TempTree&);
  };
  const Case cases[] = {
      {"empty file", [](const support::TempTree& t) { t.write("config/.brisolet-cache/MicrosoftEdgeWebview2Setup.exe", ""); }},
      {"not an executable", [](const support::TempTree& t) { t.write("config/.brisolet-cache/MicrosoftEdgeWebview2Setup.exe", "<html>"); }},
      {"a link to one", [](const support::TempTree& t) {
         t.write("elsewhere.exe", "MZ not ours");
         t.link("config/.brisolet-cache/MicrosoftEdgeWebview2Setup.exe", t / "elsewhere.exe");
       }},
      // Neither is opened: the pipe would block the open, the device would never end.
      {"a named pipe", [](const support::TempTree& t) {
         support::make_fifo(t / "config/.brisolet-cache/MicrosoftEdgeWebview2Setup.exe");
       }},
      {"a link to /dev/zero", [](const support::TempTree& t) {
         t.link("config/.brisolet-cache/MicrosoftEdgeWebview2Setup.exe", "/dev/zero");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the entry of the previous case. On a link, remove() takes away the link and not the
    // file it points to, and it is no error if nothing is there.
    fs::remove(target);
    c.prepare(tree);
    // Empties the request log, so that the count of 1 below belongs to this case alone.
    ASSERT_TRUE(standin_->reset().has_value());
    auto fetched = fetch_webview2_installer("downloadBootstrapper", cache(), build(), events, service());
    ASSERT_TRUE(fetched.has_value()) << fetched.error();
    EXPECT_EQ(downloads(), 1u);
    // is_regular_file follows links, so it alone would also accept a link to a regular file. Both
    // checks together show that the download took the place of the entry.
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_TRUE(fs::is_regular_file(target));
    EXPECT_EQ(fs::file_size(target), 153600u);
    // The cache holds the installer and nothing else, so no temporary file of the download stays
    // behind.
    EXPECT_EQ(cache_names(), std::vector<std::string>{"MicrosoftEdgeWebview2Setup.exe"});
  }
  // The file behind the link is unchanged: the download replaced the link and did not write
  // through it.
  EXPECT_EQ(support::read_text_file(tree / "elsewhere.exe"), "MZ not ours");
}

// A cache that another user owns or may write, or another user's link in its place, is neither
// read nor written: the build downloads into its own folder and says why. A cached file of that
// kind in a cache of this user's is downloaded afresh over it. "Another user" is nobody.
TEST_F(WebView2Service, ACacheThatOthersCouldChangeIsPassedOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  const std::string file = "MicrosoftEdgeWebview2Setup.exe";
  const fs::path cached = cache() / file;
  // lchown changes a link itself. chmod would follow the link and change its target, so links skip
  // it and the mode given for them has no effect. A failed ASSERT leaves only this lambda, not the
  // test.
  const auto give = [](const fs::path& path, mode_t mode) {
    ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0);
    if (!fs::is_symlink(path)) {
      ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }
  };
  struct Case {
    const char* name;
    // The lambdas capture the tree, the paths and give, so this has to be a std::function and not
    // a function pointer.
    std::function<void()> prepare;
    std::string line;     // the log line that says why
    bool cache_rewritten;  // else the cache is left as it was
  };
  const std::string folder_line = "不使用 WebView2 缓存目录 " + cache().string() + ": ";
  const std::string folder_tail = "，改为下载到本次构建的目录";
  const std::string file_line = "不使用缓存的 WebView2 安装程序 " + cached.string() + ": ";
  const Case cases[] = {
      {"another user's cache folder",
       [&] {
         // The content starts with "MZ", which is enough for an entry of this user's to be used,
         // so the owner and the mode are the only grounds for refusing it. The other cases write
         // the same text.
         tree.write("config/.brisolet-cache/" + file, "MZ-ATTACKER");
         give(cached, 0644);
         give(cache(), 0755);
       },
       folder_line + "它属于其他用户 (uid 65534)" + folder_tail, false},
      {"a cache folder all may write", [&] {
         tree.write("config/.brisolet-cache/" + file, "MZ-ATTACKER");
         // Folder and file still belong to the user running the test; the write permission alone
         // is the reason.
         fs::permissions(cache(), fs::perms::all);
       },
       folder_line + "其他用户可以写入它" + folder_tail, false},
      {"a sticky cache folder the group may write", [&] {
         tree.write("config/.brisolet-cache/" + file, "MZ-ATTACKER");
         // The sticky bit makes no difference here: a folder the group may write is passed over
         // with it as well.
         ASSERT_EQ(::chmod(cache().c_str(), 01775), 0);
       },
       folder_line + "其他用户可以写入它" + folder_tail, false},
      {"another user's link in a sticky folder", [&] {
         tree.write("theirs/" + file, "MZ-ATTACKER");
         // The mode of a folder shared by all users, such as /tmp, in which somebody else can put
         // a link where the cache is expected.
         ASSERT_EQ(::chmod((tree / "config").c_str(), 01777), 0);
         tree.link("config/.brisolet-cache", tree / "theirs");
         give(cache(), 0);
       },
       folder_line + "它是其他用户 (uid 65534) 的链接" + folder_tail, false},
      {"another user's file", [&] {
         tree.write("config/.brisolet-cache/" + file, "MZ-ATTACKER");
         give(cached, 0644);
       },
       file_line + "它属于其他用户 (uid 65534)，重新下载", true},
      {"a file others may write", [&] {
         tree.write("config/.brisolet-cache/" + file, "MZ-ATTACKER");
         // This gives mode 0602. The folder itself is in order, so the cache stays in use and just
         // this file is replaced.
         fs::permissions(cached, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write);
       },
       file_line + "其他用户可以写入它，重新下载", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all takes a link away without following it, so the folder "theirs" that one case
    // links to has to be removed separately.
    fs::remove_all(tree / "config");
    fs::remove_all(tree / "theirs");
    fs::remove_all(build());
    tree.mkdir("config");
    tree.mkdir("build");
    c.prepare();
    ASSERT_TRUE(standin_->reset().has_value());
    Recorder events;
    auto fetched = fetch_webview2_installer("downloadBootstrapper", cache(), build(), events, service());
    ASSERT_TRUE(fetched.has_value()) << fetched.error();
    EXPECT_EQ(*fetched, build() / file);
    EXPECT_EQ(fs::file_size(*fetched), 153600u);
    EXPECT_EQ(downloads(), 1u);
    ASSERT_FALSE(events.messages.empty());
    // The reason comes before the messages of the download itself.
    EXPECT_EQ(events.messages.front(), c.line);
    // In the case with the link the planted file lies in "theirs"; in the others it is in the
    // cache folder.
    const fs::path left = fs::exists(tree / "theirs") ? tree / "theirs" / file : cached;
    if (c.cache_rewritten) {
      EXPECT_EQ(fs::file_size(left), 153600u);
      // The new file gets mode 0644 and does not take over the old one, which was 0602 in the last
      // case. The mask leaves out the sticky and set-id bits.
      EXPECT_EQ(fs::status(left).permissions() & fs::perms::all, fs::perms(0644));
    } else {
      EXPECT_EQ(support::read_text_file(left), "MZ-ATTACKER");
      // A folder that is passed over gains no file either, not even a temporary one.
      EXPECT_EQ(support::names_in(left.parent_path()), std::vector<std::string>{file});
    }
  }

  // With nothing to download, the build fails with the download's text and bundles nothing.
  fs::remove_all(tree / "config");
  fs::remove_all(tree / "theirs");
  fs::remove_all(build());
  tree.mkdir("build");
  tree.write("config/.brisolet-cache/" + file, "MZ-ATTACKER");
  give(cache(), 0755);
  Recorder events;
  // The address is meant to refuse the connection, so the planted file in the cache is the only
  // installer at hand. It must not be used as a fallback.
  auto refused = fetch_webview2_installer("downloadBootstrapper", cache(), build(), events,
                                          DownloadService{"https://127.0.0.1:1", 700ms});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("下载 WebView2 安装程序失败: ")) << refused.error();
  EXPECT_EQ(support::names_in(build()), std::vector<std::string>{});
}

// Made under a umask that lets the group write, the cache folder and its file still take no
// write of the group's, so the next build uses them.
TEST_F(WebView2Service, TheCacheIsUsableUnderAGroupUmask) {
  // Under umask 002 a new folder would usually get 0775 and a new file 0664, modes that make the
  // cache unusable by the rules tested above. The umask holds for the whole process, so it is
  // restored before an ASSERT can leave the test.
  const mode_t saved = ::umask(002);
  Recorder events;
  auto first = fetch_webview2_installer("downloadBootstrapper", cache(), build(), events, service());
  ::umask(saved);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(fs::status(cache()).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::status(cache() / "MicrosoftEdgeWebview2Setup.exe").permissions() & fs::perms::all, fs::perms(0644));
  // Without the copy in the build folder the second call has to bring it back, and the request
  // count still at 1 shows that it came from the cache.
  fs::remove(*first);
  auto second = fetch_webview2_installer("downloadBootstrapper", cache(), build(), events, service());
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(downloads(), 1u);
  EXPECT_EQ(fs::file_size(*second), 153600u);
}

TEST_F(WebView2Service, FailuresLeaveNoFile) {
  struct Case {
    const char* name;
    std::string scenario;
    std::string error;  // a prefix when it ends with ": "
    std::size_t lines;  // at least this many lines; 0: none
  };
  // The phrase the server sends with a status is ignored in favour of the standard one. A reply
  // refused for its status, or a redirect to plain http, ends before the first message. The other
  // failures come while the body arrives, so at least the opening line is out, and the stall after
  // 70000 bytes also leaves time for a progress line.
  const Case cases[] = {
      {"404 with its own phrase", R"({"path":"/fwlink/p/","status":404,"reason":"Gone Fishing"})",
       "下载 WebView2 安装程序失败，HTTP 状态: 404 Not Found", 0},
      {"status without a phrase", R"({"path":"/fwlink/p/","status":599})", "下载 WebView2 安装程序失败，HTTP 状态: 599 <unknown status code>", 0},
      // The stand-in sends half of the 153,600 bytes under the full length, then closes.
      {"truncated body", R"({"path":"/fwlink/p/","truncate":true})", "下载不完整: 76800/153600 字节", 1},
      {"connection reset", R"({"path":"/fwlink/p/","truncate":1000,"truncateMode":"destroy"})", "下载 WebView2 安装程序失败: ", 1},
      {"stall after the headers", R"({"path":"/fwlink/p/","stallAfterHeaders":true,"stallAfterBytes":70000})",
       "下载 WebView2 安装程序失败: ", 2},
      {"redirect to http", R"({"path":"/fwlink/p/","redirect":true,"redirectScheme":"http"})", "下载 WebView2 安装程序失败: ", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(standin_->reset().has_value());
    ASSERT_TRUE(standin_->scenario(c.scenario).has_value());
    Recorder events;
    auto path = fetch_webview2_installer("downloadBootstrapper", cache(), build(), events, service(700ms));
    ASSERT_FALSE(path.has_value());
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(path.error().starts_with(c.error)) << path.error();
      // The prefix must be followed by a cause; its wording is left open because it comes from the
      // network layer.
      EXPECT_GT(path.error().size(), c.error.size());
    } else {
      EXPECT_EQ(path.error(), c.error);
    }
    // A failure after the headers comes after the first line and perhaps some progress.
    if (c.lines == 0) {
      EXPECT_TRUE(events.messages.empty());
    } else {
      EXPECT_GE(events.messages.size(), c.lines);
    }
    // A download cut off leaves neither a partial file under the cached name nor its temporary file.
    EXPECT_FALSE(fs::exists(fs::symlink_status(cache() / "MicrosoftEdgeWebview2Setup.exe")));
    // The list is empty both when the cache folder was made and left empty and when it does not
    // exist, so either passes.
    EXPECT_EQ(cache_names(), std::vector<std::string>{});
  }
}

TEST_F(WebView2Service, AReplyWithoutLengthSendsOnlyTheFirstLine) {
  ASSERT_TRUE(standin_->scenario(R"({"path":"/fwlink/p/","noLength":true})").has_value());
  Recorder events;
  auto path = fetch_webview2_installer("offlineInstaller", cache(), build(), events, service());
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(fs::file_size(*path), 307200u);
  // Without a length there is no total to measure against, so no progress line follows the opening
  // one, and the size in that line is given as unknown.
  EXPECT_EQ(events.messages, std::vector<std::string>{"50|下载 WebView2 运行时 (未知大小)..."});
}

TEST_F(WebView2Service, LocalFailures) {
  Recorder events;
  auto unknown = fetch_webview2_installer("", cache(), build(), events, service());
  // The message ends with the mode as it was given, which here is nothing.
  EXPECT_EQ(unknown.error(), "未知的 WebView2 模式: ");
  // A regular file stands where the parent folder would have to be, so the cache folder cannot be
  // created.
  tree.write("config-file", "x");
  auto no_cache = fetch_webview2_installer("offlineInstaller", tree / "config-file/.brisolet-cache", build(), events, service());
  ASSERT_FALSE(no_cache.has_value());
  EXPECT_TRUE(no_cache.error().starts_with("创建缓存目录失败: ")) << no_cache.error();
  // A folder occupies the name of the cached installer, so no file can take its place and the call
  // fails.
  tree.mkdir("config/.brisolet-cache/MicrosoftEdgeWebview2Setup.exe");
  auto blocked = fetch_webview2_installer("downloadBootstrapper", cache(), build(), events, service());
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(blocked.error().starts_with("创建临时文件失败: ")) << blocked.error();
  // The server is not reset in this test, so this counts the requests of all three calls together.
  EXPECT_EQ(downloads(), 1u);
}

TEST_F(WebView2Service, ReleaseFeed) {
  const FeedService feed{standin_->base_url_https(), 700ms};
  auto versions = fetch_webview2_versions(feed);
  ASSERT_TRUE(versions.has_value()) << versions.error();
  EXPECT_EQ(*versions, (std::vector<std::string>{"99.0.1150.55", "148.0.3967.48", "143.0.3650.58", "143.0.3650.139"}));
  auto log = standin_->log("/api/products");
  ASSERT_TRUE(log.has_value());
  ASSERT_EQ(log->size(), 1u);
  // The whole query is compared, so a further parameter would fail as well.
  EXPECT_EQ((*log)[0]["query"], nlohmann::json({{"view", "enterprise"}}));

  struct Case {
    const char* name;
    std::string scenario;
    std::string error;  // empty: the built-in list; else a prefix
  };
  // The HTTP status does not decide the outcome. A 500 with a JSON body is read as a feed without
  // versions, which leads to the built-in list, while a 503 with an HTML page fails as text that
  // cannot be parsed.
  const Case cases[] = {
      {"no such product", R"({"path":"/api/products","feed":[{"Product":"Stable"}]})", ""},
      {"JSON error reply", R"({"path":"/api/products","status":500,"body":{"error":"down"}})", ""},
      {"HTML page", R"({"path":"/api/products","status":503,"html":true})", "解析响应失败: "},
      {"no reply", R"({"path":"/api/products","noReply":true})", "请求微软 API 失败: "},
      // A body that does not arrive whole is no reply, not a feed that fails to parse.
      {"stall in the body", R"({"path":"/api/products","stallAfterHeaders":true,"stallAfterBytes":3})",
       "请求微软 API 失败: Timeout was reached (Operation timed out after "},
      {"body cut short", R"({"path":"/api/products","truncate":10})",
       "请求微软 API 失败: Transferred a partial file (transfer closed with "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(standin_->reset().has_value());
    ASSERT_TRUE(standin_->scenario(c.scenario).has_value());
    auto answer = fetch_webview2_versions(feed);
    if (c.error.empty()) {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_EQ(*answer, builtin_webview2_versions());
    } else {
      ASSERT_FALSE(answer.has_value());
      EXPECT_TRUE(answer.error().starts_with(c.error)) << answer.error();
    }
  }
}

// make run points a test build at the stand-in through the environment; a Release build keeps
// its built-in origins whatever the environment says.
TEST_F(WebView2Service, TheDefaultServicesTakeATestBuildsOriginsFromTheEnvironment) {
  // Kept in a variable of its own because a case below holds a pointer into it.
  const std::string standin = standin_->base_url_https();
  struct Case {
    const char* name;
    const char* value;  // nullptr: unset
    std::string download, feed;
  };
  const std::string overridden_download = settings::kWebView2OriginsFromEnvironment ? standin : settings::kWebView2DownloadOrigin;
  const std::string overridden_feed = settings::kWebView2OriginsFromEnvironment ? standin : settings::kWebView2FeedOrigin;
  const Case cases[] = {
      {"unset", nullptr, settings::kWebView2DownloadOrigin, settings::kWebView2FeedOrigin},
      {"empty", "", settings::kWebView2DownloadOrigin, settings::kWebView2FeedOrigin},
      {"not UTF-8", "https://127.0.0.1:\xff", settings::kWebView2DownloadOrigin, settings::kWebView2FeedOrigin},
      {"the stand-in", standin.c_str(), overridden_download, overridden_feed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* variable : {"BRISOLET_WEBVIEW2_DOWNLOAD_ORIGIN", "BRISOLET_WEBVIEW2_FEED_ORIGIN"}) {
      if (c.value == nullptr) {
        ::unsetenv(variable);
      } else {
        ::setenv(variable, c.value, 1);
      }
    }
    EXPECT_EQ(default_download_service().origin, c.download);
    EXPECT_EQ(default_feed_service().origin, c.feed);
  }

  // The installer build's own environment downloads from there too.
  if (settings::kWebView2OriginsFromEnvironment) {
    Recorder events;
    auto path = fetch_webview2_installer("downloadBootstrapper", cache(), build(), events, default_download_service());
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(downloads(), 1u);
    auto versions = fetch_webview2_versions(default_feed_service());
    ASSERT_TRUE(versions.has_value()) << versions.error();
    EXPECT_EQ(versions->size(), 4u);
  }
  ::unsetenv("BRISOLET_WEBVIEW2_DOWNLOAD_ORIGIN");
  ::unsetenv("BRISOLET_WEBVIEW2_FEED_ORIGIN");
}

}  // namespace
}  // namespace installer
