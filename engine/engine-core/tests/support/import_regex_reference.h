// The transcript import parsers written directly with ICU's regular
// expression engine and the patterns as stated (line ends normalised first,
// WebVTT timings with optional hours): the reference that the library's
// hand-written matchers must agree with, in tests and in the fuzz target.
// Slow (whole texts in UTF-16, a matcher per cue); for small inputs only.
#pragma once

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/engine/import_parsers.h"
#include "klovi/json/json_value.h"
#include "klovi/json/parser.h"
#include "klovi/platform/unicode.h"
#include "klovi/transcription/segment.h"

namespace klovi::engine::testing::reference {

// The patterns are constants in this header, so one that does not compile is a programming error
// and ends the process; callers never get a null pattern.
inline std::unique_ptr<icu::RegexPattern> compile(const char* pattern, uint32_t flags) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError error;
  std::unique_ptr<icu::RegexPattern> compiled(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), flags, error, status));
  if (U_FAILURE(status)) std::abort();
  return compiled;
}

inline std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

inline icu::UnicodeString utf16(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// Every match of `pattern` in `text`, as group texts (group 0 first).
inline std::vector<std::vector<std::string>> matches(const icu::RegexPattern& pattern,
                                                     const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  // The matcher keeps a reference to the text, not a copy. The functions below therefore hold
  // their UTF-16 text in a named variable for as long as a matcher runs on it.
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
  std::vector<std::vector<std::string>> out;
  while (matcher->find(status)) {
    std::vector<std::string> groups;
    for (int32_t g = 0; g <= matcher->groupCount(); ++g) {
      // A group that took no part in the match starts at -1 and is stored as an empty string, so
      // the later groups keep their numbers. A WebVTT cue without an id still has its start in
      // group 2.
      groups.push_back(matcher->start(g, status) < 0 ? std::string()
                                                     : utf8(matcher->group(g, status)));
    }
    out.push_back(std::move(groups));
  }
  return out;
}

inline bool finds(const icu::RegexPattern& pattern, std::string_view text) {
  return !matches(pattern, utf16(text)).empty();
}

// ICU reads a dollar sign or a backslash in the replacement as a group reference or an escape; the
// callers in this header pass only an empty text or one space.
inline std::string replaceAll(const icu::RegexPattern& pattern, const std::string& text,
                              const char* with) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString source = utf16(text);
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(source, status));
  return utf8(matcher->replaceAll(icu::UnicodeString::fromUTF8(with), status));
}

inline std::string trim(std::string_view text) {
  return std::string(platform::unicode::trimWhiteSpace(text));
}

