// general::FeatureTourView: the feature tour's sheet (560 x 460), one card
// of the tour's captured steps at a time (AppModel::tourSteps, taken when
// the tour opened), with the step dots, "Back", "Next" and, on the last
// card, "Done" (Return presses Next or Done), and a close button (Escape).
// Showing a card marks it seen (the first on showing, each after Next);
// Back and closing mark nothing. Done finishes the tour (every card that
// applies now becomes seen) and the sheet closes; the close button rejects
// the sheet, whose host then closes the tour. A window-modal dialog that
// deletes itself once closed.
//
// Threading: main thread.
#pragma once

#include <QDialog>

#include "klovi/gui/app/app_model.h"

class QLabel;
class QPushButton;
class QScrollArea;

namespace klovi::gui::general {

class TourDotsView : public QWidget {
  Q_OBJECT

 public:
  explicit TourDotsView(QWidget* parent = nullptr);
  void set(int count, int currentIndex);
  int count() const { return count_; }
  int currentIndex() const { return current_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int count_ = 0;
  int current_ = 0;
};

class FeatureTourView : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "A quick tour of Klovi";
  static constexpr const char* kNothing = "Nothing to show right now.";
  static constexpr const char* kCloseTip =
      "Close the tour. You can reopen it from the General tab.";

  // `model` must outlive the sheet. Requires: `parent` is not null.
  FeatureTourView(app::AppModel& model, QWidget* parent);

  int index() const { return index_; }
  QPushButton* primary() const { return primary_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void next();
  void back();
  void markCurrentSeen();
  void showCard();

  app::AppModel& model_;
  std::vector<klovi::app::FeatureTourStep> steps_;
  int index_ = 0;
  QScrollArea* scroller_;
  QLabel* nothing_;
  TourDotsView* dots_;
  QPushButton* back_;
  QPushButton* primary_;
};

}  // namespace klovi::gui::general
