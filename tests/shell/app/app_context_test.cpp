// The application configuration, the asset resolver over a small generated table, the page
// permission table and its checks, and semantic versions.
#include "shell/app/app_context.h"

#include <brotli/encode.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "shell/app/page_permissions.h"
#include "shell/app/semver.h"

namespace {

// Exercises the application settings, asset lookup over compressed bytes, page permissions with
// their scopes, glob matching and version ordering, mostly as tables of rows compared with exact
// results. The helper here compresses text with brotli; the Resolver fixture stores what it
// returns as table entries, and the lookup tests expect the plain text back. The scope test first
// asks check_permission for an operation and hands the value it returns to the path and URL
// checks, so the grant has to come before the scope.
std::vector<std::uint8_t> brotli(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  // The size goes in as the room available and comes back as the number of bytes written. EXPECT
  // is used because a fatal ASSERT cannot stand in a function that returns a value.
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  // Without the cut, the unused zero bytes at the end would count as part of the stored stream.
  out.resize(size);
  return out;
}

TEST(AppContext, FixedSettings) {
  // An empty asset table is enough here: building the context must succeed without any embedded
  // page.
  auto context = shell::build_app_context(shell::EmbeddedAssetTable{});
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->settings.product_name, "Brisolet");
  // The build's version, which is the project's (CMakeLists.txt).
  EXPECT_EQ(context->settings.version, settings::kVersion);
  EXPECT_EQ(context->settings.identifier, "com.orvek.brisolet");
  // Fatal, because the next line takes element 0.
  ASSERT_EQ(context->settings.windows.size(), 1u);
  const auto& main = context->settings.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Brisolet");
  EXPECT_EQ(main.start_page, "index.html");
  EXPECT_EQ(main.width, 986);
  EXPECT_EQ(main.height, 692);
  EXPECT_FALSE(main.centred);
  EXPECT_TRUE(main.resizable && main.decorations && main.file_drop);
  EXPECT_EQ(context->settings.deep_link_schemes, std::vector<std::string>{"brisolet"});
  ASSERT_EQ(context->settings.updater.endpoints.size(), 1u);
  // Both ends of the address are compared and the host between them is not. The placeholders in
  // double braces must still be unexpanded in the settings.
  EXPECT_TRUE(context->settings.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(context->settings.updater.endpoints[0].ends_with("/api/app/update/{{target}}/{{arch}}/{{current_version}}"));
  EXPECT_EQ(context->settings.updater.pubkey.size(), 152u);
  EXPECT_EQ(shell::to_string(context->package.version), settings::kVersion);
  EXPECT_EQ(context->package.package_name, "brisolet");
  const auto& icon = context->default_window_icon;
  EXPECT_EQ(icon.width, 512u);
  EXPECT_EQ(icon.height, 512u);
  // Four bytes per pixel give 1,048,576 bytes. The size is asserted first so that the two indexes
  // below stay inside the buffer.
  ASSERT_EQ(icon.rgba.size(), 512u * 512u * 4u);
  // Byte 3 is the alpha value of the first pixel.
  EXPECT_EQ(icon.rgba[3], 0);                             // a transparent corner
  // Row 256, column 256 is pixel 131,328, so its alpha value is byte 525,315.
  EXPECT_EQ(icon.rgba[(256 * 512 + 256) * 4 + 3], 255);  // an opaque middle
}

// The table only views its list of files, so the list and the compressed bytes are members that
// live as long as the test that uses them.
class Resolver : public ::testing::Test {
 protected:
  void SetUp() override {
    index_ = brotli("<!doctype html><html>index</html>");
    script_ = brotli("console.log(1)");
    about_ = brotli("<p>about</p>");
    docs_ = brotli("<p>docs</p>");
    spaced_ = brotli("a file with a space");
    slashed_ = brotli("an asset named with %2F");
    const std::vector<std::uint8_t> good = brotli("this stream is cut short, so it is a miss");
    // Half of a valid stream, rounded down, starts correctly but never reaches its end, so
    // decompression has to fail on it.
    corrupt_ = std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    // Keys carry a leading slash and are stored unescaped. "/Readme.MD" borrows the script's
    // bytes, since its row looks at the key and MIME type alone.
    files_ = {
        {"/index.html", index_},       {"/assets/index-abc.js", script_}, {"/about.html", about_},
        {"/docs/index.html", docs_},   {"/a b.txt", spaced_},             {"/x/y", slashed_},
        {"/broken.css", corrupt_},     {"/Readme.MD", script_},
    };
    // This is a view, so files_ must not be changed afterwards in a way that moves its elements.
    table_.files = files_;
  }
  std::expected<shell::Asset, std::string> get(std::string_view path) { return shell::resolve_asset(table_, path); }

