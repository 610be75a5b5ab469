// WarningNote: a warning in the look of the kit's warning chip (an orange
// dot before a caption-sized text in the secondary colour) whose text
// wraps onto as many lines as it needs instead of being cut, for the
// sentences of the Providers tab that a person must read whole: an empty
// repository's warning and a check's failure. It asks for the width of its
// text on one line and wraps only when it is given less. Read by a screen
// reader as its text alone.
//
// Threading: main thread.
#pragma once

#include <QWidget>

class QLabel;

namespace klovi::gui::ai {

class WarningNote : public QWidget {
 public:
  explicit WarningNote(const QString& text, QWidget* parent = nullptr);
  QString text() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* label_;
};

}  // namespace klovi::gui::ai
