// general::FeatureTourView: the feature tour's sheet (560 x 460), one card
// of the tour's captured steps at a time (taken when the tour opened), with the step dots, "Back",
// "Next" and, on the last card, "Done" (Return presses Next or Done), and a close button (Escape;
// the theme's close symbol, out of the Tab chain, with its tooltip). A
// card shows its step's symbol in a circle before its title, the command
// palette's symbol before a block's command and a pointing hand before
// its try-it text. Showing a card marks it seen (the first on showing,
// each after Next); Back and closing mark nothing. Done finishes the tour
// (every card that applies now becomes seen) and the sheet closes; the
// close button rejects the sheet, whose host then closes the tour. A
// window-modal dialog that deletes itself once closed.
//
// A change of card eases in and out over 0.25 s on the given clock: the
// card, Back and Next or Done fade from the old look to the new one, the
// dots grow, shrink and change colour. The sheet's state (index(), the
// buttons, the seen marks) changes at once; only its look follows. With
// reduced motion the look changes at once too.
//
// Threading: main thread.
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "klovi/app/routes/feature_tour.h"
#include "klovi/gui/kit/eased_value.h"
#include "klovi/gui/kit/ui_clock.h"

class QLabel;
class QPushButton;
class QScrollArea;

namespace klovi::gui::general {

// The row of step dots: the current one 9 across in the accent colour, the
// passed ones 7 in the accent at half strength, the ones ahead 7 in the
// secondary colour at a quarter. As wide whatever the current dot.
class TourDotsView : public QWidget {
  Q_OBJECT

 public:
  explicit TourDotsView(QWidget* parent = nullptr);
  // Shows `count` dots, `currentIndex` the current one, at rest.
  void set(int count, int currentIndex);
  // Draws the dots `progress` (0 to 1) of the way from the look they have
  // with `fromIndex` current to the look of the current index.
  void setTurn(int fromIndex, double progress);
  int count() const { return count_; }
  int currentIndex() const { return current_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int count_ = 0;
  int current_ = 0;
  int from_ = 0;
  double progress_ = 1;
};

class FeatureTourView : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "A quick tour of Klovi";
  static constexpr const char* kNothing = "Nothing to show right now.";
  static constexpr const char* kCloseTip =
      "Close the tour. You can reopen it from the General tab.";
  static constexpr double kTurnSeconds = 0.25;

  struct Parts {
    // The tour's cards as captured when it opened.
    std::vector<klovi::app::FeatureTourStep> steps;
    // The card `id` was shown; Done: the tour is finished.
    std::function<void(const std::string& id)> markSeen;
    std::function<void()> finish;
  };

  // `clock` must outlive the sheet. Requires: `parent` is not null.
  FeatureTourView(Parts parts, kit::UiClock& clock, bool reduceMotion, QWidget* parent);
  ~FeatureTourView() override;

  int index() const { return index_; }
  QPushButton* primary() const { return primary_; }
  // Whether the look is still easing towards the card shown.
  bool turning() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Crossfade;

  void next();
  void back();
  void markCurrentSeen();
  // Turns to the card at index_, eased from `fromIndex`'s look while
  // the sheet is on screen and motion is not reduced.
  void turn(int fromIndex);
  void showCard();
  void frame();

  std::function<void(const std::string&)> markSeen_;
  std::function<void()> finish_;
  const bool reduceMotion_;
  std::vector<klovi::app::FeatureTourStep> steps_;
  int index_ = 0;
  int turnFrom_ = 0;  // the card the last turn left
  QScrollArea* scroller_;
  QLabel* nothing_;
  TourDotsView* dots_;
  QPushButton* back_;
  QPushButton* primary_;
  Crossfade* fade_;
  kit::EasedValue turn_;
};

}  // namespace klovi::gui::general
