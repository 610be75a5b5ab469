// The auto-save over a real settings file under a temporary home, with the
// debounce and status timers on a scheduler the tests move by hand; the
// other writer is a second process of this test binary.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "klovi/app/env/config_writer.h"
#include "klovi/app/settings/settings_auto_save_controller.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/random.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/child_role.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "manual_scheduler.h"
#include "test_services.h"

namespace klovi::app {
namespace {

using klovi::testing::readFile;
using klovi::testing::writeFile;
using Kind = SettingsSaveStatus::Kind;

// Args: settings path, home, key, value. Another program's settings surface:
// one locked read-merge-write that changes one key.
int settingsSurface(const std::vector<std::string>& args) {
  platform::OfflineHttpClient http;
  platform::Services sys{platform::FileSystem::posix(), platform::Environment::process(),
                         platform::Clock::real(), http, platform::Random::secure()};
  auto refusals = library::RefusalLog::writingTo(stderr);
  ConfigWriter writer(sys, refusals);
  // The new set starts as a copy of what the writer read, so the keys not touched here are carried
  // over.
  auto written = writer.writeEnv(args[0], args[1], [&](const auto& current, auto& toWrite) {
    toWrite = current;
    toWrite.erase("KLOVI_NOTES_DIR");
    toWrite[args[2]] = args[3];
    return true;
  });
  if (!written) {
    std::cerr << written.error().userText() << "\n";
    // The exit code is how the parent learns of a failed write: otherWriterSets() asserts that it
    // is 0.
    return 1;
  }
  return 0;
}

// The role is added while statics are initialised, before main() runs, so the copy of this binary
// started as a child can find it. Only the initialiser matters, not the value.
[[maybe_unused]] const bool kRoles =
    klovi::testing::addChildRoles({{"settings-surface", settingsSurface}});

class SettingsAutoSaveTest : public ::testing::Test {
 protected:
  SettingsAutoSaveTest() {
    EXPECT_EQ(std::system(("mkdir -p '" + home_ + "/.config/klovi'").c_str()), 0);
    // `saves_` counts the changes to the saved status, so neither a failed save nor the return to
    // idle is counted.
    QObject::connect(&controller_, &SettingsAutoSaveController::saveStatusChanged, [this] {
      if (controller_.saveStatus().kind == Kind::saved) ++saves_;
    });
  }

  // The file as written so far, then the controller bound to it.
  void open(const std::string& text = "# mine\n") {
    writeFile(path_, text);
    controller_.configure(model_.load(path_), path_);
  }
  // Another process changes one key under the lock.
  void otherWriterSets(const std::string& key, const std::string& value) {
    // Waits for the child to exit, so its change is on disk before the test takes its next step.
    auto child =
        klovi::testing::ChildProcess::inRole("settings-surface", {path_, home_, key, value});
    ASSERT_EQ(child.wait(), 0);
  }
  void edit(const std::function<void(KloviSettings&)>& change) {
    KloviSettings next = controller_.settings();
    change(next);
    controller_.setSettings(std::move(next));
  }
  // Read from the file again on each call, never taken from the controller.
  KloviSettings onDisk() { return model_.load(path_); }

