// The import tile as a person meets it: real files in a temporary folder,
// drags sent to a real window (Qt hands them to the widget under the
// pointer), the real import queue over a temporary state folder, the open
// panel driven by its file name field. Each look is checked on the tile's
// own grab; one grab per state goes to screenshots/home/ in the build
// folder.
#include "klovi/gui/home/import_target.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QSortFilterProxyModel>
#include <filesystem>

#include "import_target_fixture.h"

namespace klovi::gui::home {
namespace {

using klovi::app::ImportTargetState;
using testing::ImportTargetTest;
using testing::kGuardMs;

constexpr const char* kCaption = "Drag audio file or transcript to import";
constexpr const char* kRefusal = "Klovi can't import this file.";

TEST_F(ImportTargetTest, ADragFollowsTheWindowThenTheTileAndRestsWhenItLeaves) {
  const auto data = filesData({file("call.m4a")});
  EXPECT_EQ(tile_->state(), ImportTargetState::rest);
  enter(overNothing(), *data);
  EXPECT_EQ(tile_->state(), ImportTargetState::armed);
  move(overTile(), *data);
  EXPECT_EQ(tile_->state(), ImportTargetState::targeted);
  move(overNothing(), *data);
  EXPECT_EQ(tile_->state(), ImportTargetState::armed);
  leave();
  EXPECT_EQ(tile_->state(), ImportTargetState::rest);
  EXPECT_EQ(tileName(), kCaption);

  // A text drag, even over the tile, leaves it at rest and is refused.
  const auto text = textData("minutes");
  enter(overNothing(), *text);
  EXPECT_FALSE(move(overTile(), *text).accepted);
  EXPECT_EQ(tile_->state(), ImportTargetState::rest);
  leave();
}

TEST_F(ImportTargetTest, ADropOfTwoAudioFilesAndAPdfQueuesTheTwoAndShowsTheRefusalForItsHold) {
  const std::string call = file("call.m4a");
  const std::string standup = file("standup.MP3");
  const auto data = filesData({call, file("agenda.pdf"), standup});
  const auto answer = dragAndDrop(overTile(), *data);
  EXPECT_TRUE(answer.accepted);
  EXPECT_EQ(landed_, 1);
  EXPECT_FALSE(tile_->windowDrag());
  EXPECT_EQ(queuedPaths(), (std::vector<std::string>{call, standup}));
  // Each accepted file waits in the state folder as a queued import.
  for (const auto& job : queue_.jobs()) {
    EXPECT_TRUE(std::filesystem::exists(state_ / ("inflight/" + job.marker + ".status")))
        << job.marker;
  }
  EXPECT_EQ(tile_->state(), ImportTargetState::refused);
  EXPECT_EQ(tileName(), kRefusal);
  // A new file drag shows over the refusal still on screen.
  enter(overNothing(), *data);
  EXPECT_EQ(tile_->state(), ImportTargetState::armed);
  leave();
  EXPECT_EQ(tile_->state(), ImportTargetState::refused);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !queue_.refusalShowing(); }, kGuardMs));
  EXPECT_EQ(tile_->state(), ImportTargetState::rest);
  EXPECT_EQ(tileName(), kCaption);
}

TEST_F(ImportTargetTest, WhatTheQueueRefusesShowsTheRefusalAndImportableFilesDoNot) {
  std::filesystem::create_directories(files_ / "Meetings.m4a");
  const struct {
    const char* what;
    std::vector<std::string> paths;
    std::size_t queued;
    bool refused;
  } cases[] = {
      {"two transcripts", {file("notes.vtt"), file("notes.srt")}, 2, false},
      {"the same file twice", {file("again.txt"), file("again.txt")}, 3, false},
      {"an already queued file", {file("notes.vtt")}, 3, false},
      {"a folder with an audio name", {files_ / "Meetings.m4a"}, 3, true},
      {"a file that is gone", {files_ / "gone.wav"}, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !queue_.refusalShowing(); }, kGuardMs));
    EXPECT_TRUE(dragAndDrop(overTile(), *filesData(c.paths)).accepted);
    EXPECT_EQ(queue_.jobs().size(), c.queued);
    EXPECT_EQ(tile_->state(), c.refused ? ImportTargetState::refused : ImportTargetState::rest);
  }
  // A drop that carries a web link beside a file: the link is refused.
  auto mixed = filesData({file("talk.flac")});
  mixed->setUrls(mixed->urls() << QUrl("https://example.com/b.mp3"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !queue_.refusalShowing(); }, kGuardMs));
  EXPECT_TRUE(dragAndDrop(overTile(), *mixed).accepted);
  EXPECT_EQ(queue_.jobs().size(), 4u);
  EXPECT_EQ(tile_->state(), ImportTargetState::refused);
}

// Where the tile is painted: its fill just inside the left edge, and
// whether the left edge carries an outline, solid or dashed.
struct Look {
  bool filled;
  int outlinePixels;  // of the left edge's middle third
  int edgePixels;
};
Look lookOf(RailImportTarget& tile) {
  const QImage image = tile.grab().toImage();
  const QColor background = tile.palette().color(QPalette::Window);
  const auto differs = [&](int x, int y) {
    const QColor c = image.pixelColor(x, y);
    return std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
               std::abs(c.blue() - background.blue()) >
           6;
  };
  Look look{differs(6, image.height() / 2), 0, 0};
  for (int y = image.height() / 3; y < 2 * image.height() / 3; ++y) {
    ++look.edgePixels;
    if (differs(0, y)) ++look.outlinePixels;
  }
  return look;
}

