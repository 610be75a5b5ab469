// The window's file-drag flag as the home window uses it: drags with file
// URLs and with text sent to a real window, which Qt hands to the widget
// under the pointer; the flag, what the pointer is told, and what a drop
// outside the import tile does.
#include "klovi/gui/home/window_file_drag_tracker.h"

#include <gtest/gtest.h>

#include "import_target_fixture.h"

namespace klovi::gui::home {
namespace {

using testing::ImportTargetTest;

using WindowFileDragTrackerTest = ImportTargetTest;

TEST_F(WindowFileDragTrackerTest, AFileDragIsTrackedWhereverItIsOverTheWindowUntilItLeaves) {
  const auto data = filesData({file("call.m4a")});
  EXPECT_FALSE(tracker_->active());
  // Over nothing and over the text field the pointer says "no drop here".
  for (const QPoint at : {overNothing(), overField()}) {
    const auto answer = enter(at, *data);
    EXPECT_TRUE(tracker_->active());
    EXPECT_FALSE(answer.accepted);
    EXPECT_EQ(answer.action, Qt::IgnoreAction);
    EXPECT_FALSE(move(at, *data).accepted);
    leave();
    EXPECT_FALSE(tracker_->active());
  }
  // Moving onto the tile and off again keeps the flag.
  enter(overNothing(), *data);
  EXPECT_TRUE(move(overTile(), *data).accepted);
  EXPECT_TRUE(tracker_->active());
  EXPECT_FALSE(move(overField(), *data).accepted);
  EXPECT_TRUE(tracker_->active());
  leave();
  EXPECT_FALSE(tracker_->active());
}

TEST_F(WindowFileDragTrackerTest, DragsWithoutLocalFilesChangeNothing) {
  auto web = std::make_unique<QMimeData>();
  web->setUrls({QUrl("https://example.com/call.m4a")});
  int changes = 0;
  QObject::connect(tracker_, &WindowFileDragTracker::activeChanged, [&] { ++changes; });
  const auto words = textData("minutes");
  for (const QMimeData* data : {words.get(), web.get()}) {
    enter(overNothing(), *data);
    move(overTile(), *data);
    move(overField(), *data);
    leave();
  }
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(tracker_->active());
  // The text field still takes dropped text: the tracker leaves it alone.
  const auto text = textData("minutes");
  enter(overField(), *text);
  EXPECT_TRUE(move(overField(), *text).accepted);
  EXPECT_TRUE(drop(overField(), *text).accepted);
  EXPECT_EQ(field_->text(), "minutes");
}

TEST_F(WindowFileDragTrackerTest, AFileDroppedOutsideTheTileLandsNowhere) {
  const auto data = filesData({file("call.m4a")});
  for (const QPoint at : {overField(), overNothing()}) {
    const auto answer = dragAndDrop(at, *data);
    EXPECT_FALSE(answer.accepted);
    EXPECT_FALSE(tracker_->active());
  }
  EXPECT_EQ(field_->text(), "");
  EXPECT_TRUE(queue_.jobs().empty());
  EXPECT_EQ(landed_, 0);
}

}  // namespace
}  // namespace klovi::gui::home
