// Test support of the import tile: a window as the home window wires it (a
// WindowFileDragTracker over its whole content, a text field, and the tile
// following the tracker's flag), the real import queue over a temporary
// state folder, and drags with file URLs sent to the window as the window
// system sends them, so that Qt itself hands them to the widget under the
// pointer.
#pragma once

#include <QApplication>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>
#include <memory>
#include <string>
#include <vector>

#include "find_accessible.h"
#include "klovi/app/imports/import_job.h"
#include "klovi/app/imports/import_queue.h"
#include "klovi/gui/home/import_target.h"
#include "klovi/gui/home/window_file_drag_tracker.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::gui::home::testing {

// The longest a test waits; a guard against a hang, never a timing
// assumption.
inline constexpr int kGuardMs = 30'000;

// Takes each job and keeps it running until the test ends: the queue's
// acceptance, order and status files are what the tile's tests look at, not
// the import itself.
class HeldRunner final : public klovi::app::ImportJobRunner {
 public:
  void run(const klovi::app::ImportJob& job, std::shared_ptr<klovi::app::ImportProgress>,
           RunDone) override {
    started.push_back(job.path);
  }
  void recordFailure(const klovi::app::ImportJob&, std::function<void()> done) override { done(); }
  void cancel(const klovi::app::ImportJob&) override {}

  std::vector<std::string> started;
};

class ImportTargetTest : public ::testing::Test {
 protected:
  // The queue's refusal hold, short so that a test sees it end.
  static constexpr double kRefusalHold = 0.3;

  ImportTargetTest() {
    window_.resize(480, 360);
    auto* layout = new QVBoxLayout(&window_);
    field_ = new QLineEdit(&window_);
    field_->setAccessibleName("Vault path");
    layout->addWidget(field_);
    layout->addStretch(1);
    tracker_ = new WindowFileDragTracker(window_);
    tile_ = new RailImportTarget(
        queue_, platform::FileSystem::posix(),
        [this] {
          ++landed_;
          tile_->setWindowDrag(false);
        },
        &window_);
    layout->addWidget(tile_, 0, Qt::AlignLeft);
    QObject::connect(tracker_, &WindowFileDragTracker::activeChanged, tile_,
                     &RailImportTarget::setWindowDrag);
    gui::testing::showAndExpose(&window_);
  }

  // A file of `name` in the files folder.
  std::string file(const std::string& name, const std::string& text = "WEBVTT\n") {
    klovi::testing::writeFile(files_ / name, text);
    return files_ / name;
  }
  static std::unique_ptr<QMimeData> filesData(const std::vector<std::string>& paths) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const auto& path : paths) urls << QUrl::fromLocalFile(QString::fromStdString(path));
    data->setUrls(urls);
    return data;
  }
  static std::unique_ptr<QMimeData> textData(const QString& text) {
    auto data = std::make_unique<QMimeData>();
    data->setText(text);
    return data;
  }

  // What the window system answered a drag step: whether a drop is allowed
  // where the pointer is.
  struct Answer {
    bool accepted;
    Qt::DropAction action;
  };
  // Points in the window: over the tile, over the text field, over nothing.
  QPoint overTile() const { return tile_->geometry().center(); }
  QPoint overField() const { return field_->geometry().center(); }
  QPoint overNothing() const { return {window_.width() - 20, window_.height() / 2}; }

  Answer enter(QPoint at, const QMimeData& data) {
    QDragEnterEvent event(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    return send(event);
  }
  Answer move(QPoint at, const QMimeData& data) {
    QDragMoveEvent event(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                         Qt::NoModifier);
    return send(event);
  }
  void leave() {
    QDragLeaveEvent event;
    QApplication::sendEvent(window_.windowHandle(), &event);
  }
  Answer drop(QPoint at, const QMimeData& data) {
    QDropEvent event(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    return send(event);
  }
  // A whole drag from outside the window to `at`, dropped there.
  Answer dragAndDrop(QPoint at, const QMimeData& data) {
    enter(overNothing(), data);
    move(at, data);
    return drop(at, data);
  }

  std::vector<std::string> queuedPaths() const {
    std::vector<std::string> paths;
    for (const auto& job : queue_.jobs()) paths.push_back(job.path);
    return paths;
  }
  QString tileName() const { return tile_->accessibleName(); }

  klovi::testing::TempDir state_;
  klovi::testing::TempDir files_;
  platform::SeededRandom random_{39105};
  HeldRunner runner_;
  klovi::app::ImportQueue queue_{platform::FileSystem::posix(),
                                 random_,
                                 platform::Clock::real(),
                                 state_.path(),
                                 runner_,
                                 {.ownPid = ::getpid(), .refusalHold = kRefusalHold}};
  QWidget window_;
  QLineEdit* field_ = nullptr;
  WindowFileDragTracker* tracker_ = nullptr;
  RailImportTarget* tile_ = nullptr;
  int landed_ = 0;

 private:
  Answer send(QDropEvent& event) {
    QApplication::sendEvent(window_.windowHandle(), &event);
    return {event.isAccepted(), event.dropAction()};
  }
};

}  // namespace klovi::gui::home::testing
