// What the home window does around each settings write, through the real
// auto-save writing the real settings file of a temporary home: the
// quick-note guard, and the "Settings saved" toast fading in and out on the
// kit's clock (the status hold on a scheduler the test moves).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "find_accessible.h"
#include "klovi/app/settings/settings_model.h"
#include "klovi/gui/app/screen_parts.h"
#include "klovi/gui/home/home_view.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/testing/file_contents.h"
#include "manual_scheduler.h"
#include "support/shell_home.h"

namespace klovi::gui::home {
namespace {

namespace core = klovi::app;
using app::AppModel;

class HomeViewSavingTest : public ::testing::Test {
 protected:
  HomeViewSavingTest() { home_.setDefault("wizard.completed", "true"); }

  std::unique_ptr<AppModel> model() {
    auto seams = home_.seams();
    seams.launch = app::HomeLaunch::parse({"klovi-app"});
    return std::make_unique<AppModel>(seams);
  }
  std::unique_ptr<HomeView> view(AppModel& model, bool reduceMotion = false) {
    auto home = std::make_unique<HomeView>(
        app::homeModels(model), clock_,
        HomeView::Params{.scheduler = &scheduler_, .reduceMotion = reduceMotion});
    gui::testing::showAndExpose(home.get());
    return home;
  }
  std::string settingsFile() const { return home_.home() + "/.config/klovi/env"; }
  // An edit the auto-save writes at once.
  static void flipSummaries(HomeView& home) {
    auto settings = home.autoSave().settings();
    settings.summarizeEnabled = !settings.summarizeEnabled;
    home.autoSave().setSettings(settings);
  }

  app::testing::ShellHome home_;
  kit::ManualUiClock clock_;
  core::testing::ManualScheduler scheduler_;
};

TEST_F(HomeViewSavingTest, APinnedNoteModeWithNoUsableNoteIsWrittenAsTheDefaults) {
  const struct {
    const char* name;
    std::string fileBefore;                 // the settings file when the window opens
    std::optional<std::string> mode, note;  // the edit; none: as loaded
    std::string writtenMode, writtenNote;
  } cases[] = {
      {"empty note", "", "note", "", "app", ""},
      {"only slashes and blanks", "", "note", " / ", "app", ""},
      {"a dot-dot piece", "", "note", "Projects/../Ideas", "app", ""},
      {"mode with blanks around it", "", "\tnote ", "", "app", ""},
      {"a usable note", "", "note", "Projects/Ideas", "note", "Projects/Ideas"},
      {"another mode", "", "daily", "", "daily", ""},
      // A mode the quick notes read as the app's own store: no issue.
      {"a mode in another case", "", "Note", "", "Note", ""},
      // Another writer left the pair: the next write of any edit mends it.
      {"left in the file", "KLOVI_QUICKNOTE_MODE=note\n", std::nullopt, std::nullopt, "app", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(settingsFile());
    if (!c.fileBefore.empty()) klovi::testing::writeFile(settingsFile(), c.fileBefore);
    auto shell = model();
    auto home = view(*shell);
    auto settings = home->autoSave().settings();
    if (c.mode) settings.quickNoteMode = *c.mode;
    if (c.note) settings.quickNoteNote = *c.note;
    settings.summarizeEnabled = !settings.summarizeEnabled;
    home->autoSave().setSettings(settings);
    home->autoSave().flushPendingSave();
    ASSERT_EQ(home->autoSave().saveStatus().kind, core::SettingsSaveStatus::Kind::saved);

    core::SettingsModel reader(shell->services(), shell->refusals());
    const core::KloviSettings written = reader.load(settingsFile());
    EXPECT_EQ(written.quickNoteMode, c.writtenMode);
    EXPECT_EQ(written.quickNoteNote, c.writtenNote);
    // Everything else is written as edited.
    EXPECT_EQ(written.summarizeEnabled, settings.summarizeEnabled);
    EXPECT_EQ(home->autoSave().baseline().quickNoteMode, c.writtenMode);
  }
}

TEST_F(HomeViewSavingTest, TheSavedToastFadesInAndOutAndWithReducedMotionComesAndGoesAtOnce) {
  auto shell = model();
  auto home = view(*shell);
  QWidget& toast = home->savedToast();
  EXPECT_FALSE(toast.isVisible());
  flipSummaries(*home);
  ASSERT_EQ(home->autoSave().saveStatus().kind, core::SettingsSaveStatus::Kind::saved);
  EXPECT_TRUE(toast.isVisible());
  // 0.2 s, slow at both ends: a quarter of the way in it is an eighth
  // there, half way half.
  const struct {
    double step, opacity;
  } fadeIn[] = {{0, 0}, {0.05, 0.125}, {0.05, 0.5}, {0.05, 0.875}, {0.05, 1}, {1, 1}};
  for (const auto& f : fadeIn) {
    clock_.advance(f.step);
    EXPECT_NEAR(home->savedToastOpacity(), f.opacity, 1e-6);
    EXPECT_TRUE(toast.isVisible());
  }

  // The status's hold ends: it fades out, and is hidden once out.
  scheduler_.advance(3);
  ASSERT_EQ(home->autoSave().saveStatus().kind, core::SettingsSaveStatus::Kind::idle);
  EXPECT_TRUE(toast.isVisible());
  clock_.advance(0.15);
  EXPECT_NEAR(home->savedToastOpacity(), 0.125, 1e-6);
  EXPECT_TRUE(toast.isVisible());
  clock_.advance(0.05);
  EXPECT_EQ(home->savedToastOpacity(), 0);
  EXPECT_FALSE(toast.isVisible());

  // A save that fails half way into the fade: out from where it stands.
  flipSummaries(*home);
  clock_.advance(0.1);
  EXPECT_NEAR(home->savedToastOpacity(), 0.5, 1e-6);
  std::filesystem::remove(settingsFile());
  std::filesystem::create_directories(settingsFile());
  flipSummaries(*home);
  ASSERT_EQ(home->autoSave().saveStatus().kind, core::SettingsSaveStatus::Kind::failed);
  clock_.advance(0.1);
  EXPECT_NEAR(home->savedToastOpacity(), 0.25, 1e-6);
  clock_.advance(0.1);
  EXPECT_FALSE(toast.isVisible());
  std::filesystem::remove(settingsFile());
  home.reset();

  auto still = view(*shell, /*reduceMotion=*/true);
  flipSummaries(*still);
  EXPECT_TRUE(still->savedToast().isVisible());
  EXPECT_EQ(still->savedToastOpacity(), 1);
  scheduler_.advance(3);
  EXPECT_FALSE(still->savedToast().isVisible());
  EXPECT_EQ(still->savedToastOpacity(), 0);
}

}  // namespace
}  // namespace klovi::gui::home
