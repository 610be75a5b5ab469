/*
 * Checks a serialised request body against Notion's limits in one pass, without building a tree. A
 * recursive scanner validates the JSON grammar and, on the way, counts array items, blocks, the
 * depth of nested children and the UTF-16 length of text runs. It keeps the path to the current
 * value, so that a violation can name its place. violations() puts the size check, the scanner's
 * finds and the block total together; a body that does not parse gives notJSON in place of the
 * finds.
 */
#include "klovi/delivery/notion/notion_request_limits.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>

namespace klovi::delivery {
namespace {

using Violation = NotionRequestLimits::Violation;

// Callers fetch one byte more than this, which tells a name that was cut from one of exactly 64
// bytes.
constexpr std::size_t kKeyDisplayBytes = 64;

// One step on the way from the body to the current value. The key points into the scanned bytes,
// which must outlive it.
struct Step {
  // A member name: its raw (still escaped) bytes between the quotes.
  std::string_view key;
  // An array element, when `isIndex`.
  std::size_t index = 0;
  bool isIndex = false;
};

// The lead byte tells the length and each further byte carries six bits: 0x20AC becomes E2 82 AC.
// Surrogates have no UTF-8 form, so the caller must have replaced them.
void appendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Reads exactly four hex digits: "00e9" gives 0xE9. Fewer characters left, or any other character,
// gives none.
std::optional<std::uint32_t> hexValue(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    value <<= 4;
    if (c >= '0' && c <= '9') {
      value |= static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value |= static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      value |= static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return value;
}

// The unescaped bytes of a member name, until at least `limit` bytes. The
// scan has already checked the escapes.
std::string decodedKey(std::string_view raw, std::size_t limit) {
  std::string out;
  std::size_t i = 0;
  // One escape can add up to four bytes, so the result may pass the limit by three.
  while (i < raw.size() && out.size() < limit) {
    if (raw[i] != '\\' || i + 1 >= raw.size()) {
      out.push_back(raw[i++]);
      continue;
    }
    const char escaped = raw[i + 1];
    i += 2;
    switch (escaped) {
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        std::uint32_t code = hexValue(raw, i).value_or(0xFFFD);
        i += 4;
        if (code >= 0xD800 && code <= 0xDBFF && i + 6 <= raw.size() && raw[i] == '\\' &&
            raw[i + 1] == 'u') {
          const std::optional<std::uint32_t> low = hexValue(raw, i + 2);
          if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
            i += 6;
          }
        }
        // A surrogate still alone here cannot be encoded and becomes U+FFFD.
        if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;
        appendUtf8(out, code);
        break;
      }
      // Quote, backslash and slash stand for themselves.
      default:
        out.push_back(escaped);
        break;
    }
  }
  return out;
}

bool matches(std::string_view raw, std::string_view text) {
  if (raw.find('\\') == std::string_view::npos) return raw == text;
  return decodedKey(raw, text.size() + 1) == text;
}

// Length of the well-formed UTF-8 sequence at `bytes[at]`, or 0.
std::size_t utf8Length(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  // Bounds of the second byte, narrowed for four lead bytes: E0 and F0 to refuse overlong forms,
  // ED to refuse surrogates, F4 to refuse values above U+10FFFF. Later bytes have the full range.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead == 0xE0) {
    length = 3, low = 0xA0;
  } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
    length = 3;
  } else if (lead == 0xED) {
    length = 3, high = 0x9F;
  } else if (lead == 0xF0) {
    length = 4, low = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    length = 4;
  } else if (lead == 0xF4) {
    length = 4, high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > bytes.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = at + 2; i < at + length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// A member name for people: at most 64 bytes of valid text, controls and
// separators shown as U+FFFD, "…" when cut.
std::string keyText(std::string_view raw) {
  const std::string bytes = raw.find('\\') == std::string_view::npos
                                ? std::string(raw.substr(0, kKeyDisplayBytes + 1))
                                : decodedKey(raw, kKeyDisplayBytes + 1);
  const std::string_view shown = std::string_view(bytes).substr(0, kKeyDisplayBytes);
  std::string out;
  std::size_t i = 0;
  while (i < shown.size()) {
    const unsigned char c = static_cast<unsigned char>(shown[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F) {
        out += "\uFFFD";
      } else {
        out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    const std::size_t length = utf8Length(shown, i);
    // A character split by the 64-byte cut also ends here. After 63 ASCII bytes, a two-byte
    // character leaves only its lead byte, shown as U+FFFD before the ellipsis.
    if (length == 0) {
      out += "\uFFFD";
      ++i;
      continue;
    }
    const std::string_view sequence = shown.substr(i, length);
    // C1 controls, LINE SEPARATOR and PARAGRAPH SEPARATOR.
    const bool control = (sequence.size() == 2 && static_cast<unsigned char>(sequence[0]) == 0xC2 &&
                          static_cast<unsigned char>(sequence[1]) < 0xA0) ||
                         sequence == "\u2028" || sequence == "\u2029";
    out += control ? std::string("\uFFFD") : std::string(sequence);
    i += length;
  }
  if (bytes.size() > kKeyDisplayBytes) out += "\u2026";
  return out;
}

// Recursive descent over the bytes, with position_ on the next unread one. A false from any method
// ends the whole scan and leaves path_ and nesting_ as they were, so a Scanner serves one document
// only.
class Scanner {
 public:
  explicit Scanner(std::string_view bytes) : bytes_(bytes) {}

  bool scanDocument() {
    skipBlanks();
    if (atEnd() || peek() != '{') return false;
    // Depth 0 means that no children array has been entered yet.
    if (!scanObject(0, false)) return false;
    skipBlanks();
    return atEnd();
  }

  std::vector<Violation>& found() { return found_; }
  std::size_t blocks() const { return blocks_; }

 private:
  bool atEnd() const { return position_ >= bytes_.size(); }
  char peek() const { return bytes_[position_]; }
  void skipBlanks() {
    while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
      ++position_;
    }
  }
  // The cap stops recording, not scanning: syntax errors and blocks beyond it still count.
  bool canRecord() const { return found_.size() < NotionRequestLimits::maxReportedViolations; }

  // Objects and arrays share this count, which bounds the recursion of the scanner itself. Each
  // successful close must take one off again. The caller has already seen the bracket that is
  // skipped here.
  bool open() {
    if (++nesting_ > NotionRequestLimits::maxNesting) return false;
    ++position_;
    return true;
  }

  // Writes the path for people, as in children[0].paragraph.rich_text[2]. `dropLast` leaves out
  // that many steps at the end; an empty path reads "(body)".
  std::string render(std::size_t dropLast = 0) const {
    std::string out;
    const std::size_t count = path_.size() >= dropLast ? path_.size() - dropLast : 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (path_[i].isIndex) {
        out += fmt::format("[{}]", path_[i].index);
      } else {
        if (!out.empty()) out += ".";
        out += keyText(path_[i].key);
      }
    }
    return out.empty() ? "(body)" : out;
  }

  // `depth` is the number of children arrays around this object. `isText` is set for the object
  // held by a "text" member, the only place where "content" is measured as a run.
  bool scanObject(std::size_t depth, bool isText) {
    if (!open()) return false;
    skipBlanks();
    if (!atEnd() && peek() == '}') {
      ++position_;
      --nesting_;
      return true;
    }
    for (;;) {
      // After a comma the loop comes back here and demands a name, so a trailing comma is refused.
      skipBlanks();
      if (atEnd() || peek() != '"') return false;
      const std::size_t nameStart = position_ + 1;
      // This tests whether there is a result, not the unit count, so an empty name passes.
      if (!scanString()) return false;
      // The position is already past the closing quote, hence the minus one. In {"ab": the name
      // starts at 2 and the position is 5, which leaves 2 bytes. Escapes stay undecoded.
      const std::string_view name = bytes_.substr(nameStart, position_ - 1 - nameStart);
      skipBlanks();
      if (atEnd() || peek() != ':') return false;
      ++position_;
      skipBlanks();
      if (atEnd()) return false;
      path_.push_back(Step{name});
      const char next = peek();
      bool scanned = false;
      // The value's first character decides along with the name: a "children" that is not an
      // array, or a "text" that is a plain string, is scanned as an ordinary value.
      if (next == '[' && matches(name, "children")) {
        scanned = scanArray(depth + 1, true);
      } else if (next == '{' && matches(name, "text")) {
        scanned = scanObject(depth, true);
      } else if (next == '"' && isText && matches(name, "content")) {
        const std::optional<std::size_t> units = scanString();
        scanned = units.has_value();
        if (units && *units > NotionRequestLimits::maxRunUnits && canRecord()) {
          // Dropping "text" and "content" from the path names the run that holds them.
          found_.push_back(Violation::runUnits(render(2), *units));
        }
      } else {
        scanned = scanValue(depth);
      }
      if (!scanned) return false;
      path_.pop_back();
      skipBlanks();
      if (atEnd()) return false;
      if (peek() == ',') {
        ++position_;
        continue;
      }
      if (peek() != '}') return false;
      ++position_;
      --nesting_;
      return true;
    }
  }

  // For a children array `depth` already includes the array itself, as scanObject adds one. Other
  // arrays pass it on unchanged, so a rich text list adds no depth.
  bool scanArray(std::size_t depth, bool isChildren) {
    if (!open()) return false;
    // Recorded before the elements are read, so an outer array is reported ahead of those nested
    // in it.
    if (isChildren && depth > NotionRequestLimits::maxChildrenDepth && canRecord()) {
      found_.push_back(Violation::childrenDepth(render(), depth));
    }
    skipBlanks();
    std::size_t count = 0;
    if (!atEnd() && peek() == ']') {
      ++position_;
    } else {
      for (;;) {
        // The index is pushed before the element is read, so violations inside it carry the right
        // place.
        path_.push_back(Step{{}, count, true});
        skipBlanks();
        if (atEnd()) return false;
        bool scanned = false;
        if (peek() == '"') {
          scanned = scanString().has_value();
        } else if (peek() == '[') {
          scanned = scanArray(depth, false);
        } else if (peek() == '{') {
          scanned = scanObject(depth, false);
        } else {
          scanned = scanScalar();
        }
        if (!scanned) return false;
        path_.pop_back();
        ++count;
        skipBlanks();
        if (atEnd()) return false;
        if (peek() == ',') {
          ++position_;
          continue;
        }
        if (peek() != ']') return false;
        ++position_;
        break;
      }
    }
    // Every element step has been popped by now, so the path names the array itself.
    if (count > NotionRequestLimits::maxArrayItems && canRecord()) {
      found_.push_back(Violation::arrayItems(render(), count));
    }
    // Arrays at all depths add to one total: two blocks, one of them with three children, make
    // five.
    if (isChildren) blocks_ += count;
    --nesting_;
    return true;
  }

  bool scanValue(std::size_t depth) {
    skipBlanks();
    if (atEnd()) return false;
    if (peek() == '"') return scanString().has_value();
    if (peek() == '[') return scanArray(depth, false);
    if (peek() == '{') return scanObject(depth, false);
    return scanScalar();
  }

  // Only the word itself is consumed. In "truex" the x is left over, and the caller refuses it
  // because it is neither a comma nor a closing bracket.
  bool scanScalar() {
    for (std::string_view word : {"true", "false", "null"}) {
      if (bytes_.substr(position_, word.size()) == word) {
        position_ += word.size();
        return true;
      }
    }
    return scanNumber();
  }

  bool digit() const { return !atEnd() && peek() >= '0' && peek() <= '9'; }
  bool digits() {
    if (!digit()) return false;
    while (digit()) ++position_;
    return true;
  }

  bool scanNumber() {
    if (!atEnd() && peek() == '-') ++position_;
    if (!digit()) return false;
    // A leading zero stands alone: in "01" the 1 is left over and refused by the caller.
    if (peek() == '0') {
      ++position_;
    } else {
      (void)digits();  // at least one: checked above
    }
    if (!atEnd() && peek() == '.') {
      ++position_;
      if (!digits()) return false;
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
      ++position_;
      if (!atEnd() && (peek() == '+' || peek() == '-')) ++position_;
      if (!digits()) return false;
    }
    return true;
  }

  // UTF-16 units of the string at the position, or none when malformed.
  std::optional<std::size_t> scanString() {
    // Callers have already seen the opening quote. On success the position is just past the
    // closing one.
    ++position_;
    std::size_t units = 0;
    while (!atEnd()) {
      const unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++position_;
        return units;
      }
      if (c == '\\') {
        if (position_ + 1 >= bytes_.size()) return std::nullopt;
        const char escaped = bytes_[position_ + 1];
        if (escaped == 'u') {
          // Only the four digits are checked, not whether surrogates pair up. The step of six
          // covers the backslash, the u and the digits.
          if (!hexValue(bytes_, position_ + 2)) return std::nullopt;
          position_ += 6;
        } else if (std::string_view("\"\\/bfnrt").find(escaped) != std::string_view::npos) {
          position_ += 2;
        } else {
          return std::nullopt;
        }
        // An escape is one unit, so a pair of surrogate escapes counts two, the same as the
        // character written as raw UTF-8.
        ++units;
      } else if (c < 0x20) {
        return std::nullopt;
      } else if (c >= 0x80) {
        const std::size_t length = utf8Length(bytes_, position_);
        if (length == 0) return std::nullopt;
        position_ += length;
        // Four-byte characters lie above U+FFFF and take two UTF-16 units; shorter ones take one.
        // An "é" is two bytes but one unit.
        units += length == 4 ? 2 : 1;
      } else {
        ++position_;
        ++units;
      }
    }
    return std::nullopt;
  }

  std::string_view bytes_;
  std::size_t position_ = 0;
  std::vector<Violation> found_;
  std::size_t blocks_ = 0;
  std::vector<Step> path_;
  std::size_t nesting_ = 0;
};

}  // namespace