// The cue patterns split lines at \n alone, and no function here converts other line ends, so the
// text has to arrive normalised. Groups are read by number, so a new capturing group shifts the
// ones after it and breaks the callers' indices.
struct Patterns {
  std::unique_ptr<icu::RegexPattern> header = compile("^WEBVTT\\b", UREGEX_MULTILINE);
  // Hours are optional but allowed, so 00:00:01.000 --> 00:00:02.000 matches as well. An SRT text
  // with dots instead of commas is therefore taken for vtt, since detectFormat asks for this
  // pattern first.
  std::unique_ptr<icu::RegexPattern> vttTiming =
      compile("(?:\\d+:)?\\d{2}:\\d{2}\\.\\d{3}\\s+-->\\s+(?:\\d+:)?\\d{2}:\\d{2}\\.\\d{3}", 0);
  std::unique_ptr<icu::RegexPattern> srtIndexTiming =
      compile("^\\d+\\s*$\\n\\d{2}:\\d{2}:\\d{2}[,.]\\d{3}\\s+-->", UREGEX_MULTILINE);
  std::unique_ptr<icu::RegexPattern> srtTiming =
      compile("\\d{2}:\\d{2}:\\d{2},\\d{3}\\s+-->\\s+\\d{2}:\\d{2}:\\d{2},\\d{3}", 0);
  std::unique_ptr<icu::RegexPattern> speakerDetect =
      compile("^[A-Z][\\w'.-]*(?:\\s+[A-Z][\\w'.-]*){0,3}\\s+\\d{1,2}:\\d{2}(?::\\d{2})?\\s*$",
              UREGEX_MULTILINE);
  std::unique_ptr<icu::RegexPattern> speakerParse = compile(
      "^(?<speaker>[A-Z][\\w'.-]*(?:\\s+[A-Z][\\w'.-]*){0,3})\\s+(?<ts>\\d{1,2}:\\d{2}(?::\\d{2})?)"
      "\\s*$",
      0);
  std::unique_ptr<icu::RegexPattern> vttHeaderLine = compile("^WEBVTT[^\\n]*\\n", UREGEX_MULTILINE);
  // Groups are 1 id, 2 start, 3 end and 4 body. The body grows line by line and stops at the first
  // blank line or the end of the text: the lines Hi, there, a blank one and next give a body of Hi
  // and there.
  std::unique_ptr<icu::RegexPattern> vttCue = compile(
      "(?:^|\\n)(?:(?<cueId>[^\\n]+)\\n)?(?<start>(?:\\d+:)?\\d{2}:\\d{2}\\.\\d{3})\\s+-->\\s+"
      "(?<end>(?:\\d+:)?\\d{2}:\\d{2}\\.\\d{3})[^\\n]*\\n(?<body>(?:[^\\n]+\\n?)+?)(?=\\n\\s*\\n|"
      "\\Z)",
      UREGEX_MULTILINE);
  // Groups are 1 start, 2 end and 3 body, as the index line is matched but not kept. The body also
  // ends before an index line with a timing under it, so cues that lack the blank line between
  // them are still told apart.
  std::unique_ptr<icu::RegexPattern> srtCue = compile(
      "(?:^|\\n)\\s*\\d+\\s*\\n(?<start>\\d{1,2}:\\d{2}:\\d{2}[,.]\\d{3})\\s+-->\\s+"
      "(?<end>\\d{1,2}:\\d{2}:\\d{2}[,.]\\d{3})[^\\n]*\\n(?<body>(?:[^\\n]+\\n?)+?)"
      "(?=\\n\\s*\\n|\\n\\s*\\d+\\s*\\n\\d{1,2}:\\d{2}:\\d{2}|\\Z)",
      UREGEX_MULTILINE);
  std::unique_ptr<icu::RegexPattern> voice = compile("<v\\s+([^>]+)>(.*)", UREGEX_DOTALL);
  std::unique_ptr<icu::RegexPattern> voiceEnd = compile("</v>\\s*$", 0);
  // A speaker is a capital and at most 40 more characters before the first colon, so Note: hello
  // gives the speaker Note.
  std::unique_ptr<icu::RegexPattern> name =
      compile("^([A-Z][^:\\n]{0,40}):\\s*(.*)", UREGEX_DOTALL);
  std::unique_ptr<icu::RegexPattern> tag = compile("<[^>]+>", 0);
  std::unique_ptr<icu::RegexPattern> spaces = compile("\\s+", 0);
  std::unique_ptr<icu::RegexPattern> paragraph = compile("\\n\\s*\\n", 0);
};

inline const Patterns& patterns() {
  // Compiled once, on first use, and C++ makes that initialisation thread-safe. The patterns are
  // shared, while each search makes its own matcher.
  static const Patterns p;
  return p;
}

inline Segment segment(double start, double end, const std::string& text,
                       const std::string& speaker) {
  json::JSONValue::Object raw;
  raw.emplace("start", json::JSONValue::number(start));
  raw.emplace("end", json::JSONValue::number(end));
  raw.emplace("text", json::JSONValue::string(text));
  if (!speaker.empty()) raw.emplace("speaker", json::JSONValue::string(speaker));
  return Segment(std::move(raw));
}

// Cue bodies to segments, with the voice tag read or not.
inline std::vector<Segment> cueSegments(const std::vector<std::vector<std::string>>& cues,
                                        int startGroup, bool voiceTags) {
  const Patterns& p = patterns();
  std::vector<Segment> out;
  for (const auto& groups : cues) {
    const std::string body = trim(groups[startGroup + 2]);
    std::string speaker;
    std::string text = body;
    std::vector<std::vector<std::string>> voiced;
    if (voiceTags) voiced = matches(*p.voice, utf16(body));
    // Only the first voice tag names the speaker, and text before it is dropped. If one line has
    // Ann's tag with Hi and the next has Bob's with Yo, the result is one segment by Ann with the
    // text Hi Yo, as Bob's tag is removed below like any other.
    if (!voiced.empty()) {
      speaker = trim(voiced[0][1]);
      text = trim(voiced[0][2]);
      UErrorCode status = U_ZERO_ERROR;
      icu::UnicodeString source = utf16(text);
      std::unique_ptr<icu::RegexMatcher> end(p.voiceEnd->matcher(source, status));
      text = trim(utf8(end->replaceFirst("", status)));
    } else {
      UErrorCode status = U_ZERO_ERROR;
      icu::UnicodeString source = utf16(body);
      std::unique_ptr<icu::RegexMatcher> named(p.name->matcher(source, status));
      if (named->lookingAt(status)) {
        speaker = trim(utf8(named->group(1, status)));
        text = trim(utf8(named->group(2, status)));
      }
    }
    // Tags go only after the speaker has been looked for, so a bold Ann: hi starts with a bracket,
    // gives no speaker and keeps Ann: in its text.
    text = trim(replaceAll(*p.tag, text, ""));
    if (text.empty()) continue;
    text = replaceAll(*p.spaces, text, " ");
    // The stamps go through the library's own parseTimestamp, so a comparison with this reference
    // says nothing about that function.
    out.push_back(segment(ImportParsers::parseTimestamp(groups[startGroup]),
                          ImportParsers::parseTimestamp(groups[startGroup + 1]), text, speaker));
  }
  return out;
}

