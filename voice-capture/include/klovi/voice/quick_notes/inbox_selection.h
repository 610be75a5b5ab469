// QuickNotesSelection and QuickNoteTextLayout: the inbox window's rules as
// pure functions over the day sections (quick_notes_reader.h): which row is
// selected after a reload, a removal or a send, what the detail pane shows,
// how a day is headed and how a note's text breaks into paragraphs. Rows
// count in display order: the first section's rows, then the second's, ...
//
// Threading: pure; any thread. The clock and the zone are passed in.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "klovi/platform/calendar.h"
#include "klovi/platform/time_zone.h"
#include "klovi/voice/quick_notes/quick_notes_reader.h"

namespace klovi::voice {

struct QuickNoteDetailState {
  enum class Kind { text, missingText, noSelection };
  Kind kind = Kind::noSelection;
  std::string value;  // text: the row's text; missingText: its month file
  friend bool operator==(const QuickNoteDetailState&, const QuickNoteDetailState&) = default;
};

struct QuickNoteDayLabel {
  enum class Kind { date, today, yesterday };
  Kind kind = Kind::date;
  platform::Instant date{};  // date: the capture time of the section's first row
  friend bool operator==(const QuickNoteDayLabel&, const QuickNoteDayLabel&) = default;
};

class QuickNotesSelection {
 public:
  QuickNotesSelection() = delete;

  // keep, or set to an id (none clears the selection).
  struct ReloadOutcome {
    bool keep = true;
    std::optional<std::string> id;
    static ReloadOutcome kept() { return {true, std::nullopt}; }
    static ReloadOutcome set(std::optional<std::string> id) { return {false, std::move(id)}; }
    friend bool operator==(const ReloadOutcome&, const ReloadOutcome&) = default;
  };

  using Sections = std::vector<QuickNoteDaySection>;

  static std::vector<QuickNoteListItem> flatten(const Sections& sections);
  // Not promoted, not in `alreadySent`, and with a non-empty text.
  static bool isUnsent(const QuickNoteListItem& item, const std::set<std::string>& alreadySent);
  static std::optional<std::string> initialSelection(const Sections& sections);
  static ReloadOutcome selectionAfterReload(const std::optional<std::string>& current,
                                            bool awaitingInitial, const Sections& sections);
  static std::optional<QuickNoteListItem> item(const std::optional<std::string>& id,
                                               const Sections& sections);
  // The first unsent row after `after`; the first row when `after` is not
  // listed; none after the last unsent row.
  static std::optional<std::string> nextUnsent(const std::string& after, const Sections& sections,
                                               const std::set<std::string>& alreadySent);
  // The row after the removed one, else the one before; on the sections
  // that still hold it.
  static std::optional<std::string> selectionAfterRemoval(const std::string& removed,
                                                          const Sections& sections);
  static QuickNoteDetailState detailState(const std::optional<std::string>& selectedID,
                                          const Sections& sections);
  static QuickNoteDetailState detailState(const QuickNoteListItem& item);
  // today, yesterday (one calendar day before `now` in `zone`) or the date
  // of the section's first row; none for a section without rows.
  static std::optional<QuickNoteDayLabel> dayLabel(const QuickNoteDaySection& section,
                                                   platform::Instant now,
                                                   const platform::TimeZone& zone);
};

class QuickNoteTextLayout {
 public:
  QuickNoteTextLayout() = delete;
  // Lines trimmed of spaces and tabs; blank lines part paragraphs; a text
  // with no paragraph comes back whole as the only element.
  static std::vector<std::string> paragraphs(const std::string& text);
};

}  // namespace klovi::voice
