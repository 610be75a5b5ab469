#include "klovi/gui/kit/reading_order.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QLayout>
#include <QSet>

namespace klovi::gui::kit {
namespace {

bool policyTakesTab(const QWidget* w) { return (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus; }

bool takesTab(QWidget* w) {
  return policyTakesTab(w) && w->isEnabled() && w->focusProxy() == nullptr;
}

// Which widgets the walk lists.
enum class Stops {
  // Where Tab stops now.
  now,
  // Every widget whose policy takes Tab, for a chain that holds whatever
  // shows later.
  every,
};

// Walks the widgets under a root in reading order. The focused widget is
// noted where it stands even when it no longer takes Tab (a control being
// hidden hands the focus on from its own place in line).
class Walk {
 public:
  explicit Walk(QWidget* focused, Stops stops = Stops::now) : focused_(focused), stops_(stops) {}

  void run(QWidget* root) {
    root_ = root;
    visit(root_, true);
  }
  const QList<QWidget*>& order() const { return order_; }
  // Where the focused widget stands: its index in order(), or the index of
  // the first stop after it; -1 when it is not under the root.
  qsizetype focusedAt() const { return focusedAt_; }
  bool focusedIsStop() const { return focusedIsStop_; }

 private:
  void visit(QWidget* w, bool shown) {
    qsizetype at = -1;
    if (w != root_) {
      if (w->isWindow()) return;
      shown = shown && !w->isHidden();
      const bool stop = stops_ == Stops::every ? policyTakesTab(w) : shown && takesTab(w);
      if (w == focused_) {
        focusedAt_ = order_.size();
        focusedIsStop_ = stop;
      }
      if (stop) {
        at = order_.size();
        order_.append(w);
      }
    }
    QSet<QWidget*> placed;
    if (QLayout* layout = w->layout()) visitLayout(layout, shown, placed);
    // What no layout places (a scroll area's viewport and the page in it,
    // an overlay) comes after, in the order of the children.
    for (QObject* object : w->children()) {
      auto* child = qobject_cast<QWidget*>(object);
      if (child != nullptr && !placed.contains(child)) visit(child, shown);
    }
    // A scroll area whose page holds stops is none itself: it scrolls to
    // each of them as they take the focus.
    if (stops_ == Stops::now && at >= 0 && qobject_cast<QAbstractScrollArea*>(w) != nullptr &&
        order_.size() > at + 1) {
      order_.removeAt(at);
      if (focusedAt_ > at) --focusedAt_;
      if (w == focused_) focusedIsStop_ = false;
    }
  }

  void visitLayout(QLayout* layout, bool shown, QSet<QWidget*>& placed) {
    for (int i = 0; i < layout->count(); ++i) {
      QLayoutItem* item = layout->itemAt(i);
      if (QWidget* child = item->widget()) {
        placed.insert(child);
        visit(child, shown);
      } else if (QLayout* inner = item->layout()) {
        visitLayout(inner, shown, placed);
      }
    }
  }

  QWidget* root_ = nullptr;
  QWidget* focused_;
  Stops stops_;
  QList<QWidget*> order_;
  qsizetype focusedAt_ = -1;
  bool focusedIsStop_ = false;
};

}  // namespace

QList<QWidget*> readingOrder(const QList<QWidget*>& roots) {
  Walk walk(nullptr);
  for (QWidget* root : roots) {
    if (root != nullptr) walk.run(root);
  }
  return walk.order();
}

void chainInReadingOrder(QWidget* root) {
  Walk walk(nullptr, Stops::every);
  walk.run(root);
  const QList<QWidget*>& order = walk.order();
  for (qsizetype i = 0; i + 1 < order.size(); ++i) QWidget::setTabOrder(order[i], order[i + 1]);
}

bool focusNextInReadingOrder(QWidget* window, bool next, const QList<QWidget*>& roots) {
  Walk walk(QApplication::focusWidget());
  if (roots.isEmpty()) walk.run(window);
  for (QWidget* root : roots) {
    if (root != nullptr) walk.run(root);
  }
  const QList<QWidget*>& order = walk.order();
  if (order.isEmpty()) return false;
  const qsizetype count = order.size();
  const qsizetype at = walk.focusedAt();
  qsizetype to = 0;
  if (at < 0) {
    to = next ? 0 : count - 1;
  } else if (walk.focusedIsStop()) {
    to = (at + (next ? 1 : count - 1)) % count;
  } else {
    // `at` is the stop after the focused widget.
    to = next ? at % count : (at + count - 1) % count;
  }
  order[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

}  // namespace klovi::gui::kit
