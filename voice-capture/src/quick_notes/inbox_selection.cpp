/*
 * Decides which row of a sectioned note list is selected, what the detail area shows for it and
 * how a day is labelled. The selection is an id, not a position, so it survives a reload as long
 * as its row does. Each call works from the sections passed in and keeps nothing between calls.
 * Moves to a neighbour run over flatten(), which joins the days into one sequence, so they cross
 * day borders. A separate helper splits a note's text into paragraphs.
 */
#include "klovi/voice/quick_notes/inbox_selection.h"

#include "klovi/voice/quick_notes/month_file.h"

namespace klovi::voice {
namespace {

using Sections = QuickNotesSelection::Sections;

// Skips days without rows. The pointer leads into the caller's sections and is valid only while
// they stay unchanged.
const QuickNoteListItem* firstRow(const Sections& sections) {
  for (const QuickNoteDaySection& s : sections) {
    if (!s.items.empty()) return &s.items.front();
  }
  return nullptr;
}

std::optional<std::size_t> indexOf(const std::vector<QuickNoteListItem>& rows,
                                   const std::string& id) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].id == id) return i;
  }
  return std::nullopt;
}

// Absent and empty text count the same; text of blanks alone still counts as text.
bool hasText(const QuickNoteListItem& item) { return item.text && !item.text->empty(); }

// The calendar day one before the day of `now`: the same wall-clock time a
// day earlier, found through the day's components so that a 23- or 25-hour
// day does not move it into another day.
std::optional<std::string> dayBefore(platform::Instant now, const platform::TimeZone& zone) {
  auto c = platform::dateComponents(now, zone);
  if (!c) return std::nullopt;
  const std::chrono::year_month_day date(std::chrono::year(c->year),
                                         std::chrono::month(static_cast<unsigned>(c->month)),
                                         std::chrono::day(static_cast<unsigned>(c->day)));
  // Going through sys_days carries over months and years: the day before 2024-03-01 is 2024-02-29.
  const std::chrono::year_month_day before(std::chrono::sys_days(date) - std::chrono::days(1));
  if (!before.ok()) return std::nullopt;
  char text[16];
  // Must have the same form as MonthFile::dayKey(), because dayLabel() compares the two as
  // strings.
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(before.year()),
                static_cast<unsigned>(before.month()), static_cast<unsigned>(before.day()));
  return std::string(text);
}

}  // namespace

std::vector<QuickNoteListItem> QuickNotesSelection::flatten(const Sections& sections) {
  std::vector<QuickNoteListItem> rows;
  for (const QuickNoteDaySection& s : sections)
    rows.insert(rows.end(), s.items.begin(), s.items.end());
  return rows;
}

// `alreadySent` lets the caller rule out notes whose row is not marked promoted. A note without
// text never counts as unsent.
bool QuickNotesSelection::isUnsent(const QuickNoteListItem& item,
                                   const std::set<std::string>& alreadySent) {
  if (item.promoted || alreadySent.contains(item.id.str())) return false;
  return hasText(item);
}

std::optional<std::string> QuickNotesSelection::initialSelection(const Sections& sections) {
  if (const QuickNoteListItem* first = firstRow(sections)) return first->id.str();
  return std::nullopt;
}

// kept() leaves the selection alone, while set() with no id clears it; the two are not
// interchangeable.
QuickNotesSelection::ReloadOutcome QuickNotesSelection::selectionAfterReload(
    const std::optional<std::string>& current, bool awaitingInitial, const Sections& sections) {
  const QuickNoteListItem* first = firstRow(sections);
  if (awaitingInitial) {
    // While the first selection is awaited, a choice already made stands, even if its row is not
    // in these sections. An empty list changes nothing either, so a later reload can still supply
    // the first row.
    if (current || first == nullptr) return ReloadOutcome::kept();
    return ReloadOutcome::set(first->id.str());
  }
  // Having no selection is kept as it is: past the initial load, a reload does not select a row by
  // itself.
  if (!current || item(current, sections)) return ReloadOutcome::kept();
  // The selected row is gone, so the first row takes its place, or the selection is cleared when
  // the list is empty.
  return ReloadOutcome::set(first ? std::optional<std::string>(first->id.str()) : std::nullopt);
}

std::optional<QuickNoteListItem> QuickNotesSelection::item(const std::optional<std::string>& id,
                                                           const Sections& sections) {
  if (!id) return std::nullopt;
  for (const QuickNoteDaySection& s : sections) {
    for (const QuickNoteListItem& row : s.items) {
      if (row.id == *id) return row;
    }
  }
  return std::nullopt;
}

