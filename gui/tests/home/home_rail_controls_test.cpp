// The home window's rail controls and the Recordings page's awaiting
// delivery as they are wired in the window, through a real AppModel under a
// temporary home: the record button over the application's record bar,
// the import tile over its import queue with a file drag anywhere over the
// window arming it, and the awaiting-delivery section over the outbox the
// klovi program writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <set>

#include "find_accessible.h"
#include "import_target_fixture.h"
#include "klovi/app/delivery/outbox_model.h"
#include "klovi/gui/app/screen_parts.h"
#include "klovi/gui/history/recordings_tab.h"
#include "klovi/gui/home/awaiting_delivery_section.h"
#include "klovi/gui/home/home_view.h"
#include "klovi/gui/home/import_target.h"
#include "klovi/gui/home/rail_record_button.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"
#include "support/shell_home.h"

namespace klovi::gui::home {
namespace {

using app::AppModel;

// A guard against a hang, never a timing assumption.
constexpr int kGuardMs = 60'000;

class HomeRailControlsTest : public ::testing::Test {
 protected:
  HomeRailControlsTest() { home_.setDefault("wizard.completed", "true"); }
  ~HomeRailControlsTest() override {
    view_.reset();
    model_.reset();
    QApplication::processEvents();
  }

  HomeView& open(std::optional<std::string> tab = std::nullopt) {
    model_ = std::make_unique<AppModel>(home_.seams(&runner_));
    view_ = std::make_unique<HomeView>(app::homeModels(*model_), clock_,
                                       HomeView::Params{.initialTab = tab});
    gui::testing::showAndExpose(view_.get());
    return *view_;
  }
  QWidget* named(QWidget* root, const QString& name) const {
    return gui::testing::findByAccessibleName(root, name);
  }

  std::string file(const std::string& name) {
    std::filesystem::create_directories(home_.path("files"));
    klovi::testing::writeFile(home_.path("files/" + name), "not really " + name + "\n");
    return home_.path("files/" + name);
  }
  static std::unique_ptr<QMimeData> files(const std::vector<std::string>& paths) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const auto& path : paths) urls << QUrl::fromLocalFile(QString::fromStdString(path));
    data->setUrls(urls);
    return data;
  }
  // One step of a drag as the window system sends it to the window.
  void drag(QEvent::Type type, QPoint at, const QMimeData& data) {
    if (type == QEvent::DragLeave) {
      QDragLeaveEvent leave;
      QApplication::sendEvent(view_->windowHandle(), &leave);
      return;
    }
    if (type == QEvent::Drop) {
      QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(view_->windowHandle(), &drop);
      return;
    }
    if (type == QEvent::DragEnter) {
      QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(view_->windowHandle(), &enter);
      return;
    }
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view_->windowHandle(), &move);
  }
  QPoint in(QWidget& widget) const { return widget.mapTo(view_.get(), widget.rect().center()); }

  app::testing::ShellHome home_;
  testing::HeldRunner runner_;
  kit::ManualUiClock clock_;
  std::unique_ptr<AppModel> model_;
  std::unique_ptr<HomeView> view_;
};

