/*
 * Checks whether a text is a well-formed entry line and, if so, splices a day label into it.
 * Control runs from effectiveArtifact, which treats two text fields independently, through
 * effectiveBody, which decides whether dating applies, to datedLine, which parses the line. A
 * rejection there is not an error: the text goes out as it was. The same label is searched for in
 * the note name and inserted in the line.
 */
#include "core/quick_note_entry_dating.h"

#include <fmt/format.h>

#include <vector>

#include "core/wall_clock.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/unicode.h"

namespace klovi::delivery {
namespace {

// The range covers line feed, vertical tab, form feed and carriage return; the others are next
// line, line separator and paragraph separator.
bool isLineBreak(char32_t scalar) {
  return (scalar >= U'\n' && scalar <= U'\r') || scalar == U'\u0085' || scalar == U'\u2028' ||
         scalar == U'\u2029';
}

// Whether the user-perceived character [begin, end) of `text` is exactly the
// one ASCII byte that `accept` takes.
template <typename Accept>
bool isAsciiCharacter(std::string_view text, size_t begin, size_t end, Accept accept) {
  return end == begin + 1 && accept(text[begin]);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string QuickNoteEntryDating::dayLabel(int64_t capturedAt, const platform::TimeZone& timeZone) {
  const platform::DateComponents fields =
      wallClock(platform::fromUnixSeconds(capturedAt), timeZone);
  // Zero padding fixes the width, so 5 March 2024 is 2024-03-05, the form a note name must contain
  // to suppress dating.
  return fmt::format("{:04d}-{:02d}-{:02d}", fields.year, fields.month, fields.day);
}

std::optional<std::string> QuickNoteEntryDating::datedLine(std::string_view text,
                                                           std::string_view dayLabel) {
  std::string_view setAside;
  std::string_view line = text;
  if (!line.empty() && line.back() == '\n') {
    // Only one line feed is set aside. Text ending in two, or in a carriage return and line feed,
    // still holds a break and is rejected below.
    setAside = "\n";
    line.remove_suffix(1);
  }
  for (char32_t scalar : platform::unicode::scalars(line)) {
    if (isLineBreak(scalar)) return std::nullopt;
  }

  // Positions are compared per user-perceived character, so a digit or a
  // colon carrying a combining mark does not count as one.
  const std::vector<size_t> ends = platform::unicode::graphemeEnds(line);
  auto characterIs = [&](size_t index, auto accept) {
    // ends[i] is the byte offset just past character i, so a character begins where the one before
    // it ended.
    const size_t begin = index == 0 ? 0 : ends[index - 1];
    return isAsciiCharacter(line, begin, ends[index], accept);
  };
  if (ends.size() < 2 || !characterIs(0, [](char c) { return c == '-'; }) ||
      !characterIs(1, [](char c) { return c == ' '; })) {
    return std::nullopt;
  }
  // Six characters, "HH:MM ", must follow the prefix, which also keeps the index 7 used below in
  // range. Nothing need follow them: "- 09:05 " is accepted.
  if (ends.size() - 2 < 6) return std::nullopt;
  const size_t restBegin = ends[1];
  for (size_t i : {2u, 3u, 5u, 6u}) {
    if (!characterIs(i, isDigit)) return std::nullopt;
  }
  if (!characterIs(4, [](char c) { return c == ':'; }) ||
      !characterIs(7, [](char c) { return c == ' '; })) {
    return std::nullopt;
  }
  const std::string_view rest = line.substr(restBegin);
  // Byte offsets can be used here because the first eight characters were each shown to be one
  // byte long. For "- 23:59 x" this gives 2 * 10 + 3 = 23 and 5 * 10 + 9 = 59, which pass; 24:00
  // does not.
  const int hour = (rest[0] - '0') * 10 + (rest[1] - '0');
  const int minute = (rest[3] - '0') * 10 + (rest[4] - '0');
  if (hour > 23 || minute > 59) return std::nullopt;

  std::string dated = "- ";
  dated.append(dayLabel);
  dated.push_back(' ');
  dated.append(rest);
  dated.append(setAside);
  return dated;
}

std::string QuickNoteEntryDating::effectiveBody(std::string_view text, const NoteArtifact& artifact,
                                                std::string_view noteName,
                                                const platform::TimeZone& timeZone) {
  if (artifact.kind != ArtifactKind::quickNote || !artifact.capturedAt) return std::string(text);
  const std::string label = dayLabel(*artifact.capturedAt, timeZone);
  if (noteName.find(label) != std::string_view::npos) return std::string(text);
  std::optional<std::string> dated = datedLine(text, label);
  return dated ? std::move(*dated) : std::string(text);
}

NoteArtifact QuickNoteEntryDating::effectiveArtifact(const NoteArtifact& artifact,
                                                     std::string_view noteName,
                                                     const platform::TimeZone& timeZone) {
  NoteArtifact out = artifact;
  out.content.markdown = effectiveBody(artifact.content.markdown, artifact, noteName, timeZone);
  out.content.sections.transcriptMarkdown =
      effectiveBody(artifact.content.sections.transcriptMarkdown, artifact, noteName, timeZone);
  return out;
}

}  // namespace klovi::delivery
