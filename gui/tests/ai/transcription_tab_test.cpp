// The Transcription tab on the offscreen platform over a real settings file
// in a temporary HOME with no speech model on disk: the two menus list the
// curated models and languages and a stored value neither knows under its
// raw text, selected; a choice is written at once through the auto-save;
// nothing else appears in HOME (no download, warm-up or check starts).
// Each state is grabbed to screenshots/ai/.
#include "klovi/gui/ai/transcription_tab.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QTest>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "find_accessible.h"
#include "klovi/app/settings/settings_model.h"
#include "klovi/gui/ai/transcription_choices.h"
#include "klovi/gui/kit/info_hint.h"
#include "klovi/gui/kit/manual_ui_clock.h"
#include "klovi/gui/kit/settings_layout.h"
#include "klovi/gui/kit/settings_metrics.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "manual_scheduler.h"
#include "test_services.h"

namespace klovi::gui::ai {
namespace {

using Entries = std::vector<std::string>;

// The tests compare whole vectors, so these labels must match the Model menu in text, order and
// count.
const Entries kModels = {
    "Large v3 Turbo (recommended)", "Large v3", "Small", "Base", "Tiny", "Distil Large v3"};
const Entries kLanguages = {"Auto-detect (recommended)",
                            "English",
                            "Spanish",
                            "French",
                            "German",
                            "Italian",
                            "Portuguese",
                            "Dutch",
                            "Japanese",
                            "Chinese",
                            "Korean"};

// Takes the list by value, so the shared constants stay as they are. The extra goes last, which is
// where the menu is expected to put a stored value that its own list lacks.
Entries with(Entries entries, const std::string& extra) {
  entries.push_back(extra);
  return entries;
}

// Declaration order matters here: the paths are built from the members above them, and the
// auto-save from the settings model and the scheduler. The tab comes last, so it is destroyed
// first, while the objects it was given still exist.
class TranscriptionTabTest : public ::testing::Test {
 protected:
  TranscriptionTabTest() { std::filesystem::create_directories(home_ + "/.config/klovi"); }

  // May be called repeatedly within one test. The old tab goes before the file and the auto-save
  // change beneath it, and the file is written before it is loaded, so the new tab is built over
  // exactly the given settings.
  void open(const std::string& file, int width = 540) {
    tab_.reset();
    klovi::testing::writeFile(envPath_, file);
    autoSave_.configure(settingsModel_.load(envPath_), envPath_);
    tab_ = std::make_unique<TranscriptionTab>(
        TranscriptionTab::Parts{autoSave_, clock_, hints_, focus_});
    tab_->resize(width, 200);
    klovi::gui::testing::showAndExpose(tab_.get());
  }
  // A gtest ASSERT needs a function that returns void, so a menu that isn't found, or isn't a
  // combo box, is reported with EXPECT and null goes back to the caller.
  QComboBox* menu(const QString& name) {
    auto* found =
        dynamic_cast<QComboBox*>(klovi::gui::testing::findByAccessibleName(tab_.get(), name));
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
  }
  static Entries entries(QComboBox* menu) {
    Entries out;
    for (int i = 0; i < menu->count(); ++i) out.push_back(menu->itemText(i).toStdString());
    return out;
  }
  // Chooses as a person does, by opening the popup and clicking the row, because setCurrentIndex()
  // would not emit the combo box's activated signal. The text must be one the menu lists: for any
  // other, findText() gives -1 and there is no row to click.
  void choose(QComboBox* menu, const QString& text) {
    menu->showPopup();
    QAbstractItemView* view = menu->view();
    const QRect at = view->visualRect(view->model()->index(menu->findText(text), 0));
    // visualRect() answers in the viewport's coordinates, so the click has to go to the viewport
    // and not to the view.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at.center());
    // Waiting runs the event loop until the popup has closed, so the next step doesn't meet an
    // open list.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isVisible(); }));
  }
  std::string file() const { return klovi::testing::readFile(envPath_); }
  // Everything in HOME outside the settings folder.
  std::set<std::string> filesInHome() const {
    // Directories are collected as well as files, so even an empty folder created in HOME would
    // show up.
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_)) {
      const std::string path = entry.path().string();
      if (!path.starts_with(home_ + "/.config")) out.insert(path);
    }
    return out;
  }
  void grab(const char* name) {
    const QDir kept(QStringLiteral(KLOVI_SCREENSHOT_DIR "/ai"));
    // Making the path "." creates the folder itself, along with any missing parents.
    ASSERT_TRUE(kept.mkpath(QStringLiteral(".")));
    // Lets pending layout and paint events run before the picture is taken.
    QTest::qWait(20);
    EXPECT_TRUE(tab_->grab().save(kept.filePath(QString::fromLatin1(name) + ".png")));
  }

  klovi::testing::TempDir dir_;
  std::string home_ = dir_ / "home";
  std::string envPath_ = home_ + "/.config/klovi/env";
  klovi::app::testing::TestServices services_{home_};
  klovi::app::SettingsModel settingsModel_{services_.sys, services_.refusals};
  klovi::app::testing::ManualScheduler scheduler_;
  klovi::app::SettingsAutoSaveController autoSave_{settingsModel_, scheduler_, {}};
  kit::ManualUiClock clock_;
  kit::InfoHintPresenter hints_{clock_};
  kit::SettingsFocusChannel focus_{[](int) {}};
  std::unique_ptr<TranscriptionTab> tab_;
};

