#include "klovi/transcription/sondrel_transcriber.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "ggml_model.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::engine {
namespace {

namespace fs = std::filesystem;

// One narrow model shared by the tests of this file, with weights that end
// each window's decoding at once.
class SondrelTranscriberTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    temp_ = new klovi::testing::TempDir;
    dir_ = new fs::path(temp_->path());
    fs::create_directories(*dir_ / "openai_whisper-tiny");
    testing::writeGgmlModel((*dir_ / "openai_whisper-tiny" / "ggml-model.bin").string(),
                            testing::narrowShape(), true, true);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
    delete temp_;
    temp_ = nullptr;
  }

  static WhisperModelSource local() {
    return WhisperModelSource::localFolder((*dir_ / "openai_whisper-tiny").string());
  }

  static klovi::testing::TempDir* temp_;
  static fs::path* dir_;
  // No KLOVI_DEBUG: the speech library stays quiet.
  platform::FixedEnvironment env_;
};

klovi::testing::TempDir* SondrelTranscriberTest::temp_ = nullptr;
fs::path* SondrelTranscriberTest::dir_ = nullptr;

TEST_F(SondrelTranscriberTest, RemoteOrBrokenModelsFailToCreate) {
  auto remote = SondrelTranscriber::create(WhisperModelSource::remote("tiny"), std::nullopt, env_);
  ASSERT_FALSE(remote.has_value());
  EXPECT_EQ(remote.error().kind, EngineError::Kind::kModelFailed);

  fs::create_directories(*dir_ / "broken");
  std::ofstream(*dir_ / "broken" / "ggml-model.bin") << "not a model";
  auto broken = SondrelTranscriber::create(
      WhisperModelSource::localFolder((*dir_ / "broken").string()), std::nullopt, env_);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind, EngineError::Kind::kModelFailed);
}

TEST_F(SondrelTranscriberTest, EmptySamplesGiveNothing) {
  auto transcriber = SondrelTranscriber::create(local(), std::nullopt, env_);
  ASSERT_TRUE(transcriber.has_value()) << transcriber.error().description();
  int calls = 0;
  auto result = (*transcriber)->transcribe({}, [&calls](double) { ++calls; });
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->segments.empty());
  EXPECT_FALSE(result->language.has_value());
  EXPECT_EQ(calls, 0);
}

TEST_F(SondrelTranscriberTest, RunsTheModelWithTheLanguageHint) {
  auto transcriber = SondrelTranscriber::create(local(), "de", env_);
  ASSERT_TRUE(transcriber.has_value()) << transcriber.error().description();
  EXPECT_EQ((*transcriber)->language(), "de");
  // Two seconds of a quiet tone: the words are meaningless with a weightless
  // model, but every segment must carry the six fields in their forms.
  std::vector<float> samples(32000);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.1f * static_cast<float>(std::sin(static_cast<double>(i) * 0.1));
  }
  double latest = -1;
  auto result = (*transcriber)->transcribe(samples, [&latest](double s) { latest = s; });
  ASSERT_TRUE(result.has_value()) << result.error().description();
  EXPECT_EQ(result->language, "de");
  for (const Segment& s : result->segments) {
    for (const char* key :
         {"start", "end", "text", "no_speech_prob", "compression_ratio", "avg_logprob"}) {
      EXPECT_TRUE(s.raw().contains(key)) << key;
    }
    EXPECT_FALSE(s.hasSpeaker());
    ASSERT_TRUE(s.text().has_value());
    auto written = writeDocument(s.encode());
    EXPECT_TRUE(written.has_value());  // non-finite values became null
  }
  if (!result->segments.empty()) {
    double maxEnd = 0;
    for (const Segment& s : result->segments) maxEnd = std::max(maxEnd, s.end().value_or(0));
    EXPECT_DOUBLE_EQ(latest, maxEnd);
  }
}

TEST_F(SondrelTranscriberTest, ShortPiecesAndLaterPiecesKeepTheirLanguage) {
  std::vector<float> shortPiece(800, 0.01f);  // 50 ms: too short to decode
  std::vector<float> piece(32000, 0.01f);

  // A piece too short for the model still reports the hint, not the
  // language of an earlier call or the model's default.
  auto hinted = SondrelTranscriber::create(local(), "de", env_);
  ASSERT_TRUE(hinted.has_value());
  auto tiny = (*hinted)->transcribe(shortPiece, nullptr);
  ASSERT_TRUE(tiny.has_value()) << tiny.error().description();
  EXPECT_TRUE(tiny->segments.empty());
  EXPECT_EQ(tiny->language, "de");
  // A transcriber with a hint keeps it for a later piece.
  auto later = (*hinted)->transcribeContinuing(piece, nullptr, "fr");
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->language, "de");

  // Without a hint, a later piece is decoded in the language handed on.
  auto open = SondrelTranscriber::create(local(), std::nullopt, env_);
  ASSERT_TRUE(open.has_value());
  auto continued = (*open)->transcribeContinuing(piece, nullptr, "fr");
  ASSERT_TRUE(continued.has_value());
  EXPECT_EQ(continued->language, "fr");
  auto continuedTiny = (*open)->transcribeContinuing(shortPiece, nullptr, "it");
  ASSERT_TRUE(continuedTiny.has_value());
  EXPECT_EQ(continuedTiny->language, "it");
}

}  // namespace
}  // namespace klovi::engine
