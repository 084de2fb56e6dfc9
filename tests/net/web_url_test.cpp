// Web addresses as a browser serializes them, and the form encoding of the authorize query.
#include <gtest/gtest.h>

#include "net/web_url.h"

namespace {

// Input and expected text, shared by the serialization test and the appending test.
struct ParseCase {
  const char* input;
  const char* serialized;
};

TEST(WebUrl, SerializesAsTheUrlStandardDoes) {
  const ParseCase cases[] = {
      {"https://Store.Example.COM", "https://store.example.com/"},
      {"https://store.example.com:443/oauth/authorize", "https://store.example.com/oauth/authorize"},
      {"http://store.example.com:80/", "http://store.example.com/"},
      {"http://store.example.com:0443/", "http://store.example.com:443/"},
      {"https://store.example.com:/x", "https://store.example.com/x"},
      {"  https://h/a\tb\nc  ", "https://h/abc"},
      {"HTTPS:\\\\h\\a\\b", "https://h/a/b"},
      {"https:h/x", "https://h/x"},
      {"https:////h/x", "https://h/x"},
      {"https:///h", "https://h/"},
      {"https://h/a/./b/../c/%2e%2E/d", "https://h/a/d"},
      {"https://h/a/..", "https://h/"},
      {"https://h/a/.", "https://h/a/"},
      {"https://h/~user/*a b\"<>`{}", "https://h/~user/*a%20b%22%3C%3E%60%7B%7D"},
      {"https://h/é", "https://h/%C3%A9"},
      {"https://h/p?", "https://h/p?"},
      {"https://h/p?a=1&b='x y'", "https://h/p?a=1&b=%27x%20y%27"},
      {"https://h/p#", "https://h/p#"},
      {"https://h/p?q#f g`", "https://h/p?q#f%20g%60"},
      {"https://u:p@h/", "https://u:p@h/"},
      {"https://u@x:p:q@h/", "https://u%40x:p%3Aq@h/"},
      {"https://:@h/", "https://h/"},
      {"https://%41.example/", "https://a.example/"},
      {"http://127.0.0.1:9/oauth/authorize", "http://127.0.0.1:9/oauth/authorize"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://127.0.0.1./", "http://127.0.0.1/"},
      {"http://example.1a/", "http://example.1a/"},
  };
  for (const auto& c : cases) {
    auto url = net::parse_web_url(c.input);
    // Stops the test on a failed parse, since the next line dereferences the result.
    ASSERT_TRUE(url) << c.input << ": " << url.error();
    EXPECT_EQ(net::serialize_web_url(*url), c.serialized) << c.input;
  }
}

// Input and the whole error text expected for it.
struct FailCase {
  const char* input;
  const char* description;
};

TEST(WebUrl, RefusesWhatItCannotRead) {
  const FailCase cases[] = {
      {"", "relative URL without a base"},
      {"   ", "relative URL without a base"},
      {"/oauth/authorize", "relative URL without a base"},
      {"store.example.com/oauth", "relative URL without a base"},
      {"1http://h/", "relative URL without a base"},
      {"ftp://h/", "unsupported scheme `ftp`"},
      {"FILE:///etc/passwd", "unsupported scheme `file`"},
      {"brisolet://login", "unsupported scheme `brisolet`"},
      {"https://", "empty host"},
      {"https://:443/", "empty host"},
      {"https://u@/", "missing host after credentials"},
      {"https://h:8x/", "invalid port number"},
      {"https://h:65536/", "port number out of range"},
      {"https://h:99999999999999999999/", "port number out of range"},
      {"https://[::1]/", "IPv6 hosts are not supported"},
      {"https://bücher.example/", "internationalized domain names are not supported"},
      {"https://xn--bcher-kva.example/", "internationalized domain names are not supported"},
      {"https://a b/", "invalid domain character"},
      {"https://a%20b/", "invalid domain character"},
      {"https://a^b/", "invalid domain character"},
      {"https://a%zz/", "invalid domain character"},
      {"http://256.0.0.1/", "invalid IPv4 address"},
      {"http://1.2.3.4.5/", "invalid IPv4 address"},
      {"http://0x100000000/", "invalid IPv4 address"},
      {"http://1.2.3.09/", "invalid IPv4 address"},
  };
  for (const auto& c : cases) {
    auto url = net::parse_web_url(c.input);
    // The streamed part runs only when the parse wrongly succeeded, which is when *url holds a
    // value to show.
    ASSERT_FALSE(url) << c.input << " gave " << net::serialize_web_url(*url);
    EXPECT_EQ(url.error(), c.description) << c.input;
  }
}

TEST(WebUrl, FormEncodingKeepsOnlyLettersDigitsAndFourMarks) {
  // A space turns into + and a literal + into %2B, so the two stay distinct after encoding. The
  // tilde is escaped here although the path rules above keep it. Text outside ASCII is escaped
  // byte by byte from its UTF-8 form, three escapes for each of the two Chinese characters.
  const std::pair<const char*, const char*> cases[] = {
      {"AZaz09*-._", "AZaz09*-._"},
      {"a b", "a+b"},
      {"&=+~!'()%/:?#", "%26%3D%2B%7E%21%27%28%29%25%2F%3A%3F%23"},
      {"brisolet://login", "brisolet%3A%2F%2Flogin"},
      {"email openid username certificates:read zemo:sign", "email+openid+username+certificates%3Aread+zemo%3Asign"},
      {"登录", "%E7%99%BB%E5%BD%95"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(net::form_urlencode(in), out) << in;
}

TEST(WebUrl, AppendedPairsFollowAnExistingQueryAndPrecedeTheFragment) {
  // The joining character depends on the query already there: none gives ?, an empty one gives
  // nothing more, and a non-empty one gives &. The fragment stays last.
  const ParseCase cases[] = {
      {"https://h/a", "https://h/a?k=v+1&e="},
      {"https://h/a?x=1", "https://h/a?x=1&k=v+1&e="},
      {"https://h/a?", "https://h/a?k=v+1&e="},
      {"https://h/a#frag", "https://h/a?k=v+1&e=#frag"},
      {"https://h/a?x#frag", "https://h/a?x&k=v+1&e=#frag"},
  };
  for (const auto& c : cases) {
    auto url = net::parse_web_url(c.input);
    ASSERT_TRUE(url) << url.error();
    // The value "v 1" shows that pairs are form-encoded, giving v+1 and not v%201. The empty value
    // of e still writes its equals sign.
    net::append_query_pairs(*url, {{"k", "v 1"}, {"e", ""}});
    EXPECT_EQ(net::serialize_web_url(*url), c.serialized) << c.input;
  }
}

}  // namespace