inline std::vector<Segment> parseWebVTT(const std::string& text) {
  const Patterns& p = patterns();
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString source = utf16(text);
  std::unique_ptr<icu::RegexMatcher> header(p.vttHeaderLine->matcher(source, status));
  icu::UnicodeString rest = header->replaceFirst("", status);
  return cueSegments(matches(*p.vttCue, rest), 2, true);
}

inline std::vector<Segment> parseSRT(const std::string& text) {
  // With voice tags off, a voice tag in SRT is removed like any other tag and names no speaker.
  return cueSegments(matches(*patterns().srtCue, utf16(text)), 1, false);
}

inline std::vector<Segment> parsePlain(const std::string& text) {
  const Patterns& p = patterns();
  std::vector<Segment> out;
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString source = utf16(trim(text));
  std::unique_ptr<icu::RegexMatcher> breaks(p.paragraph->matcher(source, status));
  int32_t start = 0;
  // Reads start through a reference, so the loop must call it before it moves start past the
  // break.
  auto add = [&](int32_t end) {
    const std::string piece = trim(utf8(source.tempSubStringBetween(start, end)));
    if (!piece.empty()) out.push_back(segment(0, 0, replaceAll(*p.spaces, piece, " "), ""));
  };
  while (breaks->find(status)) {
    add(breaks->start(status));
    start = breaks->end(status);
  }
  // The last paragraph has no break after it. An empty text comes here with length 0 and gives no
  // segment.
  add(source.length());
  return out;
}

// The speaker and stamp of a header line, or none.
inline std::optional<std::pair<std::string, std::string>> speakerHeader(const std::string& line) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString source = utf16(line);
  std::unique_ptr<icu::RegexMatcher> m(patterns().speakerParse->matcher(source, status));
  if (!m->find(status)) return std::nullopt;
  return std::pair{utf8(m->group(1, status)), utf8(m->group(2, status))};
}

inline int countSpeakerHeaders(const std::string& text) {
  return static_cast<int>(matches(*patterns().speakerDetect, utf16(text)).size());
}

// The detection steps that run over the whole text.
inline bool hasWebVttTiming(const std::string& text) { return finds(*patterns().vttTiming, text); }
inline bool hasSrtIndexAndTiming(const std::string& text) {
  return finds(*patterns().srtIndexTiming, text);
}
inline bool hasSrtTiming(const std::string& text) { return finds(*patterns().srtTiming, text); }
inline bool hasWebVttHeader(const std::string& head) { return finds(*patterns().header, head); }

inline bool looksLikeJsonTranscript(const std::string& text) {
  auto root = json::parseValue(text);
  if (!root) return false;
  if (const auto* object = root->objectValue()) return object->contains("segments");
  const auto* array = root->arrayValue();
  if (array == nullptr || array->empty()) return false;
  // Only the first element is looked at; the later ones may have any shape.
  const auto* first = (*array)[0].objectValue();
  return first != nullptr && first->contains("text");
}

// detectFormat by the stated steps.
inline std::string detectFormat(const std::string& text, const std::optional<std::string>& path) {
  // Leading white space only: the trimmed text's start.
  const std::string_view trimmed = platform::unicode::trimWhiteSpace(text);
  // Two leading spaces give an offset of 2. The subtraction needs trimmed to be a view into text,
  // not a copy.
  const std::string_view rest =
      std::string_view(text).substr(static_cast<std::size_t>(trimmed.data() - text.data()));
  const std::vector<std::size_t> ends = platform::unicode::graphemeEnds(rest);
  // ends[4095] is the byte offset where the 4096th character ends, so the head has at most 4096
  // characters and never splits one.
  const std::string head(rest.substr(0, ends.size() > 4096 ? ends[4095] : rest.size()));
  if ((head.starts_with('{') || head.starts_with('[')) && looksLikeJsonTranscript(text)) {
    return "json";
  }
  if (hasWebVttHeader(head) || hasWebVttTiming(text)) return "vtt";
  if (hasSrtIndexAndTiming(text) || hasSrtTiming(text)) return "srt";
  if (countSpeakerHeaders(text) >= 2) return "otter";
  if (!path) return "plain";
  std::string name = path->substr(path->rfind('/') == std::string::npos ? 0 : path->rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  // A name whose only dot comes first, such as .srt, has no extension and gives plain.
  std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Reached only when the content fits no format, so the name never overrides the text: plain
  // prose in NOTES.SRT gives srt.
  if (extension == "vtt" || extension == "srt" || extension == "json") return extension;
  return "plain";
}

}  // namespace klovi::engine::testing::reference
