// The in-process speech engine: one shared warm-up for every caller, a
// failed one retried, a missing file refused before anything loads, a model
// that cannot be fetched, and (with a generated model) real recordings
// decoded in-process, both tracks of them, with the model phases a
// transcription hears and the model-load lock held by another process
// (klovi/model_hub's LockHolder) awaited.
#include "klovi/voice/engines/parakeet_asr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "klovi/platform/http_client.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/loopback_hub.h"
#include "lock_holder.h"
#include "voice_engine_fixture.h"

namespace klovi::voice {
namespace {

using Phase = ASRModelPhase;

// The phases a transcription heard, with a wait for one of them.
class Phases {
 public:
  // The returned function points at this object, so the object must outlive the transcription it
  // is passed to. The lock is needed because phases may arrive on another thread than the one
  // waiting.
  ASRPhaseObserver observer() {
    return [this](Phase phase) {
      std::lock_guard lock(mu_);
      heard_.push_back(phase);
      changed_.notify_all();
    };
  }
  // Waits (30 s at most) until `phase` has been heard.
  bool reach(Phase phase) {
    // Searches everything heard so far, so a phase that came before this call still counts and
    // cannot be missed. On a timeout it returns false instead of hanging the test.
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      return std::find(heard_.begin(), heard_.end(), phase) != heard_.end();
    });
  }
  // Returns a copy made under the lock, so the caller can compare it while phases may still
  // arrive.
  std::vector<Phase> heard() {
    std::lock_guard lock(mu_);
    return heard_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  // In order of arrival with repeats kept, because the tests compare the exact sequence.
  std::vector<Phase> heard_;
};

class ParakeetASRTest : public testing::VoiceEngineFixture {
 protected:
  // The given body takes the place of the real model load, so these tests can count, hold or fail
  // a warm-up without having a model.
  std::shared_ptr<ParakeetASR> engine(ParakeetASR::WarmBody body) {
    ParakeetASR::Options options;
    options.warmBodyOverride = std::move(body);
    return ParakeetASR::make(services().platform(), std::move(options));
  }
};

TEST_F(ParakeetASRTest, AMissingFileIsRefusedBeforeAnyWarmUp) {
  std::atomic<int> warmUps = 0;
  auto asr = engine([&](std::stop_token) -> std::expected<void, std::string> {
    ++warmUps;
    return {};
  });
  auto result = asr->transcribe(path("gone.m4a"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().description(), "Audio file not found: " + path("gone.m4a"));
  // The error text alone would not show the order of steps; the zero count proves the file was
  // checked before any load began.
  EXPECT_EQ(warmUps, 0);
}

// The first warm-up is held at a gate so that two callers can overlap on it. Whether the second
// joins it or arrives after it succeeded, the body must have run once.
TEST_F(ParakeetASRTest, TwoCallersShareOneWarmUpAndASuccessIsKept) {
  std::atomic<int> warmUps = 0;
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  auto asr = engine([&](std::stop_token) -> std::expected<void, std::string> {
    ++warmUps;
    open.wait();
    return {};
  });
  // The async policy forces a real thread. A deferred call would not start until get(), and the
  // loop below that waits for the body to begin would spin forever.
  auto first = std::async(std::launch::async, [&] { return asr->warm(); });
  auto second = std::async(std::launch::async, [&] { return asr->warm(); });
  while (warmUps == 0) std::this_thread::yield();
  gate.set_value();
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  // Invalidating after a success changes nothing: the next warm() returns at once, and both the
  // count and the generation stay at 1.
  asr->invalidateWarm();
  EXPECT_TRUE(asr->warm());
  EXPECT_EQ(warmUps, 1);
  EXPECT_EQ(asr->warmGeneration(), 1);
}

TEST_F(ParakeetASRTest, AFailedWarmUpIsForgottenAndTheNextCallRetries) {
  std::atomic<int> warmUps = 0;
  auto asr = engine([&](std::stop_token) -> std::expected<void, std::string> {
    // Only the first run fails. If the failure were cached, the second warm() would return it
    // again and the count would stay at 1.
    if (++warmUps == 1) return std::unexpected(std::string("the disk is gone"));
    return {};
  });
  auto failed = asr->warm();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().description(),
            "Transcription failed: Parakeet model load failed: the disk is gone");
  EXPECT_TRUE(asr->warm());
  EXPECT_EQ(warmUps, 2);
}

TEST_F(ParakeetASRTest, InvalidatingAWarmUpInFlightStartsANewGeneration) {
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<int> warmUps = 0;
  auto asr = engine([&](std::stop_token) -> std::expected<void, std::string> {
    // Only the first warm-up waits at the gate; a later one finishes at once.
    if (++warmUps == 1) open.wait();
    return {};
  });
  auto first = std::async(std::launch::async, [&] { return asr->warm(); });
  while (warmUps == 0) std::this_thread::yield();
  // Called only after the body has started, so there is a warm-up in flight to give up. That is
  // what moves the generation from 1 to 2, unlike an invalidation after a success.
  asr->invalidateWarm();
  EXPECT_EQ(asr->warmGeneration(), 2);
  // The gate is still shut here, so joining the old warm-up would block forever.
  EXPECT_TRUE(asr->warm()) << "a new warm-up, not the one held at the gate";
  EXPECT_EQ(warmUps, 2);
  gate.set_value();
  // The caller of the abandoned warm-up is not cancelled; it still gets that warm-up's own
  // success.
  EXPECT_TRUE(first.get());
}

TEST_F(ParakeetASRTest, AModelThatCannotBeFetchedFailsTheWarmUpWithTheFetchsReason) {
  // The file only has to exist, to pass the check for a missing one. Its content is not audio, but
  // the load fails before it would be decoded.
  writeFile("a.m4a", "never read");
  auto asr = ParakeetASR::make(services().platform());
  Phases phases;
  auto result = asr->transcribe(path("a.m4a"), phases.observer());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().description().starts_with(
      "Transcription failed: Parakeet model load failed: "))
      << result.error().description();
  // Downloading follows preparing because no model is installed, and ready is not reported after a
  // failed load.
  EXPECT_EQ(phases.heard(), (std::vector<Phase>{Phase::preparing, Phase::downloading}));
}

