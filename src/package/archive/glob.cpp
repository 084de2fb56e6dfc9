/*
 * Compiles a glob pattern into a flat instruction list and runs that list over a name. Pattern
 * text is decoded to code points, Parser turns these into nested sequences of items while it
 * stores character classes straight into the Glob, and Compiler then lowers the items to
 * instructions that refer to each other by index. Matching keeps a list of live instruction
 * indices and moves all of them forward by one character at a time, so nothing is ever retried.
 * The program must end in Match before it is run, which compile_glob sees to.
 */
#include "package/archive/glob.h"


#include <fmt/format.h>

#include "text/path_text.h"

namespace package {

namespace {

// An invalid byte sequence becomes U+FFFD, exactly as glob_matches decodes the name, so the two
// sides stay comparable.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto step = text::decode_utf8_step(text);
    out.push_back(step.valid ? step.code : U'\uFFFD');
    text.remove_prefix(step.length);
  }
  return out;
}

// Needed only for the range error text. U+20AC, for example, takes the three-byte branch and gives
// E2 82 AC.
std::string utf8_of(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

bool is_separator(char32_t c) { return c == U'/' || c == U'\\'; }

// Pattern tree: a sequence of items; alternatives hold sequences of their own.
struct Item;
using Sequence = std::vector<Item>;
struct Item {
  enum class Kind { Char, Any, Star, AnyDirs, Class, Alternatives } kind;
  char32_t ch = 0;
  std::uint32_t class_index = 0;
  std::vector<Sequence> alternatives = {};
};

// Recursive descent over cps_ with pos_ as the one shared cursor. Classes go into glob_ during
// parsing, so the Glob must outlive the parser.
class Parser {
 public:
  Parser(std::vector<char32_t> cps, Glob& glob) : cps_(std::move(cps)), glob_(glob) {}

  std::expected<Sequence, std::string> parse() {
    auto seq = parse_sequence(0);
    if (!seq) return seq;
    if (pos_ < cps_.size()) {
      // Only a "}" with no open group stops the top-level sequence early.
      return std::unexpected("unopened alternate group; missing '{'");
    }
    return seq;
  }

 private:
  bool at_end() const { return pos_ >= cps_.size(); }

  // "**" forms a whole component when it starts the pattern or follows a separator, and ends
  // the pattern or precedes one.
  bool double_star_component() const {
    if (pos_ + 1 >= cps_.size() || cps_[pos_ + 1] != U'*') return false;
    const bool starts = pos_ == 0 || is_separator(cps_[pos_ - 1]);
    const bool ends = pos_ + 2 == cps_.size() || is_separator(cps_[pos_ + 2]);
    return starts && ends;
  }

  // Inside a group it stops at "," or "}" without consuming it, because the caller needs that
  // character to tell another alternative from the end of the group. At depth 0 a comma falls
  // through to the default case as a literal.
  std::expected<Sequence, std::string> parse_sequence(int depth) {
    Sequence seq;
    while (!at_end()) {
      const char32_t c = cps_[pos_];
      if (c == U'}') {
        if (depth == 0) return std::unexpected("unopened alternate group; missing '{'");
        return seq;
      }
      if (c == U',' && depth > 0) return seq;
      switch (c) {
        case U'?':
          seq.push_back({Item::Kind::Any});
          ++pos_;
          break;
        case U'*':
          if (double_star_component()) {
            if (pos_ + 2 < cps_.size()) {
              // "**/": nothing, or any run that ends in a separator.
              seq.push_back({Item::Kind::AnyDirs});
              pos_ += 3;
            } else {
              seq.push_back({Item::Kind::Star});
              pos_ += 2;
            }
          } else {
            // A run of stars such as "a***b" collapses into one Star, which matches the same names
            // with fewer instructions.
            if (seq.empty() || seq.back().kind != Item::Kind::Star) seq.push_back({Item::Kind::Star});
            ++pos_;
          }
          break;
        case U'[': {
          auto cls = parse_class();
          if (!cls) return std::unexpected(cls.error());
          Item item{Item::Kind::Class};
          item.class_index = *cls;
          seq.push_back(std::move(item));
          break;
        }
        case U'{': {
          // The limit bounds the recursion here and in Compiler, which descends once per group
          // level. The 32nd nested "{" is accepted, the 33rd is refused.
          if (depth + 1 > kMaxBraceDepth) {
            return std::unexpected(fmt::format("nested alternate groups are limited to {} levels", kMaxBraceDepth));
          }
          ++pos_;
          Item item{Item::Kind::Alternatives};
          // Each pass adds one alternative, possibly empty: "{}" holds one empty sequence and
          // "{a,}" holds "a" and an empty one. The list is therefore never empty.
          while (true) {
            auto alt = parse_sequence(depth + 1);
            if (!alt) return alt;
            item.alternatives.push_back(std::move(*alt));
            if (at_end()) return std::unexpected("unclosed alternate group; missing '}'");
            if (cps_[pos_] == U',') {
              ++pos_;
              continue;
            }
            ++pos_;  // the closing "}"
            break;
          }
          seq.push_back(std::move(item));
          break;
        }
        default: {
          Item item{Item::Kind::Char};
          // Only the pattern's separators are normalised, not the name's, so a backslash never
          // escapes: "\*" means "/" followed by a star.
          item.ch = is_separator(c) ? U'/' : c;
          seq.push_back(item);
          ++pos_;
        }
      }
    }
    return seq;
  }

  std::expected<std::uint32_t, std::string> parse_class() {
    ++pos_;  // "["
    Glob::CharClass cls;
    if (!at_end() && (cps_[pos_] == U'!' || cps_[pos_] == U'^')) {
      cls.negated = true;
      ++pos_;
    }
    bool first = true;
    while (true) {
      if (at_end()) return std::unexpected("unclosed character class; missing ']'");
      char32_t lo = cps_[pos_];
      // A "]" in first place is a member, so "[]a]" holds "]" and "a", while "[]" runs to the end
      // and fails as unclosed.
      if (lo == U']' && !first) {
        ++pos_;
        break;
      }
      first = false;
      if (lo == U'\\') lo = U'/';
      ++pos_;
      char32_t hi = lo;
      // A "-" makes a range only when a character other than "]" follows it. "[a-z]" gives one
      // range, "[a-]" gives the two members "a" and "-".
      if (pos_ + 1 < cps_.size() && cps_[pos_] == U'-' && cps_[pos_ + 1] != U']') {
        hi = cps_[pos_ + 1] == U'\\' ? U'/' : cps_[pos_ + 1];
        pos_ += 2;
        if (lo > hi) return std::unexpected(fmt::format("invalid range; '{}' > '{}'", utf8_of(lo), utf8_of(hi)));
      }
      cls.ranges.emplace_back(lo, hi);
    }
    glob_.classes.push_back(std::move(cls));
    return static_cast<std::uint32_t>(glob_.classes.size() - 1);
  }

  std::vector<char32_t> cps_;
  std::size_t pos_ = 0;
  Glob& glob_;
};

using Op = Glob::Op;

// Appends instructions in pattern order. Jump targets are absolute indices, and every consuming
// instruction continues at the one right after it.
class Compiler {
 public:
  explicit Compiler(std::vector<Glob::Inst>& program) : program_(program) {}

  void sequence(const Sequence& seq) {
    for (const auto& item : seq) this->item(item);
  }

 private:
  std::uint32_t here() const { return static_cast<std::uint32_t>(program_.size()); }
  // Returns an index rather than a reference, because a later push_back may move the program's
  // storage.
  std::uint32_t emit(Glob::Inst inst) {
    program_.push_back(inst);
    return here() - 1;
  }

  void star() {
    // L: split L+1, L+3; L+1: any; L+2: jump L
    const auto l = emit({Op::Split});
    emit({Op::Any});
    emit({Op::Jump, 0, l});
    program_[l].a = l + 1;
    // This target lies one past the current end until the next item, or the final Match, is
    // emitted there.
    program_[l].b = here();
  }

  void item(const Item& it) {
    switch (it.kind) {
      case Item::Kind::Char: emit({Op::Char, it.ch}); break;
      case Item::Kind::Any: emit({Op::Any}); break;
      case Item::Kind::Class: emit({Op::Class, 0, it.class_index}); break;
      case Item::Kind::Star: star(); break;
      // With the split at L, the star takes L+1 to L+3 and the "/" L+4. The split leads to L+1 or,
      // for no directories at all, to L+5.
      case Item::Kind::AnyDirs: {
        const auto l = emit({Op::Split});
        star();
        emit({Op::Char, U'/'});
        program_[l].a = l + 1;
        program_[l].b = here();
        break;
      }
      // "{a,b}" from index 0 gives 0: split 1, 3; 1: "a"; 2: jump 4; 3: "b". The last alternative
      // needs neither split nor jump, as it simply runs on into what follows.
      case Item::Kind::Alternatives: {
        std::vector<std::uint32_t> jumps;
        for (std::size_t i = 0; i < it.alternatives.size(); ++i) {
          const bool last = i + 1 == it.alternatives.size();
          std::uint32_t split = 0;
          if (!last) split = emit({Op::Split});
          const auto start = here();
          sequence(it.alternatives[i]);
          if (!last) {
            jumps.push_back(emit({Op::Jump}));
            program_[split].a = start;
            program_[split].b = here();
          }
        }
        for (auto j : jumps) program_[j].a = here();
        break;
      }
    }
  }

  std::vector<Glob::Inst>& program_;
};

// Negation applies to every character, the separator included, so "[!a]" matches "/".
bool class_matches(const Glob::CharClass& cls, char32_t c) {
  bool in = false;
  for (const auto& [lo, hi] : cls.ranges) {
    if (c >= lo && c <= hi) {
      in = true;
      break;
    }
  }
  return in != cls.negated;
}

// The states reached from `pc` without consuming a character, added to `list` once each.
void add_state(const Glob& glob, std::vector<std::uint32_t>& list, std::vector<std::uint32_t>& mark,
               std::uint32_t generation, std::uint32_t pc, std::vector<std::uint32_t>& stack) {
  stack.clear();
  stack.push_back(pc);
  while (!stack.empty()) {
    const auto at = stack.back();
    stack.pop_back();
    // Stamping with the generation avoids clearing mark for each character. Without this check,
    // states reached by several paths would be listed repeatedly and the list could outgrow the
    // program.
    if (mark[at] == generation) continue;
    mark[at] = generation;
    const auto& inst = glob.program[at];
    switch (inst.op) {
      case Op::Jump: stack.push_back(inst.a); break;
      case Op::Split:
        stack.push_back(inst.b);
        stack.push_back(inst.a);
        break;
      default: list.push_back(at);
    }
  }
}

}  // namespace

