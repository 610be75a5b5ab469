// history::readingOrder and history::chainInReadingOrder: the keyboard
// stops of a screen in the order a reader meets them: depth first through
// its layouts, each layout's items in their order (a row's items from the
// leading edge, a column's from the top); widgets placed without a layout
// come after their layout's, in the order they were made. A screen whose
// parts are built at different times (rows that come with the model) puts
// its Tab chain back in this order.
//
// Threading: main thread.
#pragma once

#include <QWidget>
#include <vector>

namespace klovi::gui::history {

// The widgets under `root` that take the keyboard by Tab, in reading order.
std::vector<QWidget*> readingOrder(QWidget* root);

// Chains readingOrder(root) with QWidget::setTabOrder.
void chainInReadingOrder(QWidget* root);

}  // namespace klovi::gui::history
