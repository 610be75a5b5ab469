// WebVTT and SubRip cues. The ICU patterns these follow (with multi-line
// anchors; TS is the format's time stamp):
//   WebVTT header line   ^WEBVTT[^\n]*\n
//   WebVTT cue           (?:^|\n)(?:(?<cueId>[^\n]+)\n)?(?<start>TS)\s+-->\s+(?<end>TS)[^\n]*\n
//                        (?<body>(?:[^\n]+\n?)+?)(?=\n\s*\n|\Z)
//                        with TS = (?:\d+:)?\d{2}:\d{2}\.\d{3}
//   SubRip cue           (?:^|\n)\s*\d+\s*\n(?<start>TS)\s+-->\s+(?<end>TS)[^\n]*\n
//                        (?<body>(?:[^\n]+\n?)+?)(?=\n\s*\n|\n\s*\d+\s*\n\d{1,2}:\d{2}:\d{2}|\Z)
//                        with TS = \d{1,2}:\d{2}:\d{2}[,.]\d{3}
// and, on each cue body, the voice tag "<v\s+([^>]+)>(.*)", the closing
// voice tag "</v>\s*$", the name prefix "^([A-Z][^:\n]{0,40}):\s*(.*)" (both
// dot-all) and the tag "<[^>]+>".
//
// A cue's body ends at the first line after which the lookahead holds, or
// just before the line feed of a line followed by an empty line; that is
// where the lazy body of the pattern stops.
#include <optional>
#include <string>
#include <vector>

#include "import_scan.h"
#include "klovi/engine/import_parsers.h"

