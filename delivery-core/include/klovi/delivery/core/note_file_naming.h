// MarkdownNaming: how a note file in a Markdown folder gets its name.
//
// A name pattern is literal text with the tokens "{date}", "{time}" and
// "{title}" (each any number of times, or not at all; no escapes). The date
// renders as "yyyy-MM-dd" and the time as "HH-mm" (24-hour clock, ASCII
// digits) in the time zone the caller passes. Every rendered name is cleaned
// into one safe path component by sanitizeComponent().
//
// The same default name, without ".md", is the title a meeting's note gets
// in Apple Notes and in Notion (createTitle).
//
// Threading: pure functions with no state; any thread.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/delivery/core/delivery_context.h"
#include "klovi/delivery/core/note_artifact.h"
#include "klovi/platform/time_zone.h"

namespace klovi::delivery {

class MarkdownNaming {
 public:
  MarkdownNaming() = delete;

  static constexpr std::string_view defaultPattern = "{date} {time} {title}";
  // The name used when cleaning leaves nothing.
  static constexpr std::string_view fallbackName = "Meeting";
  // The longest cleaned component, in UTF-8 bytes.
  static constexpr size_t maxComponentBytes = 120;
  // The only token names.
  static constexpr std::array<std::string_view, 3> tokens = {"date", "time", "title"};

  // Nothing when `pattern` is usable; otherwise the message to show the user
  // (e.g. "filename_pattern has an unmatched '{'"). Blank patterns, braces
  // that do not pair, tokens other than date, time and title (case-sensitive),
  // and "/" or control/format characters in the literal text are refused.
  static std::optional<std::string> validatePattern(std::string_view pattern);

  // The pattern with its tokens replaced (date, then time, then the cleaned
  // title, so braces inside a title are never expanded), cleaned as a whole.
  // Never empty, at most maxComponentBytes bytes, no "/" and no control
  // characters. Does not validate the pattern.
  static std::string render(std::string_view pattern, std::string_view title,
                            std::chrono::system_clock::time_point now,
                            const platform::TimeZone& timeZone);

  // render() + ".md".
  static std::string noteFileName(std::string_view pattern, std::string_view title,
                                  std::chrono::system_clock::time_point now,
                                  const platform::TimeZone& timeZone);

  // One safe path component made of `text`: white space and line separators
  // become single spaces, control and format characters and "/" are dropped,
  // spaces are collapsed and trimmed, leading dots removed, the text composed
  // (NFC) and cut at a character boundary to maxComponentBytes bytes.
  // fallbackName when nothing is left. Colons and backslashes stay.
  static std::string sanitizeComponent(std::string_view text);

  // "yyyy-MM-dd" and "HH-mm" of `instant` in `timeZone`.
  static std::string dateToken(std::chrono::system_clock::time_point instant,
                               const platform::TimeZone& timeZone);
  static std::string timeToken(std::chrono::system_clock::time_point instant,
                               const platform::TimeZone& timeZone);

  // "yyyy-MM-dd HH-mm <title>" at the capture time (else context.now) in the
  // context's zone, cleaned as one file-name component; a quick note keeps
  // its title as it is.
  static std::string createTitle(const NoteArtifact& artifact, const DeliveryContext& context);
};

}  // namespace klovi::delivery
