// Strict JSON reader. Our own because records read from bytes must be refused with exact texts
// and positions (repeated keys, nesting limit 127, trailing characters, " at line {} column {}"),
// which none of the available libraries reports. A pull reader hands out one token at a time;
// `parse` builds the Node tree from the tokens.
#include "json/reader.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "text/ascii.h"

namespace json {
namespace {

// What next() hands out. A scalar comes as one Value, while a container comes as a Begin token,
// its contents and an End token, so the consumer has to keep its own stack.
enum class TokenKind { Value, BeginArray, EndArray, BeginObject, EndObject, Key, End };

// Only the member that belongs to `kind` is filled. A default Token is the End token, which next()
// uses to signal the end of input.
struct Token {
  TokenKind kind = TokenKind::End;
  Node value;     // TokenKind::Value: a scalar with its positions
  std::string key;  // TokenKind::Key
  Position start;   // first byte of the token
  Position end;     // last byte of the token
};

// The kind of each open container, needed once an inner one closes to know which state the outer
// one resumes in.
enum class Frame { Array, Object };

// Where the reader stands inside the innermost container.
enum class State {
  TopValue,        // before the single top-level value
  TopDone,         // after it: only white space may follow
  ArrayFirst,      // after "[": a value or "]"
  ArrayNext,       // after a value: "," or "]"
  ObjectFirst,     // after "{": a key or "}"
  ObjectColon,     // after a key: ":" then its value
  ObjectNext,      // after a value: "," or "}"
  // End has been handed out; further calls to next() give End again.
  Finished,
};

// Saturates instead of wrapping: a line count of 4294967296 would otherwise wrap to 0, which means
// "no position".
std::uint32_t clamp32(std::size_t v) {
  return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(v);
}

// Takes an int so that both peek()'s unsigned char and a plain char fit; a negative char simply
// falls outside the range.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// read_hex4 takes a negative result to mean that the byte is not a hex digit.
int hex_value(unsigned char c) { return text::hex_digit_value(static_cast<char>(c)); }

// Encodes one code point in one to four bytes: 0xE9 gives C3 A9, and 0x1F600 gives F0 9F 98 80. It
// does not test for surrogates; read_escape refuses or combines them beforehand.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Positions follow the usual rule of such readers: an error is reported at the last byte read
// (column 0 right after a line feed, or before any byte), or at the byte looked at but not yet
// taken when the fault is that byte itself.
class PullReader {
 public:
  // Keeps a view, so the bytes must outlive the reader. Texts are copied into the tokens and do
  // not depend on it.
  PullReader(std::string_view bytes, int max_depth) : bytes_(bytes), max_depth_(max_depth) {}

  // Runs one step of the state machine: `state_` says what may come next, and the helper called
  // moves it on once its token is complete. An error leaves the state where it was, so the caller
  // has to stop at the first one, as `parse` does.
  std::expected<Token, std::string> next() {
    switch (state_) {
      case State::TopValue:
        return value_token(State::TopDone);
      case State::TopDone:
        skip_white_space();
        // A second value, as in "1 2", is refused here, at the first byte after the white space.
        if (!at_end()) return fail_peek("trailing characters");
        state_ = State::Finished;
        return Token{};
      case State::Finished:
        return Token{};
      case State::ArrayFirst:
        skip_white_space();
        if (at_end()) return fail_here("EOF while parsing a list");
        if (peek() == ']') return close(TokenKind::EndArray);
        // A comma directly after "[" is not caught in this state; value_token refuses it with
        // "expected value".
        return value_token(State::ArrayNext);
      case State::ArrayNext:
        skip_white_space();
        if (at_end()) return fail_here("EOF while parsing a list");
        if (peek() == ']') return close(TokenKind::EndArray);
        if (peek() != ',') return fail_peek("expected `,` or `]`");
        bump();
        skip_white_space();
        if (at_end()) return fail_here("EOF while parsing a value");
        // For "[1,]" this reports column 4, the bracket itself. Without the test value_token would
        // fail with the less exact "expected value".
        if (peek() == ']') return fail_peek("trailing comma");
        return value_token(State::ArrayNext);
      case State::ObjectFirst:
        skip_white_space();
        if (at_end()) return fail_here("EOF while parsing an object");
        if (peek() == '}') return close(TokenKind::EndObject);
        if (peek() != '"') return fail_peek("key must be a string");
        return key_token();
      case State::ObjectColon:
        skip_white_space();
        if (at_end()) return fail_here("EOF while parsing an object");
        if (peek() != ':') return fail_peek("expected `:`");
        bump();
        return value_token(State::ObjectNext);
      case State::ObjectNext:
        skip_white_space();
        if (at_end()) return fail_here("EOF while parsing an object");
        if (peek() == '}') return close(TokenKind::EndObject);
        if (peek() != ',') return fail_peek("expected `,` or `}`");
        bump();
        skip_white_space();
        if (at_end()) return fail_here("EOF while parsing a value");
        if (peek() == '}') return fail_peek("trailing comma");
        // After a comma only a key may follow, so the closing bracket was ruled out just above
        // with its own message.
        if (peek() != '"') return fail_peek("key must be a string");
        return key_token();
    }
    return Token{};
  }