TEST_F(HomeRailControlsTest, TheRailHoldsTheRecordButtonUnderTheImportTile) {
  HomeView& home = open();
  QWidget* importSlot = home.rail().findChild<QWidget*>(QStringLiteral("importTargetSlot"));
  QWidget* recordSlot = home.rail().findChild<QWidget*>(QStringLiteral("recordButtonSlot"));
  ASSERT_NE(home.importTarget(), nullptr);
  ASSERT_NE(home.recordButton(), nullptr);
  EXPECT_EQ(home.importTarget()->parentWidget(), importSlot);
  EXPECT_EQ(home.recordButton()->parentWidget(), recordSlot);
  EXPECT_TRUE(home.importTarget()->isVisible());
  EXPECT_TRUE(home.recordButton()->isVisible());
  EXPECT_NE(named(home.recordButton(), QStringLiteral("Start recording")), nullptr);
  EXPECT_NE(named(&home.rail(), QStringLiteral("Drag audio file or transcript to import")),
            nullptr);
  // Tile above the button, the button above the footer's search field.
  const int tileBottom =
      home.importTarget()->mapTo(&home.rail(), QPoint(0, 0)).y() + home.importTarget()->height();
  const int buttonTop = home.recordButton()->mapTo(&home.rail(), QPoint(0, 0)).y();
  EXPECT_LE(tileBottom, buttonTop);
  EXPECT_LT(buttonTop + home.recordButton()->height(),
            home.rail().search().mapTo(&home.rail(), QPoint(0, 0)).y() + 1);

  // The button keeps the bar's poll running while it shows, and only then.
  auto& bar = *model_->stack()->recordBar;
  EXPECT_TRUE(bar.isPolling());
  home.hide();
  EXPECT_FALSE(bar.isPolling());
  home.show();
  EXPECT_TRUE(bar.isPolling());
  view_.reset();
  EXPECT_FALSE(bar.isPolling());
}

TEST_F(HomeRailControlsTest, TheRecordButtonsOpenGeneralSelectsTheGeneralTab) {
  HomeView& home = open("providers");
  ASSERT_EQ(static_cast<HomeTab::Value>(home.selectedTab()), HomeTab::providers);
  // Without a meeting destination (no vault chosen) the caption asks to
  // check it; its details offer "Open General".
  QWidget* caption = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        caption = named(home.recordButton(), QStringLiteral("Check destination"));
        return caption != nullptr && caption->isVisible();
      },
      kGuardMs));
  QTest::mouseClick(caption, Qt::LeftButton);
  ASSERT_NE(home.recordButton()->details(), nullptr);
  QWidget* openGeneral = named(home.recordButton()->details(), QStringLiteral("Open General"));
  ASSERT_NE(openGeneral, nullptr);
  QTest::mouseClick(openGeneral, Qt::LeftButton);
  EXPECT_EQ(static_cast<HomeTab::Value>(home.selectedTab()), HomeTab::general);
}

TEST_F(HomeRailControlsTest, TwoQuickStartsRunOneStartAndAFailureOpensTheLogSheetFromItsDetails) {
  // record-start counts its runs and fails as a busy microphone does.
  const std::string runs = home_.path("start-runs");
  const std::string start = home_.root() + "/bin/record-start";
  klovi::testing::writeFile(start, "#!/bin/sh\necho run >> '" + runs +
                                       "'\necho 'The microphone is in use.' >&2\nexit 1\n");
  ::chmod(start.c_str(), 0755);
  HomeView& home = open();
  RailRecordButton& button = *home.recordButton();
  QWidget* transport = named(&button, QStringLiteral("Start recording"));
  ASSERT_NE(transport, nullptr);
  QTest::mouseClick(transport, Qt::LeftButton);
  QTest::mouseClick(transport, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return button.details() != nullptr; }, kGuardMs));
  EXPECT_EQ(klovi::testing::readFile(runs), "run\n");
  EXPECT_NE(named(button.details(), QStringLiteral("What Klovi reported")), nullptr);
  QWidget* openLog = named(button.details(), QStringLiteral("Open log"));
  ASSERT_NE(openLog, nullptr);
  QTest::mouseClick(openLog, Qt::LeftButton);
  ASSERT_TRUE(model_->activeSheet().has_value());
  EXPECT_EQ(model_->activeSheet()->kind(), general::ActiveSheet::Kind::log);
  EXPECT_EQ(*model_->activeSheet(),
            general::ActiveSheet::log(model_->stack()->recordBar->logSubject()));
}

