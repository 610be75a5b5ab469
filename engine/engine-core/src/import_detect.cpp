// Format detection. The ICU patterns it follows (TS the WebVTT stamp
// (?:\d+:)?\d{2}:\d{2}\.\d{3}):
//   header check (multi-line)       ^WEBVTT\b
//   WebVTT timing                   TS\s+-->\s+TS
//   SubRip index and timing (m-l)   ^\d+\s*$\n\d{2}:\d{2}:\d{2}[,.]\d{3}\s+-->
//   SubRip timing                   \d{2}:\d{2}:\d{2},\d{3}\s+-->\s+\d{2}:\d{2}:\d{2},\d{3}
//   speaker header (multi-line)     ^[A-Z][\w'.-]*(?:\s+[A-Z][\w'.-]*){0,3}\s+
//                                   \d{1,2}:\d{2}(?::\d{2})?\s*$
// Each timing pattern is found from its arrow: the stamp before it and the
// stamp after it are checked where they must lie.
#include <unicode/uchar.h>

#include <string>
#include <vector>

#include "import_scan.h"
#include "klovi/engine/import_parsers.h"
#include "klovi/json/parser.h"
#include "klovi/platform/unicode.h"

namespace klovi::engine {
namespace {

namespace scan = import_scan;

constexpr std::size_t kHeadCharacters = 4096;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A mask of scalars: 'd' a \d scalar, every other character itself.
bool matchesForward(std::string_view text, std::size_t at, std::string_view mask,
                    std::size_t& end) {
  for (char m : mask) {
    if (at >= text.size()) return false;
    if (m == 'd') {
      const scan::Scalar s = scan::scalarAt(text, at);
      if (!scan::isDigit(s.value)) return false;
      at += s.size;
    } else {
      if (text[at] != m) return false;
      ++at;
    }
  }
  end = at;
  return true;
}

bool matchesBackward(std::string_view text, std::size_t end, std::string_view mask,
                     std::size_t& start) {
  for (auto m = mask.rbegin(); m != mask.rend(); ++m) {
    if (end == 0) return false;
    if (*m == 'd') {
      const std::size_t previous = scan::previousStart(text, end);
      if (!scan::isDigit(scan::scalarAt(text, previous).value)) return false;
      end = previous;
    } else {
      if (text[end - 1] != *m) return false;
      --end;
    }
  }
  start = end;
  return true;
}

// "(?:\d+:)?\d{2}:\d{2}\.\d{3}" at `at`.
bool webVttStampAt(std::string_view text, std::size_t at) {
  std::size_t end = 0;
  const std::size_t hours = scan::skipDigits(text, at);
  if (hours > at && scan::literalAt(text, hours, ":") &&
      matchesForward(text, hours + 1, "dd:dd.ddd", end)) {
    return true;
  }
  return matchesForward(text, at, "dd:dd.ddd", end);
}

// Whether some "-->" of the text has `before` ending just ahead of its
// spaces and `after` (when given) just behind them.
template <typename Before, typename After>
bool anyArrow(std::string_view text, Before&& before, After&& after) {
  for (std::size_t arrow = text.find("-->"); arrow != std::string_view::npos;
       arrow = text.find("-->", arrow + 1)) {
    const std::size_t spaces = scan::spacesBefore(text, arrow);
    if (spaces == arrow || !before(spaces)) continue;
    const std::size_t next = scan::skipSpaces(text, arrow + 3);
    if (after(arrow + 3, next)) return true;
  }
  return false;
}

bool hasWebVttTiming(std::string_view text) {
  return anyArrow(
      text,
      [&](std::size_t end) {
        std::size_t start = 0;
        return matchesBackward(text, end, "dd:dd.ddd", start);
      },
      [&](std::size_t from, std::size_t next) { return next > from && webVttStampAt(text, next); });
}

bool hasSrtIndexAndTiming(std::string_view text) {
  return anyArrow(
      text,
      [&](std::size_t end) {
        std::size_t stamp = 0;
        if (!matchesBackward(text, end, "dd:dd:dd,ddd", stamp) &&
            !matchesBackward(text, end, "dd:dd:dd.ddd", stamp)) {
          return false;
        }
        // "^\d+\s*$\n" just before the stamp.
        if (stamp == 0 || text[stamp - 1] != '\n' || !scan::atLineEnd(text, stamp - 1)) {
          return false;
        }
        const std::size_t spaces = scan::spacesBefore(text, stamp - 1);
        const std::size_t number = scan::digitsBefore(text, spaces);
        return number < spaces && scan::atLineStart(text, number);
      },
      [](std::size_t, std::size_t) { return true; });
}

bool hasSrtTiming(std::string_view text) {
  return anyArrow(
      text,
      [&](std::size_t end) {
        std::size_t start = 0;
        return matchesBackward(text, end, "dd:dd:dd,ddd", start);
      },
      [&](std::size_t from, std::size_t next) {
        std::size_t end = 0;
        return next > from && matchesForward(text, next, "dd:dd:dd,ddd", end);
      });
}

// The first `count` user-perceived characters of `text`, found on a prefix
// that grows until it holds them (a character break is final once a later
// scalar follows it).
std::string_view firstCharacters(std::string_view text, std::size_t count) {
  for (std::size_t prefix = count * 4;; prefix *= 2) {
    if (prefix >= text.size()) {
      const std::vector<std::size_t> ends = platform::unicode::graphemeEnds(text);
      return ends.size() <= count ? text : text.substr(0, ends[count - 1]);
    }
    const std::vector<std::size_t> ends = platform::unicode::graphemeEnds(text.substr(0, prefix));
    if (ends.size() > count) return text.substr(0, ends[count - 1]);
  }
}

// ICU's "\b" after a word character at `at`: the end of the text, or a
// scalar that is no word character. A combining or format scalar there is
// never a boundary: ICU looks through it.
bool wordEndsAt(std::string_view text, std::size_t at) {
  if (at == text.size()) return true;
  const auto c = static_cast<UChar32>(scan::scalarAt(text, at).value);
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) || u_charType(c) == U_FORMAT_CHAR) {
    return false;
  }
  return !scan::isWord(static_cast<char32_t>(c));
}