 private:
  bool at_end() const { return pos_ >= bytes_.size(); }
  // Needs at_end() to be false. The cast keeps bytes from 0x80 up positive for the range tests on
  // them.
  unsigned char peek() const { return static_cast<unsigned char>(bytes_[pos_]); }
  // Takes one byte; also needs at_end() to be false. Every advance goes through here, because a
  // line feed skipped any other way would leave the line count wrong.
  void bump() {
    if (bytes_[pos_] == '\n') {
      ++line_;
      // The new line starts after the line feed, so once pos_ moves on, here() gives column 0.
      line_start_ = pos_ + 1;
    }
    ++pos_;
  }
  // The last byte taken: after two bytes of the first line pos_ is 2 and the column is 2.
  Position here() const { return {clamp32(line_), clamp32(pos_ - line_start_)}; }
  // The byte not yet taken, one column past here(). At the end of input there is no such byte, so
  // it falls back to here().
  Position peek_position() const {
    if (at_end()) return here();
    return {clamp32(line_), clamp32(pos_ + 1 - line_start_)};
  }
  std::unexpected<std::string> fail_at(std::string_view message, Position at) const {
    return std::unexpected(fmt::format("{} at line {} column {}", message, at.line, at.column));
  }
  std::unexpected<std::string> fail_here(std::string_view message) const { return fail_at(message, here()); }
  std::unexpected<std::string> fail_peek(std::string_view message) const { return fail_at(message, peek_position()); }

  void skip_white_space() {
    while (!at_end()) {
      const auto c = peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      bump();
    }
  }

  // The caller has already seen the bracket that fits the innermost frame, so the frame is popped
  // unchecked.
  std::expected<Token, std::string> close(TokenKind kind) {
    Token token;
    token.kind = kind;
    token.start = peek_position();
    bump();
    token.end = here();
    frames_.pop_back();
    // The closed container was a value of its parent, so the parent goes on as after any value;
    // with no parent the document is complete.
    state_ = frames_.empty() ? State::TopDone
                             : (frames_.back() == Frame::Array ? State::ArrayNext : State::ObjectNext);
    return token;
  }

  std::expected<Token, std::string> key_token() {
    Token token;
    token.kind = TokenKind::Key;
    token.start = peek_position();
    bump();  // the opening quotation mark
    auto text = read_string_body();
    if (!text) return std::unexpected(text.error());
    token.key = std::move(*text);
    token.end = here();
    state_ = State::ObjectColon;
    return token;
  }

