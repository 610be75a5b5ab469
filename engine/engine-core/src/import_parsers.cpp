// Timestamps, lines, plain text and speaker-labelled text. The ICU
// patterns these follow:
//   speaker header  ^(?<speaker>[A-Z][\w'.-]*(?:\s+[A-Z][\w'.-]*){0,3})\s+
//                   (?<ts>\d{1,2}:\d{2}(?::\d{2})?)\s*$
//   paragraph break \n\s*\n
//   whitespace run  \s+
#include "klovi/engine/import_parsers.h"

#include <locale.h>

#include <array>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "import_scan.h"
#include "klovi/engine/internal/engine_text.h"
#include "klovi/json/json_value.h"

namespace klovi::engine {
namespace {

namespace scan = import_scan;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// An optional sign and ASCII digits that fit 64 bits; none otherwise.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return std::nullopt;
  std::uint64_t value = 0;
  // The negative limit is one larger, so the smallest 64-bit value, -9223372036854775808, can be
  // read too. It is negated below while still unsigned, because its magnitude has no positive
  // signed form.
  const std::uint64_t limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    // Tested before the multiplication, so value * 10 + digit can't pass the limit or wrap. With
    // 922337203685477580 read so far and no minus sign, a 7 still fits, while an 8 gives (limit -
    // 8) / 10 = 922337203685477579 and is refused.
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
}

// floatingNumber() with every "," read as ".".
std::optional<double> decimalWithComma(std::string_view text) {
  // Text without a comma is read in place, with no copy. "3,5" is read as 3.5, but "1,234.5"
  // becomes "1.234.5" and gives none.
  if (text.find(',') == std::string_view::npos) return scan::floatingNumber(text);
  std::string copy(text);
  for (char& c : copy) {
    if (c == ',') c = '.';
  }
  return scan::floatingNumber(copy);
}

}  // namespace

namespace import_scan {

Segment makeSegment(double start, double end, std::string text, std::string_view speaker) {
  // Keys in their sorted order, each placed at the end.
  json::JSONValue::Object raw;
  raw.emplace_hint(raw.end(), "end", json::JSONValue::number(end));
  if (!speaker.empty()) {
    raw.emplace_hint(raw.end(), "speaker", json::JSONValue::string(std::string(speaker)));
  }
  raw.emplace_hint(raw.end(), "start", json::JSONValue::number(start));
  raw.emplace_hint(raw.end(), "text", json::JSONValue::string(std::move(text)));
  return Segment(std::move(raw));
}

std::optional<double> floatingNumber(std::string_view text) {
  // strtod would skip leading white space, so it is refused here first.
  if (text.empty() || isSpace(static_cast<unsigned char>(text[0]))) return std::nullopt;
  // Digits with one point and at most 15 digits in all: their integer over
  // a power of ten, both exact, divides to the correctly rounded value that
  // strtod gives too.
  std::uint64_t mantissa = 0;
  int digits = 0;
  int fraction = -1;
  bool simple = text.size() <= 16;
  for (std::size_t i = 0; simple && i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
      ++digits;
      if (fraction >= 0) ++fraction;
    } else if (c == '.' && fraction < 0) {
      fraction = 0;
    } else {
      simple = false;
    }
  }
  // "12.345" has mantissa 12345 and fraction 3, so it gives 12345 / 1000. A sign, an exponent, a
  // 16th digit or a text with no digit falls through to strtod.
  if (simple && digits > 0 && digits <= 15) {
    static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    return static_cast<double>(mantissa) / kPowers[fraction < 0 ? 0 : fraction];
  }
  // The fixed "C" locale keeps "." as the decimal point whatever locale the process has set. It is
  // made once and kept for the life of the process.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const std::string copy(text);
  char* end = nullptr;
  const double value = strtod_l(copy.c_str(), &end, c);
  // The whole text has to be the number: "1.5s" stops at the "s" and gives none, as does text with
  // an embedded zero byte.
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

}  // namespace import_scan

std::string ImportParsers::ParseError::description() const {
  return "invalidJSON(" + text::quotedLiteral(message) + ")";
}

bool ImportParsers::isKnownFormat(std::string_view format) {
  for (std::string_view known : knownFormats) {
    if (known == format) return true;
  }
  return false;
}