TEST_F(TranscriptionTabTest, TheMenusShowTheStoredValuesAndOnesNoListKnows) {
  // An empty file selects the first entry of both menus. "medium" and "sv" are in neither list, so
  // each is appended and shown raw, while "tiny" and "en" appear under their labels, "Tiny" and
  // "English".
  const struct {
    const char* file;
    Entries models;
    const char* model;
    Entries languages;
    const char* language;
  } cases[] = {
      {"", kModels, "Large v3 Turbo (recommended)", kLanguages, "Auto-detect (recommended)"},
      {"SONDREL_MODEL=medium\nLANGUAGE=sv\n", with(kModels, "medium"), "medium",
       with(kLanguages, "sv"), "sv"},
      {"SONDREL_MODEL=tiny\nLANGUAGE=en\n", kModels, "Tiny", kLanguages, "English"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.file);
    open(entry.file);
    EXPECT_EQ(entries(menu(QStringLiteral("Model"))), entry.models);
    EXPECT_EQ(menu(QStringLiteral("Model"))->currentText().toStdString(), entry.model);
    EXPECT_EQ(entries(menu(QStringLiteral("Language"))), entry.languages);
    EXPECT_EQ(menu(QStringLiteral("Language"))->currentText().toStdString(), entry.language);
    // Only the case with the appended model has more entries than the constant, seven against six,
    // so only that state is grabbed.
    if (entry.models.size() > kModels.size()) grab("transcription_custom");
  }
}

TEST_F(TranscriptionTabTest, TheMenusAreTheirFullWidthWhereTheyFitAndStayInsideTheCardWhereNot) {
  const struct {
    int width;
    int menu;  // 0: whatever keeps it inside the card
  } cases[] = {{640, 300}, {kit::SettingsMetrics::contentColumnWidth() - 48, 0}};
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.width);
    open("", entry.width);
    // The home window's column is as wide as it is: a wider tab is cut.
    EXPECT_EQ(tab_->width(), entry.width);
    auto* card = tab_->findChild<kit::SettingsCard*>();
    ASSERT_NE(card, nullptr);
    // Maps the card's right edge into the tab's coordinates, so the card's left offset counts too.
    EXPECT_LE(card->mapTo(tab_.get(), QPoint(card->width(), 0)).x(), entry.width);
    for (const QString& name : {QStringLiteral("Model"), QStringLiteral("Language")}) {
      QComboBox* shown = menu(name);
      if (entry.menu != 0) {
        EXPECT_EQ(shown->width(), entry.menu);
      }
      EXPECT_GE(shown->width(), TranscriptionTab::kPickerMinimumWidth);
      const QRect inCard(shown->mapTo(card, QPoint(0, 0)), shown->size());
      // QRect::right() is left + width - 1. A menu 300 wide at x = 200 ends at 499, so the card
      // must be at least 515 wide to leave the margin of 16.
      EXPECT_LE(inCard.right(), card->width() - 16) << name.toStdString();
    }
  }
  grab("transcription_narrow");
}

TEST_F(TranscriptionTabTest, AChoiceIsWrittenAtOnceAndStartsNothing) {
  open("LANGUAGE=de\n");
  grab("transcription");
  // Taken once the tab is open and shown: that it is empty proves opening created nothing, and the
  // later comparison proves the same of the two choices.
  const auto before = filesInHome();
  choose(menu(QStringLiteral("Model")), QStringLiteral("Small"));
  // The file gets the model's stored value in quotes, not its label. It is read straight after the
  // click, with no timer advanced, which is what shows that the write is immediate.
  EXPECT_NE(file().find("SONDREL_MODEL=\"small\""), std::string::npos) << file();
  choose(menu(QStringLiteral("Language")), QStringLiteral("Auto-detect (recommended)"));
  // Auto-detect is stored as an empty value with the key kept. Starting from "de" makes this a
  // real change.
  EXPECT_NE(file().find("LANGUAGE=\"\""), std::string::npos) << file();
  // The speech model is not on disk, and choosing it fetched nothing.
  EXPECT_TRUE(before.empty());
  EXPECT_EQ(filesInHome(), before);
  EXPECT_EQ(scheduler_.waiting(), 1);  // only the saved status's reset
}

TEST_F(TranscriptionTabTest, EachRowIsAnchoredAndExplainsItself) {
  open("");
  // A set, since the order in which the anchors are found doesn't matter.
  std::set<std::string> anchors;
  for (auto* anchor : tab_->findChildren<kit::SettingAnchor*>()) {
    anchors.insert(anchor->settingId().toStdString());
  }
  EXPECT_EQ(anchors, (std::set<std::string>{"transcription.model", "transcription.language"}));
  // A vector, unlike the anchors, so the order counts: the Model row's hint must come before the
  // Language row's, with no others.
  std::vector<std::string> hints;
  for (auto* hint : tab_->findChildren<kit::InfoHint*>()) {
    hints.push_back(hint->hintText().toStdString());
  }
  EXPECT_EQ(hints, (std::vector<std::string>{
                       "Used for meeting recordings, and for quick notes and dictation when "
                       "their Speech engine is Most accurate (recommended). Runs entirely on "
                       "your computer; larger models are more accurate but slower.",
                       "Auto-detect works for most meetings. Pick a language only to force it. "
                       "Transcription handles many languages; summary quality depends on your "
                       "provider."}));
}

}  // namespace
}  // namespace klovi::gui::ai