  // `after` is the state to enter once a scalar is complete. A container ignores it: its own first
  // state is set here, and close() finds the state that follows from the frames.
  std::expected<Token, std::string> value_token(State after) {
    skip_white_space();
    if (at_end()) return fail_here("EOF while parsing a value");
    Token token;
    token.start = peek_position();
    const auto c = peek();
    if (c == '[' || c == '{') {
      // frames_ counts the containers already open: with a limit of 2, "[[[" fails at its third
      // bracket. cmp_greater_equal compares the signed limit with the unsigned size by value, so a
      // negative limit refuses every container instead of turning into a huge number.
      if (std::cmp_greater_equal(frames_.size(), max_depth_)) return fail_peek("recursion limit exceeded");
      bump();
      token.end = here();
      if (c == '[') {
        token.kind = TokenKind::BeginArray;
        frames_.push_back(Frame::Array);
        state_ = State::ArrayFirst;
      } else {
        token.kind = TokenKind::BeginObject;
        frames_.push_back(Frame::Object);
        state_ = State::ObjectFirst;
      }
      return token;
    }
    token.kind = TokenKind::Value;
    Node& node = token.value;
    if (c == '"') {
      bump();
      auto text = read_string_body();
      if (!text) return std::unexpected(text.error());
      node.kind = Kind::String;
      node.text = std::move(*text);
    } else if (c == 't' || c == 'f' || c == 'n') {
      // The first letter settles the word; the loop below checks the rest from index 1.
      const std::string_view word = c == 't' ? "true" : (c == 'f' ? "false" : "null");
      bump();
      for (std::size_t i = 1; i < word.size(); ++i) {
        if (at_end()) return fail_here("EOF while parsing a value");
        if (peek() != static_cast<unsigned char>(word[i])) {
          // The wrong byte is taken first so that here() points at it: "trve" fails at column 3.
          bump();
          return fail_here("expected ident");
        }
        bump();
      }
      if (c == 'n') {
        node.kind = Kind::Null;
      } else {
        node.kind = Kind::Bool;
        node.boolean = c == 't';
      }
    } else if (c == '-' || is_digit(c)) {
      if (auto r = read_number(node); !r) return std::unexpected(r.error());
    } else {
      return fail_peek("expected value");
    }
    token.end = here();
    node.start = token.start;
    node.end = token.end;
    state_ = after;
    return token;
  }

  // Reads the digits of a number; the grammar is JSON's: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  std::expected<void, std::string> read_number(Node& node) {
    const std::size_t begin = pos_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      bump();
      if (at_end()) return fail_here("EOF while parsing a value");
    }
    std::uint64_t magnitude = 0;
    bool overflow = false;
    if (peek() == '0') {
      bump();
      // JSON allows no leading zero, so "01" fails at column 2.
      if (!at_end() && is_digit(peek())) return fail_peek("invalid number");
    } else if (is_digit(peek())) {
      while (!at_end() && is_digit(peek())) {
        const auto digit = static_cast<std::uint64_t>(peek() - '0');
        // Tests before multiplying, so magnitude never wraps. After 1844674407370955161 a digit 5
        // still fits and gives the largest 64-bit value, while a 6 sets overflow. The remaining
        // digits are still taken, since the float conversion needs the whole text.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
        if (!overflow) magnitude = magnitude * 10 + digit;
        bump();
      }
    } else {
      bump();
      return fail_here("invalid number");
    }
    bool is_float = false;
    // At least one digit must follow a point or an exponent: "1." at the end of input fails as
    // EOF, and "1.x" fails at the x.
    auto digits_after = [this]() -> std::expected<void, std::string> {
      if (at_end()) return fail_here("EOF while parsing a value");
      if (!is_digit(peek())) return fail_peek("invalid number");
      while (!at_end() && is_digit(peek())) bump();
      return {};
    };
    if (!at_end() && peek() == '.') {
      is_float = true;
      bump();
      if (auto r = digits_after(); !r) return r;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      bump();
      if (!at_end() && (peek() == '+' || peek() == '-')) bump();
      if (auto r = digits_after(); !r) return r;
    }
    if (!is_float && !overflow) {
      // 2^63, the magnitude of the smallest int64.
      constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
      if (!negative) {
        node.kind = Kind::Unsigned;
        node.unsigned_value = magnitude;
        return {};
      }
      if (magnitude != 0 && magnitude <= kMinMagnitude) {
        node.kind = Kind::Negative;
        // 2^63 has no positive int64 form, so negating it would overflow; the minimum is given
        // directly. -9223372036854775809 is past the limit and goes on to the float conversion.
        node.negative = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                   : -static_cast<std::int64_t>(magnitude);
        return {};
      }
      // "-0" has no integer form with its sign; it reads as the float -0.0.
    }
    const std::string_view text = bytes_.substr(begin, pos_ - begin);
    double value = 0;
    // from_chars ignores the locale, so the decimal separator is a point on every system.
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The same code covers too large and too small, and `value` is left untouched, so overflows()
    // decides: 1e400 is an error, while -1e-400 becomes -0.0.
    if (ec == std::errc::result_out_of_range) {
      if (overflows(text)) return fail_here("number out of range");
      value = negative ? -0.0 : 0.0;
    } else if (ec != std::errc{} || ptr != text.data() + text.size()) {
      return fail_here("invalid number");
    }
    if (value == std::numeric_limits<double>::infinity() || value == -std::numeric_limits<double>::infinity())
      return fail_here("number out of range");
    node.kind = Kind::Float;
    node.floating = value;
    return {};
  }

