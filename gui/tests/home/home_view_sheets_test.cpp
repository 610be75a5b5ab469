// The sheets over the home window through a real AppModel under a
// temporary home: each case of the model's active sheet opens its dialog
// (the history sheet, the "Change destination" sheet, or a placeholder
// named for the sheet), its Close or Cancel
// clears the active sheet (the tour's through closeTour), and a new case
// replaces the dialog on show.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "find_accessible.h"
#include "klovi/app/history/transcribe_log_subject.h"
#include "klovi/gui/app/screen_parts.h"
#include "klovi/gui/history/recordings_history_sheet.h"
#include "klovi/gui/home/home_view.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "support/shell_home.h"

namespace klovi::gui::home {
namespace {

namespace core = klovi::app;
using app::AppModel;
using Sheet = general::ActiveSheet;

// A guard against a hang, never a timing assumption.
constexpr int kGuardMs = 60'000;

class HeldScheduler final : public core::SettingsScheduler {
 public:
  std::unique_ptr<Handle> schedule(double, std::function<void()>) override {
    return std::make_unique<Handle>();
  }
};

core::TranscribeLogSubject weeklySync() {
  return core::TranscribeLogSubject{.title = "Weekly sync",
                                    .marker = "TRANSCRIPT_PENDING_1765965600_7",
                                    .audioPath = std::nullopt,
                                    .targetPath = std::nullopt,
                                    .extraKeys = {}};
}

class HomeViewSheetsTest : public ::testing::Test {
 protected:
  HomeViewSheetsTest() {
    home_.setDefault("wizard.completed", "true");
    model_ = std::make_unique<AppModel>(home_.seams());
    view_ = std::make_unique<HomeView>(app::homeModels(*model_), clock_,
                                       HomeView::Params{.scheduler = &scheduler_});
    gui::testing::showAndExpose(view_.get());
  }
  ~HomeViewSheetsTest() override {
    // The appearance's probes end before the services they read.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view_->refreshing(); }, kGuardMs));
    view_.reset();
  }

  // The dialogs on show, as a person (or a screen reader) finds them.
  static std::vector<QDialog*> shownDialogs() {
    std::vector<QDialog*> out;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QDialog*>(top);
      if (dialog != nullptr && dialog->isVisible()) out.push_back(dialog);
    }
    return out;
  }
  static QDialog* shown(const QString& name) {
    for (QDialog* dialog : shownDialogs())
      if (dialog->accessibleName() == name) return dialog;
    return nullptr;
  }
  static bool nothingShown() {
    QApplication::processEvents();
    return shownDialogs().empty();
  }

