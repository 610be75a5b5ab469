#include "klovi/transcription/sondrel_transcriber.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ggml_model.h"
#include "klovi/platform/fault_injecting_file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/testing/temp_dir.h"
#include "whisper.h"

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
    fs::create_directories(*dir_ / "one-word");
    testing::writeGgmlModel((*dir_ / "one-word" / "ggml-model.bin").string(),
                            testing::narrowShape(), true, testing::GgmlSteering::oneWord);
    fs::create_directories(*dir_ / "sentence");
    testing::writeGgmlModel((*dir_ / "sentence" / "ggml-model.bin").string(),
                            testing::narrowShape(), true, testing::GgmlSteering::sentence);
    // Layers that compute on real numbers and picks that are not certain,
    // so that the last bits of the decoder's sums reach the transcript.
    testing::GgmlModelShape unsure = testing::narrowShape();
    unsure.layerNoise = 0.05f;
    unsure.pickSize = 1.3f;
    fs::create_directories(*dir_ / "one-word-unsure");
    testing::writeGgmlModel((*dir_ / "one-word-unsure" / "ggml-model.bin").string(), unsure, true,
                            testing::GgmlSteering::oneWord);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
    delete temp_;
    temp_ = nullptr;
  }

  static WhisperModelSource local(const char* folder = "openai_whisper-tiny") {
    return WhisperModelSource::localFolder((*dir_ / folder).string());
  }
  static std::string modelFile(const char* folder) {
    return (*dir_ / folder / "ggml-model.bin").string();
  }

  static klovi::testing::TempDir* temp_;
  static fs::path* dir_;
  // No KLOVI_DEBUG: the speech library stays quiet.
  platform::FixedEnvironment env_;
};

klovi::testing::TempDir* SondrelTranscriberTest::temp_ = nullptr;
fs::path* SondrelTranscriberTest::dir_ = nullptr;

TEST_F(SondrelTranscriberTest, RemoteOrBrokenModelsFailToCreate) {
  auto remote = SondrelTranscriber::create(platform::FileSystem::posix(),
                                           WhisperModelSource::remote("tiny"), std::nullopt, env_);
  ASSERT_FALSE(remote.has_value());
  EXPECT_EQ(remote.error().kind, EngineError::Kind::kModelFailed);

  fs::create_directories(*dir_ / "broken");
  std::ofstream(*dir_ / "broken" / "ggml-model.bin") << "not a model";
  auto broken = SondrelTranscriber::create(
      platform::FileSystem::posix(), WhisperModelSource::localFolder((*dir_ / "broken").string()),
      std::nullopt, env_);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind, EngineError::Kind::kModelFailed);

  auto missing = SondrelTranscriber::create(
      platform::FileSystem::posix(),
      WhisperModelSource::localFolder((*dir_ / "no-such-folder").string()), std::nullopt, env_);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, EngineError::Kind::kModelFailed);
}

// The speech library goes on loading past a read that fails, into weights
// that were never read: a model whose file fails to read anywhere (its
// header, its vocabulary, the last of its weights) is refused.
TEST_F(SondrelTranscriberTest, AModelThatFailsToReadAnywhereIsRefused) {
  using platform::FaultInjectingFileSystem;
  FaultInjectingFileSystem counting(platform::FileSystem::posix());
  auto whole = SondrelTranscriber::create(counting, local(), std::nullopt, env_);
  ASSERT_TRUE(whole.has_value()) << whole.error().description();
  const int reads = static_cast<int>(counting.calls(FaultInjectingFileSystem::Op::read));
  ASSERT_GT(reads, 20);
  for (int nth : {1, 12, reads / 2, reads - 1}) {
    SCOPED_TRACE(nth);
    FaultInjectingFileSystem faulty(platform::FileSystem::posix());
    faulty.failNth(FaultInjectingFileSystem::Op::read, EIO, nth);
    auto model = SondrelTranscriber::create(faulty, local(), std::nullopt, env_);
    ASSERT_FALSE(model.has_value());
    EXPECT_EQ(model.error().kind, EngineError::Kind::kModelFailed);
    EXPECT_NE(model.error().description().find("cannot load the speech model"), std::string::npos);
  }
}

