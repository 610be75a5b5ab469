// kit::RecordSpinner: the small indeterminate spinner of the record
// controls (beside the record bar's start button, in the record button's
// caption), and kit::BusySpinner, the same read as "Working" (the
// walkthrough's footer, the warm-up strip): an arc that turns once a second, redrawn by its own
// timer at most 30 times a second and only while the widget is shown.
//
// Threading: main thread.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace klovi::gui::kit {

class RecordSpinner : public QWidget {
 public:
  explicit RecordSpinner(int size, QWidget* parent = nullptr);

  bool turning() const { return frames_.isActive(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QTimer frames_;
  QElapsedTimer since_;
};

// The record controls' spinner, read by screen readers as "Working".
class BusySpinner : public RecordSpinner {
 public:
  explicit BusySpinner(int size, QWidget* parent = nullptr);
};

}  // namespace klovi::gui::kit
