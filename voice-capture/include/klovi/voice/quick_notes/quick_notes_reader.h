// QuickNotesReader: the inbox's rows, read back from the quick-note store:
// every capture event of the index (quick_note_store.h) that kept its text
// in the store becomes one row, its text found in its month file by pairing
// day, minute and length (month_file.h); delete events hide rows and promote
// events mark them. Rows are grouped into day sections, newest first.
//
// Threading: pure; any thread. Nothing is cached between calls. A build
// in runs shares its steps out among the load's worker threads (up to the
// number of runs), which call `readMonthFile` too, several at once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/platform/calendar.h"
#include "klovi/platform/time_zone.h"
#include "klovi/voice/quick_notes/quick_note_mode.h"
#include "klovi/voice/quick_notes/quick_note_store.h"
#include "klovi/voice/quick_notes/shared_text.h"

namespace klovi::voice {

// The texts of a loaded row share the load's bytes (shared_text.h): copying
// rows is cheap, and a row made by hand holds copies of its own.
struct QuickNoteListItem {
  SharedText id;  // the capture event's id
  platform::Instant capturedAt;
  QuickNoteMode mode = QuickNoteMode::app;
  std::int64_t textLength = 0;     // at least 1
  std::optional<SharedText> text;  // none when the pairing is not unique
  SharedText monthFile;            // normalized absolute path
  bool promoted = false;
  // From the last promote event for this capture; empty fields read as none.
  std::optional<SharedText> promotedTarget;
  std::optional<SharedText> promotedMode;
  std::optional<SharedText> promotedChainId;
  std::optional<SharedText> promotedConnector;

  friend bool operator==(const QuickNoteListItem&, const QuickNoteListItem&) = default;
};

struct QuickNoteDaySection {
  std::string id;  // the rows' day key, "YYYY-MM-DD"
  std::vector<QuickNoteListItem> items;

  friend bool operator==(const QuickNoteDaySection&, const QuickNoteDaySection&) = default;
};

class QuickNotesReader {
 public:
  QuickNotesReader() = delete;

  // The month file's whole text for a normalized path, or none when
  // unreadable (as MonthFile::readHardened gives).
  using ReadMonthFile = std::function<std::optional<std::string>(const std::string& path)>;
  // The same file's bytes handed to `piece` in order, a piece at a time;
  // false when it cannot be read whole (the pieces handed over then count
  // for nothing). As MonthFile::readInPieces reads one.
  using MonthFilePiece = std::function<void(std::string_view bytes)>;
  using StreamMonthFile = std::function<bool(const std::string& path, const MonthFilePiece& piece)>;

  // The whole inbox from `events` (index order). `readMonthFile` is called
  // at most once per month file, for at most 240 files; files beyond give
  // rows without text. A row's text is the bullet of its month file with
  // its day, minute and length (in user-perceived characters; bytes that
  // are not UTF-8 are shown, and counted, as U+FFFD); where several
  // captures of a file share those, and as many bullets do, they pair in
  // order, the k-th capture in index order with the k-th bullet in file
  // order; any other row has no text. Days and minutes are taken in `zone`.
  // Sections are ordered newest day first, rows within a section latest
  // first (equal instants: later capture event first).
  static std::vector<QuickNoteDaySection> buildSections(
      const std::vector<QuickNoteIndexEvent>& events, const ReadMonthFile& readMonthFile,
      const platform::TimeZone& zone);
  // The same from views (quick_note_store.h), which need only live for the
  // call.
  static std::vector<QuickNoteDaySection> buildSections(
      std::span<const QuickNoteIndexEventView> events, const ReadMonthFile& readMonthFile,
      const platform::TimeZone& zone);

  // The same from events handed over one at a time: `source` is called
  // once, on this thread, and calls its argument with every event in index
  // order. The views must live until buildSectionsFrom returns; what they
  // point into may be made while `source` runs.
  using EventSink = std::function<void(const QuickNoteIndexEventView&)>;
  using EventSource = std::function<void(const EventSink&)>;
  static std::vector<QuickNoteDaySection> buildSectionsFrom(const EventSource& source,
                                                            const ReadMonthFile& readMonthFile,
                                                            const platform::TimeZone& zone);

  // The same from events handed over in up to `parts` runs at once (as
  // QuickNoteStore::readIndexInParts gives them): `source` is called once,
  // on this thread, and calls its argument with a run's number (below
  // `parts`; runs numbered in index order) and that run's events in index
  // order, from any thread, a run's calls one at a time; it returns when
  // every run is done.
  using PartSink = std::function<void(std::size_t part, const QuickNoteIndexEventView&)>;
  using PartSource = std::function<void(const PartSink&)>;
  static std::vector<QuickNoteDaySection> buildSectionsInParts(std::size_t parts,
                                                               const PartSource& source,
                                                               const ReadMonthFile& readMonthFile,
                                                               const platform::TimeZone& zone);
  // The same with month files read a piece at a time, so that a file's
  // size costs no memory beyond the texts its rows show.
  static std::vector<QuickNoteDaySection> buildSectionsInParts(std::size_t parts,
                                                               const PartSource& source,
                                                               const StreamMonthFile& readMonthFile,
                                                               const platform::TimeZone& zone);

  // An ISO 8601 internet date-time with whole seconds and a zone ("Z" or
  // "+HH:MM"); none for anything else, fractional seconds included, and
  // none for a time the clock cannot hold (before 1677-09-21T00:12:44Z or
  // after 2262-04-11T23:47:16Z).
  static std::optional<platform::Instant> parseTimestamp(std::string_view text);
};

}  // namespace klovi::voice
