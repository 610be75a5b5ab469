// home::RailImportTarget: the import tile at the foot of the home window's
// rail. Clicking it (or Space while it has keyboard focus) opens an open
// panel for importable files; dropping files on it hands them to the import
// queue, which decides what it takes. While its host says a file drag is
// somewhere over the window the tile arms (a dashed outline), so the user
// sees where to drop; while the drag is over the tile it lights up; while
// the queue shows a refusal it says "Klovi can't import this file.". It
// shows no progress of its own.
//
// The tile is one button to assistive technologies, named by its caption.
//
// Threading: main thread.
#pragma once

#include <QAbstractButton>
#include <QFileDialog>
#include <QPointer>
#include <functional>

#include "klovi/app/imports/import_files.h"
#include "klovi/gui/kit/focus_ring.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {
class ImportQueue;
}

namespace klovi::gui::home {

class RailImportTarget : public QAbstractButton {
  Q_OBJECT

 public:
  // `queue` and `fs` (which the open panel's filter reads) must outlive the
  // tile. `dropLanded` (which may be empty) runs as soon as a drop lands on
  // the tile, before its files reach the queue; the host clears its
  // window-drag flag in it.
  RailImportTarget(klovi::app::ImportQueue& queue, platform::FileSystem& fs,
                   std::function<void()> dropLanded, QWidget* parent = nullptr);

  // Whether a file drag is over the host window (false at start).
  void setWindowDrag(bool windowDrag);
  bool windowDrag() const { return windowDrag_; }
  // Whether a drag with files is over the tile itself.
  bool overTarget() const { return overTarget_; }
  bool hovering() const { return hovering_; }
  // What the tile shows now.
  klovi::app::ImportTargetState state() const;

  // The open panel while it is up, else null.
  QFileDialog* picker() const { return picker_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  void pick();
  void sync();

  klovi::app::ImportQueue& queue_;
  platform::FileSystem& fs_;
  std::function<void()> dropLanded_;
  bool windowDrag_ = false;
  bool overTarget_ = false;
  bool hovering_ = false;
  kit::FocusRing ring_;
  QPointer<QFileDialog> picker_;
};

}  // namespace klovi::gui::home