std::optional<std::string> QuickNotesSelection::nextUnsent(
    const std::string& after, const Sections& sections, const std::set<std::string>& alreadySent) {
  const std::vector<QuickNoteListItem> rows = flatten(sections);
  if (rows.empty()) return std::nullopt;
  const auto at = indexOf(rows, after);
  if (!at) return rows.front().id.str();
  // Looks only forward and does not wrap round: with rows A, B, C and `after` = C the result is
  // none, even if A is unsent.
  for (std::size_t i = *at + 1; i < rows.size(); ++i) {
    if (isUnsent(rows[i], alreadySent)) return rows[i].id.str();
  }
  return std::nullopt;
}

// Expects the sections as they were before the removal, since the neighbours are found from the
// removed row's place. With A, B, C, removing B selects C and removing C selects B. If the row is
// already gone, the first row is taken.
std::optional<std::string> QuickNotesSelection::selectionAfterRemoval(const std::string& removed,
                                                                      const Sections& sections) {
  const std::vector<QuickNoteListItem> rows = flatten(sections);
  if (rows.empty()) return std::nullopt;
  const auto at = indexOf(rows, removed);
  if (!at) return rows.front().id.str();
  if (*at + 1 < rows.size()) return rows[*at + 1].id.str();
  // Here the removed row is the last one. If it is also the only one its index is 0, and the
  // unsigned subtraction below would wrap round.
  if (rows.size() == 1) return std::nullopt;
  return rows[*at - 1].id.str();
}

QuickNoteDetailState QuickNotesSelection::detailState(const std::optional<std::string>& selectedID,
                                                      const Sections& sections) {
  const auto row = item(selectedID, sections);
  // An id whose row has left the list is shown the same way as no selection.
  if (!row) return {QuickNoteDetailState::Kind::noSelection, {}};
  return detailState(*row);
}

QuickNoteDetailState QuickNotesSelection::detailState(const QuickNoteListItem& item) {
  if (hasText(item)) return {QuickNoteDetailState::Kind::text, item.text->str()};
  return {QuickNoteDetailState::Kind::missingText, item.monthFile.str()};
}

std::optional<QuickNoteDayLabel> QuickNotesSelection::dayLabel(const QuickNoteDaySection& section,
                                                               platform::Instant now,
                                                               const platform::TimeZone& zone) {
  if (section.items.empty()) return std::nullopt;
  // The first row stands for the whole section, so the rows of a section must share one calendar
  // day.
  const platform::Instant d = section.items.front().capturedAt;
  const std::string day = MonthFile::dayKey(d, zone);
  // Calendar days in `zone` are compared, not elapsed time: a note from 23:50 seen at 00:10 is
  // labelled yesterday after only 20 minutes.
  if (day == MonthFile::dayKey(now, zone))
    return QuickNoteDayLabel{QuickNoteDayLabel::Kind::today, {}};
  const auto yesterday = dayBefore(now, zone);
  if (yesterday && day == *yesterday) {
    return QuickNoteDayLabel{QuickNoteDayLabel::Kind::yesterday, {}};
  }
  return QuickNoteDayLabel{QuickNoteDayLabel::Kind::date, d};
}

// Blank lines separate paragraphs, and lines within one are trimmed and joined again by a newline:
// "a\n b \n\n\nc" gives "a\nb" and "c".
std::vector<std::string> QuickNoteTextLayout::paragraphs(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  // Adds the collected text only if something other than white space is in it, so a run of blank
  // lines yields no empty paragraphs.
  auto close = [&] {
    std::size_t b = current.find_first_not_of(" \t\r\n");
    if (b != std::string::npos) {
      std::size_t e = current.find_last_not_of(" \t\r\n");
      out.push_back(current.substr(b, e - b + 1));
    }
    current.clear();
  };
  std::size_t start = 0;
  // The test includes text.size() so that empty text, or the empty piece after a final newline,
  // still gets its pass. The next start is then size + 1, which ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty()) {
      close();
    } else {
      if (!current.empty()) current += '\n';
      current += line;
    }
    start = end + 1;
  }
  // The last paragraph has no blank line after it in most texts, so it is closed here.
  close();
  // Text with nothing but white space comes back unchanged as the one element, so the result is
  // never empty.
  if (out.empty()) out.push_back(text);
  return out;
}

}  // namespace klovi::voice
