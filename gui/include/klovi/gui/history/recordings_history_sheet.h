// history::RecordingsHistorySheet: the whole recordings library in a
// window-modal dialog of 560 by 480 over the main window: a header with
// "All recordings", the batch retry of failed summaries and Close; a
// search field and a status filter; a flat list of history rows, 50 at a
// time with "Show more"; and the states for loading, an empty library, no
// matches and an application without its services. It owns the history
// model it lists, made anew each time the sheet is made, so a reopened
// sheet starts on All, with an empty search and 50 rows.
//
// The list keeps one row view per entry on its page, by entry id: a new
// search, a filter change, "Show more" or a change in the model shows,
// hides and reorders the rows it has, builds rows only for entries new to
// the page and builds a row again only when its entry changed. Rows that
// leave the page are freed, so the sheet holds at most one page of rows.
// Only the first rows of the page are built at once; the others are built
// as they come within a screenful of what the list shows.
// A new search or filter starts the list at its top; a change in the model
// and "Show more" keep where it is scrolled to.
//
// Return presses the button that has the keyboard (a row's tool buttons
// too) and, while no button has it, Close; Escape closes the sheet.
// Escape in the search field leaves the field and, the field having
// nothing to restore, closes the sheet with the same key press. The search
// field's focus border and glow come and go with an ease-out of 0.12 s (at
// once with reduce motion), as the settings search field's do.
//
// Threading: main thread.
#pragma once

#include <QDialog>
#include <QPointer>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "klovi/app/history/history_browse.h"
#include "klovi/app/history/history_search.h"
#include "klovi/app/history/recordings_history_model.h"
#include "klovi/gui/history/history_row_view.h"
#include "klovi/gui/kit/ui_clock.h"

class QAbstractButton;
class QFrame;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace klovi::gui::kit {
class KeyCap;
}

namespace klovi::gui::history {

// The model the history screens show lives below them, in app-core.
using klovi::app::RecordingsHistoryModel;

class HistoryLoadingIndicator;

class RecordingsHistorySheet : public QDialog {
 public:
  // What the sheet needs of the application's services.
  struct Stack {
    klovi::app::AppEnvironment env;
    klovi::app::HistoryStore& store;
    RecordingsHistoryModel::Shared shared;
  };

  static constexpr int kWidth = 560;
  static constexpr int kHeight = 480;

  // `stack` null: the unavailable state, whose Close closes the sheet.
  // Requires: what `stack` refers to, `activity` and `clock` outlive the
  // sheet.
  RecordingsHistorySheet(const Stack* stack, klovi::app::RecordingsActivityModel* activity,
                         RecordingsHistoryModel::NotesRetry notesRetry, HistoryRowHost host,
                         kit::UiClock& clock, QWidget* parent = nullptr);
  ~RecordingsHistorySheet() override;

  // The model the list shows; null in the unavailable state.
  RecordingsHistoryModel* model() const { return model_.get(); }
  // The filtered entries as the list and the header see them now; valid
  // until the next search, filter change or change of the model.
  const std::vector<klovi::app::HistoryEntry>& filtered() const;
  int visibleCount() const { return visibleCount_; }
  // The rows on screen, in order.
  std::vector<HistoryRowView*> rowViews() const;
  // The application's Find command while the sheet is up.
  void focusSearch();
  void setReduceMotion(bool on);
  // How far the search field's focus border and glow are drawn now: 0
  // (unfocused look) to 1 (focused); 0 in the unavailable state.
  double searchFocusStrength() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Tab goes through the search, the filters, each row's controls row by
  // row, "Show more", then "Retry all failed" and Close.
  bool focusNextPrevChild(bool next) override;

 private:
  void buildUnavailable();
  void build();
  QWidget* buildSearchBar();
  void setQuery(const QString& query);
  void setFilter(klovi::app::HistoryBrowse::StatusFilter filter);
  // Filters again and lays out what changed: the content state, the
  // header's control, and the list when `list` is set.
  void refresh(bool list);
  // Brings the list in line with the page of `filtered_`.
  void layoutList();
  // Builds the rows within a screenful of the list's view, on the next
  // turn of the event loop, once the list is laid out.
  void buildNearView();
  void updateRetryControl();
  void updateSearchDecor();

  class SearchBox;
  klovi::app::RecordingsActivityModel* activity_;
  HistoryRowHost host_;
  kit::UiClock& clock_;
  std::unique_ptr<RecordingsHistoryModel> model_;
  std::optional<std::string> vault_;
  int retentionDays_ = 90;
  int visibleCount_ = klovi::app::HistoryBrowse::kPageSize;
  std::string query_;
  klovi::app::HistoryBrowse::StatusFilter filter_ = klovi::app::HistoryBrowse::StatusFilter::all;
  // Where the filtered entries stand in the model's rows, in order: a
  // keystroke copies no entry, and filtered() makes the copies when asked.
  std::vector<std::size_t> matched_;
  mutable std::optional<std::vector<klovi::app::HistoryEntry>> filtered_;
  // The search over the model's rows as they stand; made again whenever
  // the model changes.
  std::optional<klovi::app::HistorySearch> finder_;
  klovi::app::HistoryListContent shownContent_ = klovi::app::HistoryListContent::loading;

  QStackedWidget* content_ = nullptr;
  HistoryLoadingIndicator* loading_ = nullptr;
  QWidget* rowsPage_ = nullptr;
  bool reduceMotion_ = false;
  SearchBox* searchBox_ = nullptr;
  QLineEdit* search_ = nullptr;
  QAbstractButton* clearSearch_ = nullptr;
  kit::KeyCap* keyCap_ = nullptr;
  QButtonGroup* filterGroup_ = nullptr;
  QStackedWidget* listOrNone_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* listBody_ = nullptr;
  QVBoxLayout* listLayout_ = nullptr;
  QWidget* showMore_ = nullptr;
  // A row of the page with the divider below it.
  struct Slot {
    HistoryRowView* row;
    QFrame* divider;
  };
  std::unordered_map<std::string, Slot> slots_;
  bool buildNearPending_ = false;
  QPushButton* retryAll_ = nullptr;
  QWidget* retryChip_ = nullptr;
  QWidget* header_ = nullptr;
  std::vector<HistoryRowView*> rows_;
};

}  // namespace klovi::gui::history
