// The leading icon of a history row: the kit's painted marks for the
// outcomes, and two marks of the history's own that the kit lacks (a tray
// for a delivery still owed, a question mark for one nobody can vouch
// for). Its help text is its tool tip and accessible name. A hidden icon
// keeps its place, so the titles of all rows line up.
//
// Threading: main thread.
#pragma once

#include <QString>
#include <QWidget>

namespace klovi::gui::history {

class RowIcon : public QWidget {
 public:
  enum class Kind { check, cross, warning, question, tray, hidden };

  explicit RowIcon(QWidget* parent = nullptr);

  void set(Kind kind, const QString& help);
  Kind kind() const { return kind_; }
  QSize sizeHint() const override { return {16, 16}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Kind kind_ = Kind::hidden;
};

}  // namespace klovi::gui::history