class ParakeetASRModelTest : public testing::VoiceEngineFixture {
 protected:
  // The default speech model, generated, where the engine looks for it.
  void installDefaultModel() {
    // The model's folder sits two levels above the fixture's model file, beside that file's own
    // folder. It must exist before the model is written.
    const std::filesystem::path folder =
        modelFile().parent_path().parent_path() / "openai_whisper-large-v3-v20240930_turbo";
    std::filesystem::create_directories(folder);
    // The tests below that install this model expect the text "w1000" from it, so they can compare
    // exact results whatever was spoken.
    klovi::engine::testing::writeGgmlModel((folder / "ggml-model.bin").string(),
                                           klovi::engine::testing::narrowShape(), true,
                                           klovi::engine::testing::GgmlSteering::oneWord);
  }
};

TEST_F(ParakeetASRModelTest, ARecordingIsDecodedInProcessOnTheDefaultModel) {
  installDefaultModel();
  const std::string recording = spokenRecording("note.m4a");
  auto asr = ParakeetASR::make(services().platform());
  Phases phases;
  auto first = asr->transcribe(recording, phases.observer());
  ASSERT_TRUE(first) << first.error().description();
  EXPECT_EQ(*first, "w1000");
  Phases again;
  auto second = asr->transcribe(recording, again.observer());
  ASSERT_TRUE(second) << second.error().description();
  EXPECT_EQ(*second, *first);
  // Still the first generation after two transcriptions, so the second reused the loaded model.
  EXPECT_EQ(asr->warmGeneration(), 1) << "the model was loaded once";
  // The first waited for the model to be prepared; the second found it
  // ready and the lock free.
  EXPECT_EQ(phases.heard(), (std::vector<Phase>{Phase::preparing, Phase::ready}));
  EXPECT_EQ(again.heard(), std::vector<Phase>{});
  // This engine reports no route, even after a successful transcription, and the next check shows
  // that it leaves no work folder behind.
  EXPECT_EQ(asr->lastTranscribeRoute(), std::nullopt);
  EXPECT_EQ(workFolders(), std::vector<std::string>{});
}

// A meeting's recording: the others on track 0, the microphone on track 1.
TEST_F(ParakeetASRModelTest, BothTracksOfARecordingAreDecoded) {
  installDefaultModel();
  // Track 0 is empty and the speech is on track 1, so an engine that read only the first track
  // would have nothing to decode.
  const std::string micOnly =
      fragmented("meeting.m4a", emptyWav(), speech("mic.wav", "We should ship it on Friday."));
  auto asr = ParakeetASR::make(services().platform());
  auto text = asr->transcribe(micOnly);
  ASSERT_TRUE(text) << text.error().description();
  EXPECT_EQ(*text, "w1000") << "the microphone's track was heard";
}

