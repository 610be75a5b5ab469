// ImportParsers: the text of an imported transcript or caption file into
// timed segments, and the guess of which of five formats a text is in:
// "plain" (paragraphs), "vtt" (WebVTT captions), "srt" (SubRip captions),
// "otter" (speaker-labelled text: a line with a speaker's name and a time,
// then what they said) and "json" (a JSON transcript).
//
// Segments have the shape of a transcribed recording's (segment.h): "start"
// and "end" in seconds (doubles; "end" may be before "start"), "text"
// (never empty) and "speaker" (only when the input names one), in input
// order, nothing sorted or merged.
//
// Line ends: a text with Windows (CR LF) or old Mac (CR) line ends, or with
// a UTF-8 byte order mark, parses exactly as the same text with LF line ends
// and no mark; normalizedText() gives that form, and detectFormat() and
// parse() apply it themselves when a caller has not.
//
// The matching rules are ICU regular expressions (listed in the .cpp files
// beside each parser). WebVTT timings take the hours field or leave it out
// ("00:01.000"); SubRip timings always have it.
//
// Text is UTF-8; an ill-formed byte reads as U+FFFD. Nothing is read from or
// written to disk. Pure functions; any thread.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/transcription/segment.h"

namespace klovi::engine {

class ImportParsers {
 public:
  ImportParsers() = delete;

  // Every failure of a parse, whatever the format.
  struct ParseError {
    std::string message;

    // invalidJSON("<message>"), the message with backslash escapes.
    std::string description() const;
    friend bool operator==(const ParseError&, const ParseError&) = default;
  };

  static constexpr std::array<std::string_view, 5> knownFormats = {"plain", "vtt", "srt", "otter",
                                                                   "json"};
  // Whether `format` is one of knownFormats, exactly.
  static bool isKnownFormat(std::string_view format);

  // `text` without leading byte order marks, with every CR LF and every
  // lone CR turned into LF. Normalising a normalised text changes nothing.
  static std::string normalizedText(std::string_view text);

  // The format of `text`; `path` is the input file's path (none for pasted
  // text), whose extension decides when nothing in the text does. Never
  // fails.
  static std::string detectFormat(std::string_view text, const std::optional<std::string>& path);

  // The segments of `text` in `format` (compared exactly). Errors: "unknown
  // format: <format>"; for "json" the reader's description of a malformed
  // text, "JSON input must be an object with `segments` or a list" and
  // "could not convert string to float: <text>". The other formats never
  // fail: a text they do not recognise gives no segments.
  [[nodiscard]] static std::expected<std::vector<Segment>, ParseError> parse(
      std::string_view text, std::string_view format);

  // Each parser takes normalised text.
  static std::vector<Segment> parsePlain(std::string_view text);
  static std::vector<Segment> parseWebVTT(std::string_view text);
  static std::vector<Segment> parseSRT(std::string_view text);
  static std::vector<Segment> parseSpeakerText(std::string_view text);
  [[nodiscard]] static std::expected<std::vector<Segment>, ParseError> parseJSON(
      std::string_view text);

  // "1:02:03,5" -> 3723.5, "05:30" -> 330, "12.5" -> 12.5: spaces and tabs
  // trimmed, commas read as points; two or three ":" parts as minutes and
  // seconds or hours, minutes and seconds (a part that does not read counts
  // 0); anything else as one number (0 when it does not read).
  static double parseTimestamp(std::string_view text);

  // The lines of `text`, split at LF, CR and CR LF; empty lines kept, an
  // empty last line left out.
  static std::vector<std::string_view> splitLines(std::string_view text);
};

}  // namespace klovi::engine
