// The home window's General page through a real AppModel and HomeView
// under a temporary home: a vault picked in the destination section is
// saved to the destinations and settings files, and the record strip then
// names it, and the notes owed are counted again; the Apple Notes access
// row shows only while a profile targets Apple Notes; "Startup & updates"
// comes with the application's updater, whether it is attached before the
// window is built or after.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>

#include "find_accessible.h"
#include "klovi/app/delivery/outbox_count_model.h"
#include "klovi/app/record_bar/record_bar_model.h"
#include "klovi/gui/app/screen_parts.h"
#include "klovi/gui/destinations/automation_status_row.h"
#include "klovi/gui/destinations/destination_section.h"
#include "klovi/gui/destinations/folder_menu_control.h"
#include "klovi/gui/general/general_tab.h"
#include "klovi/gui/general/startup_updates_section.h"
#include "klovi/gui/general/updater.h"
#include "klovi/gui/home/home_view.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/testing/file_contents.h"
#include "support/shell_home.h"

namespace klovi::gui::home {
namespace {

namespace core = klovi::app;
using app::AppModel;

// A guard against a hang, never a timing assumption.
constexpr int kGuardMs = 60'000;

class HeldScheduler final : public core::SettingsScheduler {
 public:
  std::unique_ptr<Handle> schedule(double, std::function<void()>) override {
    return std::make_unique<Handle>();
  }
};

class HomeViewGeneralTest : public ::testing::Test {
 protected:
  HomeViewGeneralTest() {
    home_.setDefault("wizard.completed", "true");
    for (const char* name : {"Work", "Home"}) {
      std::filesystem::create_directories(home_.home() + "/Vaults/" + name + "/.obsidian");
    }
    std::filesystem::create_directories(home_.home() + "/.config/obsidian");
    klovi::testing::writeFile(home_.home() + "/.config/obsidian/obsidian.json",
                              R"({"vaults":{"a":{"path":")" + home_.home() +
                                  R"(/Vaults/Work","ts":1767000300,"open":true},"b":{"path":")" +
                                  home_.home() + R"(/Vaults/Home","ts":1767000100}}})");
    model_ = std::make_unique<AppModel>(home_.seams());
    view_ = std::make_unique<HomeView>(app::homeModels(*model_), clock_,
                                       HomeView::Params{.scheduler = &scheduler_});
    gui::testing::showAndExpose(view_.get());
    view_->setSelectedTab(HomeView::HomeTab::general);
  }
  ~HomeViewGeneralTest() override {
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view_->refreshing(); }, kGuardMs));
  }
  destinations::DestinationSection* section() {
    return view_->page(HomeView::HomeTab::general).findChild<destinations::DestinationSection*>();
  }

  app::testing::ShellHome home_;
  kit::ManualUiClock clock_;
  HeldScheduler scheduler_;
  std::unique_ptr<AppModel> model_;
  std::unique_ptr<HomeView> view_;
};

TEST_F(HomeViewGeneralTest, AVaultPickedInTheSectionIsSavedAndTheRecordStripNamesIt) {
  destinations::DestinationSection* s = section();
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return s->isVisible(); }, kGuardMs));
  EXPECT_EQ(s->kind(), destinations::DestinationSection::Kind::obsidian);
  auto* access =
      view_->page(HomeView::HomeTab::general).findChild<destinations::AutomationStatusRow*>();
  ASSERT_NE(access, nullptr);
  EXPECT_FALSE(access->isVisible());

  destinations::FolderMenuControl* menu = nullptr;
  for (auto* control : s->findChildren<destinations::FolderMenuControl*>()) {
    if (control->isVisible()) menu = control;
  }
  ASSERT_NE(menu, nullptr);
  core::RecordBarModel* bar = model_->stack()->recordBar.get();
  ASSERT_NE(bar, nullptr);
  std::vector<bool> saves;
  QObject::connect(s, &destinations::DestinationSection::saved,
                   [&](bool written) { saves.push_back(written); });
  const std::string home = home_.home() + "/Vaults/Home";
  menu->value().onPlace(home);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !saves.empty(); }, kGuardMs));
  EXPECT_EQ(saves, std::vector<bool>{true});
  EXPECT_NE(klovi::testing::readFile(home_.home() + "/.config/klovi/destinations.json").find(home),
            std::string::npos);
  // The strip read the new destination before the save was reported.
  ASSERT_TRUE(bar->destination().has_value());
  EXPECT_TRUE(bar->destination()->valid);
  EXPECT_EQ(bar->destination()->displayName, std::optional<std::string>("Obsidian vault"));

  // To a Markdown folder chosen in the open panel: the strip follows.
  const std::string notes = home_.home() + "/Meeting notes";
  std::filesystem::create_directories(notes);
  auto* kinds = qobject_cast<QComboBox*>(gui::testing::findByAccessibleName(s, "Save to"));
  ASSERT_NE(kinds, nullptr);
  const int at = kinds->findText("Markdown folder");
  ASSERT_GE(at, 0);
  kinds->setCurrentIndex(at);
  emit kinds->activated(at);
  auto* choose = qobject_cast<QPushButton*>(
      gui::testing::findByAccessibleName(s, QString::fromUtf8("Choose folder\u2026")));
  ASSERT_NE(choose, nullptr);
  choose->click();
  QFileDialog* panel = s->openPanel();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel->isVisible(); }, kGuardMs));
  panel->selectFile(QString::fromStdString(notes));
  auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(name, nullptr);
  name->setText(QString::fromStdString(notes));
  auto* buttons = panel->findChild<QDialogButtonBox*>();
  ASSERT_NE(buttons, nullptr);
  buttons->button(QDialogButtonBox::Open)->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return saves.size() == 2; }, kGuardMs));
  EXPECT_EQ(saves, (std::vector<bool>{true, true}));
  EXPECT_EQ(klovi::testing::readFile(home_.home() + "/.config/klovi/env"),
            "export KLOVI_NOTES_DIR=\"" + notes + "\"\n");
  ASSERT_TRUE(bar->destination().has_value());
  EXPECT_EQ(bar->destination()->displayName, std::optional<std::string>("Meeting notes folder"));
}