bool hasWebVttHeader(std::string_view head) {
  bool found = false;
  scan::forEachLineMark(head, 0, true, [&](std::size_t p) {
    if (!scan::atLineStart(head, p) || !scan::literalAt(head, p, "WEBVTT")) return false;
    found = wordEndsAt(head, p + 6);
    return found;
  });
  return found;
}

bool looksLikeJsonTranscript(std::string_view text) {
  json::Parser parser;
  auto root = parser.parse(text);
  if (!root) return false;
  if (root->isObject()) return root->size() > 0 && root->find("segments").has_value();
  if (!root->isArray() || root->size() == 0) return false;
  const json::Node first = *root->elements().begin();
  return first.isObject() && first.size() > 0 && first.find("text").has_value();
}

std::string extensionOf(const std::string& path) {
  std::string_view name = path;
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (std::size_t slash = name.rfind('/'); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

}  // namespace

std::string ImportParsers::detectFormat(std::string_view input,
                                        const std::optional<std::string>& path) {
  std::string normalized;
  std::string_view text = input;
  if (text.starts_with(kByteOrderMark) || text.find('\r') != std::string_view::npos) {
    normalized = normalizedText(text);
    text = normalized;
  }
  // The head: leading white space dropped, at most 4,096 characters.
  std::string_view rest = text;
  while (!rest.empty()) {
    const scan::Scalar s = scan::scalarAt(rest, 0);
    if (!platform::unicode::isWhiteSpace(s.value)) break;
    rest.remove_prefix(s.size);
  }
  const std::string_view head = firstCharacters(rest, kHeadCharacters);

  if ((head.starts_with('{') || head.starts_with('[')) && looksLikeJsonTranscript(text)) {
    return "json";
  }
  if (hasWebVttHeader(head) || hasWebVttTiming(text)) return "vtt";
  if (hasSrtIndexAndTiming(text) || hasSrtTiming(text)) return "srt";
  if (scan::countSpeakerHeaders(text, 2) >= 2) return "otter";
  if (!path) return "plain";
  const std::string extension = extensionOf(*path);
  if (extension == "vtt" || extension == "srt" || extension == "json") return extension;
  return "plain";
}

}  // namespace klovi::engine