  // For a number the float conversion refused as out of range: true when it is too large (as
  // opposed to too close to zero), judged by its decimal magnitude.
  static bool overflows(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') ++i;
    long long integer_digits = 0;
    bool seen_nonzero = false;
    for (; i < text.size() && is_digit(text[i]); ++i) {
      if (text[i] != '0') seen_nonzero = true;
      // Leading zeros do not count; from the first nonzero digit on, every digit does, zeros
      // included.
      if (seen_nonzero) ++integer_digits;
    }
    long long leading_fraction_zeros = 0;
    if (i < text.size() && text[i] == '.') {
      ++i;
      for (; i < text.size() && is_digit(text[i]); ++i) {
        // Counts zeros only up to the first nonzero digit of the number: two in 0.0012, none in
        // 5.0012.
        if (!seen_nonzero && text[i] == '0') ++leading_fraction_zeros;
        else seen_nonzero = true;
      }
    }
    long long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
      ++i;
      bool negative_exponent = false;
      if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative_exponent = text[i++] == '-';
      for (; i < text.size() && is_digit(text[i]); ++i) {
        // Stops growing after passing a thousand million, so a very long exponent cannot overflow
        // the long long; its sign and rough size are enough for the decision.
        if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
      }
      if (negative_exponent) exponent = -exponent;
    }
    // Writes the number as 0.d… times ten to this power. 1e400 gives 1 + 400 = 401, too large;
    // 1e-400 gives 1 - 400 = -399, too small; 0.00012e400 gives -3 + 400 = 397, too large.
    const long long magnitude = (integer_digits > 0 ? integer_digits : -leading_fraction_zeros) + exponent;
    return magnitude > 0;
  }

  // After the opening quotation mark: reads up to and including the closing one. The text must be
  // valid UTF-8 and its escapes must name Unicode scalar values.
  std::expected<std::string, std::string> read_string_body() {
    std::string out;
    while (true) {
      if (at_end()) return fail_here("EOF while parsing a string");
      const auto c = peek();
      if (c == '"') {
        bump();
        return out;
      }
      // A raw line feed in a text is refused as well; since it is taken first, the error stands at
      // column 0 of the next line.
      if (c < 0x20) {
        bump();
        return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c == '\\') {
        bump();
        if (auto r = read_escape(out); !r) return std::unexpected(r.error());
        continue;
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        bump();
        continue;
      }
      if (auto r = read_utf8_sequence(out); !r) return std::unexpected(r.error());
    }
  }

  // Checks one multi-byte sequence and copies its bytes unchanged; the decoded code point serves
  // only for the range test.
  std::expected<void, std::string> read_utf8_sequence(std::string& out) {
    const auto lead = peek();
    std::size_t length = 0;
    std::uint32_t min = 0;
    std::uint32_t cp = 0;
    // C0 and C1 could only start overlong forms and F5 upwards lies beyond U+10FFFF, so neither is
    // accepted as a lead byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, min = 0x80, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, min = 0x800, cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, min = 0x10000, cp = lead & 0x07;
    } else {
      bump();
      return fail_here("invalid unicode code point");
    }
    const std::size_t begin = pos_;
    bump();
    for (std::size_t i = 1; i < length; ++i) {
      if (at_end()) return fail_here("EOF while parsing a string");
      const auto next = peek();
      // The offending byte is not taken, so the position is that of the last byte that still
      // fitted.
      if ((next & 0xC0) != 0x80) return fail_here("invalid unicode code point");
      // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 and then to 0x20AC.
      cp = (cp << 6) | (next & 0x3F);
      bump();
    }
    // Byte patterns alone let some bad forms through: E0 80 80 decodes to 0, below the minimum for
    // three bytes, and ED A0 80 gives the surrogate 0xD800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return fail_here("invalid unicode code point");
    out.append(bytes_.substr(begin, length));
    return {};
  }

  std::expected<std::uint32_t, std::string> read_hex4() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail_here("EOF while parsing a string");
      const int digit = hex_value(peek());
      // Taken before the test, so an error names the bad digit's own column.
      bump();
      if (digit < 0) return fail_here("invalid escape");
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
  }

  // After the backslash.
  std::expected<void, std::string> read_escape(std::string& out) {
    if (at_end()) return fail_here("EOF while parsing a string");
    const auto c = peek();
    bump();
    switch (c) {
      case '"': out.push_back('"'); return {};
      case '\\': out.push_back('\\'); return {};
      case '/': out.push_back('/'); return {};
      case 'b': out.push_back('\b'); return {};
      case 'f': out.push_back('\f'); return {};
      case 'n': out.push_back('\n'); return {};
      case 'r': out.push_back('\r'); return {};
      case 't': out.push_back('\t'); return {};
      case 'u': break;
      // The byte after the backslash is already taken, so the error points at it.
      default: return fail_here("invalid escape");
    }
    auto first = read_hex4();
    if (!first) return std::unexpected(first.error());
    std::uint32_t cp = *first;
    // A trailing surrogate with no leading one before it names no character.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here("invalid unicode code point");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A leading surrogate must be followed at once by an escaped trailing one.
      if (at_end()) return fail_here("EOF while parsing a string");
      if (peek() != '\\') return fail_peek("lone leading surrogate in hex escape");
      bump();
      if (at_end()) return fail_here("EOF while parsing a string");
      if (peek() != 'u') return fail_peek("lone leading surrogate in hex escape");
      bump();
      auto second = read_hex4();
      if (!second) return std::unexpected(second.error());
      if (*second < 0xDC00 || *second > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
      // Each half carries ten bits. D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
    }
    append_utf8(out, cp);
    return {};
  }

  std::string_view bytes_;
  int max_depth_;
  // Index of the next byte to take; line_start_ is the index of the current line's first byte, so
  // their difference is the column.
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  State state_ = State::TopValue;
  // Open containers, innermost last; its size is the nesting depth that value_token checks.
  std::vector<Frame> frames_;
};

}  // namespace

