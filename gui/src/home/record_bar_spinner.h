// home::RecordSpinner: the small indeterminate spinner of the record
// controls (beside the record bar's start button, in the record button's
// caption): an arc that turns once a second, redrawn by its own timer at
// most 30 times a second and only while the widget is shown.
//
// Threading: main thread.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace klovi::gui::home {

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

}  // namespace klovi::gui::home