  klovi::testing::TempDir dir_;
  std::string home_ = dir_ / "home";
  std::string path_ = home_ + "/.config/klovi/env";
  testing::TestServices services_{home_};
  SettingsModel model_{services_.sys, services_.refusals};
  testing::ManualScheduler scheduler_;
  // 0.5 seconds is the pause before a typed edit is saved, 3.0 the time the saved status stays up.
  // The controller is built on the model and the scheduler, so both are declared before it.
  SettingsAutoSaveController controller_{model_, scheduler_, {0.5, 3.0}};
  int saves_ = 0;
};

TEST_F(SettingsAutoSaveTest, AKeyTypedWhileAnotherProcessSwitchesTheProviderKeepsBoth) {
  open();
  edit([](auto& s) { s.openaiAPIKey = "sk-typed"; });
  otherWriterSets("LLM_PROVIDER", "anthropic");
  // The save merges field by field. The key differs from the baseline, so the typed one is
  // written; the provider was not touched on screen, so the other process's value is taken into
  // the file, the settings and the baseline.
  scheduler_.advance(0.5);

  EXPECT_EQ(saves_, 1);
  EXPECT_EQ(onDisk().openaiAPIKey, "sk-typed");
  EXPECT_EQ(onDisk().llmProvider, LLMProvider::anthropic);
  EXPECT_EQ(controller_.settings().llmProvider, LLMProvider::anthropic);
  EXPECT_EQ(controller_.baseline(), onDisk());
  EXPECT_TRUE(readFile(path_).starts_with("# mine\n"));
}

TEST_F(SettingsAutoSaveTest, WhenBothChangeOneFieldTheUsersValueIsWritten) {
  open();
  edit([](auto& s) { s.openaiAPIKey = "mine"; });
  otherWriterSets("OPENAI_API_KEY", "theirs");
  controller_.flushPendingSave();
  EXPECT_EQ(onDisk().openaiAPIKey, "mine");
  EXPECT_EQ(controller_.settings().openaiAPIKey, "mine");
}

TEST_F(SettingsAutoSaveTest, AFieldChangedAndChangedBackTakesTheOtherWritersValue) {
  open();
  edit([](auto& s) { s.ollamaEndpoint = "http://other:1"; });
  // Back at the baseline value, the endpoint no longer counts as edited. The deployment edit below
  // is what gives the save something of its own to write.
  edit([](auto& s) { s.ollamaEndpoint = std::string(KloviSettings::Defaults::ollamaEndpoint); });
  edit([](auto& s) { s.azureDeployment = "dep"; });
  otherWriterSets("OLLAMA_ENDPOINT", "http://theirs:2");
  scheduler_.advance(0.5);
  EXPECT_EQ(onDisk().ollamaEndpoint, "http://theirs:2");
  EXPECT_EQ(onDisk().azureDeployment, "dep");
  EXPECT_EQ(controller_.settings().ollamaEndpoint, "http://theirs:2");
}

TEST_F(SettingsAutoSaveTest, AnImmediateEditCarriesThePendingDebouncedOne) {
  open();
  edit([](auto& s) { s.anthropicAPIKey = "sk-ant"; });
  scheduler_.advance(0.2);
  EXPECT_EQ(saves_, 0);
  // This field saves at once and takes the whole record with it, the key typed 0.2 seconds ago
  // included. The pending save is used up, so moving the clock on gives no second one.
  edit([](auto& s) { s.meetingDetectEnabled = true; });
  EXPECT_EQ(saves_, 1);
  EXPECT_EQ(onDisk().anthropicAPIKey, "sk-ant");
  EXPECT_TRUE(onDisk().meetingDetectEnabled);
  EXPECT_FALSE(controller_.hasPendingSave());
  scheduler_.advance(1);
  EXPECT_EQ(saves_, 1);
}

TEST_F(SettingsAutoSaveTest, KeystrokesCloserThanTheIntervalGiveOneSaveAfterTheLast) {
  open();
  for (const char* typed : {"s", "sk", "sk-"}) {
    edit([&](auto& s) { s.openaiAPIKey = typed; });
    // The edits fall at 0, 0.3 and 0.6 seconds, each restarting the pause. The clock then stands
    // at 0.9 and the save is due at 1.1, which the step of 0.2 below reaches.
    scheduler_.advance(0.3);
  }
  EXPECT_EQ(saves_, 0);
  EXPECT_EQ(onDisk().openaiAPIKey, "");
  scheduler_.advance(0.2);
  EXPECT_EQ(saves_, 1);
  EXPECT_EQ(onDisk().openaiAPIKey, "sk-");
}

TEST_F(SettingsAutoSaveTest, EachFieldSavesAtOnceOrAfterThePause) {
  struct Case {
    const char* name;
    std::function<void(KloviSettings&)> change;
    bool immediate;
  };
  const std::vector<Case> cases = {
      {"auto-stop", [](auto& s) { s.autoStopSilenceSeconds = 120; }, true},
      {"warn before", [](auto& s) { s.silenceWarnBeforeSeconds = 30; }, false},
      {"retention", [](auto& s) { s.audioRetentionDays = 7; }, false},
      {"openai model", [](auto& s) { s.openaiModel = "gpt-x"; }, true},
      {"model override", [](auto& s) { s.llmModelOverride = "m"; }, false},
      {"provider", [](auto& s) { s.llmProvider = LLMProvider::ollama; }, true},
      {"order", [](auto& s) { s.llmAutoOrder = {"ollama"}; }, true},
      {"quick-note folder", [](auto& s) { s.quickNoteDir = "daily"; }, false},
      {"quick-note mode", [](auto& s) { s.quickNoteMode = "note"; }, true},
  };
  for (const Case& c : cases) {
    // Writes the file and binds the controller anew, so each case changes a single field from its
    // default. The count is then cleared of anything that came before.
    open();
    saves_ = 0;
    edit(c.change);
    EXPECT_EQ(saves_, c.immediate ? 1 : 0) << c.name;
    scheduler_.advance(0.5);
    // Holds for both kinds: the pause brings the debounced save and must not bring an immediate
    // field a second one.
    EXPECT_EQ(saves_, 1) << c.name;
    // Long enough for the 3 second hold to run out, so no status timer reaches into the next case.
    scheduler_.advance(5);
  }
}

TEST_F(SettingsAutoSaveTest, AnEqualAssignmentSchedulesAndSavesNothing) {
  open();
  controller_.setSettings(controller_.settings());
  // Checked before the clock moves: an equal value must not even start a timer.
  EXPECT_EQ(scheduler_.waiting(), 0);
  scheduler_.advance(10);
  EXPECT_EQ(saves_, 0);
  EXPECT_EQ(readFile(path_), "# mine\n");
}

TEST_F(SettingsAutoSaveTest, SavedReturnsToIdleAfterTheHoldButAFailureStays) {
  open();
  edit([](auto& s) { s.dictationEnabled = true; });
  EXPECT_EQ(controller_.saveStatus(), SettingsSaveStatus::saved());
  scheduler_.advance(2.9);
  EXPECT_EQ(controller_.saveStatus(), SettingsSaveStatus::saved());
  scheduler_.advance(0.1);
  EXPECT_EQ(controller_.saveStatus(), SettingsSaveStatus::idle());

  // Saves at once and starts a new hold of 3 seconds, which is still running when the next save
  // fails.
  edit([](auto& s) { s.dictationEnabled = false; });
  // The file turns into a folder: the next save fails within the hold.
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);
  edit([](auto& s) { s.voiceCaptureEnabled = true; });
  ASSERT_EQ(controller_.saveStatus().kind, Kind::failed);
  // The hold of the earlier save would end here. It must not turn the failure into idle.
  scheduler_.advance(3);
  EXPECT_EQ(controller_.saveStatus().kind, Kind::failed);
}

TEST_F(SettingsAutoSaveTest, AFailedSaveShowsItsReasonAndTheNextFlushRetries) {
  open();
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);
  // Taken before the failing edit. The baseline has to stay as it was, since the difference
  // between it and the settings is what the retry writes.
  const KloviSettings baseline = controller_.baseline();
  edit([](auto& s) { s.structuredNotesEnabled = true; });
  ASSERT_EQ(controller_.saveStatus().kind, Kind::failed);
  EXPECT_EQ(controller_.saveStatus().text,
            "Save failed: " + ConfigWriterError::symlinkedOrIrregularTarget(path_).userText());
  EXPECT_TRUE(controller_.settings().structuredNotesEnabled);
  EXPECT_EQ(controller_.baseline(), baseline);