TEST_F(SondrelTranscriberTest, EmptySamplesGiveNothing) {
  auto transcriber =
      SondrelTranscriber::create(platform::FileSystem::posix(), local(), std::nullopt, env_);
  ASSERT_TRUE(transcriber.has_value()) << transcriber.error().description();
  int calls = 0;
  auto result = (*transcriber)->transcribe({}, [&calls](double) { ++calls; });
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->segments.empty());
  EXPECT_FALSE(result->language.has_value());
  EXPECT_EQ(calls, 0);
}

TEST_F(SondrelTranscriberTest, RunsTheModelWithTheLanguageHint) {
  auto transcriber = SondrelTranscriber::create(platform::FileSystem::posix(), local(), "de", env_);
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
  auto hinted = SondrelTranscriber::create(platform::FileSystem::posix(), local(), "de", env_);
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
  auto open =
      SondrelTranscriber::create(platform::FileSystem::posix(), local(), std::nullopt, env_);
  ASSERT_TRUE(open.has_value());
  auto continued = (*open)->transcribeContinuing(piece, nullptr, "fr");
  ASSERT_TRUE(continued.has_value());
  EXPECT_EQ(continued->language, "fr");
  auto continuedTiny = (*open)->transcribeContinuing(shortPiece, nullptr, "it");
  ASSERT_TRUE(continuedTiny.has_value());
  EXPECT_EQ(continuedTiny->language, "it");
}

// `seconds` of a quiet tone at the model's rate.
std::vector<float> tone(int seconds) {
  std::vector<float> samples(static_cast<size_t>(seconds) * 16000);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.1f * static_cast<float>(std::sin(static_cast<double>(i) * 0.1));
  }
  return samples;
}

// The speech library's own reading of the tone's language, from its first
// window.
std::string detectedLanguage(const std::string& model, const std::vector<float>& samples) {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  whisper_context* ctx = whisper_init_from_file_with_params(model.c_str(), params);
  if (ctx == nullptr) return "";
  std::string code;
  if (whisper_pcm_to_mel(ctx, samples.data(), static_cast<int>(samples.size()), 1) == 0) {
    const int id = whisper_lang_auto_detect(ctx, 0, 1, nullptr);
    if (id >= 0) code = whisper_lang_str(id);
  }
  whisper_free(ctx);
  return code;
}

// The log lines of whisper_print_timings, whose encode line counts the
// encoder's passes ("encode time = ... ms / N runs ...").
std::string* timingsLog = nullptr;
void captureLog(ggml_log_level, const char* text, void*) {
  if (timingsLog != nullptr && text != nullptr) *timingsLog += text;
}
void quietLog(ggml_log_level, const char*, void*) {}

std::string printedTimings(whisper_context* ctx) {
  std::string log;
  timingsLog = &log;
  whisper_log_set(captureLog, nullptr);
  whisper_print_timings(ctx);
  whisper_log_set(quietLog, nullptr);
  timingsLog = nullptr;
  return log;
}

int encoderPasses(whisper_context* ctx) {
  const std::string log = printedTimings(ctx);
  const std::size_t at = log.find("encode time =");
  const std::size_t slash = at == std::string::npos ? at : log.find('/', at);
  return slash == std::string::npos ? -1 : std::atoi(log.c_str() + slash + 1);
}

// Tracks of one window and of three 30 s windows.
struct TrackCase {
  const char* name;
  int seconds;
  int windows;
};
constexpr TrackCase kTrackCases[] = {{"one window", 2, 1}, {"three windows", 65, 3}};

// Every segment's times, text and tokens with their probabilities, exactly.
std::string segmentBytes(whisper_context* ctx) {
  std::string out;
  char line[160];
  for (int i = 0; i < whisper_full_n_segments(ctx); ++i) {
    std::snprintf(line, sizeof line, "%lld %lld ",
                  static_cast<long long>(whisper_full_get_segment_t0(ctx, i)),
                  static_cast<long long>(whisper_full_get_segment_t1(ctx, i)));
    out += line;
    out += whisper_full_get_segment_text(ctx, i);
    for (int t = 0; t < whisper_full_n_tokens(ctx, i); ++t) {
      const whisper_token_data d = whisper_full_get_token_data(ctx, i, t);
      std::snprintf(line, sizeof line, " %d:%a:%a", d.id, static_cast<double>(d.p),
                    static_cast<double>(d.plog));
      out += line;
    }
    out += '\n';
  }
  return out;
}

