#include <gtest/gtest.h>

#include "desktop/linux/desktop_integration.h"
#include "desktop/linux/gtk_host.h"

namespace {

TEST(DesktopExecLine, QuotesThePathOnlyWhenTheDesktopEntryRulesAskForIt) {
  struct Case {
    const char* program;
    const char* exec;
  };
  const Case cases[] = {
      // Openers that take the Exec line apart by blanks alone (xdg-open outside a known desktop)
      // read a quote as part of the program's name: plain wherever the format allows it.
      {"/usr/lib/brisolet/brisolet", "/usr/lib/brisolet/brisolet %u"},
      {"/opt/a-b_c.d+e,f@g=h:i/[1]{2}!^", "/opt/a-b_c.d+e,f@g=h:i/[1]{2}!^ %u"},
      {"/tmp/程序/brisolet", "/tmp/程序/brisolet %u"},
      // A field code in the path would be expanded: "%" is written "%%", quoted or not.
      {"/tmp/100%u", "/tmp/100%%u %u"},
      {"/tmp/100% (1)", R"x("/tmp/100%% (1)" %u)x"},
      // Each reserved character asks for quotes.
      {"/opt/my apps/brisolet", R"("/opt/my apps/brisolet" %u)"},
      {"/opt/tab\tx", "\"/opt/tab\tx\" %u"},
      {"/opt/it's", R"("/opt/it's" %u)"},
      {"/opt/a>b<c", R"("/opt/a>b<c" %u)"},
      {"/opt/~a", R"("/opt/~a" %u)"},
      {"/opt/a|b&c;d", R"("/opt/a|b&c;d" %u)"},
      {"/opt/*?#", R"("/opt/*?#" %u)"},
      {"/opt/(x)", R"x("/opt/(x)" %u)x"},
      // Inside the quotes ", `, $ and \ take a backslash; the string value doubles backslashes.
      {"/tmp/a\"b", R"("/tmp/a\\"b" %u)"},
      {"/tmp/$HOME`x`", R"("/tmp/\\$HOME\\`x\\`" %u)"},
      {"/tmp/back\\slash", R"("/tmp/back\\\\slash" %u)"},
  };
  for (const auto& c : cases) {
    auto exec = gtk_shell::desktop_exec_line(c.program);
    ASSERT_TRUE(exec) << c.program << ": " << exec.error();
    EXPECT_EQ(*exec, c.exec) << c.program;
  }
  for (const char* refused : {"/tmp/line\nbreak", "/tmp/\xff\xfe"}) {
    EXPECT_FALSE(gtk_shell::desktop_exec_line(refused)) << refused;
  }
}

TEST(DeepLinkFromLaunch, TakesExactlyOneBrisoletUrl) {
  const std::vector<std::string> schemes{"brisolet"};
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> link;
  };
  const Case cases[] = {
      {{"/usr/bin/brisolet", "brisolet://login?code=1&state=2"}, "brisolet://login?code=1&state=2"},
      {{"/usr/bin/brisolet", "BRISOLET://Login?x=%2F"}, "brisolet://Login?x=%2F"},
      {{"/usr/bin/brisolet", "brisolet:"}, "brisolet:"},
      {{"/usr/bin/brisolet", "\"brisolet://login\""}, std::nullopt},  // quotes are not trimmed
      {{"/usr/bin/brisolet", "https://example.invalid/"}, std::nullopt},
      {{"/usr/bin/brisolet", "brisolet://a", "brisolet://b"}, std::nullopt},
      {{"/usr/bin/brisolet"}, std::nullopt},
      {{"/usr/bin/brisolet", "brisolet://\xff"}, std::nullopt},
      {{"/usr/bin/brisolet", std::string("brisolet://a\0b", 14)}, std::nullopt},
      // Texts GLib parses but cannot write back as one URL: a relaxed ";" ends the host and
      // leaves a path without "/", or "/.." leaves "//" at the start of a path without a host.
      // Any page can hand such a text over through the browser; it is not a link to take.
      {{"/usr/bin/brisolet", "brisolet://login;x"}, std::nullopt},
      {{"/usr/bin/brisolet", "brisolet://login;code=1?state=2"}, std::nullopt},
      {{"/usr/bin/brisolet", "brisolet://;"}, std::nullopt},
      {{"/usr/bin/brisolet", "brisolet://user@host:1;p/x"}, std::nullopt},
      {{"/usr/bin/brisolet", "brisolet:/..//x"}, std::nullopt},
      {{"/usr/bin/brisolet", "brisolet:a/..//x"}, std::nullopt},
      // Their near neighbours are written back.
      {{"/usr/bin/brisolet", "brisolet://login/;x"}, "brisolet://login/;x"},
      {{"/usr/bin/brisolet", "brisolet://login?code=1;x"}, "brisolet://login?code=1;x"},
      {{"/usr/bin/brisolet", "brisolet://login/../..//x"}, "brisolet://login//x"},
      {{"/usr/bin/brisolet", "brisolet:////x"}, "brisolet:////x"},
      {{"/usr/bin/brisolet", "brisolet:.//x"}, "brisolet:/x"},
      // Texts that do not parse at all.
      {{"/usr/bin/brisolet", "brisolet://[::1"}, std::nullopt},
      {{"/usr/bin/brisolet", "brisolet://login:99999/"}, std::nullopt},
      {{"/usr/bin/brisolet", "brisolet://login:port/"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gtk_shell::deep_link_from_launch(c.args, schemes), c.link) << c.args.back();
  }
}

TEST(OpenerUrls, AreWrittenBackByTheParserOrRefused) {
  struct Case {
    std::string url;
    std::expected<std::string, std::string> normalised;
  };
  const Case cases[] = {
      {"HTTPS://example.invalid/a%20b?q=1", "https://example.invalid/a%20b?q=1"},
      {"mailto:someone@example.invalid", "mailto:someone@example.invalid"},
      {"https://example.invalid/a/../..//x", "https://example.invalid//x"},
      {"https://example.invalid;x/", "https://example.invalid;x/"},  // strict: ";" stays in the host
      {"not a url", std::unexpected("invalid url: not a url")},
      // Parsed, but no URL can be written from the parts: refused, not written as nothing.
      {"https:/..//x", std::unexpected("invalid url: https:/..//x")},
      {"mailto:a/..//b", std::unexpected("invalid url: mailto:a/..//b")},
      {"http://[::1", std::unexpected("invalid url: http://[::1")},
      {"https://example.invalid:65536/", std::unexpected("invalid url: https://example.invalid:65536/")},
      {std::string("https://a\0b/", 13), std::unexpected(std::string("invalid url: https://a\0b/", 26))},
      {"https://example.invalid/\xff", std::unexpected("invalid url: https://example.invalid/\xff")},
      // The host is written back with its escapes decoded; a written form that would not read back
      // as itself is refused.
      {"https://%25b/", std::unexpected("invalid url: https://%25b/")},
      {"https://%65xample.invalid/", "https://example.invalid/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gtk_shell::normalise_url(c.url), c.normalised) << c.url;
  }
}

TEST(EventNames, OnlyTheCharactersPageListenersUse) {
  for (const char* name : {"nsis-log", "deep-link://new-url", "drag-drop", "window_theme:changed"}) {
    EXPECT_TRUE(gtk_shell::valid_event_name(name)) << name;
  }
  for (const char* name : {"", "with space", "quote\"", "new\nline", "事件"}) {
    EXPECT_FALSE(gtk_shell::valid_event_name(name)) << name;
  }
}

}  // namespace