TEST_F(ParakeetASRModelTest, AnotherEnginesModelLoadLockIsAwaitedWithItsPhase) {
  installDefaultModel();
  const std::string recording = spokenRecording("note.m4a");
  auto asr = ParakeetASR::make(services().platform());
  {
    // Held while the model would be loaded.
    klovi::engine::testing::LockHolder holder(lockPath());
    // The holder's answer must come before the transcription starts. Otherwise the engine could
    // take the lock first and the waiting phase would not appear.
    ASSERT_EQ(holder.answer(), "held");
    Phases phases;
    auto pending = std::async(std::launch::async,
                              [&] { return asr->transcribe(recording, phases.observer()); });
    // Releasing only after the wait was seen makes the phase order certain instead of a matter of
    // timing.
    ASSERT_TRUE(phases.reach(Phase::waitingForLock));
    holder.release();
    ASSERT_EQ(holder.wait(), 0);
    auto text = pending.get();
    ASSERT_TRUE(text) << text.error().description();
    // Preparing appears twice: once when the load begins, and again when the lock has been
    // obtained and the load goes on.
    EXPECT_EQ(phases.heard(), (std::vector<Phase>{Phase::preparing, Phase::waitingForLock,
                                                  Phase::preparing, Phase::ready}));
  }
  {
    // Held while the loaded model would run.
    klovi::engine::testing::LockHolder holder(lockPath());
    ASSERT_EQ(holder.answer(), "held");
    Phases phases;
    // The same engine is used again with its model already loaded, so this wait belongs to the run
    // itself and no preparing is heard around it.
    auto pending = std::async(std::launch::async,
                              [&] { return asr->transcribe(recording, phases.observer()); });
    ASSERT_TRUE(phases.reach(Phase::waitingForLock));
    holder.release();
    ASSERT_EQ(holder.wait(), 0);
    auto text = pending.get();
    ASSERT_TRUE(text) << text.error().description();
    EXPECT_EQ(phases.heard(), (std::vector<Phase>{Phase::waitingForLock, Phase::ready}));
  }
  // Neither the warm-up nor a transcription keeps the lock afterwards.
  klovi::engine::testing::LockHolder after(lockPath());
  // A fresh holder gets the lock, which it could not if the engine still held it.
  EXPECT_EQ(after.answer(), "held");
}

TEST_F(ParakeetASRModelTest, AWaitForTheLockEndsWithTheCallersStop) {
  installDefaultModel();
  const std::string recording = spokenRecording("note.m4a");
  auto asr = ParakeetASR::make(services().platform());
  // Warming first, while the lock is free, makes sure that the wait below comes from the
  // transcription and not from loading the model.
  ASSERT_TRUE(asr->warm());
  klovi::engine::testing::LockHolder holder(lockPath());
  ASSERT_EQ(holder.answer(), "held");
  std::stop_source stop;
  Phases phases;
  auto pending = std::async(std::launch::async, [&] {
    return asr->transcribe(recording, phases.observer(), stop.get_token());
  });
  ASSERT_TRUE(phases.reach(Phase::waitingForLock));
  // The holder is not released before the result is read, so only the stop request can end the
  // wait. An engine that ignored it would hang in get().
  stop.request_stop();
  auto result = pending.get();
  ASSERT_FALSE(result);
  // The stop is reported as its own kind of error, so a caller can tell it from a failed
  // transcription.
  EXPECT_EQ(result.error().kind, DictationASRError::Kind::cancelled);
}

TEST_F(ParakeetASRModelTest, OnFirstUseTheMissingModelIsFetchedThenLoaded) {
  // Written outside the folder the engine looks in, so the engine finds no model and has to fetch
  // one.
  const std::string generated = path("generated.bin");
  klovi::engine::testing::writeGgmlModel(generated, klovi::engine::testing::narrowShape(), true,
                                         klovi::engine::testing::GgmlSteering::oneWord);
  klovi::testing::LoopbackHub hub;
  hub.add("ggerganov/whisper.cpp",
          {"0123456789abcdef0123456789abcdef01234567",
           {{"ggml-large-v3-turbo.bin", {klovi::testing::readFile(generated)}}},
           {}});
  // Points downloads at the local hub, and is set before the engine is made, so no request needs
  // the real service.
  system_.set("HF_ENDPOINT", hub.endpoint());
  // The engine gets a reference to this client through its services. Declared before the engine,
  // the client is destroyed after it.
  std::unique_ptr<platform::HttpClient> http = platform::makeHttpClient(platform::Clock::real());
  const std::string recording = spokenRecording("note.m4a");
  auto asr = ParakeetASR::make(platform::Services{platform::FileSystem::posix(), system_,
                                                  platform::Clock::real(), *http,
                                                  platform::Random::secure()});
  auto text = asr->transcribe(recording);
  ASSERT_TRUE(text) << text.error().description();
  EXPECT_FALSE(text->empty());
  // The download is stored under the engine's own folder and file name, not the hub's, and must
  // equal the served bytes exactly.
  EXPECT_EQ(klovi::testing::readFile((modelFile().parent_path().parent_path() /
                                      "openai_whisper-large-v3-v20240930_turbo/ggml-model.bin")
                                         .string()),
            klovi::testing::readFile(generated));
  // Proves that the model came over HTTP and was not already on disk.
  EXPECT_FALSE(hub.requests().empty());
}

}  // namespace
}  // namespace klovi::voice
