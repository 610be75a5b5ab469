// kit::WarningNote: a warning in the look of the kit's warning chip (an
// orange dot before a caption-sized text in the secondary colour) whose
// text wraps onto as many lines as it needs instead of being cut, for the
// sentences a person must read whole (a check's failure, a re-check's
// guidance, the fix on this computer). The text is shown as written, never
// as markup. Read by a screen reader as its text alone.
//
// Threading: main thread.
#pragma once

#include <QWidget>

class QLabel;

namespace klovi::gui::kit {

struct WarningNoteOptions {
  // Space below the last line (a card row's padding where the note ends
  // the row).
  int bottomPadding = 0;
  // Asks for the width of its text on one line and wraps only when given
  // less (a few words a line at the least); otherwise it takes the width
  // its layout gives it.
  bool asksForOneLine = false;
};

class WarningNote : public QWidget {
 public:
  WarningNote(const QString& text, WarningNoteOptions options, QWidget* parent = nullptr);
  QString text() const;
  void setText(const QString& text);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* label_;
  WarningNoteOptions options_;
};

}  // namespace klovi::gui::kit