TEST_F(SondrelTranscriberTest, DetectedLanguageDecodesAsIfItWereGiven) {
  // With weights that write a word per window, a track without a language
  // gets the language the library detects on its first window, and its
  // segments are the same bytes as those of a run given that language.
  {
    SCOPED_TRACE("the engine, one window");
    const std::vector<float> samples = tone(kTrackCases[0].seconds);
    auto open = SondrelTranscriber::create(platform::FileSystem::posix(), local("one-word"),
                                           std::nullopt, env_);
    ASSERT_TRUE(open.has_value()) << open.error().description();
    auto detected = (*open)->transcribe(samples, nullptr);
    ASSERT_TRUE(detected.has_value()) << detected.error().description();
    ASSERT_TRUE(detected->language.has_value());
    EXPECT_EQ(*detected->language, detectedLanguage(modelFile("one-word"), samples));
    auto hinted = SondrelTranscriber::create(platform::FileSystem::posix(), local("one-word"),
                                             *detected->language, env_);
    ASSERT_TRUE(hinted.has_value()) << hinted.error().description();
    auto given = (*hinted)->transcribe(samples, nullptr);
    ASSERT_TRUE(given.has_value()) << given.error().description();
    ASSERT_FALSE(given->segments.empty());
    ASSERT_EQ(detected->segments.size(), given->segments.size());
    for (std::size_t i = 0; i < given->segments.size(); ++i) {
      auto a = writeDocument(detected->segments[i].encode());
      auto b = writeDocument(given->segments[i].encode());
      ASSERT_TRUE(a.has_value() && b.has_value());
      EXPECT_EQ(*a, *b) << "segment " << i;
    }
  }
  // Each window decoded without the text before it, where these weights
  // write their word (with it they run to the token limit).
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  whisper_context* ctx = whisper_init_from_file_with_params(modelFile("one-word").c_str(), params);
  ASSERT_NE(ctx, nullptr);
  for (const TrackCase& c : kTrackCases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> samples = tone(c.seconds);
    auto run = [&](const char* language) {
      whisper_full_params full = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
      full.n_threads = 2;
      full.language = language;
      full.n_max_text_ctx = 0;
      full.print_progress = false;
      full.print_timestamps = false;
      full.suppress_blank = false;  // the generated vocabulary has no blank token
      EXPECT_EQ(whisper_full(ctx, full, samples.data(), static_cast<int>(samples.size())), 0);
      return segmentBytes(ctx);
    };
    const std::string detected = run("auto");
    const std::string code = whisper_lang_str(whisper_full_lang_id(ctx));
    EXPECT_EQ(code, detectedLanguage(modelFile("one-word"), samples));
    EXPECT_EQ(std::count(detected.begin(), detected.end(), '\n'), c.windows) << detected;
    EXPECT_EQ(detected, run(code.c_str()));
  }
  whisper_free(ctx);
}

TEST_F(SondrelTranscriberTest, DetectingTheLanguageAddsNoEncoderPass) {
  // The detection's encoding of the first window serves that window's
  // decoding: one encoder pass per window, with a language or without.
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  whisper_context* ctx =
      whisper_init_from_file_with_params(modelFile("openai_whisper-tiny").c_str(), params);
  ASSERT_NE(ctx, nullptr);
  for (const TrackCase& c : kTrackCases) {
    const std::vector<float> samples = tone(c.seconds);
    for (const char* language : {"auto", "de"}) {
      SCOPED_TRACE(std::string(c.name) + ", language " + language);
      whisper_full_params full = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
      full.n_threads = 1;
      full.language = language;
      full.print_progress = false;
      full.print_timestamps = false;
      full.suppress_blank = false;  // the generated vocabulary has no blank token
      whisper_reset_timings(ctx);
      ASSERT_EQ(whisper_full(ctx, full, samples.data(), static_cast<int>(samples.size())), 0);
      EXPECT_EQ(encoderPasses(ctx), c.windows);
    }
  }
  whisper_free(ctx);
}

