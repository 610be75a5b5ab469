// home::WindowFileDragTracker: tells its host whether a drag that carries
// files is anywhere over the host widget (a window's whole content), so
// that the import tile can arm while the user looks for where to drop. It
// accepts no drop itself: over the host, a drag with files is answered
// "no drop here" wherever no file drop target (a widget marked with
// markFileDropTarget(), as the import tile is) takes it, and such a drop
// does nothing; so no text field elsewhere in the window takes a dropped
// file's path as text. A drag without local files (text, a web link) is
// left alone and changes nothing.
//
// Threading: main thread.
#pragma once

#include <QObject>

class QMimeData;
class QWidget;

namespace klovi::gui::home {

class WindowFileDragTracker : public QObject {
  Q_OBJECT

 public:
  // Watches the drags over `host` and every widget inside it; `host` is
  // made to accept drops, so that a drag over any part of it reaches the
  // tracker. The tracker is a child of `host` and goes with it.
  explicit WindowFileDragTracker(QWidget& host);

  // True from the moment a drag with files enters the host (or moves over
  // it) until it leaves it or is dropped; false at start.
  bool active() const { return active_; }

  // Marks `target` (and what lies inside it) as taking file drops itself:
  // the tracker still follows drags over it but leaves its answer alone.
  static void markFileDropTarget(QWidget& target);
  // Whether `data` carries at least one local file URL.
  static bool carriesFiles(const QMimeData* data);

 signals:
  void activeChanged(bool active);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool inHost(const QWidget* widget) const;
  bool takesFileDrops(const QWidget* widget) const;
  void setActive(bool active);

  QWidget& host_;
  bool active_ = false;
};

}  // namespace klovi::gui::home
