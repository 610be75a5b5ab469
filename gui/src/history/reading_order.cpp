/*
 * Walks a widget tree through its layouts first and its remaining children second, gathers what
 * takes Tab, and links each stop to the next.
 */
#include "history/reading_order.h"

#include <QLayout>
#include <set>

namespace klovi::gui::history {
namespace {

// Compares the whole mask, so StrongFocus counts as a stop and ClickFocus does not.
bool isStop(const QWidget* w) { return (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus; }

void visit(QWidget* widget, std::vector<QWidget*>& out, std::set<QWidget*>& seen);

void visitLayout(QLayout* layout, std::vector<QWidget*>& out, std::set<QWidget*>& seen) {
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (QWidget* w = item->widget()) {
      visit(w, out, seen);
    } else if (QLayout* inner = item->layout()) {
      visitLayout(inner, out, seen);
    }
  }
}

void visit(QWidget* widget, std::vector<QWidget*>& out, std::set<QWidget*>& seen) {
  // A widget in a layout is also a child, so the set stops a second listing. Windows are left out
  // with their contents.
  if (!seen.insert(widget).second || widget->isWindow()) return;
  if (isStop(widget)) out.push_back(widget);
  if (QLayout* layout = widget->layout()) visitLayout(layout, out, seen);
  // Children placed by hand (or not yet in a layout), in the order made.
  for (QObject* child : widget->children()) {
    if (auto* w = qobject_cast<QWidget*>(child)) visit(w, out, seen);
  }
}

}  // namespace

std::vector<QWidget*> readingOrder(QWidget* root) {
  std::vector<QWidget*> out;
  std::set<QWidget*> seen{root};
  if (QLayout* layout = root->layout()) visitLayout(layout, out, seen);
  for (QObject* child : root->children()) {
    if (auto* w = qobject_cast<QWidget*>(child)) visit(w, out, seen);
  }
  return out;
}

void chainInReadingOrder(QWidget* root) {
  const auto order = readingOrder(root);
  // Writing i + 1 on the left keeps an empty list from wrapping below zero.
  for (std::size_t i = 0; i + 1 < order.size(); ++i) QWidget::setTabOrder(order[i], order[i + 1]);
}

}  // namespace klovi::gui::history
