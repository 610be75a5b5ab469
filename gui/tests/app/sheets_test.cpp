// The feature tour, the main window's one sheet and the kept-audio check,
// over a real model under a temporary home (the tour's marks land in the
// real user-defaults file) and, for the check, the model's own import
// queue with an import that runs until it is stopped.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ggml_model.h"
#include "klovi/app/history/transcribe_log_subject.h"
#include "klovi/gui/app/app_model.h"
#include "klovi/testing/file_contents.h"
#include "support/shell_home.h"
#include "support/stalling_import_runner.h"

namespace klovi::gui::app {
namespace {

namespace core = klovi::app;

using StallingRunner = testing::StallingImportRunner;

class SheetsTest : public ::testing::Test {
 protected:
  std::string defaultsDocument() {
    const std::string path = home_.home() + "/.config/klovi/user-defaults.json";
    return std::filesystem::exists(path) ? klovi::testing::readFile(path) : std::string();
  }

  testing::ShellHome home_;
};

TEST_F(SheetsTest, OpeningTheTourMarksItOpenedAndShowsItsCards) {
  AppModel model(home_.seams());
  ASSERT_FALSE(model.tourEverOpened());
  ASSERT_TRUE(model.tourHasUnseenSteps());
  model.openTour();
  EXPECT_EQ(model.activeSheet(), AppModel::ActiveSheet::tour);
  EXPECT_FALSE(model.tourSteps().empty());
  EXPECT_TRUE(model.tourEverOpened());
  EXPECT_TRUE(model.defaults().boolValue("tour.everOpened"));
  EXPECT_EQ(model.defaults().object("tour.version")->intValue(), 1);
  // Opened is not seen: the offer stays until the tour is finished.
  EXPECT_TRUE(model.tourHasUnseenSteps());

  QSignalSpy announced(&model, &AppModel::tourStateChanged);
  model.finishTour();
  EXPECT_EQ(model.activeSheet(), std::nullopt);
  EXPECT_FALSE(model.tourHasUnseenSteps());
  EXPECT_NE(defaultsDocument().find("tour.seenStepIDs"), std::string::npos) << defaultsDocument();
  EXPECT_EQ(announced.count(), 1);
}

TEST_F(SheetsTest, ClosingTheTourLeavesAnotherSheetAndStillAnnounces) {
  AppModel model(home_.seams());
  model.setActiveSheet(AppModel::ActiveSheet::history);
  QSignalSpy announced(&model, &AppModel::tourStateChanged);
  model.closeTour();
  EXPECT_EQ(model.activeSheet(), AppModel::ActiveSheet::history);
  EXPECT_EQ(announced.count(), 1);

  model.openTour();
  model.closeTour();
  EXPECT_EQ(model.activeSheet(), std::nullopt);
  // Closed, not finished: the cards are still to be seen.
  EXPECT_TRUE(model.tourHasUnseenSteps());
}

TEST_F(SheetsTest, DecliningTheOfferMarksTheCardsSeenWithoutASheet) {
  AppModel model(home_.seams());
  QSignalSpy announced(&model, &AppModel::tourStateChanged);
  model.declineTourOffer();
  EXPECT_EQ(model.activeSheet(), std::nullopt);
  EXPECT_FALSE(model.tourHasUnseenSteps());
  EXPECT_FALSE(model.tourEverOpened());
  EXPECT_EQ(announced.count(), 1);
}

// The ids of the Quick Note cards the tour shows when opened now.
std::vector<std::string> quickNoteCards(AppModel& model) {
  model.openTour();
  std::vector<std::string> cards;
  for (const auto& step : model.tourSteps()) {
    if (step.id.starts_with("quick-note")) cards.push_back(step.id);
  }
  model.closeTour();
  return cards;
}

const std::vector<std::string> kQuickNoteCards = {"quick-note", "quick-note-speech-engine"};

// The Quick Note cards come with the quick notes the settings file switches
// on: exactly while their capture runtime runs.
TEST(SheetsTourTest, TheTourHoldsItsQuickNoteCardsExactlyWhileQuickNotesAreOn) {
  const struct {
    const char* what;
    const char* settings;
    bool quickNotes;
  } cases[] = {
      {"switched on", "KLOVI_VOICE_CAPTURE=1\n", true},
      {"switched off", "KLOVI_VOICE_CAPTURE=0\n", false},
      {"never set", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ShellHome home;
    if (c.settings != nullptr) {
      klovi::testing::writeFile(home.path("home/.config/klovi/env"), c.settings);
    }
    AppModel model(home.seams());
    ASSERT_EQ(model.stack()->voiceCapture != nullptr, c.quickNotes);
    EXPECT_EQ(quickNoteCards(model), c.quickNotes ? kQuickNoteCards : std::vector<std::string>{});
  }
}

// A walkthrough's reset mounts quick notes again as the settings file has
// them by then, and the tour follows the runtime, not the one it first saw.
TEST(SheetsTourTest, AfterAWalkthroughResetTheTourFollowsTheQuickNotesMountedAgain) {
  testing::ShellHome home;
  const auto settings = home.path("home/.config/klovi/env");
  klovi::testing::writeFile(settings, "KLOVI_VOICE_CAPTURE=1\n");
  AppModel model(home.seams());
  ASSERT_EQ(quickNoteCards(model), kQuickNoteCards);

  klovi::testing::writeFile(settings, "KLOVI_VOICE_CAPTURE=0\n");
  model.resetWalkthrough();
  ASSERT_EQ(model.stack()->voiceCapture, nullptr);
  EXPECT_EQ(quickNoteCards(model), std::vector<std::string>{});

  klovi::testing::writeFile(settings, "KLOVI_VOICE_CAPTURE=1\n");
  model.resetWalkthrough();
  ASSERT_NE(model.stack()->voiceCapture, nullptr);
  EXPECT_EQ(quickNoteCards(model), kQuickNoteCards);
}

TEST_F(SheetsTest, WithoutAnInstallationTheTourOnlyClosesItsSheet) {
  testing::ShellHome damaged(false);
  AppModel model(damaged.seams());
  model.openTour();
  EXPECT_EQ(model.activeSheet(), std::nullopt);
  EXPECT_TRUE(model.tourSteps().empty());
  model.setActiveSheet(AppModel::ActiveSheet::tour);
  model.finishTour();
  EXPECT_EQ(model.activeSheet(), std::nullopt);
  EXPECT_FALSE(model.tourHasUnseenSteps());
  EXPECT_EQ(defaultsDocument().find("tour."), std::string::npos) << defaultsDocument();
}

TEST_F(SheetsTest, AKeptRecordingCountsAsImportedByItsFileNameWhereverTheJobLies) {
  testing::ShellHome damaged(false);
  EXPECT_FALSE(AppModel(damaged.seams()).isImportingKeptAudio("/kept/Call.m4a"));

  StallingRunner runner;
  AppModel model(home_.seams(&runner));
  EXPECT_FALSE(model.isImportingKeptAudio(home_.path("kept/Call.m4a")));
  std::filesystem::create_directories(home_.path("imports"));
  klovi::testing::writeFile(home_.path("imports/Call.m4a"), "audio");
  ASSERT_TRUE(model.stack()->importQueue->enqueuePath(home_.path("imports/Call.m4a")));
  EXPECT_TRUE(model.isImportingKeptAudio(home_.path("kept/Call.m4a")));
  EXPECT_FALSE(model.isImportingKeptAudio(home_.path("kept/Other.m4a")));
}

// Without a speech model an import of a kept recording would wait for it
// unseen: it is refused with which model, where it goes and what brings it,
// and the processing log says the same. With the model in place the queue
// takes it.
TEST_F(SheetsTest, AKeptRecordingWithoutASpeechModelIsRefusedWithWhyAndLogged) {
  StallingRunner runner;
  AppModel model(home_.seams(&runner));
  const std::string kept = home_.path("kept/quicknote-1.m4a");
  std::filesystem::create_directories(home_.path("kept"));
  klovi::testing::writeFile(kept, std::string(4096, 'a'));
  const std::string folder = home_.home() +
                             "/Documents/huggingface/models/velmarin/sondrel-coreml/"
                             "openai_whisper-large-v3-v20240930_turbo";

  const auto refused = model.importKeptRecording(kept);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, core::KeptQuickNoteAudio::ImportRefusal::Kind::noSpeechModel);
  EXPECT_EQ(refused.error().caption,
            "Klovi can't transcribe this recording yet: its speech model, "
            "large-v3-v20240930_turbo (1.6 GB), isn't on this computer. Run klovi-engine "
            "--warmup where the model hub can be reached, or put ggml-large-v3-turbo.bin in " +
                folder + " as ggml-model.bin; then choose Import again.");
  EXPECT_FALSE(model.isImportingKeptAudio(kept));
  const std::string log = klovi::testing::readFile(home_.stateDir() + "/transcribe.log");
  EXPECT_NE(log.find("] import quicknote-1.m4a: not imported: the speech model "
                     "large-v3-v20240930_turbo (ggml-large-v3-turbo.bin, 1.6 GB) isn't on this "
                     "computer yet; it belongs in " +
                     folder + " (klovi-engine --warmup fetches it"),
            std::string::npos)
      << log;

  std::filesystem::create_directories(folder);
  engine::testing::writeGgmlModel(folder + "/ggml-model.bin", engine::testing::narrowShape(), true,
                                  true);
  EXPECT_TRUE(model.importKeptRecording(kept));
  EXPECT_TRUE(model.isImportingKeptAudio(kept));
}

}  // namespace
}  // namespace klovi::gui::app
