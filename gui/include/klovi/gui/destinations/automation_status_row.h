// destinations::AutomationStatusRow: the General tab's "Apple Notes access"
// row: whether Klovi may control Apple Notes (on this computer, the Notes
// store's consent), and the one action that moves the user on:
//   not checked yet     "not checked"     Check (a spinner while it runs,
//                                         the chip "checking…")
//   allowed             "allowed"         nothing
//   not asked for yet   "not set up yet"  Grant access (the answer is the
//                                         press: nothing else asks), with
//                                         what it allows and Check again
//   turned off          "turned off"      nothing, with where the answer is
//                                         kept and Check again
//   a failed probe      "not set up yet"  Check, with the failure's code
// This computer has no settings pane for the consent, so a refused one
// has no button to open it: the row says the Notes store keeps the answer.
// While the row shows access turned off, leaving Klovi (its window
// deactivated, or the application no longer active) and coming back checks
// again once, so a consent changed meanwhile in the store shows.
//
// The permission, every check and the request belong to the shared
// NotesDestinationSetup; the row follows what it publishes, whoever moved
// it. Its own actions run one at a time (a press while one runs is
// dropped, the buttons disabled meanwhile). When it comes on screen with
// nothing observed yet and Notes running, it checks once, quietly.
//
// "Grant access" appears where "Check" stood, so for the desktop's
// double-click interval after it appears (on the row's clock) a press on it
// does nothing: the second click of a double-click on "Check", or a click
// that lands as the answer comes, never gives the consent.
//
// A screen reader reads the label, the chip's words, each button by its
// title and every detail line as it reads.
//
// Threading: main thread.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/app/notes/notes_destination_setup.h"
#include "klovi/gui/kit/ui_clock.h"

class QLabel;
class QPushButton;

namespace klovi::gui::destinations {

namespace internal {
class AccessIcon;
class ChipSlot;
class MarkedLine;
class ToneLabel;
}  // namespace internal

class AutomationStatusRow : public QWidget {
  Q_OBJECT

 public:
  struct Parts {
    klovi::app::NotesDestinationSetup& setup;
    // Turns the spinners and times how long "Grant access" has stood.
    kit::UiClock& clock;
  };

  static constexpr std::string_view kLabel = "Apple Notes access";
  static constexpr std::string_view kCheckTip =
      "Check whether Klovi may control Apple Notes, without a prompt. If Notes isn't running, "
      "this opens it.";
  static constexpr std::string_view kGrantTip =
      "Lets Klovi control Apple Notes on this computer; nothing else asks. The answer shows here.";
  static constexpr std::string_view kCheckAgainTip =
      "Check again whether Klovi may control Apple Notes, without a prompt.";
  static constexpr std::string_view kGrantDetail =
      "Grant access lets Klovi control Apple Notes on this computer; nothing else asks. Klovi "
      "uses it to list your accounts and folders, create and append notes, and open a note you "
      "ask to see. It does not read your other notes.";
  // Where a refused consent is kept on this computer, and how the row
  // learns that it changed.
  static constexpr std::string_view kDeniedWhere = "Turned off in the Notes store on this computer";
  static constexpr std::string_view kDeniedNote =
      "Klovi can't change that answer itself. Once the store allows Klovi again, Klovi checks "
      "when you come back to it, or choose Check again.";

  // Every reference in `parts` must outlive the row.
  explicit AutomationStatusRow(Parts parts, QWidget* parent = nullptr);
  ~AutomationStatusRow() override;

  bool busy() const { return busy_; }
  bool recheckOnReturn() const { return recheckOnReturn_; }
  // The chip's words now.
  QString chipText() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  using Work = std::function<void(std::function<void()> done)>;
  void runExclusive(Work work);
  void leaving();
  void returning();
  void redraw();

  Parts parts_;
  bool busy_ = false;
  bool recheckOnReturn_ = false;
  QPointer<QWidget> watchedWindow_;
  bool wasActive_ = true;
  bool grantShown_ = false;
  // When "Grant access" takes presses, on the clock, and whether the last
  // press on it came before then.
  double grantArmedAt_ = 0;
  bool grantPressTooSoon_ = false;

  internal::AccessIcon* icon_;
  internal::ChipSlot* chip_;
  QPushButton* check_;
  QPushButton* grant_;
  QWidget* checkSpinner_;
  QWidget* grantSpinner_;
  internal::ToneLabel* grantDetail_;
  internal::MarkedLine* deniedPath_;
  internal::ToneLabel* deniedNote_;
  internal::ToneLabel* unreachable_;
  QPushButton* checkAgain_;
};

}  // namespace klovi::gui::destinations
