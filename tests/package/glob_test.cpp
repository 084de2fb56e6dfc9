/*
 * Checks the glob compiler and matcher through two tables, one of pattern, name and expected
 * answer, the other of malformed patterns and their exact messages. Each row becomes a test of its
 * own that compiles its pattern first and, in the first table, then matches the name against the
 * result. Separate tests cover the deepest nesting that still compiles and sets of several
 * patterns. A new rule of the syntax is best pinned by a pair of rows, one that matches and one
 * that just fails to.
 */
#include "package/archive/glob.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// One row of the match table; the name is compared as a whole, so a pattern that fits only part of
// it counts as no match.
struct MatchCase {
  std::string pattern;
  std::string name;
  bool matches;
};

class GlobMatch : public testing::TestWithParam<MatchCase> {};

// The pattern must compile before it is matched, so a row with a refused pattern stops here with
// the compiler's message and does not reach the dereference.
TEST_P(GlobMatch, MatchesWholeName) {
  const auto& c = GetParam();
  auto glob = package::compile_glob(c.pattern);
  ASSERT_TRUE(glob) << c.pattern << ": " << glob.error();
  EXPECT_EQ(package::glob_matches(*glob, c.name), c.matches) << "'" << c.pattern << "' on '" << c.name << "'";
}

// Sixty letters with no "b", for the patterns with many stars that end in one. A matcher that
// tried each way of sharing the letters among the stars would take far too long to find that none
// fits; with "b" appended the same pattern must succeed.
const std::string kManyA(60, 'a');

INSTANTIATE_TEST_SUITE_P(
    Table, GlobMatch,
    testing::Values(
        // "*" crosses "/"; matching is of the whole name and case-sensitive.
        MatchCase{"*.dll", "x.dll", true}, MatchCase{"*.dll", "bin/y.dll", true},
        MatchCase{"*.dll", "x.dlls", false}, MatchCase{"*.dll", "x.DLL", false},
        MatchCase{"bin/*.dll", "bin/y.dll", true}, MatchCase{"bin/*.dll", "x.dll", false},
        MatchCase{"bin/*.dll", "bin/sub/z.dll", true}, MatchCase{"bin/*.dll", "sbin/y.dll", false},
        // A backslash stands for the separator.
        MatchCase{"bin\\*.dll", "bin/y.dll", true}, MatchCase{"bin\\*.dll", "bin\\y.dll", false},
        // "?" is one character, "/" and multi-byte characters included.
        MatchCase{"?", "a", true}, MatchCase{"?", "/", true}, MatchCase{"?", "ab", false},
        MatchCase{"?", "", false}, MatchCase{"?.js", "\xE6\x96\x87.js", true},
        // "**" as a component.
        MatchCase{"**", "", true}, MatchCase{"**", "a/b/c", true},
        MatchCase{"**/x.js", "x.js", true}, MatchCase{"**/x.js", "a/b/x.js", true},
        MatchCase{"**/x.js", "ax.js", false},
        MatchCase{"a/**/b", "a/b", true}, MatchCase{"a/**/b", "a/x/b", true},
        MatchCase{"a/**/b", "a/x/y/b", true}, MatchCase{"a/**/b", "ab", false},
        MatchCase{"a/**/b", "a/xb", false},
        MatchCase{"a/**", "a/x", true}, MatchCase{"a/**", "a/x/y", true}, MatchCase{"a/**", "a", false},
        MatchCase{"a\\**\\b", "a/x/b", true},
        // "**" that is not a whole component is a plain star.
        MatchCase{"a**b", "ab", true}, MatchCase{"a**b", "a/x/b", true},
        // Classes.
        MatchCase{"[abc].txt", "b.txt", true}, MatchCase{"[abc].txt", "d.txt", false},
        MatchCase{"[!abc].txt", "d.txt", true}, MatchCase{"[!abc].txt", "a.txt", false},
        MatchCase{"[^a-c]x", "dx", true}, MatchCase{"[^a-c]x", "bx", false},
        MatchCase{"[a-c]x", "bx", true}, MatchCase{"[]a]", "]", true}, MatchCase{"[]a]", "a", true},
        MatchCase{"[!]]", "x", true}, MatchCase{"[!]]", "]", false},
        MatchCase{"[a-]", "-", true}, MatchCase{"[a-]", "b", false},
        MatchCase{"[\xE4\xB8\x80-\xE9\xBE\xA5]", "\xE6\x96\x87", true},
        // Alternatives, nested and empty.
        MatchCase{"{a,b}.js", "a.js", true}, MatchCase{"{a,b}.js", "b.js", true},
        MatchCase{"{a,b}.js", "c.js", false},
        MatchCase{"{*.dll,lib/{x,y}.so}", "q.dll", true}, MatchCase{"{*.dll,lib/{x,y}.so}", "lib/y.so", true},
        MatchCase{"{*.dll,lib/{x,y}.so}", "lib/z.so", false},
        MatchCase{"{a,}x", "x", true}, MatchCase{"{a,}x", "ax", true}, MatchCase{"{}x", "x", true},
        MatchCase{"a,b", "a,b", true},
        // The empty pattern matches only the empty name.
        MatchCase{"", "", true}, MatchCase{"", "a", false},
        // Many stars: an answer, not an exponential search.
        MatchCase{"*a*a*a*a*a*a*a*a*a*a*a*a*b", kManyA, false},
        MatchCase{"*a*a*a*a*a*a*a*a*a*a*a*a*b", kManyA + "b", true},
        MatchCase{"{*a,*a}{*a,*a}{*a,*a}{*a,*a}{*a,*a}{*a,*a}*b", kManyA, false}));