  ASSERT_EQ(::rmdir(path_.c_str()), 0);
  // No timer is waiting, as this field saves at once; the flush writes because the last save
  // failed.
  controller_.flushPendingSave();
  EXPECT_EQ(controller_.saveStatus(), SettingsSaveStatus::saved());
  EXPECT_TRUE(onDisk().structuredNotesEnabled);
  // Nothing failed and nothing waits: a further flush writes nothing.
  saves_ = 0;
  controller_.flushPendingSave();
  EXPECT_EQ(saves_, 0);
}

TEST_F(SettingsAutoSaveTest, TheValidatedValueGoesToTheFileAndBaselineNotTheScreen) {
  open();
  controller_.setValidateBeforeWrite([](KloviSettings s) {
    if (s.quickNoteMode == "note") s.quickNoteMode = "app";
    return s;
  });
  // The screen holds `note`, while the file and the baseline get `app`.
  edit([](auto& s) { s.quickNoteMode = "note"; });
  EXPECT_EQ(onDisk().quickNoteMode, "app");
  EXPECT_EQ(controller_.baseline().quickNoteMode, "app");
  EXPECT_EQ(controller_.settings().quickNoteMode, "note");

  // The screen's value still differs from the baseline, so the next save
  // carries it into the merge again and the function applies again.
  otherWriterSets("KLOVI_QUICKNOTE_MODE", "daily");
  // The screen's `note` differs from the baseline's `app`, so it wins over the `daily` on disk,
  // and the function turns it into `app` once more.
  edit([](auto& s) { s.dictationEnabled = true; });
  EXPECT_EQ(onDisk().quickNoteMode, "app");
  EXPECT_TRUE(onDisk().dictationEnabled);
}

