// WarningLine: a warning in the look of the kit's warning chip (an orange
// dot before a caption-sized text) whose text wraps onto as many lines as
// it needs instead of being cut, for the sentences of the setup rows that
// a person must read whole (a re-check's guidance, the fix on this
// computer). Read by a screen reader as its text alone.
//
// Threading: main thread.
#pragma once

#include <QWidget>

class QLabel;

namespace klovi::gui::general::internal {

class WarningLine : public QWidget {
 public:
  explicit WarningLine(const QString& text, QWidget* parent = nullptr);
  QString text() const;
  void setText(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* label_;
};

}  // namespace klovi::gui::general::internal