// One refused pattern with the full text of its error; the wording is compared exactly, so
// changing a message means changing its rows.
struct ErrorCase {
  std::string pattern;
  std::string message;
};

class GlobError : public testing::TestWithParam<ErrorCase> {};

TEST_P(GlobError, IsRefusedWithItsDescription) {
  auto glob = package::compile_glob(GetParam().pattern);
  ASSERT_FALSE(glob) << GetParam().pattern;
  EXPECT_EQ(glob.error(), GetParam().message);
}

// "[]" is unclosed because a "]" right after the bracket is a member, not the end. In "{a,{b}" the
// one closing brace ends the inner group and leaves the outer open. The 33 balanced groups are
// refused for depth alone, and the 100000 open braces get the depth message rather than the one
// for a missing brace, so the limit has to be checked while groups are being opened.
INSTANTIATE_TEST_SUITE_P(
    Table, GlobError,
    testing::Values(ErrorCase{"[abc", "unclosed character class; missing ']'"},
                    ErrorCase{"[", "unclosed character class; missing ']'"},
                    ErrorCase{"[]", "unclosed character class; missing ']'"},
                    ErrorCase{"*.[!", "unclosed character class; missing ']'"},
                    ErrorCase{"{a,b", "unclosed alternate group; missing '}'"},
                    ErrorCase{"{a,{b}", "unclosed alternate group; missing '}'"},
                    ErrorCase{"a}", "unopened alternate group; missing '{'"},
                    ErrorCase{"[z-a]", "invalid range; 'z' > 'a'"},
                    ErrorCase{std::string(33, '{') + std::string(33, '}'),
                              "nested alternate groups are limited to 32 levels"},
                    // Deep nesting is refused before it can exhaust the stack.
                    ErrorCase{std::string(100000, '{'), "nested alternate groups are limited to 32 levels"}));

// The accepted side of the limit: 32 levels compile and still match, while the table above refuses
// 33.
TEST(Glob, ThirtyTwoNestedGroupsCompile) {
  const std::string pattern = std::string(32, '{') + "a" + std::string(32, '}');
  auto glob = package::compile_glob(pattern);
  ASSERT_TRUE(glob) << glob.error();
  EXPECT_TRUE(package::glob_matches(*glob, "a"));
}

TEST(GlobSet, MatchesWhenAnyPatternMatches) {
  package::GlobSet set;
  // The results are dereferenced unchecked, so patterns listed here must be valid.
  for (const char* p : {"bin/*.dll", "*.node"}) set.globs.push_back(*package::compile_glob(p));
  EXPECT_TRUE(package::glob_set_matches(set, "bin/a.dll"));
  EXPECT_TRUE(package::glob_set_matches(set, "deep/x.node"));
  EXPECT_FALSE(package::glob_set_matches(set, "a.dll"));
  // A set without patterns matches nothing.
  EXPECT_FALSE(package::glob_set_matches(package::GlobSet{}, "a.dll"));
}

}  // namespace