// The application builds its updater after the window; the block must not
// depend on which came first.
TEST(HomeViewStartupBlockTest, TheStartupBlockComesWithTheUpdaterWhicheverIsMadeFirst) {
  for (const bool updaterFirst : {false, true}) {
    SCOPED_TRACE(updaterFirst ? "updater first" : "window first");
    app::testing::ShellHome home;
    home.setDefault("wizard.completed", "true");
    AppModel model(home.seams());
    platform::Services& sys = model.services();
    general::Updater updater(general::Updater::Params{.fs = sys.fs,
                                                      .system = sys.env,
                                                      .clock = sys.clock,
                                                      .http = sys.http,
                                                      .defaults = model.defaults(),
                                                      .env = model.stack()->env});
    if (updaterFirst) model.attachUpdater(&updater);
    kit::ManualUiClock clock;
    HeldScheduler scheduler;
    HomeView view(app::homeModels(model), clock, HomeView::Params{.scheduler = &scheduler});
    gui::testing::showAndExpose(&view);
    view.setSelectedTab(HomeView::HomeTab::general);
    auto* tab = qobject_cast<general::GeneralTab*>(&view.page(HomeView::HomeTab::general));
    ASSERT_NE(tab, nullptr);
    // The section has no meta-object of its own: it is told by its type.
    const auto blocks = [tab] {
      int count = 0;
      for (QWidget* child : tab->findChildren<QWidget*>()) {
        count += dynamic_cast<general::StartupUpdatesSection*>(child) != nullptr ? 1 : 0;
      }
      return count;
    };
    if (!updaterFirst) {
      EXPECT_EQ(tab->startupSection(), nullptr);
      EXPECT_EQ(blocks(), 0);
      model.attachUpdater(&updater);
    }
    auto* block = dynamic_cast<general::StartupUpdatesSection*>(tab->startupSection());
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(block->isVisible());
    // The last block of the column, as the tab lays it out.
    const auto* column = tab->layout();
    ASSERT_GE(column->count(), 2);
    EXPECT_EQ(column->itemAt(column->count() - 2)->widget(), block);
    EXPECT_NE(gui::testing::findByAccessibleName(
                  block, QString::fromUtf8(general::StartupUpdatesSection::kLaunchAtLogin)),
              nullptr);
    // A second attachment changes nothing.
    model.attachUpdater(&updater);
    EXPECT_EQ(blocks(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view.refreshing(); }, kGuardMs));
  }
}

// A destination saved in the section has the notes owed counted again
// once the record strip names it (the delivery program asked anew; nothing
// else would ask it here: no journal changes, the window stays in front).
TEST(HomeViewGeneralRecountTest, ASavedDestinationHasTheNotesOwedCountedAgain) {
  app::testing::ShellHome home;
  home.setDefault("wizard.completed", "true");
  std::filesystem::create_directories(home.home() + "/Vaults/Work/.obsidian");
  std::filesystem::create_directories(home.home() + "/.config/obsidian");
  klovi::testing::writeFile(home.home() + "/.config/obsidian/obsidian.json",
                            R"({"vaults":{"a":{"path":")" + home.home() +
                                R"(/Vaults/Work","ts":1767000300,"open":true}}})");
  std::filesystem::create_symlink(KLOVI_CLI_BINARY, home.root() + "/bin/klovi");
  AppModel model(home.seams());
  kit::ManualUiClock clock;
  HeldScheduler scheduler;
  HomeView view(app::homeModels(model), clock, HomeView::Params{.scheduler = &scheduler});
  gui::testing::showAndExpose(&view);
  view.setSelectedTab(HomeView::HomeTab::general);
  // Coming to the front counts the notes owed too: that is over first.
  view.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
  core::OutboxCountModel* owed = model.stack()->outboxCount.get();
  ASSERT_NE(owed, nullptr);
  // Every read asked for at the start has ended.
  bool counted = false;
  owed->refresh([&counted] { counted = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return counted; }, kGuardMs));
  int reads = 0;
  QObject::connect(owed, &core::OutboxCountModel::countRead, [&reads] { ++reads; });

  auto* s = view.page(HomeView::HomeTab::general).findChild<destinations::DestinationSection*>();
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return s->isVisible(); }, kGuardMs));
  std::vector<bool> saves;
  QObject::connect(s, &destinations::DestinationSection::saved,
                   [&](bool written) { saves.push_back(written); });
  destinations::FolderMenuControl* menu = nullptr;
  for (auto* control : s->findChildren<destinations::FolderMenuControl*>()) {
    if (control->isVisible()) menu = control;
  }
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(reads, 0);
  menu->value().onPlace(home.home() + "/Vaults/Work");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !saves.empty(); }, kGuardMs));
  EXPECT_EQ(saves, std::vector<bool>{true});
  ASSERT_TRUE(QTest::qWaitFor([&] { return reads > 0; }, kGuardMs))
      << "the notes owed were not counted again after the save";
  EXPECT_TRUE(QTest::qWaitFor([&] { return !view.refreshing(); }, kGuardMs));
}

}  // namespace
}  // namespace klovi::gui::home