// Makes LF the only line ending: "a\r\nb\rc" gives "a\nb\nc".
std::string ImportParsers::normalizedText(std::string_view text) {
  // Every leading mark: a second one left behind would make the text change
  // again when normalised again.
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::string out;
  std::size_t cr = text.find('\r');
  if (cr == std::string_view::npos) return std::string(text);
  out.reserve(text.size());
  std::size_t copied = 0;
  while (cr != std::string_view::npos) {
    out.append(text.substr(copied, cr - copied));
    out.push_back('\n');
    copied = cr + 1;
    // A CRLF pair counts as one line end. As two, it would turn "a\r\nb" into "a\n\nb", which
    // parsePlain() would split into two paragraphs.
    if (copied < text.size() && text[copied] == '\n') ++copied;
    cr = text.find('\r', copied);
  }
  out.append(text.substr(copied));
  return out;
}

std::expected<std::vector<Segment>, ImportParsers::ParseError> ImportParsers::parse(
    std::string_view input, std::string_view format) {
  // `text` may view this string, so it has to outlive the parser call below.
  std::string normalized;
  std::string_view text = input;
  if (text.starts_with(kByteOrderMark) || text.find('\r') != std::string_view::npos) {
    normalized = normalizedText(text);
    text = normalized;
  }
  if (format == "plain") return parsePlain(text);
  if (format == "vtt") return parseWebVTT(text);
  if (format == "srt") return parseSRT(text);
  if (format == "otter") return parseSpeakerText(text);
  if (format == "json") return parseJSON(text);
  return std::unexpected(ParseError{"unknown format: " + std::string(format)});
}

// Gives seconds from "SS", "MM:SS" or "HH:MM:SS", with a point or a comma before the fraction:
// "1:02:03,5" is 3600 + 120 + 3.5 = 3723.5. A part that can't be read counts as 0 without an
// error, so 0 may also mean unreadable text.
double ImportParsers::parseTimestamp(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  std::array<std::string_view, 3> parts;
  std::size_t count = 0;
  std::string_view rest = text;
  // `count` ends as the number of colons, up to three, since the break skips the increment on the
  // last part.
  for (; count < parts.size(); ++count) {
    const std::size_t colon = rest.find(':');
    parts[count] = rest.substr(0, colon);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  auto whole = [](std::string_view part) {
    return static_cast<double>(wholeNumber(part).value_or(0));
  };
  if (count == 1) return whole(parts[0]) * 60 + decimalWithComma(parts[1]).value_or(0);
  if (count == 2) {
    return whole(parts[0]) * 3600 + whole(parts[1]) * 60 + decimalWithComma(parts[2]).value_or(0);
  }
  // Reached with no colon, as in "90.5", and with three or more, where the colons make the number
  // unreadable and the result 0.
  return decimalWithComma(text).value_or(0);
}

// The lines are views into `text`, which must outlive them. "a\n\nb\n" gives "a", "" and "b":
// blank lines are kept, but a line end that closes the text adds no empty last line.
std::vector<std::string_view> ImportParsers::splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::vector<Segment> ImportParsers::parsePlain(std::string_view text) {
  std::vector<Segment> segments;
  for (std::string_view piece : scan::paragraphs(scan::trim(text))) {
    const std::string_view trimmed = scan::trim(piece);
    // paragraphs() returns one empty piece for empty text; this keeps it from becoming a segment.
    if (trimmed.empty()) continue;
    segments.push_back(scan::makeSegment(0, 0, scan::collapsedSpaces(trimmed), {}));
  }
  return segments;
}

// Gathers lines under the latest header and joins them into one segment when the next header or
// the end of the text comes. "Ann Lee 0:05", "Hello", "there", "Bob 1:10", "Hi" gives "Hello
// there" by Ann Lee at 5 and "Hi" by Bob at 70.
std::vector<Segment> ImportParsers::parseSpeakerText(std::string_view text) {
  std::vector<Segment> segments;
  std::optional<std::string> speaker;
  double time = 0;
  std::vector<std::string_view> pending;
  auto flush = [&] {
    // Lines before the first header have no speaker and are dropped here.
    if (speaker && !pending.empty()) {
      std::string joined;
      for (std::string_view line : pending) {
        const std::string_view trimmed = scan::trim(line);
        if (trimmed.empty()) continue;
        if (!joined.empty()) joined.push_back(' ');
        joined.append(trimmed);
      }
      if (!joined.empty()) {
        segments.push_back(scan::makeSegment(time, time, scan::collapsedSpaces(joined), *speaker));
      }
    }
    pending.clear();
  };
  for (std::string_view line : splitLines(text)) {
    if (auto header = scan::speakerHeader(scan::trim(line))) {
      // The gathered lines belong to the previous header, so they go out before its speaker and
      // time are replaced.
      flush();
      speaker = std::string(scan::trim(header->speaker));
      time = parseTimestamp(header->stamp);
    } else {
      pending.push_back(line);
    }
  }
  // No header follows the last speaker's lines, so they need this call.
  flush();
  return segments;
}

}  // namespace klovi::engine
