#include "klovi/gui/home/window_file_drag_tracker.h"

#include <QApplication>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <QWindow>

namespace klovi::gui::home {
namespace {

constexpr const char* kFileDropTarget = "kloviFileDropTarget";

}  // namespace

WindowFileDragTracker::WindowFileDragTracker(QWidget& host) : QObject(&host), host_(host) {
  // Qt hands a drag only to widgets that accept drops (the innermost one
  // under the pointer, then its parents); the host accepting them is what
  // brings a drag over any of its parts here. The filter sits on the
  // application, so it also sees the drags that a child takes itself.
  host_.setAcceptDrops(true);
  qApp->installEventFilter(this);
}

void WindowFileDragTracker::markFileDropTarget(QWidget& target) {
  target.setProperty(kFileDropTarget, true);
}

bool WindowFileDragTracker::carriesFiles(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) return false;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) return true;
  }
  return false;
}

bool WindowFileDragTracker::inHost(const QWidget* widget) const {
  return widget == &host_ || host_.isAncestorOf(widget);
}

bool WindowFileDragTracker::takesFileDrops(const QWidget* widget) const {
  for (const QWidget* w = widget; w != nullptr && w != &host_; w = w->parentWidget()) {
    if (w->property(kFileDropTarget).toBool()) return true;
  }
  return false;
}

void WindowFileDragTracker::setActive(bool active) {
  if (active_ == active) return;
  active_ = active;
  emit activeChanged(active_);
}

bool WindowFileDragTracker::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::DragLeave &&
      type != QEvent::Drop) {
    return false;
  }
  // The flag follows the drag as the window system reports it to the
  // window: Qt tells a widget that a drag left it only when the widget took
  // it, and moving between the host's widgets is no leaving.
  if (auto* window = qobject_cast<QWindow*>(watched)) {
    if (window != host_.window()->windowHandle()) return false;
    if (type == QEvent::DragLeave || type == QEvent::Drop) {
      setActive(false);
    } else {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      const QPoint at = host_.mapFrom(host_.window(), drag->position().toPoint());
      setActive(carriesFiles(drag->mimeData()) && host_.rect().contains(at));
    }
    return false;
  }
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr || type == QEvent::DragLeave || !inHost(widget)) return false;
  auto* drop = static_cast<QDropEvent*>(event);
  if (!carriesFiles(drop->mimeData()) || takesFileDrops(widget)) return false;
  // Nowhere but on a file drop target may the files land: the pointer
  // shows that a drop here is not allowed, and a drop does nothing.
  drop->setDropAction(Qt::IgnoreAction);
  drop->ignore();
  return true;
}

}  // namespace klovi::gui::home
