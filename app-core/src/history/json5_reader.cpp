/*
 * Reads JSON5 text into a JSONValue by recursive descent, straight from the characters with no
 * token list in between. parse() checks the encoding and hands the text to a Reader, whose methods
 * share one cursor and move it forward as they accept input. document() reads a single value,
 * value() picks the form from the first character, and object() and array() call value() again
 * with a growing depth. An empty optional means failure and is passed straight up, so a caller
 * gets a whole value or nothing.
 */
#include "history/json5_reader.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "klovi/json/utf8.h"
#include "klovi/platform/unicode.h"

namespace klovi::app::internal::json5 {
namespace {

using json::JSONValue;

// Bounds the recursion between value(), object() and array(), so that hostile or broken nesting
// fails instead of using up the stack. The outermost value has depth 0.
constexpr int kMaxDepth = 256;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The caller must have checked isHexDigit(); for other characters the result is meaningless.
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
// Bytes from 0x80 up belong to multi-byte UTF-8 characters and are accepted without decoding. The
// cast matters because plain char may be signed, which would make those bytes negative.
bool isIdentifierStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Serves one parse. It holds only a view, so the text must outlive it, and after a failure the
// cursor may stand anywhere.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<JSONValue> document() {
    if (!skipSpace()) return std::nullopt;
    auto value = this->value(0);
    // Anything but space and comments after the value fails the document, so "1 2" gives none, not
    // 1.
    if (!value || !skipSpace() || pos_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  bool atEnd() const { return pos_ >= text_.size(); }
  // The '\0' at the end lets callers compare with punctuation or test for a digit without a
  // separate end check.
  char peek() const { return atEnd() ? '\0' : text_[pos_]; }
  bool startsWith(std::string_view word) const { return text_.substr(pos_).starts_with(word); }

  // Skips white space and comments; false for a comment left open.
  bool skipSpace() {
    while (!atEnd()) {
      const char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
        ++pos_;
      } else if (startsWith("//")) {
        while (!atEnd() && text_[pos_] != '\n' && text_[pos_] != '\r') ++pos_;
      } else if (startsWith("/*")) {
        const auto close = text_.find("*/", pos_ + 2);
        if (close == std::string_view::npos) return false;
        pos_ = close + 2;
      } else if (static_cast<unsigned char>(c) >= 0x80) {
        // U+00A0, U+FEFF, U+2028, U+2029 and the other Unicode spaces.
        const auto scalars = platform::unicode::firstScalars(text_.substr(pos_), 1);
        const auto decoded = platform::unicode::scalars(scalars);
        // A character that is no space ends the run and stays unread for the caller. U+FEFF is
        // tested by itself because Unicode doesn't class it as white space.
        if (decoded.empty() ||
            !(platform::unicode::isWhiteSpace(decoded[0]) || decoded[0] == 0xFEFF))
          return true;
        pos_ += scalars.size();
      } else {
        return true;
      }
    }
    return true;
  }

  // Expects the caller to have skipped space already. Whatever matches no other form goes to
  // number(), which also knows Infinity and NaN and refuses the rest.
  std::optional<JSONValue> value(int depth) {
    if (depth > kMaxDepth || atEnd()) return std::nullopt;
    const char c = text_[pos_];
    if (c == '{') return object(depth + 1);
    if (c == '[') return array(depth + 1);
    if (c == '"' || c == '\'') {
      auto text = string();
      if (!text) return std::nullopt;
      return JSONValue::string(std::move(*text));
    }
    if (literal("null")) return JSONValue::null();
    if (literal("true")) return JSONValue::boolean(true);
    if (literal("false")) return JSONValue::boolean(false);
    return number();
  }

  // Consumes `word` when it stands whole at the position.
  bool literal(std::string_view word) {
    if (!startsWith(word)) return false;
    const std::size_t after = pos_ + word.size();
    // A following letter or digit means a longer word, so "nullable" is not read as null with text
    // left over.
    if (after < text_.size() && (isIdentifierStart(text_[after]) || isDigit(text_[after])))
      return false;
    pos_ = after;
    return true;
  }