std::expected<Glob, std::string> compile_glob(std::string_view pattern) {
  Glob glob;
  glob.pattern = std::string(pattern);
  Parser parser(code_points(pattern), glob);
  auto seq = parser.parse();
  if (!seq) return std::unexpected(seq.error());
  Compiler compiler(glob.program);
  compiler.sequence(*seq);
  // Even an empty pattern gets this instruction, so index 0 is always a valid start and pc + 1
  // exists after each consuming instruction.
  glob.program.push_back({Op::Match});
  return glob;
}

bool glob_matches(const Glob& glob, std::string_view name) {
  const std::size_t size = glob.program.size();
  std::vector<std::uint32_t> current;
  std::vector<std::uint32_t> next;
  std::vector<std::uint32_t> stack;
  current.reserve(size);
  next.reserve(size);
  std::vector<std::uint32_t> mark(size, 0);
  // Starts at 1 because mark is filled with 0, which must mean "not yet visited".
  std::uint32_t generation = 1;
  add_state(glob, current, mark, generation, 0, stack);
  while (!name.empty()) {
    if (current.empty()) return false;
    const auto step = text::decode_utf8_step(name);
    const char32_t c = step.valid ? step.code : U'\uFFFD';
    name.remove_prefix(step.length);
    ++generation;
    next.clear();
    for (const auto pc : current) {
      const auto& inst = glob.program[pc];
      bool ok = false;
      switch (inst.op) {
        case Op::Char: ok = inst.ch == c; break;
        case Op::Any: ok = true; break;
        case Op::Class: ok = class_matches(glob.classes[inst.a], c); break;
        // Match consumes nothing, so a state that reaches it before the name ends is dropped here.
        // That is what makes "a" refuse "ab".
        default: break;
      }
      if (ok) add_state(glob, next, mark, generation, pc + 1, stack);
    }
    current.swap(next);
  }
  for (const auto pc : current) {
    if (glob.program[pc].op == Op::Match) return true;
  }
  return false;
}

// An empty set matches no name.
bool glob_set_matches(const GlobSet& set, std::string_view name) {
  for (const auto& glob : set.globs) {
    if (glob_matches(glob, name)) return true;
  }
  return false;
}

}  // namespace package
