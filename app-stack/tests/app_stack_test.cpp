// The application's stack as klovi-app puts it together, started headless
// over a temporary home: every service it starts comes up, the history it
// builds loads the ledger's rows into a screen's model, and the capture
// controller comes and goes with its speech engines as the settings file
// switches voice capture.
#include "klovi/stack/app_stack.h"

#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "klovi/app/history/recordings_history_model.h"
#include "klovi/app/notes/apple_event_fault.h"
#include "klovi/app/notes/notes_folder_check.h"
#include "klovi/app/notes/notes_helper_executor.h"
#include "klovi/app/settings/voice_capture_flip_migration.h"
#include "klovi/testing/file_contents.h"
#include "stack_fixture.h"

namespace klovi::app {
namespace {

using testing::kGuardMs;

class AppStackTest : public testing::StackTest {
 protected:
  void TearDown() override {
    stack_.reset();
    if (notes_) (void)notes_->shutdown();  // a helper never started
    HistoryModelTest::TearDown();
  }

  // The stack started as klovi-app starts it, less the screens: the
  // walkthrough's parts, the Notion objects (none: no HTTP here), the
  // quick-note delivery, the notes drain, meeting detection as switched
  // off, the outbox counter, the record bar, the Recordings badge and the
  // import queue; then the stores activated, as after the walkthrough.
  AppStack& startedStack() {
    makeStack();
    notes_ = std::make_shared<NotesHelperExecutor>(
        AppleNotesConnectorDeadline::seconds, [] { return std::optional<std::string>(); },
        environment_, platform::Clock::real());
    stack_->makeWalkthrough();
    stack_->startNotion("http://127.0.0.1:1", {});
    stack_->startQuickNoteDelivery(notes_);
    stack_->startNotesDrain(notes_, {});
    stack_->applyMeetingDetect(false);
    stack_->startOutboxCount();
    stack_->startRecordBar();
    stack_->startRecordingsActivity();
    stack_->startImportQueue();
    stack_->activateStores(true);
    return *stack_;
  }

  // The settings file of the home, holding `text`.
  void writeSettings(const std::string& text) {
    const std::string file = env().configEnvPath;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    klovi::testing::writeFile(file, text);
  }

  std::shared_ptr<NotesHelperExecutor> notes_;
};

TEST_F(AppStackTest, TheStartedStacksHistoryLoadsTheLedgersRowsIntoAScreensModel) {
  appendUsage(usageLine(1'700'000'100, "TRANSCRIPT_PENDING_1700000100_1", "ok",
                        recordings() + "/a.m4a", vault() + "/a.md"));
  appendUsage(usageLine(1'700'000'200, "TRANSCRIPT_PENDING_1700000200_1", "ok",
                        recordings() + "/b.m4a", vault() + "/b.md"));
  AppStack& stack = startedStack();
  ASSERT_NE(stack.walkthrough, nullptr);
  EXPECT_NE(stack.notesDrain(), nullptr);
  EXPECT_NE(stack.quickNoteDeliverer(), nullptr);
  EXPECT_FALSE(stack.meetingDetectionOn());
  ASSERT_NE(stack.outboxCount, nullptr);
  ASSERT_NE(stack.recordBar, nullptr);
  ASSERT_NE(stack.importQueue, nullptr);

  RecordingsHistoryModel model(
      env(), *stack.history, stack.recordingsActivity.get(), {},
      RecordingsHistoryModel::Shared{sys_, refusals_, defaults_, guard_, splits_, path(""), &pool_,
                                     launchedAt_});
  model.screenAppeared();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return model.hasLoaded() && model.rows().size() == 2; }, kGuardMs));
  EXPECT_EQ(model.rows().front().id(), "TRANSCRIPT_PENDING_1700000200_1");
  pool_.waitForDone();
}

// The destination screens' model comes with the stack, over its home: a
// Markdown folder saved through it is the meeting destination it then
// publishes, written where the stack's walkthrough step reads it.
TEST_F(AppStackTest, TheStacksDestinationsModelSavesIntoItsHome) {
  AppStack& stack = startedStack();
  ASSERT_NE(stack.destinations, nullptr);
  EXPECT_TRUE(stack.destinations->profiles().empty());
  const std::string folder = home() + "/Meeting notes";
  std::filesystem::create_directories(folder);
  std::optional<DestinationsModel::CommitResult> saved;
  stack.destinations->commit(
      DestinationDraft(DestinationDraft::MarkdownFolder{folder, DestinationStep::FolderMode::create,
                                                        "{title}", "Meetings.md"},
                       home()),
      sys_, nullptr, [&](DestinationsModel::CommitResult result) { saved = std::move(result); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return saved.has_value(); }, kGuardMs));
  ASSERT_TRUE(saved->has_value());
  ASSERT_TRUE(stack.destinations->currentSummary().has_value());
  EXPECT_EQ(stack.destinations->currentSummary()->path, folder);
  const auto configured = stack.walkthrough->destination->meetingDestinationSummary();
  ASSERT_TRUE(configured.has_value());
  EXPECT_EQ(configured->profileId, stack.destinations->currentSummary()->profileId);
}

TEST_F(AppStackTest, TheCaptureControllerComesAndGoesWithItsSpeechEnginesAsTheSettingsFileSays) {
  // The one-time switch-on of voice capture has run, so the settings file
  // alone decides; the system bus the controller's wake watcher asks is
  // one of the test's (none), not the machine's.
  ASSERT_TRUE(defaults_.set(VoiceCaptureFlipMigration::kLatchKey, json::JSONValue::boolean(true)));
  environment_.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + path("no-system-bus"));
  writeSettings("KLOVI_VOICE_CAPTURE=0\n");
  AppStack& stack = startedStack();
  EXPECT_FALSE(stack.startVoiceCapture());
  EXPECT_EQ(stack.voiceCapture, nullptr);
  EXPECT_EQ(stack.speechEngines, nullptr);

  writeSettings("KLOVI_VOICE_CAPTURE=1\n");
  ASSERT_TRUE(stack.startVoiceCapture());
  ASSERT_NE(stack.voiceCapture, nullptr);
  ASSERT_NE(stack.speechEngines, nullptr);
  EXPECT_EQ(stack.speechEngines, stack.voiceCapture->asrProvider());
  EXPECT_EQ(stack.voiceCapture->config().stateDir, env().stateDir);

  // Stopped, the controller and its engines are gone, not merely let go.
  const std::weak_ptr<voice::VoiceCaptureController> controller = stack.voiceCapture;
  const std::weak_ptr<voice::DictationASRProvider> engines = stack.speechEngines;
  stack.stopVoiceCapture();
  EXPECT_EQ(stack.voiceCapture, nullptr);
  EXPECT_EQ(stack.speechEngines, nullptr);
  EXPECT_TRUE(controller.expired());
  EXPECT_TRUE(engines.expired());
}

}  // namespace
}  // namespace klovi::app