  app::testing::ShellHome home_;
  kit::ManualUiClock clock_;
  HeldScheduler scheduler_;
  std::unique_ptr<AppModel> model_;
  std::unique_ptr<HomeView> view_;
};

TEST_F(HomeViewSheetsTest, EachSheetOpensItsDialogAndItsCloseClearsTheSheet) {
  const struct {
    Sheet sheet;
    const char* name;
    const char* line;  // a line the sheet shows
    const char* close = "Close";
  } cases[] = {
      {Sheet::log(weeklySync()), "Transcription log", "Weekly sync"},
      {Sheet::log(), "Transcription log", "The log is missing or couldn't be opened."},
      {Sheet::feedback, "Feedback", "Send feedback", "Cancel"},
      {Sheet::history, "All recordings", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sheet.id());
    model_->setActiveSheet(c.sheet);
    QDialog* dialog = view_->sheet();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(shownDialogs(), std::vector<QDialog*>{dialog});
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->parentWidget()->window(), view_.get());
    EXPECT_EQ(shown(c.name), dialog);
    EXPECT_EQ(dialog->windowTitle(), c.name);
    if (c.line != nullptr) {
      EXPECT_TRUE(QTest::qWaitFor(
          [&] { return gui::testing::findByAccessibleName(dialog, c.line) != nullptr; }, kGuardMs))
          << c.line;
    }
    EXPECT_EQ(view_->historySheet() != nullptr, c.sheet == Sheet::history);
    QWidget* close = gui::testing::findByAccessibleName(dialog, c.close);
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(model_->activeSheet(), std::nullopt);
    EXPECT_EQ(view_->sheet(), nullptr);
    EXPECT_EQ(view_->historySheet(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([] { return nothingShown(); }, kGuardMs));
  }
}

// The destination switch opens the "Change destination" sheet over the
// application's services: nothing to save on a blank step, and Cancel
// closes it, clears the active sheet and writes no destination.
TEST_F(HomeViewSheetsTest, TheDestinationSwitchOpensTheChangeDestinationSheet) {
  const std::string destinations = home_.home() + "/.config/klovi/destinations.json";
  const bool existed = std::filesystem::exists(destinations);
  model_->setActiveSheet(Sheet::destinationSwitch);
  QDialog* dialog = shown("Change destination");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(view_->sheet(), dialog);
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  QWidget* save = gui::testing::findByAccessibleName(dialog, "Save");
  ASSERT_NE(save, nullptr);
  EXPECT_FALSE(save->isEnabled());
  QWidget* cancel = gui::testing::findByAccessibleName(dialog, "Cancel");
  ASSERT_NE(cancel, nullptr);
  QTest::mouseClick(cancel, Qt::LeftButton);
  EXPECT_EQ(model_->activeSheet(), std::nullopt);
  EXPECT_TRUE(QTest::qWaitFor([] { return nothingShown(); }, kGuardMs));
  EXPECT_EQ(std::filesystem::exists(destinations), existed);
}

// The tour's sheet shows the first of the cards the tour captured when it
// opened; its Close is the tour's close: announced, and the cards after the
// first still unseen.
TEST_F(HomeViewSheetsTest, TheTourShowsItsFirstCardAndItsCloseClosesTheTour) {
  model_->openTour();
  ASSERT_GT(model_->tourSteps().size(), 1u);
  QDialog* tour = shown("Feature tour");
  ASSERT_NE(tour, nullptr);
  EXPECT_EQ(view_->sheet(), tour);
  bool first = false;
  for (QLabel* label : tour->findChildren<QLabel*>())
    if (label->text() == QString::fromStdString(model_->tourSteps().front().title)) first = true;
  EXPECT_TRUE(first);
  QSignalSpy announced(model_.get(), &AppModel::tourStateChanged);
  QTest::mouseClick(gui::testing::findByAccessibleName(tour, "Close"), Qt::LeftButton);
  EXPECT_EQ(model_->activeSheet(), std::nullopt);
  EXPECT_EQ(announced.count(), 1);
  EXPECT_TRUE(model_->tourHasUnseenSteps());
  EXPECT_TRUE(QTest::qWaitFor([] { return nothingShown(); }, kGuardMs));
}

// One sheet at a time: a new case closes the dialog on show without
// clearing the new case, a log sheet for another recording is a new
// sheet, and clearing the active sheet closes the last one.
TEST_F(HomeViewSheetsTest, ASecondSheetReplacesTheFirst) {
  const struct {
    Sheet sheet;
    const char* name;
  } steps[] = {
      {Sheet::history, "All recordings"},  {Sheet::tour, "Feature tour"},
      {Sheet::feedback, "Feedback"},       {Sheet::log(weeklySync()), "Transcription log"},
      {Sheet::log(), "Transcription log"},
  };
  QDialog* before = nullptr;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.sheet.id());
    if (step.sheet == Sheet::tour) {
      model_->openTour();
    } else {
      model_->setActiveSheet(step.sheet);
    }
    EXPECT_EQ(model_->activeSheet(), step.sheet);
    QDialog* now = view_->sheet();
    ASSERT_NE(now, nullptr);
    EXPECT_NE(now, before);
    EXPECT_EQ(shownDialogs(), std::vector<QDialog*>{now});
    EXPECT_EQ(now->accessibleName(), step.name);
    before = now;
  }
  model_->setActiveSheet(std::nullopt);
  EXPECT_EQ(view_->sheet(), nullptr);
  EXPECT_TRUE(QTest::qWaitFor([] { return nothingShown(); }, kGuardMs));
}

}  // namespace
}  // namespace klovi::gui::home
