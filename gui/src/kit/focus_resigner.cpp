/*
 * Ends text editing when the left button is pressed elsewhere in the same window. The filter
 * clears the focus of a focused text widget unless the press lands on text or on that widget's own
 * surroundings. It returns false on every path, so the press still does its normal work.
 */
#include "klovi/gui/kit/focus_resigner.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTextEdit>
#include <QWidget>

namespace klovi::gui::kit {
namespace {

bool isText(const QWidget* w) {
  return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
         qobject_cast<const QPlainTextEdit*>(w);
}

// Whether a press on `hit` keeps the editing of `focused` alive.
bool editsText(const QWidget* hit, const QWidget* focused) {
  for (const QWidget* w = hit; w; w = w->parentWidget()) {
    if (isText(w)) return true;
    if (w == focused) return true;
    // The scroll area's bars are not children of the widget it shows, so the walk up from them
    // would miss it.
    if (auto* area = qobject_cast<const QScrollArea*>(w); area && area->widget() == focused) {
      return true;
    }
    if (w->isWindow()) break;
  }
  return false;
}

}  // namespace

FocusResigner* FocusResigner::install(QObject* app) {
  // A repeated install gets the first filter back.
  if (auto* existing = app->findChild<FocusResigner*>(QString(), Qt::FindDirectChildrenOnly)) {
    return existing;
  }
  auto* resigner = new FocusResigner(app);
  app->installEventFilter(resigner);
  return resigner;
}

bool FocusResigner::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::MouseButtonPress) return false;
  if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
  auto* hit = qobject_cast<QWidget*>(watched);
  if (!hit) return false;
  QWidget* focused = QApplication::focusWidget();
  if (!focused || !isText(focused) || focused->window() != hit->window()) return false;
  if (!editsText(hit, focused)) focused->clearFocus();
  return false;
}

}  // namespace klovi::gui::kit
