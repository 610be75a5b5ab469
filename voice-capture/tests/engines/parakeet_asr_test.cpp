// The in-process speech engine: one shared warm-up for every caller, a
// failed one retried, a missing file refused before anything loads, a model
// that cannot be fetched, and (with a generated model) a real recording
// decoded in-process.
#include "klovi/voice/engines/parakeet_asr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "klovi/platform/http_client.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/loopback_hub.h"
#include "voice_engine_fixture.h"

namespace klovi::voice {
namespace {

class ParakeetASRTest : public testing::VoiceEngineFixture {
 protected:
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
  EXPECT_EQ(warmUps, 0);
}

TEST_F(ParakeetASRTest, TwoCallersShareOneWarmUpAndASuccessIsKept) {
  std::atomic<int> warmUps = 0;
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  auto asr = engine([&](std::stop_token) -> std::expected<void, std::string> {
    ++warmUps;
    open.wait();
    return {};
  });
  auto first = std::async(std::launch::async, [&] { return asr->warm(); });
  auto second = std::async(std::launch::async, [&] { return asr->warm(); });
  while (warmUps == 0) std::this_thread::yield();
  gate.set_value();
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  asr->invalidateWarm();
  EXPECT_TRUE(asr->warm());
  EXPECT_EQ(warmUps, 1);
  EXPECT_EQ(asr->warmGeneration(), 1);
}

TEST_F(ParakeetASRTest, AFailedWarmUpIsForgottenAndTheNextCallRetries) {
  std::atomic<int> warmUps = 0;
  auto asr = engine([&](std::stop_token) -> std::expected<void, std::string> {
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
    if (++warmUps == 1) open.wait();
    return {};
  });
  auto first = std::async(std::launch::async, [&] { return asr->warm(); });
  while (warmUps == 0) std::this_thread::yield();
  asr->invalidateWarm();
  EXPECT_EQ(asr->warmGeneration(), 2);
  EXPECT_TRUE(asr->warm()) << "a new warm-up, not the one held at the gate";
  EXPECT_EQ(warmUps, 2);
  gate.set_value();
  EXPECT_TRUE(first.get());
}

TEST_F(ParakeetASRTest, AModelThatCannotBeFetchedFailsTheWarmUpWithTheFetchsReason) {
  writeFile("a.m4a", "never read");
  auto asr = ParakeetASR::make(services().platform());
  int phases = 0;
  auto result = asr->transcribe(path("a.m4a"), [&](ASRModelPhase) { ++phases; });
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().description().starts_with(
      "Transcription failed: Parakeet model load failed: "))
      << result.error().description();
  EXPECT_EQ(phases, 0);
}

class ParakeetASRModelTest : public testing::VoiceEngineFixture {};

TEST_F(ParakeetASRModelTest, ARecordingIsDecodedInProcessOnTheDefaultModel) {
  const std::filesystem::path folder =
      modelFile().parent_path().parent_path() / "openai_whisper-large-v3-v20240930_turbo";
  std::filesystem::create_directories(folder);
  klovi::engine::testing::writeGgmlModel((folder / "ggml-model.bin").string(),
                                         klovi::engine::testing::narrowShape(), true,
                                         klovi::engine::testing::GgmlSteering::oneWord);
  const std::string recording = spokenRecording("note.m4a");
  auto asr = ParakeetASR::make(services().platform());
  int phases = 0;
  auto first = asr->transcribe(recording, [&](ASRModelPhase) { ++phases; });
  ASSERT_TRUE(first) << first.error().description();
  EXPECT_FALSE(first->empty());
  auto second = asr->transcribe(recording);
  ASSERT_TRUE(second) << second.error().description();
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(asr->warmGeneration(), 1) << "the model was loaded once";
  EXPECT_EQ(phases, 0);
  EXPECT_EQ(asr->lastTranscribeRoute(), std::nullopt);
}

TEST_F(ParakeetASRModelTest, OnFirstUseTheMissingModelIsFetchedThenLoaded) {
  const std::string generated = path("generated.bin");
  klovi::engine::testing::writeGgmlModel(generated, klovi::engine::testing::narrowShape(), true,
                                         klovi::engine::testing::GgmlSteering::oneWord);
  klovi::testing::LoopbackHub hub;
  hub.add("ggerganov/whisper.cpp",
          {"0123456789abcdef0123456789abcdef01234567",
           {{"ggml-large-v3-turbo.bin", {klovi::testing::readFile(generated)}}},
           {}});
  system_.set("HF_ENDPOINT", hub.endpoint());
  std::unique_ptr<platform::HttpClient> http = platform::makeHttpClient(platform::Clock::real());
  const std::string recording = spokenRecording("note.m4a");
  auto asr = ParakeetASR::make(platform::Services{platform::FileSystem::posix(), system_,
                                                  platform::Clock::real(), *http,
                                                  platform::Random::secure()});
  auto text = asr->transcribe(recording);
  ASSERT_TRUE(text) << text.error().description();
  EXPECT_FALSE(text->empty());
  EXPECT_EQ(klovi::testing::readFile((modelFile().parent_path().parent_path() /
                                      "openai_whisper-large-v3-v20240930_turbo/ggml-model.bin")
                                         .string()),
            klovi::testing::readFile(generated));
  EXPECT_FALSE(hub.requests().empty());
}

}  // namespace
}  // namespace klovi::voice