TEST_F(SettingsAutoSaveTest, SyncFromDiskKeepsUnsavedEditsAndThePendingSave) {
  open();
  edit([](auto& s) { s.openaiAPIKey = "typing"; });
  otherWriterSets("LANGUAGE", "fr");
  // Takes in the other writer's language but leaves the typed key alone. The baseline still has
  // the key empty, so the edit goes on counting as unsaved and the timer keeps running.
  controller_.syncFromDisk();
  EXPECT_EQ(controller_.settings().openaiAPIKey, "typing");
  EXPECT_EQ(controller_.settings().language, "fr");
  EXPECT_EQ(controller_.baseline().language, "fr");
  EXPECT_EQ(controller_.baseline().openaiAPIKey, "");
  EXPECT_EQ(saves_, 0);
  EXPECT_TRUE(controller_.hasPendingSave());
  scheduler_.advance(0.5);
  EXPECT_EQ(onDisk().openaiAPIKey, "typing");
  EXPECT_EQ(onDisk().language, "fr");
}

TEST_F(SettingsAutoSaveTest, NothingIsWrittenBeforeConfigure) {
  // One field that saves at once and one that waits, so both ways to a save are tried without a
  // path. The settings still take the edits.
  edit([](auto& s) { s.meetingDetectEnabled = true; });
  edit([](auto& s) { s.openaiAPIKey = "sk"; });
  scheduler_.advance(1);
  controller_.flushPendingSave();
  controller_.syncFromDisk();
  EXPECT_TRUE(controller_.settings().meetingDetectEnabled);
  EXPECT_EQ(controller_.saveStatus(), SettingsSaveStatus::idle());
  EXPECT_NE(::access(path_.c_str(), F_OK), 0);
}

TEST_F(SettingsAutoSaveTest, ADestroyedControllerDropsItsPendingSave) {
  writeFile(path_, "# mine\n");
  {
    // A second controller on the same scheduler. The fixture's own one is not configured here, so
    // it writes nothing to the file.
    SettingsAutoSaveController gone(model_, scheduler_, {0.5, 3.0});
    gone.configure(model_.load(path_), path_);
    KloviSettings next = gone.settings();
    next.openaiAPIKey = "lost";
    // The key is a debounced field, so its save is still waiting when the scope ends. A timer that
    // outlived the controller would fire in the step below.
    gone.setSettings(next);
  }
  scheduler_.advance(1);
  EXPECT_EQ(readFile(path_), "# mine\n");
}

}  // namespace
}  // namespace klovi::app
