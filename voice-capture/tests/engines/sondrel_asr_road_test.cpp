// The engine-process speech engine on the real klovi-engine, every route,
// with a speech model generated at test time and espeak-ng recordings: the
// warm server serving presses and retired when the model setting changes,
// the transcriber pre-started for a capture, and another engine holding the
// model-load lock.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <stop_token>
#include <thread>

#include "lock_holder.h"
#include "voice_engine_fixture.h"

namespace klovi::voice {
namespace {

using Route = DictationTranscribeRoute;

// The process ids of this process's running engines started as `form`
// ("--serve" or "--await-input").
std::vector<pid_t> enginesStartedAs(const std::vector<pid_t>& pids, const std::string& form) {
  std::vector<pid_t> found;
  for (pid_t pid : pids) {
    // A process that has exited meanwhile leaves nothing to read, so its command line is empty and
    // it is passed over.
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Arguments in /proc cmdline each end in a NUL. Searching with that NUL included keeps
    // "--serve" from matching a longer argument that merely begins with it.
    if (cmdline.find(form + std::string(1, '\0')) != std::string::npos) found.push_back(pid);
  }
  return found;
}

class SondrelASRRoadTest : public testing::VoiceEngineFixture {
 protected:
  SondrelASRRoadTest() {
    installModel();
    recording_ = spokenRecording("note.m4a");
  }
  void awaitHeldServer(SondrelASR& asr) {
    // The real engine has to load a model before its server is held, so the limit is generous; it
    // is there to turn a hang into a failure.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!asr.warmSlot().holdsServer() && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::yield();
    }
    // A failed ASSERT leaves this helper but not the test that called it, which runs on with no
    // server held.
    ASSERT_TRUE(asr.warmSlot().holdsServer());
  }
  std::vector<pid_t> servers() { return enginesStartedAs(engines(), "--serve"); }
  // Makes a new capture each time, so every press is newer than the one before and its begin is
  // not refused as out of date.
  TranscribeResult press(SondrelASR& asr) {
    QuickNoteCaptureID capture;
    asr.beginCapture(capture);
    return asr.transcribe(recording_, capture, nullptr);
  }

  std::string recording_;
};

TEST_F(SondrelASRRoadTest, OneWarmServerServesTwoPressesUntilTheModelSettingChanges) {
  auto asr = sondrel(KLOVI_ENGINE_BINARY);
  asr->setWarmEngine(true);
  awaitHeldServer(*asr);
  // The process ids stand for the server's identity: the same list after both presses means it was
  // neither restarted nor joined by a second one.
  const std::vector<pid_t> first = servers();
  ASSERT_EQ(first.size(), 1u);
  for (int i = 0; i < 2; ++i) {
    auto text = press(*asr);
    ASSERT_TRUE(text) << text.error().description();
    EXPECT_FALSE(text->empty());
    EXPECT_EQ(asr->lastTranscribeReport(), (DictationTranscribeReport{Route::warmEngine, {}}));
    EXPECT_EQ(servers(), first);
  }
  // Another model under another name: the held server no longer fits.
  std::filesystem::path other = modelFile().parent_path().parent_path() / "openai_whisper-base";
  // copy_file does not create missing folders, so this has to come first.
  std::filesystem::create_directories(other);
  // The bytes are the same model, so the speech is still recognised and the name in the settings
  // is the one thing that differs.
  std::filesystem::copy_file(modelFile(), other / "ggml-model.bin");
  writeSettings("export SONDREL_MODEL=\"base\"\nexport LANGUAGE=\"en\"\n");
  auto text = press(*asr);
  ASSERT_TRUE(text) << text.error().description();
  // Either of the other two routes may serve this press; what matters is that the server loaded
  // for the old setting does not.
  EXPECT_NE(asr->lastTranscribeRoute(), Route::warmEngine);
  awaitHeldServer(*asr);
  const std::vector<pid_t> second = servers();
  ASSERT_EQ(second.size(), 1u);
  // Guards the wait above: had it been satisfied by the old server still being held, the ids would
  // be equal.
  EXPECT_NE(second, first);
  text = press(*asr);
  ASSERT_TRUE(text) << text.error().description();
  EXPECT_EQ(asr->lastTranscribeRoute(), Route::warmEngine);
}

TEST_F(SondrelASRRoadTest, ACaptureClaimsTheOneEngineStartedForIt) {
  auto asr = sondrel(KLOVI_ENGINE_BINARY);
  QuickNoteCaptureID capture;
  asr->beginCapture(capture);
  // The transcriber is started on a thread of its own.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (enginesStartedAs(engines(), "--await-input").empty() &&
         std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::yield();
  }
  // Checked after the loop, so it fails both when nothing started in time and when more than one
  // transcriber did.
  EXPECT_EQ(enginesStartedAs(engines(), "--await-input").size(), 1u);
  std::vector<ASRModelPhase> phases;
  // The phase callback may run on another thread, so the list is guarded both there and in the
  // checks below.
  std::mutex mu;
  auto text = asr->transcribe(recording_, capture, [&](ASRModelPhase phase) {
    std::lock_guard lock(mu);
    phases.push_back(phase);
  });
  ASSERT_TRUE(text) << text.error().description();
  // The warm engine was not turned on in this test, and the report gives that as its note beside
  // the route that served the press.
  EXPECT_EQ(asr->lastTranscribeReport(),
            (DictationTranscribeReport{Route::preSpawnedEngine,
                                       "off (KLOVI_WARM_ENGINE_IDLE_SECONDS=0)"}));
  std::lock_guard lock(mu);
  ASSERT_FALSE(phases.empty());
  EXPECT_EQ(phases.back(), ASRModelPhase::ready);
  // Read once without waiting: the working folder has to be gone by the time transcribe() returns.
  EXPECT_EQ(workFolders(), std::vector<std::string>{});
}

