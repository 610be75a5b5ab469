// kit::SettingsRowShell: the bare settings row, for rows that are not a
// label column and a control (a status line, a label with its hint and a
// menu at its natural width, a chip): a full-width row whose items stand
// side by side from the leading edge, 10 apart, with the row's vertical
// alignment, 7 above and below, and at least as high as its RowHeight's
// content (so a single row is at least 44 high, as a SettingsRow is).
// It holds no state and carries no texts of its own.
//
// Threading: main thread.
#pragma once

#include <QWidget>

#include "klovi/gui/kit/settings_layout.h"

class QHBoxLayout;

namespace klovi::gui::kit {

class SettingsRowShell : public QWidget {
 public:
  explicit SettingsRowShell(Qt::Alignment alignment = Qt::AlignVCenter,
                            RowHeight height = RowHeight::Single, QWidget* parent = nullptr);

  // Appends `item` (taking ownership) after the items already there; a
  // positive `stretch` lets it take the row's spare width.
  // Requires: `item` is not null.
  void addItem(QWidget* item, int stretch = 0);
  // Appends flexible space, which takes the row's spare width (items after
  // it sit at the trailing edge); the items either side of it stay at
  // least `minimum` plus the row's 10 apart.
  void addSpace(int minimum = 0);
  // The gap before the first item (a box row's indent); 0 at first.
  void setLeadingInset(int inset);

  Qt::Alignment alignment() const { return alignment_; }
  RowHeight rowHeight() const { return height_; }

 private:
  Qt::Alignment alignment_;
  RowHeight height_;
  QHBoxLayout* layout_;
};

}  // namespace klovi::gui::kit