  std::vector<std::uint8_t> index_, script_, about_, docs_, spaced_, slashed_, corrupt_;
  std::vector<shell::EmbeddedAsset> files_;
  shell::EmbeddedAssetTable table_;
};

// Covers an exact key, a missing ".html", a folder's index page, percent-decoding and the fallback
// to "/index.html".
TEST_F(Resolver, LookupTable) {
  struct Row {
    std::string_view path;
    // The table key that answered, which may differ from the path asked for. The MIME type goes
    // with this key: "/assets/unknown.js" falls back to the page and is text/html.
    std::string_view key;
    std::string_view mime;
  };
  // "/assets/index-abc.js//" loses one slash and becomes "/assets/index-abc.js/", which matches no
  // key, so the page answers. "%2F" and "%2f" both decode to a slash and find "/x/y", whose lack
  // of an extension gives the general binary type.
  const Row rows[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/build", "/index.html", "text/html"},                      // unknown routes load the page
      {"/assets/index-abc.js", "/assets/index-abc.js", "text/javascript"},
      {"/assets/index-abc.js/", "/assets/index-abc.js", "text/javascript"},  // one trailing slash removed
      {"/assets/index-abc.js//", "/index.html", "text/html"},      // only one
      {"/assets/unknown.js", "/index.html", "text/html"},          // served as the page, with its MIME type
      {"/about", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/a%20b.txt", "/a b.txt", "text/plain"},
      {"/x%2Fy", "/x/y", "application/octet-stream"},
      {"/x%2fy", "/x/y", "application/octet-stream"},
      {"/broken.css", "/index.html", "text/html"},                 // a corrupt stream is a miss
      {"/Readme.MD", "/Readme.MD", "text/markdown"},
      {"index.html", "/index.html", "text/html"},
  };
  for (const Row& row : rows) {
    auto asset = get(row.path);
    ASSERT_TRUE(asset) << row.path << ": " << asset.error();
    EXPECT_EQ(asset->key, row.key) << row.path;
    EXPECT_EQ(asset->mime, row.mime) << row.path;
  }
  // The bytes come back decompressed, equal to the text given to brotli() in SetUp.
  EXPECT_EQ(get("/")->bytes, "<!doctype html><html>index</html>");
  EXPECT_EQ(get("/assets/index-abc.js/")->bytes, "console.log(1)");
}

// With no index page to fall back on, a miss becomes an error. Its text names the path without
// outer slashes: "/nope/" is reported as "nope", and "/" as "index.html".
TEST_F(Resolver, MissWithoutAnIndex) {
  shell::EmbeddedAssetTable only_script;
  const shell::EmbeddedAsset file{"/app.js", script_};
  only_script.files = std::span(&file, 1);
  EXPECT_EQ(shell::resolve_asset(only_script, "/nope/").error(), "asset not found: nope");
  EXPECT_EQ(shell::resolve_asset(only_script, "/").error(), "asset not found: index.html");
  // A corrupt index cannot stand in for itself, so the fallback ends in an error too.
  const shell::EmbeddedAsset broken{"/index.html", corrupt_};
  only_script.files = std::span(&broken, 1);
  EXPECT_FALSE(shell::resolve_asset(only_script, "/"));
}

TEST(ContentSecurityPolicy, OnlyOwnScripts) {
  const std::string policy(shell::content_security_policy());
  EXPECT_NE(policy.find("script-src 'self'"), std::string::npos);
  EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
  // Inline code is looked for only from "script-src" up to the next semicolon, so another
  // directive may allow it without failing this test.
  const auto script = policy.substr(policy.find("script-src"));
  EXPECT_EQ(script.substr(0, script.find(';')).find("unsafe-inline"), std::string::npos);
  EXPECT_NE(policy.find("object-src 'none'"), std::string::npos);
}

TEST(PagePermissions, TableShape) {
  const auto table = shell::default_page_permissions();
  // The exact total catches a grant added or removed under a name that neither list below
  // mentions. A deliberate change to the table has to update it.
  EXPECT_EQ(table.granted.size(), 123u);
  for (const char* name : {"app|version", "deep-link|get-current", "deep-link|is-registered", "deep-link|register",
                           "dialog|open", "dialog|save", "fs|read-text-file", "fs|write-text-file", "opener|open-url",
                           "window|theme", "window|set-theme", "event|listen", "event|unlisten"}) {
    EXPECT_TRUE(table.granted.contains(name)) << name;
  }
  for (const char* name : {"window|set-title", "window|close", "window|minimize", "window|set-size", "window|hide",
                           "updater|check", "updater|download-and-install", "webview|create-webview", "single-instance|x"}) {
    EXPECT_FALSE(table.granted.contains(name)) << name;
  }
}

TEST(PagePermissions, Checks) {
  const auto table = shell::default_page_permissions();
  struct Row {
    const char* operation;
    const char* label;
    bool local;
    std::string expected;  // "" = granted
  };
  // Labels must match whole and in case, so "mainx" and "Main" are refused like any other window.
  // The refusal for a remote origin does not name the window.
  const Row rows[] = {
      {"fs|read-text-file", "main", true, ""},
      {"window|set-theme", "main", true, ""},
      {"fs|read-text-file", "other", true, "fs|read-text-file not allowed on window other"},
      {"fs|read-text-file", "mainx", true, "fs|read-text-file not allowed on window mainx"},
      {"fs|read-text-file", "Main", true, "fs|read-text-file not allowed on window Main"},
      {"fs|read-text-file", "main", false, "fs|read-text-file not allowed from a remote origin"},
      {"app|version", "main", false, "app|version not allowed from a remote origin"},
      {"window|set-title", "main", true, "window|set-title not allowed on window main"},
      {"updater|check", "main", true, "updater|check not allowed on window main"},
      {"pack_web_to_zemo", "main", true, "pack_web_to_zemo not allowed on window main"},
  };
  for (const Row& row : rows) {
    auto kept = shell::check_permission(table, row.operation, row.label, row.local);
    EXPECT_EQ(kept ? std::string() : kept.error(), row.expected) << row.operation << " " << row.label;
  }
}

TEST(PagePermissions, Scopes) {
  const auto table = shell::default_page_permissions();
  // Dereferencing relies on all four operations being granted. "fs|read-file" is among them, yet
  // its scope refuses each path below: a grant alone does not open a path.
  const auto read_text = *shell::check_permission(table, "fs|read-text-file", "main", true);
  const auto write_text = *shell::check_permission(table, "fs|write-text-file", "main", true);
  const auto read_file = *shell::check_permission(table, "fs|read-file", "main", true);
  const auto open_url = *shell::check_permission(table, "opener|open-url", "main", true);
  for (const char* path : {"/home/u/brisolet.config.json", "/etc/passwd", "relative/x.json", "/a b/c"}) {
    EXPECT_TRUE(shell::path_in_scope(table, "fs", read_text, path)) << path;
    EXPECT_TRUE(shell::path_in_scope(table, "fs", write_text, path)) << path;
    // Granted but out of scope: no scope lets the other file-system operations reach any path.
    EXPECT_EQ(shell::path_in_scope(table, "fs", read_file, path).error(), std::string("forbidden path: ") + path);
  }
  const std::pair<const char*, bool> urls[] = {
      {"https://store.example/my-services", true}, {"http://127.0.0.1:8080/a/b?c#d", true},
      {"mailto:dev@example.invalid", true},        {"tel:+861234", true},
      {"file:///etc/passwd", false},               {"javascript:alert(1)", false},
      {"HTTPS://example", false},                  {"ftp://example", false},
      {"brisolet://login", false},                 {"", false},
  };
  for (const auto& [url, allowed] : urls) {
    auto result = shell::url_in_scope(table, "opener", open_url, url);
    EXPECT_EQ(result.has_value(), allowed) << url;
    if (!allowed) {
      EXPECT_EQ(result.error(), std::string("Not allowed to open url ") + url);
    }
  }
}

TEST(PagePermissions, Glob) {
  EXPECT_TRUE(shell::glob_match("main", "main", true));
  EXPECT_FALSE(shell::glob_match("main", "main2", true));
  EXPECT_TRUE(shell::glob_match("**", "", true));
  EXPECT_TRUE(shell::glob_match("**", "/a/b/c", true));
  EXPECT_TRUE(shell::glob_match("/a/*", "/a/b", true));
  EXPECT_FALSE(shell::glob_match("/a/*", "/a/b/c", true));
  EXPECT_TRUE(shell::glob_match("/a/**", "/a/b/c", true));
  EXPECT_TRUE(shell::glob_match("https://*", "https://x/y/z", false));
}

TEST(SemVer, ParseAndOrder) {
  // The order of this list is the expectation, so a new version must go in at its place. Numeric
  // parts compare as numbers: beta.2 comes before beta.11, and 2.4.1 before 2.10.0. A pre-release
  // comes before its release.
  const char* ascending[] = {"0.9.9", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.2.0", "2.4.0",
                             "2.4.1-rc.1", "2.4.1", "2.10.0", "10.0.0"};
  for (std::size_t i = 0; i < std::size(ascending); ++i) {
    auto a = shell::parse_semver(ascending[i]);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(shell::to_string(*a), ascending[i]);
    EXPECT_EQ(shell::compare_semver(*a, *a), 0);
    // Starting at i + 1 takes each pair once, 120 pairs for the 16 versions, and both directions
    // are compared.
    for (std::size_t j = i + 1; j < std::size(ascending); ++j) {
      auto b = shell::parse_semver(ascending[j]);
      EXPECT_LT(shell::compare_semver(*a, *b), 0) << ascending[i] << " < " << ascending[j];
      EXPECT_GT(shell::compare_semver(*b, *a), 0) << ascending[j] << " > " << ascending[i];
    }
  }
  // Build metadata has no precedence: each group compares equal within itself.
  const std::vector<std::vector<const char*>> equal_groups = {
      {"1.0.0", "1.0.0+build.1", "1.0.0+build.2", "1.0.0+0"},
      {"2.4.0", "2.4.0+1"},
      {"1.0.0-rc.1", "1.0.0-rc.1+b", "1.0.0-rc.1+a.7"},
  };
  for (const auto& group : equal_groups) {
    for (const char* left : group) {
      for (const char* right : group) {
        EXPECT_EQ(shell::compare_semver(*shell::parse_semver(left), *shell::parse_semver(right)), 0) << left << " = " << right;
      }
    }
  }
  // The build text would sort the other way here, "z" after "a", but the pre-release decides.
  EXPECT_LT(shell::compare_semver(*shell::parse_semver("1.0.0-rc.1+z"), *shell::parse_semver("1.0.0+a")), 0);
  EXPECT_LT(shell::compare_semver(*shell::parse_semver("2.4.0+99"), *shell::parse_semver("2.4.1")), 0);
  auto full = shell::parse_semver("1.2.3-rc.1+exp.sha.5114f85");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->pre_release, "rc.1");
  EXPECT_EQ(full->build, "exp.sha.5114f85");
  // Rejected forms include missing or extra parts, leading zeros (also in a numeric pre-release
  // part), empty identifiers, outer spaces and a non-ASCII letter.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.3-", "1.2.3+", "1.2.3-01",
                          "1.2.3-a..b", "1.2.x", " 1.2.3", "1.2.3 ", "-1.2.3", "1.2.3-é"}) {
    EXPECT_FALSE(shell::parse_semver(bad)) << bad;
  }
}

}  // namespace