TEST_F(SondrelASRRoadTest, AColdRunServesAPressWithNothingStarted) {
  auto asr = sondrel(KLOVI_ENGINE_BINARY);
  // With no capture begun and no warm server asked for, there is nothing to claim, which leaves
  // the cold route.
  auto text = asr->transcribe(recording_);
  ASSERT_TRUE(text) << text.error().description();
  EXPECT_EQ(asr->lastTranscribeRoute(), Route::coldEngine);
}

TEST_F(SondrelASRRoadTest, ALockHeldByAnotherEngineArmsNothingAndStartsNoBackOff) {
  auto asr = sondrel(KLOVI_ENGINE_BINARY);
  {
    // The inner scope limits how long the lock is held: it is free again before the press below.
    klovi::engine::testing::LockHolder holder(lockPath());
    // Waits for the holder's word that it has the lock; otherwise the arm could get there first
    // and succeed.
    ASSERT_EQ(holder.answer(), "held");
    asr->setWarmEngine(true);
    while (asr->warmSlot().armInFlight()) std::this_thread::yield();
    EXPECT_EQ(asr->warmEngineNote(), "not armed: another klovi-engine holds the model lock");
    // A held lock is not counted as a crash. With no back-off to sit out, the next press can arm a
    // server and be served by it.
    EXPECT_EQ(asr->warmSlot().backoff(), 0);
  }
  QuickNoteCaptureID capture;
  asr->beginCapture(capture);
  auto text = asr->transcribe(recording_, capture, nullptr);
  ASSERT_TRUE(text) << text.error().description();
  EXPECT_EQ(asr->lastTranscribeRoute(), Route::warmEngine);
}

// Offline and with no model on disk, the one-shot engine's first fetch
// fails and it waits to try again: the press hears of the wait with what it
// waits for, and a stop ends it at once.
class SondrelASRModelWaitTest : public testing::VoiceEngineFixture {};

TEST_F(SondrelASRModelWaitTest, AFailedFetchReachesThePressAsAWaitWithItsFacts) {
  const std::string recording = spokenRecording("note.m4a");
  auto asr = sondrel(KLOVI_ENGINE_BINARY);
  const std::string folder = modelFile().parent_path().string();
  const auto before = asr->speechModel();
  ASSERT_TRUE(before);
  EXPECT_FALSE(before->onDisk);
  EXPECT_EQ(before->folder, folder);

  std::stop_source stop;
  std::mutex mu;
  std::vector<ASRModelPhase> phases;
  std::optional<library::SpeechModelWait> seen;
  auto text = asr->transcribe(
      recording, std::nullopt,
      [&](ASRModelPhase phase) {
        std::lock_guard lock(mu);
        phases.push_back(phase);
        if (phase == ASRModelPhase::waitingForDownload) {
          // Read inside the callback, while the wait is still on; the stop requested next ends it.
          seen = asr->modelWait();
          stop.request_stop();
        }
      },
      stop.get_token());
  ASSERT_FALSE(text);
  // A stop during the engine's wait comes back as a failed transcription, whereas one requested
  // before the job starts gives cancelled().
  EXPECT_EQ(text.error().kind, DictationASRError::Kind::transcriptionFailed);
  std::lock_guard lock(mu);
  // The whole sequence is compared, so a second download attempt before the stop took effect would
  // show up as extra phases.
  EXPECT_EQ(phases,
            (std::vector<ASRModelPhase>{ASRModelPhase::preparing, ASRModelPhase::downloading,
                                        ASRModelPhase::waitingForDownload}));
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->model, "tiny");
  EXPECT_EQ(seen->file, "ggml-tiny.bin");
  EXPECT_EQ(seen->size, "78 MB");
  EXPECT_EQ(seen->folder, folder);
  EXPECT_FALSE(seen->hubReachable);
  EXPECT_EQ(seen->retryIn, 30);

  installModel();
  // The same engine object answered false above, so the folder is looked at afresh on each call
  // and not remembered.
  EXPECT_TRUE(asr->speechModel()->onDisk);
}

}  // namespace
}  // namespace klovi::voice
