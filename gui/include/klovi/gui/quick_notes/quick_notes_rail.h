// gui::quick_notes::QuickNotesRail: the left column of the Quick notes
// window: the list model's notes, one section per day under its heading
// ("Today", "Yesterday", or the abbreviated weekday, month and day of the
// user's locale), one row per note with its capture time, its first line
// ("Text unavailable" without text) and its state dot. The list's single
// selection is bound both ways to the model's selectedID: choosing a row
// selects its note, and the model's own changes move the highlight. The
// up and down keys step from note to note over the headings. While the
// model has loaded an empty inbox, a three-line note lies over the list
// and lets clicks through; before the first load the list is empty.
//
// The rows are drawn, not built as widgets, so a rail of ten thousand
// notes costs only the rows on screen. A screen reader reads each row as
// its time, its first line and its state ("3:05 PM, call the printer
// people, Kept in Klovi"), and each heading as its day.
//
// Threading: main thread.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "klovi/gui/quick_notes/quick_notes_chrome.h"
#include "klovi/gui/quick_notes/quick_notes_list_model.h"
#include "klovi/platform/calendar.h"
#include "klovi/platform/time_zone.h"

class QListView;
class QLocale;

namespace klovi::gui::quick_notes {

// One row of the rail.
struct QuickNoteRailRow {
  QuickNotesListModel::Item item;
  // Where the note went (the model's sentDestination), none when unsent.
  std::optional<klovi::app::QuickNoteDestinationWording> sentTo;

  // sent whenever sentTo is known, else kept with text, else unresolved.
  QuickNoteStateDot::State state() const;
  // The text cut at line feeds with empty pieces dropped: the first piece;
  // the whole text when there is none.
  static std::string firstLine(const std::string& text);
};

class QuickNotesRail : public QWidget {
 public:
  static constexpr int kMinimumWidth = 180;
  static constexpr int kPreferredWidth = 216;
  static constexpr int kMaximumWidth = 240;

  struct Clock {
    std::function<platform::Instant()> now;
    platform::TimeZone zone = platform::TimeZone::utc();
  };

  // `model` must outlive the rail.
  QuickNotesRail(QuickNotesListModel& model, Clock clock, QWidget* parent = nullptr);
  ~QuickNotesRail() override;

  // The heading of a section: "" without notes, "Today", "Yesterday", else
  // the date of its first note.
  static QString dayLabel(const voice::QuickNoteDaySection& section, platform::Instant now,
                          const platform::TimeZone& zone, const QLocale& locale);
  // A capture time as the rail shows it (the locale's short time).
  static QString timeText(platform::Instant at, const platform::TimeZone& zone,
                          const QLocale& locale);

  QListView* list() const { return list_; }
  // Whether the empty-inbox note shows.
  bool showsEmptyState() const;
  // Gives the list the keyboard focus.
  void focusList();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Rows;
  class Delegate;
  class List;
  void followSelection();
  void userSelected();
  void refreshEmptyState();

  QuickNotesListModel& model_;
  Clock clock_;
  Rows* rows_ = nullptr;
  QListView* list_ = nullptr;
  QWidget* empty_ = nullptr;
  bool following_ = false;
};

}  // namespace klovi::gui::quick_notes
