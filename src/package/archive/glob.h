#pragma once
// Glob patterns for unpack rules, matched against whole archive entry names ("a/b/c.dll").
//
// Our own matcher: no Debian library has this syntax, and a backtracking matcher takes
// exponential time on patterns such as "*a*a*a*a*a*b". A pattern compiles to a small automaton
// that is run over all its states at once, so a match costs at most (name length) x (pattern
// length) steps.
//
// Syntax (case-sensitive, on Unicode characters):
//   ?        one character, "/" included
//   *        any run of characters, "/" included
//   **       as a whole path component: any number of components ("**/x" matches "x" and
//            "a/b/x"; "a/**/b" matches "a/b" and "a/x/y/b"); elsewhere it is the same as "*"
//   [...]    a character class with ranges (a-z); "!" or "^" after "[" negates it; a "]" right
//            after the opening (and its negation mark) is a literal; "-" first or last is literal
//   {a,b}    alternatives, each a pattern of its own; groups nest at most 32 deep
//   \        stands for the separator "/" (patterns may be written with Windows separators)
//   ,        outside braces matches itself; a "}" outside braces is an error

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace package {

inline constexpr int kMaxBraceDepth = 32;

// A compiled pattern. Build with compile_glob; the fields are the matcher's own.
struct Glob {
  enum class Op : std::uint8_t { Char, Any, Class, Split, Jump, Match };
  struct Inst {
    Op op;
    char32_t ch = 0;     // Char
    std::uint32_t a = 0;  // Class: index into classes; Split/Jump: first target
    std::uint32_t b = 0;  // Split: second target
  };
  struct CharClass {
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
  };
  std::string pattern;
  std::vector<Inst> program;
  std::vector<CharClass> classes;
};

// Compiles one pattern as given (no trimming; the empty pattern matches only the empty name).
// Fails with a description such as "unclosed character class; missing ']'",
// "unclosed alternate group; missing '}'", "unopened alternate group; missing '{'",
// "invalid range; 'z' > 'a'" or "nested alternate groups are limited to 32 levels".
std::expected<Glob, std::string> compile_glob(std::string_view pattern);

// True when the pattern matches the whole of `name` (UTF-8 text).
bool glob_matches(const Glob& glob, std::string_view name);

// Several patterns: a name matches the set when any one pattern matches it.
struct GlobSet {
  std::vector<Glob> globs;
};
bool glob_set_matches(const GlobSet& set, std::string_view name);

}  // namespace package
