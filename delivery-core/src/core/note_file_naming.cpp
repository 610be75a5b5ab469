/*
 * Builds Markdown file names and note titles from a pattern with {date}, {time} and {title}
 * tokens. validatePattern reports what is wrong with a pattern; render does not call it and leaves
 * unknown tokens as literal text. Title and finished name both pass through sanitizeComponent,
 * which turns arbitrary text into one bounded path component. Dates and times are wall-clock
 * fields in the time zone the caller gives.
 */
#include "klovi/delivery/core/note_file_naming.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "core/naming_unicode.h"
#include "core/wall_clock.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/unicode.h"

namespace klovi::delivery {
namespace {

// `from` must not be empty, since an empty one is found without moving forward and the loop would
// not end. Inserted text is not searched again.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  size_t at = 0;
  while (true) {
    const size_t hit = text.find(from, at);
    if (hit == std::string::npos) break;
    out.append(text, at, hit - at);
    out.append(to);
    at = hit + from.size();
  }
  // A hit moves `at` past a non-empty `from`, so 0 means there was none and `text` stays as it is.
  if (at == 0) return;
  out.append(text, at, std::string::npos);
  text = std::move(out);
}

}  // namespace

// Returns the message for the first problem found, or none when the pattern is usable.
std::optional<std::string> MarkdownNaming::validatePattern(std::string_view pattern) {
  if (unicode::trimSpacesAndTabs(pattern).empty()) return "filename_pattern is empty";

  // Braces are compared as whole user-perceived characters: a brace carrying
  // a combining mark is literal text, not a token delimiter.
  std::string literal;
  std::string tokenName;
  bool insideToken = false;
  size_t begin = 0;
  for (size_t end : platform::unicode::graphemeEnds(pattern)) {
    const std::string_view ch = pattern.substr(begin, end - begin);
    begin = end;
    if (ch == "{") {
      if (insideToken) return "filename_pattern has a '{' inside a token";
      insideToken = true;
      tokenName.clear();
    } else if (ch == "}") {
      if (!insideToken) return "filename_pattern has an unmatched '}'";
      // The name must match exactly: "{Date}" and "{ date }" are both unknown.
      if (std::find(tokens.begin(), tokens.end(), tokenName) == tokens.end()) {
        return "filename_pattern has an unknown token {" + tokenName +
               "} (expected {date}, {time} or {title})";
      }
      insideToken = false;
    } else if (insideToken) {
      tokenName.append(ch);
    } else {
      literal.append(ch);
    }
  }
  if (insideToken) return "filename_pattern has an unmatched '{'";

  // Just the text outside tokens is checked; a '/' in a title is removed later by
  // sanitizeComponent.
  for (char32_t scalar : platform::unicode::scalars(literal)) {
    if (scalar == U'/') return "filename_pattern literals must not contain '/'";
    if (platform::unicode::isControlOrFormat(scalar)) {
      return "filename_pattern literals must not contain control characters";
    }
  }
  return std::nullopt;
}

std::string MarkdownNaming::render(std::string_view pattern, std::string_view title,
                                   std::chrono::system_clock::time_point now,
                                   const platform::TimeZone& timeZone) {
  std::string name(pattern);
  replaceAll(name, "{date}", dateToken(now, timeZone));
  replaceAll(name, "{time}", timeToken(now, timeZone));
  // The title goes in last, so a title that itself contains "{date}" keeps those characters
  // instead of having them expanded.
  replaceAll(name, "{title}", sanitizeComponent(title));
  return sanitizeComponent(name);
}

std::string MarkdownNaming::noteFileName(std::string_view pattern, std::string_view title,
                                         std::chrono::system_clock::time_point now,
                                         const platform::TimeZone& timeZone) {
  // Added after the length limit was applied, so the extension is not cut off; the file name can
  // be three bytes longer than maxComponentBytes.
  return render(pattern, title, now, timeZone) + ".md";
}

std::string MarkdownNaming::sanitizeComponent(std::string_view text) {
  std::string mapped;
  mapped.reserve(text.size());
  for (char32_t scalar : platform::unicode::scalars(text)) {
    // White space is tested first because tabs and line feeds are control characters too: "a\nb"
    // becomes "a b", not "ab".
    if (platform::unicode::isWhiteSpace(scalar)) {
      mapped.push_back(' ');
    } else if (platform::unicode::isControlOrFormat(scalar) || scalar == U'/') {
      continue;
    } else {
      platform::unicode::appendUtf8(mapped, scalar);
    }
  }

  std::string collapsed;
  size_t at = 0;
  while (at < mapped.size()) {
    const size_t space = mapped.find(' ', at);
    const size_t end = space == std::string::npos ? mapped.size() : space;
    // Empty stretches between spaces are skipped, so "  a   b " becomes "a b".
    if (end > at) {
      if (!collapsed.empty()) collapsed.push_back(' ');
      collapsed.append(mapped, at, end - at);
    }
    at = end + 1;
  }

  // Leading dots would hide the file; a dot carrying a combining mark is a
  // different character and stays.
  std::string_view rest = collapsed;
  size_t begin = 0;
  for (size_t end : platform::unicode::graphemeEnds(collapsed)) {
    if (end != begin + 1 || collapsed[begin] != '.') break;
    begin = end;
  }
  rest.remove_prefix(begin);

  // Composed before measuring, because composition changes the byte count: "e" with a combining
  // acute takes three bytes, the composed letter two.
  std::string composed = platform::unicode::nfc(rest);
  if (composed.size() > maxComponentBytes) {
    size_t keep = 0;
    for (size_t end : platform::unicode::graphemeEnds(composed)) {
      // Cuts at the last whole character that fits. If even the first is too long, nothing is kept
      // and the fallback name is used.
      if (end > maxComponentBytes) break;
      keep = end;
    }
    composed.resize(keep);
  }

  // Removing dots can leave a space in front (". a"), and the cut can leave one at the end.
  std::string cleaned(unicode::trimSpacesAndTabs(composed));
  if (cleaned.empty()) return std::string(fallbackName);
  return cleaned;
}

std::string MarkdownNaming::dateToken(std::chrono::system_clock::time_point instant,
                                      const platform::TimeZone& timeZone) {
  const platform::DateComponents fields = wallClock(instant, timeZone);
  return fmt::format("{:04d}-{:02d}-{:02d}", fields.year, fields.month, fields.day);
}

std::string MarkdownNaming::timeToken(std::chrono::system_clock::time_point instant,
                                      const platform::TimeZone& timeZone) {
  const platform::DateComponents fields = wallClock(instant, timeZone);
  return fmt::format("{:02d}-{:02d}", fields.hour, fields.minute);
}

std::string MarkdownNaming::createTitle(const NoteArtifact& artifact,
                                        const DeliveryContext& context) {
  if (artifact.kind == ArtifactKind::quickNote) return artifact.title;
  // The capture time is preferred, so a meeting delivered later still carries the date it was
  // recorded.
  const auto moment =
      artifact.capturedAt ? platform::fromUnixSeconds(*artifact.capturedAt) : context.now;
  return sanitizeComponent(render(defaultPattern, artifact.title, moment, context.timeZone));
}

}  // namespace klovi::delivery