std::string Violation::description() const {
  switch (kind) {
    case Kind::bodyBytes:
      return fmt::format("{} bytes (limit {})", count, NotionRequestLimits::maxBodyBytes);
    case Kind::arrayItems:
      return fmt::format("{} holds {} items (limit {})", path, count,
                         NotionRequestLimits::maxArrayItems);
    case Kind::blocks:
      return fmt::format("{} blocks (limit {})", count, NotionRequestLimits::maxBlocks);
    case Kind::childrenDepth:
      return fmt::format("{} nests children {} deep (limit {})", path, count,
                         NotionRequestLimits::maxChildrenDepth);
    case Kind::runUnits:
      return fmt::format("{} holds {} UTF-16 units (limit {})", path, count,
                         NotionRequestLimits::maxRunUnits);
    // Broken syntax and too deep nesting share the message below, as the scanner does not tell
    // them apart.
    case Kind::notJSON:
      break;
  }
  return fmt::format("the body is not one JSON object nested at most {} deep",
                     NotionRequestLimits::maxNesting);
}

std::vector<Violation> NotionRequestLimits::violations(std::string_view body) {
  std::vector<Violation> result;
  if (body.size() > maxBodyBytes) result.push_back(Violation::bodyBytes(body.size()));
  Scanner scanner(body);
  if (!scanner.scanDocument()) {
    // What the scanner had found up to the break is dropped; only an excess size is still reported
    // beside this.
    result.push_back(Violation::notJSON());
    return result;
  }
  for (Violation& violation : scanner.found()) result.push_back(std::move(violation));
  // The total is known only after the whole scan, so it comes last. Like the size, it is added
  // outside the scanner's cap.
  if (scanner.blocks() > maxBlocks) result.push_back(Violation::blocks(scanner.blocks()));
  return result;
}

}  // namespace klovi::delivery