TEST_F(HomeRailControlsTest, AFileDragAnywhereOverTheWindowArmsTheTileAndADropOnItQueues) {
  HomeView& home = open();
  RailImportTarget& tile = *home.importTarget();
  const std::string talk = file("talk.m4a");
  const std::string call = file("call.mp3");
  const std::string paper = file("paper.pdf");
  const auto data = files({talk, call, paper});

  // Over the content column, far from the tile: the tile arms.
  drag(QEvent::DragEnter, in(home.page(home.selectedTab())), *data);
  EXPECT_TRUE(home.fileDragOverWindow());
  EXPECT_TRUE(tile.windowDrag());
  // Out of the window again: it rests.
  drag(QEvent::DragLeave, {}, *data);
  EXPECT_FALSE(tile.windowDrag());

  // A text drag leaves it at rest.
  QMimeData text;
  text.setText(QStringLiteral("hello"));
  drag(QEvent::DragEnter, in(home.rail().search()), text);
  EXPECT_FALSE(tile.windowDrag());
  drag(QEvent::DragLeave, {}, text);

  // Over the rail's search, then onto the tile, dropped: two files queued,
  // the PDF refused, and the window's drag flag cleared.
  drag(QEvent::DragEnter, in(home.rail().search()), *data);
  EXPECT_TRUE(tile.windowDrag());
  drag(QEvent::DragMove, in(tile), *data);
  EXPECT_TRUE(tile.overTarget());
  drag(QEvent::Drop, in(tile), *data);
  EXPECT_FALSE(home.fileDragOverWindow());
  EXPECT_FALSE(tile.windowDrag());
  std::vector<std::string> queued;
  for (const auto& job : model_->stack()->importQueue->jobs()) queued.push_back(job.path);
  EXPECT_EQ(queued.size(), 2u);
  EXPECT_TRUE(std::filesystem::path(queued.at(0)).filename() == "talk.m4a" ||
              std::filesystem::path(queued.at(1)).filename() == "talk.m4a");
  EXPECT_TRUE(model_->stack()->importQueue->refusalShowing());
  EXPECT_EQ(tile.accessibleName(), QStringLiteral("Klovi can't import this file."));
}

TEST_F(HomeRailControlsTest, ThreeAwaitingNotesShowTheSectionFirstAndTitleTheTab) {
  std::filesystem::create_symlink(KLOVI_CLI_BINARY, home_.root() + "/bin/klovi");
  HomeView& home = open("recordings");
  history::RecordingsTab& page = home.recordingsTab();
  auto* awaiting = page.awaitingDeliverySlot().findChild<AwaitingDeliverySection*>();
  ASSERT_NE(awaiting, nullptr);
  QWidget& section = *awaiting;
  EXPECT_EQ(section.parentWidget(), &page.awaitingDeliverySlot());
  // An empty outbox shows nothing.
  bool read = false;
  page.outbox().refresh([&] { read = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return read; }, kGuardMs));
  EXPECT_FALSE(section.isVisible()) << page.outbox().loadError().value_or("no error");
  // Nor does its place take room above the recent recordings.
  EXPECT_FALSE(page.awaitingDeliverySlot().isVisible());

  const auto saved = home_.saveUndeliveredMeetings(KLOVI_CLI_BINARY);
  ASSERT_EQ(saved.status, 0) << saved.err;
  model_->stack()->outboxCount->refreshSoon();
  page.outbox().revalidate();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return named(&home.rail(), QStringLiteral("Recordings (3)")) != nullptr; }, kGuardMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.outbox().rows().size() == 3; }, kGuardMs));
  EXPECT_TRUE(section.isVisible());
  EXPECT_TRUE(page.awaitingDeliverySlot().isVisible());
  EXPECT_NE(named(&section, QStringLiteral("3 awaiting delivery")), nullptr);
  std::set<std::string> listed;
  for (const auto& row : page.outbox().rows()) {
    listed.insert(row.artifactId);
    EXPECT_NE(awaiting->rowView(row.id()), nullptr) << row.id();
  }
  EXPECT_EQ(listed, (std::set<std::string>{"N1", "N2", "N3"}));
  // First on the page, above the recent recordings.
  QWidget* recent = page.findChild<QWidget*>(QStringLiteral("recentRecordings"));
  ASSERT_NE(recent, nullptr);
  EXPECT_LT(section.mapTo(&page, QPoint(0, 0)).y(), recent->mapTo(&page, QPoint(0, 0)).y());
}

}  // namespace
}  // namespace klovi::gui::home