TEST_F(SondrelTranscriberTest, SentenceWeightsWriteTenWordsInOneSegmentWithoutFallback) {
  const std::vector<float> samples = tone(5);
  auto transcriber =
      SondrelTranscriber::create(platform::FileSystem::posix(), local("sentence"), "en", env_);
  ASSERT_TRUE(transcriber.has_value()) << transcriber.error().description();
  auto result = (*transcriber)->transcribe(samples, nullptr);
  ASSERT_TRUE(result.has_value()) << result.error().description();
  ASSERT_EQ(result->segments.size(), 1u);
  const Segment& segment = result->segments[0];
  EXPECT_EQ(segment.start(), 0.0);
  EXPECT_EQ(segment.end(), 5.0);
  EXPECT_EQ(segment.text(), " w1000 w1001 w1002 w1003 w1004 w1005 w1006 w1007 w1008 w1009");

  // Every pick certain: the first temperature's decoding stands.
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  whisper_context* ctx = whisper_init_from_file_with_params(modelFile("sentence").c_str(), params);
  ASSERT_NE(ctx, nullptr);
  whisper_full_params full = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  full.n_threads = 2;
  full.language = "en";
  full.print_progress = false;
  full.print_timestamps = false;
  full.suppress_blank = false;  // the generated vocabulary has no blank token
  whisper_reset_timings(ctx);
  ASSERT_EQ(whisper_full(ctx, full, samples.data(), static_cast<int>(samples.size())), 0);
  EXPECT_EQ(whisper_full_n_segments(ctx), 1);
  const std::string timings = printedTimings(ctx);
  EXPECT_NE(timings.find("fallbacks =   0 p /   0 h"), std::string::npos) << timings;
  whisper_free(ctx);
}

TEST_F(SondrelTranscriberTest, TheThreadCountLeavesEveryByteAsItIs) {
  // The decoder's attention over the encoded window sums its keys in ranges
  // and then the ranges' results; on any thread count the sums are the same.
  whisper_log_set(quietLog, nullptr);
  const std::vector<float> samples = tone(2);
  std::vector<std::string> runs;
  for (int threads : {1, 3, 16}) {
    SCOPED_TRACE(threads);
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    whisper_context* ctx =
        whisper_init_from_file_with_params(modelFile("one-word-unsure").c_str(), params);
    ASSERT_NE(ctx, nullptr);
    whisper_full_params full = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    full.n_threads = threads;
    full.language = "en";
    full.print_progress = false;
    full.print_timestamps = false;
    full.suppress_blank = false;  // the generated vocabulary has no blank token
    EXPECT_EQ(whisper_full(ctx, full, samples.data(), static_cast<int>(samples.size())), 0);
    runs.push_back(segmentBytes(ctx));
    whisper_free(ctx);
  }
  // The word, with a probability below one (one is written 0x1p+0): its
  // last bits are the sums'.
  ASSERT_NE(runs[0].find(" w1000 "), std::string::npos) << runs[0];
  ASSERT_NE(runs[0].find(" 1000:0x1."), std::string::npos) << runs[0];
  EXPECT_EQ(runs[1], runs[0]);
  EXPECT_EQ(runs[2], runs[0]);
}

TEST_F(SondrelTranscriberTest, LanesWriteTheBytesOfTheTranscriberItself) {
  // Two tracks at once on two lanes, which share the cores step by step,
  // against each track on the transcriber itself (every core).
  auto transcriber = SondrelTranscriber::create(platform::FileSystem::posix(),
                                                local("one-word-unsure"), "en", env_);
  ASSERT_TRUE(transcriber.has_value()) << transcriber.error().description();
  const std::vector<float> tracks[2] = {tone(2), tone(9)};
  std::string alone[2];
  for (int i = 0; i < 2; ++i) {
    auto result = (*transcriber)->transcribe(tracks[i], nullptr);
    ASSERT_TRUE(result.has_value()) << result.error().description();
    ASSERT_EQ(result->segments.size(), 1u);
    auto bytes = writeDocument(result->segments[0].encode());
    ASSERT_TRUE(bytes.has_value());
    alone[i] = *bytes;
  }
  {
    std::unique_ptr<TrackTranscriber> lanes[2] = {(*transcriber)->lane(0, 2),
                                                  (*transcriber)->lane(1, 2)};
    std::expected<TrackResult, EngineError> results[2] = {
        std::unexpected(EngineError::modelFailed("not run")),
        std::unexpected(EngineError::modelFailed("not run"))};
    std::thread other([&] { results[1] = lanes[1]->transcribe(tracks[1], nullptr); });
    results[0] = lanes[0]->transcribe(tracks[0], nullptr);
    other.join();
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(results[i].has_value()) << results[i].error().description();
      ASSERT_EQ(results[i]->segments.size(), 1u);
      EXPECT_EQ(results[i]->language, "en");
      auto bytes = writeDocument(results[i]->segments[0].encode());
      ASSERT_TRUE(bytes.has_value());
      EXPECT_EQ(*bytes, alone[i]) << "track " << i;
    }
  }
}

}  // namespace
}  // namespace klovi::engine
