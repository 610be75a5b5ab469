// walkthrough::StepDotsView: the row of six step dots across the top of the
// walkthrough window, each with its step's title under it: a checkmark for
// a step behind the user, a ringed dot for the step shown, a faint dot for
// a step ahead. Six columns of equal width whatever the index; nothing in
// it can be clicked. Screen readers read "Step N of 6: <title>".
//
// Threading: main thread.
#pragma once

#include <QWidget>
#include <array>

namespace klovi::gui::walkthrough {

class StepDotsView : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::array<const char*, 6> kTitles = {"Destination", "Plugin",  "Permissions",
                                                         "Models",      "Startup", "First note"};

  explicit StepDotsView(int currentIndex, QWidget* parent = nullptr);

  int currentIndex() const { return current_; }
  // Indices outside 0 to 5 are drawn as the nearest one.
  void setCurrentIndex(int index);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont titleFont() const;

  int current_ = 0;
};

}  // namespace klovi::gui::walkthrough