namespace klovi::engine {
namespace {

namespace scan = import_scan;

struct Cue {
  std::string_view start;
  std::string_view end;
  std::string_view body;
  std::size_t matchEnd = 0;
};

// "\n\s*\n" at `at`: an LF whose following spaces hold another LF.
bool blankLineAt(std::string_view text, std::size_t at) {
  if (at >= text.size() || text[at] != '\n') return false;
  const std::size_t run = scan::skipSpaces(text, at + 1);
  return text.substr(at + 1, run - (at + 1)).find('\n') != std::string_view::npos;
}

// "\n\s*\d+\s*\n\d{1,2}:\d{2}:\d{2}" at `at`: the next SubRip cue.
bool nextSrtCueAt(std::string_view text, std::size_t at) {
  if (at >= text.size() || text[at] != '\n') return false;
  const std::size_t number = scan::skipSpaces(text, at + 1);
  const std::size_t numberEnd = scan::skipDigits(text, number);
  if (numberEnd == number) return false;
  const std::size_t spaces = scan::skipSpaces(text, numberEnd);
  if (spaces == numberEnd || text[spaces - 1] != '\n') return false;
  std::size_t p = 0;
  if (!scan::digits(text, spaces, 2, p) || !scan::literalAt(text, p, ":")) {
    if (!scan::digits(text, spaces, 1, p) || !scan::literalAt(text, p, ":")) return false;
  }
  return scan::digits(text, p + 1, 2, p) && scan::literalAt(text, p, ":") &&
         scan::digits(text, p + 1, 2, p);
}

// Where a lazy body "(?:[^\n]+\n?)+?" that starts at `at` ends before
// `follows`; none when its first line is empty.
template <typename Follows>
std::optional<std::size_t> bodyEnd(std::string_view text, std::size_t at, Follows&& follows) {
  if (at >= text.size() || text[at] == '\n') return std::nullopt;
  for (std::size_t line = at;;) {
    const std::size_t lf = text.find('\n', line);
    if (lf == std::string_view::npos) return text.size();
    if (follows(lf + 1)) return lf + 1;
    // An empty line next: the body gives back this line's LF, which
    // "\n\s*\n" then takes.
    if (text[lf + 1] == '\n') return lf;
    line = lf + 1;
  }
}

// "\d+:" optional, then the mask, at `at`; the end of the stamp.
std::optional<std::size_t> webVttStamp(std::string_view text, std::size_t at) {
  const std::size_t hours = scan::skipDigits(text, at);
  std::size_t end = 0;
  auto rest = [&](std::size_t from) {
    return scan::digits(text, from, 2, end) && scan::literalAt(text, end, ":") &&
           scan::digits(text, end + 1, 2, end) && scan::literalAt(text, end, ".") &&
           scan::digits(text, end + 1, 3, end);
  };
  if (hours > at && scan::literalAt(text, hours, ":") && rest(hours + 1)) return end;
  if (rest(at)) return end;
  return std::nullopt;
}

std::optional<std::size_t> srtStamp(std::string_view text, std::size_t at) {
  std::size_t end = 0;
  if (!scan::digits(text, at, 2, end) || !scan::literalAt(text, end, ":")) {
    if (!scan::digits(text, at, 1, end) || !scan::literalAt(text, end, ":")) return std::nullopt;
  }
  if (!scan::digits(text, end + 1, 2, end) || !scan::literalAt(text, end, ":") ||
      !scan::digits(text, end + 1, 2, end) || end >= text.size() ||
      (text[end] != ',' && text[end] != '.') || !scan::digits(text, end + 1, 3, end)) {
    return std::nullopt;
  }
  return end;
}

// "(?<start>TS)\s+-->\s+(?<end>TS)[^\n]*\n(?<body>...)(?=...)" at `at`.
template <typename Stamp, typename Follows>
std::optional<Cue> timedCue(std::string_view text, std::size_t at, Stamp&& stamp,
                            Follows&& follows) {
  const std::optional<std::size_t> startEnd = stamp(text, at);
  if (!startEnd) return std::nullopt;
  const std::size_t arrow = scan::skipSpaces(text, *startEnd);
  if (arrow == *startEnd || !scan::literalAt(text, arrow, "-->")) return std::nullopt;
  const std::size_t endAt = scan::skipSpaces(text, arrow + 3);
  if (endAt == arrow + 3) return std::nullopt;
  const std::optional<std::size_t> endEnd = stamp(text, endAt);
  if (!endEnd) return std::nullopt;
  const std::size_t lf = text.find('\n', *endEnd);
  if (lf == std::string_view::npos) return std::nullopt;
  const std::optional<std::size_t> body = bodyEnd(text, lf + 1, follows);
  if (!body) return std::nullopt;
  return Cue{text.substr(at, *startEnd - at), text.substr(endAt, *endEnd - endAt),
             text.substr(lf + 1, *body - (lf + 1)), *body};
}

// Hands `take` every match of a cue pattern, from the start of `text`, as
// ICU's find() gives them: the leftmost match, then the next from its end.
template <typename TryAt, typename Take>
void forEachCue(std::string_view text, TryAt&& tryAt, Take&& take) {
  const bool slow = scan::hasOtherLineTerminators(text);
  std::size_t from = 0;
  for (bool found = true; found;) {
    found = false;
    scan::forEachLineMark(text, from, slow, [&](std::size_t p) {
      std::optional<Cue> cue = tryAt(p);
      if (!cue) return false;
      take(*cue);
      from = cue->matchEnd;
      found = true;
      return true;
    });
  }
}

bool webVttFollows(std::string_view text, std::size_t at) {
  return blankLineAt(text, at) || scan::atTextEnd(text, at);
}

std::optional<Cue> webVttCueAt(std::string_view text, std::size_t s) {
  auto follows = [text](std::size_t at) { return webVttFollows(text, at); };
  // The identifier line is tried before the cue without one, "^" before
  // "\n".
  auto withAndWithoutId = [&](std::size_t at) -> std::optional<Cue> {
    if (at < text.size() && text[at] != '\n') {
      const std::size_t lf = text.find('\n', at);
      if (lf != std::string_view::npos) {
        if (auto cue = timedCue(text, lf + 1, webVttStamp, follows)) return cue;
      }
    }
    return timedCue(text, at, webVttStamp, follows);
  };
  if (scan::atLineStart(text, s)) {
    if (auto cue = withAndWithoutId(s)) return cue;
  }
  if (s < text.size() && text[s] == '\n') return withAndWithoutId(s + 1);
  return std::nullopt;
}

std::optional<Cue> srtCueAt(std::string_view text, std::size_t s) {
  if (!scan::atLineStart(text, s) && (s >= text.size() || text[s] != '\n')) return std::nullopt;
  // "\s*\d+\s*\n": whether "^" or "\n" began the match, the same index.
  const std::size_t number = scan::skipSpaces(text, s);
  const std::size_t numberEnd = scan::skipDigits(text, number);
  if (numberEnd == number) return std::nullopt;
  const std::size_t timing = scan::skipSpaces(text, numberEnd);
  if (timing == numberEnd || text[timing - 1] != '\n') return std::nullopt;
  return timedCue(text, timing, srtStamp, [text](std::size_t at) {
    return blankLineAt(text, at) || nextSrtCueAt(text, at) || scan::atTextEnd(text, at);
  });
}

// The speaker and text of a cue body; the speaker empty when it names none.
struct CueText {
  std::string speaker;
  std::string text;
};

CueText cueText(std::string_view rawBody, bool voiceTags) {
  const std::string_view body = scan::trim(rawBody);
  scan::Voice voice{{}, body};
  if (std::optional<scan::Voice> tagged = voiceTags ? scan::voiceTag(body) : std::nullopt) {
    voice = *tagged;
    voice.text = scan::trim(scan::withoutClosingVoice(voice.text));
  } else if (std::optional<scan::Voice> named = scan::namePrefix(body)) {
    voice = *named;
  }
  std::string untagged;
  if (voice.text.find('<') != std::string_view::npos) {
    untagged = scan::withoutTags(voice.text);
    voice.text = untagged;
  }
  voice.text = scan::trim(voice.text);
  if (voice.text.empty()) return {};
  return CueText{std::string(voice.speaker), scan::collapsedSpaces(voice.text)};
}

// The segments of the cues of `text` (a cue whose text ends up empty gives
// none).
template <typename TryAt>
std::vector<Segment> segmentsOf(std::string_view text, TryAt&& tryAt, bool voiceTags) {
  std::vector<Segment> segments;
  forEachCue(text, tryAt, [&](const Cue& cue) {
    CueText voice = cueText(cue.body, voiceTags);
    if (voice.text.empty()) return;
    segments.push_back(scan::makeSegment(ImportParsers::parseTimestamp(cue.start),
                                         ImportParsers::parseTimestamp(cue.end),
                                         std::move(voice.text), voice.speaker));
  });
  return segments;
}

// The text without its first "^WEBVTT[^\n]*\n" line.
std::string_view withoutHeader(std::string_view text, std::string& storage) {
  std::optional<std::pair<std::size_t, std::size_t>> header;
  scan::forEachLineMark(text, 0, scan::hasOtherLineTerminators(text), [&](std::size_t p) {
    if (!scan::atLineStart(text, p) || !scan::literalAt(text, p, "WEBVTT")) return false;
    const std::size_t lf = text.find('\n', p);
    if (lf == std::string_view::npos) return false;
    header = {p, lf + 1};
    return true;
  });
  if (!header) return text;
  if (header->first == 0) return text.substr(header->second);
  storage.reserve(text.size());
  storage.append(text.substr(0, header->first));
  storage.append(text.substr(header->second));
  return storage;
}

}  // namespace

std::vector<Segment> ImportParsers::parseWebVTT(std::string_view text) {
  std::string storage;
  const std::string_view rest = withoutHeader(text, storage);
  return segmentsOf(
      rest, [rest](std::size_t s) { return webVttCueAt(rest, s); }, true);
}

std::vector<Segment> ImportParsers::parseSRT(std::string_view text) {
  return segmentsOf(
      text, [text](std::size_t s) { return srtCueAt(text, s); }, false);
}

}  // namespace klovi::engine
