// kit::ReadingOrder: Tab and Backtab in the order a reader reads a window.
// A box or grid layout places its items as they are read (row by row, and
// along each row), so the order is the layouts' own, item by item, from the
// window down; a child no layout places comes after its parent's laid-out
// ones. Neither the order the widgets were made in nor that of a reparent
// or a rebuild counts, so a row rebuilt in place keeps its place in line.
//
// A window takes part by calling focusNextInReadingOrder() from its
// focusNextPrevChild() (RecordingsHistorySheet, MainWindow,
// PlaceholderSheet do); a screen that may stand in another window chains
// its own widgets (chainInReadingOrder).
//
// Threading: main thread.
#pragma once

#include <QList>
#include <QWidget>

namespace klovi::gui::kit {

// The widgets under each of `roots` in turn that Tab stops at, in reading
// order: shown (as far as their root is), enabled, taking focus by Tab and
// without a focus proxy; never a window of their own (a dialog, a popup)
// nor what lies in one. A root itself is never a stop, nor is a scroll area
// whose page holds stops.
QList<QWidget*> readingOrder(const QList<QWidget*>& roots);

// Moves the focus within `window` to the stop after (`next`) or before the
// one that has it, in readingOrder(roots) (none given: the whole window),
// wrapping around at the ends; to the first (or last) stop when the focus
// is elsewhere. A focused widget that stopped being a stop (it is being
// hidden) hands the focus on from its own place in line. False, with the
// focus left as it is, when there is no stop.
bool focusNextInReadingOrder(QWidget* window, bool next, const QList<QWidget*>& roots = {});

// Chains, with QWidget::setTabOrder, every widget under `root` whose focus
// policy takes Tab, in reading order: shown or hidden, enabled or not, so a
// part shown later already stands in its place; never a window of its own
// nor what lies in one. For a screen whose parts are built at different
// times (rows that come with the model) inside a window that leaves Tab to
// Qt's chain.
void chainInReadingOrder(QWidget* root);

}  // namespace klovi::gui::kit
