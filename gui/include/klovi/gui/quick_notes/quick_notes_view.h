// gui::quick_notes::QuickNotesView: the Quick notes window's content. Its
// left column is the rail (QuickNotesRail); its right column, the detail
// area, shows for the selected note a toolbar of commands (the primary
// action, "Copy", "Reveal", then "Delete"), an error banner while the last
// operation on that note failed, and then the note's text with its meta
// footer, the explanation that its text could not be matched in its month
// file, or "Select a note" (nothing before the first load). The columns
// are parted by a divider the user can drag.
//
// Keyboard: Ctrl+Enter runs the primary action, Ctrl+Shift+C copies,
// Ctrl+Shift+R reveals the month file in the file manager and
// Ctrl+Backspace asks to delete; a disabled command does not answer. Tab
// follows reading order: the rail, the toolbar, the banner, the pane. The
// list model starts as the content is made (a window shows it at once, and
// the first load runs while it is built); when it first shows, the rail
// takes the focus. Whenever the application becomes active again the model
// reloads and names the destination anew.
//
// Deleting asks first ("Delete this note?", Cancel the default and first
// focus); the answer gives the focus back to where it was.
//
// The view only shows the model and hands it what the user does.
//
// Threading: main thread.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "klovi/gui/kit/ui_clock.h"
#include "klovi/gui/quick_notes/quick_notes_list_model.h"
#include "klovi/gui/quick_notes/quick_notes_primary_action.h"
#include "klovi/gui/quick_notes/quick_notes_rail.h"
#include "klovi/platform/clipboard.h"

class QLabel;
class QLocale;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QSplitter;
class QStackedWidget;
class QToolButton;

namespace klovi::gui::kit {
class StatusChip;
}

namespace klovi::gui::quick_notes {

class QuickNotesView : public QWidget {
 public:
  static constexpr int kMinimumWidth = 620;
  static constexpr int kMinimumHeight = 360;

  struct Parts {
    // What the list model stands on; the view makes the model from it.
    QuickNotesListModel::Deps model;
    // Where Copy puts the text; must outlive the view.
    platform::Clipboard* clipboard = nullptr;
    // Shows the month file selected in the file manager's folder.
    std::function<void(const std::string& path)> revealFile;
    // Opens the month file with the desktop's application for it.
    std::function<bool(const std::string& path)> openFile;
    // The time the day headings are worked out against, and the zone
    // notes are shown in.
    QuickNotesRail::Clock rail;
  };

  explicit QuickNotesView(Parts parts, QWidget* parent = nullptr);
  ~QuickNotesView() override;

  QuickNotesListModel& model() const { return *model_; }
  QuickNotesRail& rail() const { return *rail_; }
  // Ends the model's watch and its auto-advance (the window closed).
  void stop();

  // The note's meta line: its capture time, "kept in Klovi" (with where it
  // was sent), and its length ("1 character", "42 characters").
  static QString metaLine(const QuickNotesListModel::Item& item,
                          const std::optional<klovi::app::QuickNoteDestinationWording>& sentTo,
                          const platform::TimeZone& zone, const QLocale& locale);

  // The delete confirmation while it is open; else null.
  QMessageBox* deleteConfirmation() const { return confirmation_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  class PrimaryButton;
  class Banner;
  class Footer;
  class ReadingPane;
  class MissingPane;
  QWidget* buildDetail();
  void refresh();
  void refreshToolbar(const std::optional<QuickNotesListModel::Item>& item);
  void refreshContent(const std::optional<QuickNotesListModel::Item>& item);
  // The missing-text pane, made on first use.
  MissingPane& missingPane();
  void updateTabOrder();
  void runPrimary();
  void copy();
  void reveal();
  void openMonthFile();
  void askToDelete();
  bool revealable(const QuickNotesListModel::Item& item) const;

  Parts parts_;
  std::unique_ptr<QuickNotesListModel> model_;
  QuickNotesRail* rail_ = nullptr;
  QSplitter* split_ = nullptr;
  QWidget* toolbarHost_ = nullptr;
  PrimaryButton* primary_ = nullptr;
  QToolButton* copy_ = nullptr;
  QToolButton* reveal_ = nullptr;
  QToolButton* delete_ = nullptr;
  Banner* banner_ = nullptr;
  // The reading pane, the missing-text pane (each in a scroll area of its
  // own) and the placeholder, made once and shown in turn; the missing-text
  // pane only once a note without its text is shown (null until then).
  QStackedWidget* content_ = nullptr;
  QScrollArea* readingScroll_ = nullptr;
  ReadingPane* reading_ = nullptr;
  QScrollArea* missingScroll_ = nullptr;
  MissingPane* missing_ = nullptr;
  QLabel* placeholder_ = nullptr;
  // What the pane shows now, so that a change elsewhere keeps its scroll
  // position and its text selection.
  std::string shownPane_;
  std::optional<QuickNotesListModel::Item> pendingDeletion_;
  QMessageBox* confirmation_ = nullptr;
  bool started_ = false;
};

}  // namespace klovi::gui::quick_notes