  // Starts on the opening brace. The closing brace is looked for before each key, which is what
  // admits a trailing comma: {a:1,} is read, while {,} fails because no key starts with a comma.
  std::optional<JSONValue> object(int depth) {
    ++pos_;  // {
    JSONValue::Object members;
    while (true) {
      if (!skipSpace()) return std::nullopt;
      if (peek() == '}') {
        ++pos_;
        return JSONValue::object(std::move(members));
      }
      auto key = peek() == '"' || peek() == '\'' ? string() : identifier();
      if (!key || !skipSpace() || peek() != ':') return std::nullopt;
      ++pos_;
      if (!skipSpace()) return std::nullopt;
      auto member = value(depth);
      if (!member) return std::nullopt;
      // try_emplace leaves an existing entry alone, so {a:1,a:2} gives a the value 1. The second
      // value has still been parsed, and a malformed one fails the object.
      members.try_emplace(std::move(*key), std::move(*member));
      if (!skipSpace()) return std::nullopt;
      if (peek() == ',') {
        ++pos_;
      } else if (peek() != '}') {
        return std::nullopt;
      }
    }
  }

  // Works like object(): [1,] has one element, and [,] fails because value() finds nothing to read
  // at the comma.
  std::optional<JSONValue> array(int depth) {
    ++pos_;  // [
    JSONValue::Array elements;
    while (true) {
      if (!skipSpace()) return std::nullopt;
      if (peek() == ']') {
        ++pos_;
        return JSONValue::array(std::move(elements));
      }
      auto element = value(depth);
      if (!element) return std::nullopt;
      elements.push_back(std::move(*element));
      if (!skipSpace()) return std::nullopt;
      if (peek() == ',') {
        ++pos_;
      } else if (peek() != ']') {
        return std::nullopt;
      }
    }
  }

  // Digits may continue a name but not start it. Words such as null are ordinary keys here, since
  // value() is not consulted.
  std::optional<std::string> identifier() {
    const std::size_t start = pos_;
    if (atEnd() || !isIdentifierStart(text_[pos_])) return std::nullopt;
    while (!atEnd() && (isIdentifierStart(text_[pos_]) || isDigit(text_[pos_]))) ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }

  // Four hexadecimal digits at the position, consumed.
  std::optional<char32_t> hex4() {
    // The cursor moves only once all four digits have passed, so a failure leaves it where it was.
    if (pos_ + 4 > text_.size()) return std::nullopt;
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_ + i];
      if (!isHexDigit(c)) return std::nullopt;
      value = value * 16 + static_cast<char32_t>(hexValue(c));
    }
    pos_ += 4;
    return value;
  }

  // Only the quote that opened the string closes it, so the other kind may stand inside unescaped.
  // Unescaped bytes are copied as they are, but a bare line break fails the string.
  std::optional<std::string> string() {
    const char quote = text_[pos_++];
    std::string out;
    while (true) {
      if (atEnd()) return std::nullopt;
      const char c = text_[pos_++];
      if (c == quote) return out;
      if (c == '\n' || c == '\r') return std::nullopt;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (atEnd()) return std::nullopt;
      const char e = text_[pos_++];
      switch (e) {
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'v':
          out += '\v';
          break;
        case '0':
          // A digit after \0 would make it look like an octal escape, which is refused, as are \1
          // to \9 below.
          if (isDigit(peek())) return std::nullopt;
          out += '\0';
          break;
        case '\n':  // a line continuation
          break;
        case '\r':
          // CR LF is one line break. Left unread, the LF would count as a bare line break and fail
          // the string.
          if (peek() == '\n') ++pos_;
          break;
        case 'x': {
          if (pos_ + 2 > text_.size() || !isHexDigit(text_[pos_]) || !isHexDigit(text_[pos_ + 1]))
            return std::nullopt;
          const char32_t scalar =
              static_cast<char32_t>(hexValue(text_[pos_]) * 16 + hexValue(text_[pos_ + 1]));
          pos_ += 2;
          // The two digits name a code point, not a byte: \xe9 is 233 and is written as two UTF-8
          // bytes, which keeps the result valid UTF-8.
          platform::unicode::appendUtf8(out, scalar);
          break;
        }
        case 'u': {
          auto unit = hex4();
          if (!unit) return std::nullopt;
          char32_t scalar = *unit;
          if (scalar >= 0xD800 && scalar <= 0xDBFF && startsWith("\\u")) {
            const std::size_t mark = pos_;
            pos_ += 2;
            const auto low = hex4();
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
              scalar = 0x10000 + ((scalar - 0xD800) << 10) + (*low - 0xDC00);
            } else {
              pos_ = mark;
            }
          }
          // A lone surrogate has no UTF-8 form.
          if (scalar >= 0xD800 && scalar <= 0xDFFF) scalar = 0xFFFD;
          platform::unicode::appendUtf8(out, scalar);
          break;
        }
        default:
          if (isDigit(e)) return std::nullopt;
          // U+2028 and U+2029 after a backslash continue the line; every
          // other escaped character stands for itself.
          if (text_.substr(pos_ - 1).starts_with("\u2028") ||
              text_.substr(pos_ - 1).starts_with("\u2029")) {
            // The first of the separator's three bytes was consumed as e, so two remain.
            pos_ += 2;
            break;
          }
          out += e;
      }
    }
  }

  // The sign is taken off first and applied to the finished value, so it may precede each of the
  // forms below.
  std::optional<JSONValue> number() {
    bool negative = false;
    if (peek() == '+' || peek() == '-') {
      negative = peek() == '-';
      ++pos_;
    }
    const double sign = negative ? -1.0 : 1.0;
    if (literal("Infinity"))
      return JSONValue::number(sign * std::numeric_limits<double>::infinity());
    if (literal("NaN")) return JSONValue::number(std::numeric_limits<double>::quiet_NaN());
    if (startsWith("0x") || startsWith("0X")) {
      pos_ += 2;
      const std::size_t start = pos_;
      while (!atEnd() && isHexDigit(text_[pos_])) ++pos_;
      if (pos_ == start) return std::nullopt;
      double value = 0;
      // Adding up in a double means that a long run of digits loses precision instead of wrapping
      // round. 0xFF goes from 15 to 15 * 16 + 15 = 255.
      for (std::size_t i = start; i < pos_; ++i) value = value * 16 + hexValue(text_[i]);
      return wholeNumber(sign * value);
    }
    const std::size_t start = pos_;
    bool integral = true;
    // Counts digits on both sides of the point, so ".5" and "5." pass and a lone "." fails.
    std::size_t digits = 0;
    while (!atEnd() && isDigit(text_[pos_])) ++pos_, ++digits;
    if (peek() == '.') {
      integral = false;
      ++pos_;
      while (!atEnd() && isDigit(text_[pos_])) ++pos_, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (peek() == 'e' || peek() == 'E') {
      integral = false;
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      const std::size_t exponent = pos_;
      while (!atEnd() && isDigit(text_[pos_])) ++pos_;
      if (pos_ == exponent) return std::nullopt;
    }
    const std::string_view literalText = text_.substr(start, pos_ - start);
    // The digits carry no sign here, so whole is not negative and negating it can't overflow. A
    // magnitude beyond 64 bits, such as 9223372036854775808, falls through and is read as a
    // double.
    if (integral) {
      std::int64_t whole = 0;
      const auto [end, error] =
          std::from_chars(literalText.data(), literalText.data() + literalText.size(), whole);
      if (error == std::errc() && end == literalText.data() + literalText.size())
        return JSONValue::integer(negative ? -whole : whole);
    }
    // Locale-independent, unlike strtod under the application's locale.
    double value = 0;
    const auto [end, error] =
        std::from_chars(literalText.data(), literalText.data() + literalText.size(), value);
    if (end != literalText.data() + literalText.size()) return std::nullopt;
    if (error == std::errc::result_out_of_range) {
      // Too large reads as infinite (and so as no number to its users), too
      // small as 0.
      const auto exponent = literalText.find_first_of("eE");
      // from_chars reports one error for both extremes and leaves value unchanged, so the sign of
      // the exponent decides: 1e-400 becomes 0 and 1e400 infinite.
      const bool tiny =
          exponent != std::string_view::npos && literalText.substr(exponent + 1).starts_with('-');
      value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (error != std::errc()) {
      return std::nullopt;
    }
    return JSONValue::number(sign * value);
  }

  // Converting a double outside the range of int64_t is undefined, so the bound sits a little
  // below 2^63, about 9.22e18. Larger hexadecimal numbers, infinity included, stay doubles.
  static JSONValue wholeNumber(double value) {
    if (std::fabs(value) < 9.2e18) return JSONValue::integer(static_cast<std::int64_t>(value));
    return JSONValue::number(value);
  }

  std::string_view text_;
  // Byte offset of the next unread character. It must not pass text_.size(), because substr()
  // throws beyond that.
  std::size_t pos_ = 0;
};

}  // namespace

// Checking the encoding once up front is what allows string() and identifier() to copy non-ASCII
// bytes undecoded.
std::optional<json::JSONValue> parse(std::string_view bytes) {
  if (!json::isValidUtf8(bytes)) return std::nullopt;
  return Reader(bytes).document();
}

}  // namespace klovi::app::internal::json5
