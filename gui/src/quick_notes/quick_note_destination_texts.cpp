/*
 * Words the sentence that tells where a quick note will go, for Apple Notes and for Notion. Names
 * from the destination summary pass through displayLine, which makes them a single short line, and
 * a blank name falls back to more general wording. placeSuffix ends each sentence, full stop
 * included.
 */
#include "klovi/gui/quick_notes/quick_note_destination_texts.h"

#include <vector>

#include "klovi/app/destinations/quick_note_sinks.h"
#include "klovi/templates/template_limits.h"

namespace klovi::gui::quick_notes::QuickNoteDestinationTexts {
namespace {

// Counted in Unicode scalars, not bytes, so a name kept whole may be longer than 80 bytes.
constexpr std::size_t kShownCharacters = 80;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmedBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Length in bytes of the line break starting at `at`, 0 when none does:
// CR LF counts as one break, as do LF, CR, VT, FF, NEL, LS and PS.
std::size_t lineBreakAt(std::string_view text, std::size_t at) {
  // Needs `at` to lie inside the text, which the loop in displayLine ensures.
  const char c = text[at];
  if (c == '\r') return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
  if (c == '\n' || c == '\v' || c == '\f') return 1;
  const std::string_view rest = text.substr(at);
  if (rest.starts_with("\xC2\x85")) return 2;
  if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) return 3;
  return 0;
}

// The first `limit` Unicode scalars of UTF-8 `text`.
std::string firstScalars(std::string_view text, std::size_t limit) {
  std::size_t end = 0;
  for (std::size_t kept = 0; end < text.size() && kept < limit; ++kept) {
    // Steps over a lead byte, then over its continuation bytes (10xxxxxx), so no character is cut
    // apart. With a limit of 1, the two bytes C3 A9 are both kept.
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return std::string(text.substr(0, end));
}

// Brings its own leading space and full stop: "Work" gives " in Work." and an empty place gives
// just ".".
std::string placeSuffix(const std::string& place) {
  return place.empty() ? "." : " in " + place + ".";
}

std::string trimmedAll(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  const auto from = text.find_first_not_of(kBlank);
  // Text of blanks alone ends here; substr would throw on npos.
  if (from == std::string_view::npos) return {};
  return std::string(text.substr(from, text.find_last_not_of(kBlank) - from + 1));
}

}  // namespace

std::string displayLine(std::string_view text) {
  std::string joined;
  joined.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    // A break becomes one space whatever its width, so "a\r\nb" reads "a b", while two separate
    // breaks leave two spaces.
    if (const std::size_t width = lineBreakAt(text, at)) {
      joined += ' ';
      at += width;
    } else {
      joined += text[at++];
    }
  }
  // Trimmed before the cut, so leading blanks do not use up the limit.
  return firstScalars(trimmedBlanks(joined), kShownCharacters);
}

std::string appleNotesDetail(const klovi::app::MeetingDestinationSummary& summary, Instant now,
                             const platform::TimeZone& timeZone) {
  std::string location = displayLine(summary.notesLocationLabel());
  // If the display name is blank as well, placeSuffix leaves the place out.
  if (location.empty()) location = displayLine(summary.displayName);
  const std::string place = placeSuffix(location);
  if (summary.notesAppendMode == "periodic") {
    return "Each capture is appended to a daily note (today: \u201c" +
           app::NotesQuickNoteSink::period(now, timeZone).title + "\u201d)" + place;
  }
  const std::string title = displayLine(summary.notesAppendNoteTitle.value_or(""));
  if (title.empty()) return "Each capture is appended to your chosen note" + place;
  return "Each capture is appended to the note \u201c" + title + "\u201d" + place;
}

std::string notionDetail(const klovi::app::MeetingDestinationSummary& summary, Instant now,
                         const platform::TimeZone& timeZone) {
  const std::string page = displayLine(
      trimmedAll(templates::TemplateLimits::displaySafe(summary.notionPageTitle.value_or(""), 80)));
  const std::string place = placeSuffix(page);
  using Placement = app::NotionQuickNoteSink::Placement;
  const Placement placement = app::NotionQuickNoteSink::placement(summary.notionAppendMode);
  if (placement == Placement::pinned) {
    const std::string title = displayLine(summary.notionAppendNoteTitle.value_or(""));
    if (title.empty()) return "Added to your chosen page" + place;
    return "Added to \u201c" + title + "\u201d" + place;
  }
  // Placements other than pinned take their title from the period that `now` falls in, read in the
  // given time zone.
  const auto period = app::NotionQuickNoteSink::period(placement, now, timeZone);
  return "Added to \u201c" + (period ? period->title : std::string()) + "\u201d" + place;
}

}  // namespace klovi::gui::quick_notes::QuickNoteDestinationTexts