// Builds the tree with its own stack instead of recursion, so nesting costs no call depth here.
// Gives either the complete tree or the first error; a partly built tree is dropped.
std::expected<Node, std::string> parse(std::string_view bytes, int max_depth) {
  PullReader reader(bytes, max_depth);
  // Open containers, innermost last, each object with its pending key.
  struct Open {
    // Only kind and start are set on opening; items or members gather as inner values finish, and
    // the end comes with the closing bracket.
    Node node;
    std::string key;
    Position key_end;
  };
  std::vector<Open> open;
  std::optional<Node> root;
  // Attaches a finished value to the innermost open container, or makes it the result.
  auto attach = [&](Node&& value) {
    if (open.empty()) {
      root = std::move(value);
      return;
    }
    Open& parent = open.back();
    if (parent.node.kind == Kind::Array) {
      parent.node.items.push_back(std::move(value));
    } else {
      // The reader gives a Key token before each value of an object, so the pending key belongs to
      // this value. Repeated keys are appended too, which lets the binder detect them.
      parent.node.members.push_back(Member{std::move(parent.key), parent.key_end, std::move(value)});
      parent.key.clear();
    }
  };
  while (true) {
    auto token = reader.next();
    if (!token) return std::unexpected(token.error());
    switch (token->kind) {
      case TokenKind::Value:
        attach(std::move(token->value));
        break;
      case TokenKind::BeginArray:
      case TokenKind::BeginObject: {
        Open entry;
        entry.node.kind = token->kind == TokenKind::BeginArray ? Kind::Array : Kind::Object;
        entry.node.start = token->start;
        open.push_back(std::move(entry));
        break;
      }
      case TokenKind::Key:
        // Keys come only from the object states, so the innermost open entry exists and is an
        // object.
        open.back().key = std::move(token->key);
        open.back().key_end = token->end;
        break;
      case TokenKind::EndArray:
      case TokenKind::EndObject: {
        Node done = std::move(open.back().node);
        done.end = token->end;
        // Popped before attaching, so that attach sees the parent as the innermost container; the
        // node was moved out above because popping destroys the entry.
        open.pop_back();
        attach(std::move(done));
        break;
      }
      case TokenKind::End:
        // root is set by now: the reader reaches End only after a top-level scalar or the closing
        // of the outermost container, and both go through attach with `open` empty.
        return std::move(*root);
    }
  }
}

}  // namespace json