void save(RailImportTarget& tile, const char* name) {
  const QString dir = QStringLiteral(KLOVI_SCREENSHOT_DIR) + "/home";
  QDir().mkpath(dir);
  EXPECT_TRUE(tile.grab().save(dir + "/import_" + name + ".png")) << name;
}

TEST_F(ImportTargetTest, EachStateHasItsFillAndOutlineAndHoveringFillsOnlyAtRestOrRefused) {
  const auto data = filesData({file("call.m4a")});
  const int height = tile_->height();
  const auto hover = [&](bool on) {
    QTest::mouseMove(&window_, on ? overTile() : overNothing());
    QApplication::processEvents();
  };

  Look look = lookOf(*tile_);
  EXPECT_FALSE(look.filled);
  EXPECT_EQ(look.outlinePixels, 0);
  save(*tile_, "rest");
  hover(true);
  ASSERT_TRUE(tile_->hovering());
  EXPECT_TRUE(lookOf(*tile_).filled);
  save(*tile_, "hover");

  enter(overNothing(), *data);
  look = lookOf(*tile_);
  EXPECT_FALSE(look.filled);  // under the pointer, and still no fill
  EXPECT_GT(look.outlinePixels, 0);
  EXPECT_LT(look.outlinePixels, look.edgePixels);  // dashed
  save(*tile_, "armed");

  move(overTile(), *data);
  look = lookOf(*tile_);
  EXPECT_TRUE(look.filled);
  EXPECT_EQ(look.outlinePixels, look.edgePixels);  // solid
  save(*tile_, "targeted");
  drop(overTile(), *filesData({file("agenda.pdf")}));

  ASSERT_EQ(tile_->state(), ImportTargetState::refused);
  hover(false);
  look = lookOf(*tile_);
  EXPECT_FALSE(look.filled);
  EXPECT_EQ(look.outlinePixels, 0);
  save(*tile_, "refused");
  // Both captions keep the height of two lines.
  EXPECT_EQ(tile_->height(), height);
  EXPECT_GE(height, 81);
  EXPECT_LE(height, 93);
  EXPECT_EQ(tile_->width(), 160);
}

TEST_F(ImportTargetTest, TheOpenPanelOffersImportableFilesAndQueuesWhatIsChosen) {
  const std::string talk = file("talk.mp3");
  const std::string notes = file("notes.vtt");
  file("agenda.pdf");
  std::filesystem::create_directories(files_ / "Meetings");
  file("LOUD.WAV");

  // Cancelling queues nothing.
  QTest::mouseClick(tile_, Qt::LeftButton);
  ASSERT_NE(tile_->picker(), nullptr);
  tile_->picker()->reject();
  ASSERT_TRUE(QTest::qWaitFor([&] { return tile_->picker() == nullptr; }, kGuardMs));
  EXPECT_TRUE(queue_.jobs().empty());

  QTest::mouseClick(tile_, Qt::LeftButton);
  QFileDialog* picker = tile_->picker();
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->fileMode(), QFileDialog::ExistingFiles);
  EXPECT_EQ(picker->nameFilters(),
            QStringList{"Audio files and transcripts (*.m4a *.mp3 *.wav *.aac *.m4b *.caf *.aiff "
                        "*.flac *.txt *.md *.vtt *.srt *.json)"});
  picker->setDirectory(QString::fromStdString(files_.path()));
  // The panel's entries once the folder is read: what it enables.
  auto* view = picker->findChild<QListView*>("listView");
  ASSERT_NE(view, nullptr);
  auto* entries = view->model();
  const auto rowOf = [&](const QString& name) {
    const QModelIndex root = view->rootIndex();
    for (int i = 0; i < entries->rowCount(root); ++i) {
      if (entries->index(i, 0, root).data().toString() == name) return entries->index(i, 0, root);
    }
    return QModelIndex();
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return rowOf("talk.mp3").isValid(); }, kGuardMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return rowOf("Meetings").isValid(); }, kGuardMs));
  for (const char* entry : {"talk.mp3", "LOUD.WAV", "Meetings"}) {
    EXPECT_TRUE(rowOf(entry).flags() & Qt::ItemIsEnabled) << entry;
  }
  EXPECT_FALSE(rowOf("agenda.pdf").isValid());

  auto* name = picker->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name, nullptr);
  name->setText("\"talk.mp3\" \"notes.vtt\"");
  QTest::keyClick(name, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return tile_->picker() == nullptr; }, kGuardMs));
  EXPECT_EQ(queuedPaths(), (std::vector<std::string>{talk, notes}));
  EXPECT_EQ(tile_->state(), ImportTargetState::rest);
}

TEST_F(ImportTargetTest, TheKeyboardReachesTheTileAndSpaceOpensThePanel) {
  const QImage unfocused = tile_->grab().toImage();
  field_->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(field_, Qt::Key_Tab);
  ASSERT_TRUE(tile_->hasFocus());
  // The focus ring shows only for focus that came from the keyboard.
  EXPECT_NE(tile_->grab().toImage(), unfocused);
  EXPECT_EQ(tile_->picker(), nullptr);
  QTest::keyClick(tile_, Qt::Key_Space);
  ASSERT_NE(tile_->picker(), nullptr);
  tile_->picker()->reject();
}

}  // namespace
}  // namespace klovi::gui::home
