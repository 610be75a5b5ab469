/*
 * Checks how raw segments from one or two tracks become a finished transcript, and how a recording
 * file becomes a transcript file. The first fixture feeds hand-written segment lists to
 * cleanTranscript; the second encodes real audio and runs transcribeRecording, mostly with a
 * transcriber that gives prepared replies. Both read the result back through Transcript::decode,
 * so the assertions also cover what survives serialization. Settings live in the fixture's `env_`
 * and are passed in at the call, so a test must set a switch before the run it is meant to affect.
 */
#include "klovi/transcription/transcription_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "audio_fixtures.h"
#include "ggml_model.h"
#include "klovi/platform/fault_injecting_file_system.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/transcription/recording_tracks.h"
#include "klovi/transcription/sondrel_transcriber.h"
#include "klovi/transcription/transcript.h"
#include "scripted_transcriber.h"
#include "segment_fixtures.h"

namespace klovi::engine {
namespace {

using testing::seg;
using V = std::vector<std::string>;

// Encodes and decodes the document instead of inspecting the JSON tree. EXPECT is used because
// gtest's ASSERT macros need a function returning void; the fallbacks let the test go on to a
// recorded failure instead of reading an empty result.
Transcript decoded(const JSONValue& document) {
  auto bytes = writeDocument(document);
  EXPECT_TRUE(bytes.has_value());
  auto t = Transcript::decode(bytes.value_or("{}"));
  EXPECT_TRUE(t.has_value());
  return t.value_or(Transcript{});
}

// The names in `dir`, sorted.
V entriesOf(const std::filesystem::path& dir) {
  V names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order, so without the sort a comparison with a literal
  // list could fail at random.
  std::sort(names.begin(), names.end());
  return names;
}

// Flattens each segment to "speaker:text", with "-" for no speaker. The space after the colon in
// the expected values is the segment's own leading space: segment texts keep it, while the joined
// `text` of the transcript starts without it.
V labelled(const Transcript& t) {
  V out;
  for (const Segment& s : t.segments) {
    out.push_back(s.speaker().value_or("-") + ":" + s.text().value_or(""));
  }
  return out;
}

// The pass reads its switches from `env_`, which starts empty: every
// switch in its default state.
class CleanTranscriptTest : public ::testing::Test {
 protected:
  Transcript clean(const std::vector<Segment>& system,
                   const std::optional<std::string>& systemLanguage,
                   const std::optional<std::vector<Segment>>& mic,
                   const std::optional<std::string>& micLanguage,
                   const std::vector<SilenceInterval>& micSilence, double systemOffset,
                   double micOffset) {
    return decoded(cleanTranscript(system, systemLanguage, mic, micLanguage, micSilence,
                                   systemOffset, micOffset, env_));
  }

  platform::FixedEnvironment env_;

  // "Thank you." with its high no_speech_prob is the segment the hallucination filter removes,
  // which leaves two of the three. The other two carry no probability and stay.
  std::vector<Segment> system_ = {
      seg(R"({"start":0,"end":4,"text":" We should ship it on Friday."})"),
      seg(R"({"start":5,"end":6,"text":" Thank you.","no_speech_prob":0.9})"),
      seg(R"({"start":8,"end":9,"text":" Sounds good to me then."})"),
  };
  // With the 2.5 s offset these land at 2.5..4.5, 5.5..7.5 and 12.5..14.5 on the recording's
  // timeline. The hallucination filter keeps all three, so whatever goes missing later was dropped
  // by the cross-track or the silence pass.
  std::vector<Segment> mic_ = {
      seg(R"({"start":0,"end":2,"text":" we should ship it on friday"})"),  // bleed at 2.5
      seg(R"({"start":3,"end":5,"text":" I can write the release notes."})"),
      seg(R"({"start":10,"end":12,"text":" Typing noise words here."})"),  // in silence
  };
  // Measured on the microphone's own timeline; shifted by its 2.5 s offset
  // it covers 12.5..14.5, the last "me" segment.
  std::vector<SilenceInterval> silence_ = {{10, 12}};
};

TEST_F(CleanTranscriptTest, OneTrackIsFilteredOnly) {
  // No microphone list means the one-track path. The microphone language, the silence and both
  // offsets are passed all the same, to show that they have no effect: the start stays 0.0 despite
  // a system offset of 1.
  Transcript t = clean(system_, "en", std::nullopt, "de", silence_, 1, 2.5);
  EXPECT_EQ(labelled(t), (V{"-: We should ship it on Friday.", "-: Sounds good to me then."}));
  EXPECT_EQ(t.segments[0].start(), 0.0);  // not shifted
  EXPECT_FALSE(t.segments[0].hasSpeaker());
  EXPECT_EQ(t.language, "en");
  EXPECT_EQ(t.text, "We should ship it on Friday. Sounds good to me then.");
}

// The merged starts are 0, 2.5, 5.5, 8 and 12.5. The segment at 2.5 repeats the system's words
// apart from case and punctuation and goes as bleed; the one at 12.5 lies wholly in the shifted
// silence. That leaves 0, 5.5 (3 + 2.5) and 8.
TEST_F(CleanTranscriptTest, TwoTracksAreMergedAndCleaned) {
  Transcript t = clean(system_, "en", mic_, "de", silence_, 0, 2.5);
  EXPECT_EQ(labelled(t),
            (V{"others: We should ship it on Friday.", "me: I can write the release notes.",
               "others: Sounds good to me then."}));
  EXPECT_EQ(t.segments[1].start(), 5.5);
  EXPECT_EQ(t.language, "en");
}

// "0" and "no" both read as off. All five segments then stay, in order of shifted start, but
// "Thank you." is still missing: the hallucination filter does not depend on these two switches.
TEST_F(CleanTranscriptTest, SwitchesOffLeaveTheMergedFilteredLists) {
  env_.set("KLOVI_DEDUP_CROSS_TRACK", "0");
  env_.set("KLOVI_MIC_VAD_ENABLED", "no");
  Transcript t = clean(system_, "en", mic_, "de", silence_, 0, 2.5);
  EXPECT_EQ(labelled(t), (V{"others: We should ship it on Friday.",
                            "me: we should ship it on friday", "me: I can write the release notes.",
                            "others: Sounds good to me then.", "me: Typing noise words here."}));
}

TEST_F(CleanTranscriptTest, UnknownFlagValueIsOffAndBlankIsDefault) {
  // No silence is passed, so the segment count depends on the cross-track pass alone: 2 + 3 = 5
  // when it is off, 4 when it drops the bleed. A value of spaces counts as unset and brings the
  // default, on, back.
  env_.set("KLOVI_DEDUP_CROSS_TRACK", "maybe");
  EXPECT_EQ(clean(system_, "en", mic_, "de", {}, 0, 2.5).segments.size(), 5u);
  env_.set("KLOVI_DEDUP_CROSS_TRACK", "   ");
  Transcript t = clean(system_, "en", mic_, "de", {}, 0, 2.5);
  EXPECT_EQ(t.segments.size(), 4u);
}

// An empty list differs from no list: the microphone track exists but said nothing, so the
// system's segments are still labelled "others" instead of going without a speaker.
TEST_F(CleanTranscriptTest, EmptyMicrophoneStillTakesTheTwoTrackRoad) {
  Transcript t = clean(system_, "en", std::vector<Segment>{}, "de", {}, 0, 0);
  EXPECT_EQ(labelled(t),
            (V{"others: We should ship it on Friday.", "others: Sounds good to me then."}));
  EXPECT_EQ(t.language, "en");
}

TEST_F(CleanTranscriptTest, LanguageChoice) {
  struct Case {
    std::vector<Segment> system;
    std::optional<std::string> systemLanguage;
    std::vector<Segment> mic;
    std::optional<std::string> micLanguage;
    std::optional<std::string> expected;
  };
  std::vector<Segment> words = {seg(R"({"start":0,"end":1,"text":"Real words."})")};
  std::vector<Segment> none;
  // The rows together give this order: a track that has both segments and a language wins, the
  // system track first; failing that, any language present is taken, again the system's first. In
  // the third row the microphone has words but no language, so the wordless system track's "en" is
  // used.
  const Case cases[] = {
      {words, "en", words, "de", "en"},
      {none, "en", words, "de", "de"},
      {none, "en", words, std::nullopt, "en"},
      {words, std::nullopt, words, "de", "de"},
      {none, "en", none, "de", "en"},
      {none, std::nullopt, none, "de", "de"},
      {none, std::nullopt, none, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    Transcript t = clean(c.system, c.systemLanguage, c.mic, c.micLanguage, {}, 0, 0);
    EXPECT_EQ(t.language, c.expected);
  }
}

TEST_F(CleanTranscriptTest, DebugLogLines) {
  {
    // This switch is read differently from the others: "0" turns the log on here, as "yes" does in
    // a later test, and the empty value turns it off.
    env_.set("KLOVI_DEBUG", "0");
    ::testing::internal::CaptureStderr();
    (void)clean(system_, "en", mic_, "de", silence_, 0, 2.5);
    // The whole output is compared, so wording, order and counts are all fixed. The counts chain
    // from pass to pass: 2 + 3 = 5 merged, 4 after one bleed segment goes, 3 after one silent
    // segment goes.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[engine] hallucination filter: sys 3\u21922, mic 3\u21923\n"
              "[engine] interleave: 5 total (3 me, 2 others)\n"
              "[engine] cross-track dedup: dropped 1 mic-bleed me-segment(s) \u2192 4 total\n"
              "[engine] mic-VAD: dropped 1 silent-mic me-segment(s) \u2192 3 total "
              "(1 silence intervals, shifted +2.5s)\n");
    ::testing::internal::CaptureStderr();
    (void)clean(system_, "en", std::nullopt, std::nullopt, {}, 0, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[engine] single-stream: 3 raw \u2192 2 after hallucination filter\n");
    ::testing::internal::CaptureStderr();
    (void)clean(system_, "en", mic_, "de", {}, 0, 0);
    // The silence line is written even when there are no intervals to apply, and a zero offset is
    // still printed with its sign and one decimal.
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("shifted +0.0s)"), std::string::npos);
  }
  env_.set("KLOVI_DEBUG", "");
  ::testing::internal::CaptureStderr();
  (void)clean(system_, "en", mic_, "de", silence_, 0, 2.5);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(CleanTranscriptTest, ThresholdsComeFromTheEnvironment) {
  // A window of 1 s keeps the bleed 2.5 s away, and a drop threshold above
  // 1 keeps the segment in silence.
  env_.set("KLOVI_DEDUP_TIME_WINDOW", "1");
  env_.set("KLOVI_MIC_VAD_DROP_THRESHOLD", "1.5");
  env_.set("KLOVI_DEBUG", "yes");
  ::testing::internal::CaptureStderr();
  Transcript t = clean(system_, "en", mic_, "de", silence_, 0, 2.5);
  // The captured text is taken before the assertions, so that a failing one can print it.
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Five segments mean that neither pass dropped anything. The log line checked next shows that
  // the cross-track pass did run and found nothing within its window, which the count alone could
  // not tell from a pass that was switched off.
  EXPECT_EQ(t.segments.size(), 5u);
  EXPECT_NE(log.find("[engine] cross-track dedup: dropped 0"), std::string::npos) << log;
}

using testing::said;
using testing::ScriptedTranscriber;

class TranscribeRecordingTest : public testing::AudioFixture {
 protected:
  // The recordings are real files; the settings start at their defaults
  // and the clock stands still, so progress comes only as the first and the
  // last line.
  TranscriptionContext context() { return {.fs = fs_, .env = env_, .clock = clock_}; }
  // Builds the context anew at each call, so a change to `env_` between two runs counts for the
  // second. Tests that need another file system, environment or clock call transcribeRecording
  // directly.
  [[nodiscard]] std::expected<void, EngineError> transcribe(
      const std::string& audio, const std::string& out, TrackTranscriber& transcriber,
      const ProgressSink& progress = nullptr) {
    return transcribeRecording(audio, out, transcriber, progress, context());
  }

  platform::FileSystem& fs_ = platform::FileSystem::posix();
  platform::FixedEnvironment env_;
  platform::ManualClock clock_;

  // Two tracks of 61 s: 122 s in all, enough for progress lines. A low rate
  // keeps the encoding quick.
  std::string twoMinuteRecording() {
    std::string quiet = tone("q.wav", 61, 8000, 1, 440, 0.01);
    std::string file = path("long.m4a");
    // The same file is given as two inputs and mapped twice, which puts two separate audio streams
    // into one container instead of mixing them.
    EXPECT_EQ(
        testing::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", quiet, "-i", quiet,
                             "-map", "0:a", "-map", "1:a", "-c:a", "aac", "-b:a", "16k", file}),
        0);
    return file;
  }

  Transcript readTranscript(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    auto t = Transcript::decode(bytes.str());
    EXPECT_TRUE(t.has_value()) << p;
    return t.value_or(Transcript{});
  }
};

// About 0.093 s, the tolerance for lengths and start times that have passed through AAC coding,
// which does not keep them exact to the sample.
constexpr double kAacSlack = 2048.0 / 22050.0;

TEST_F(TranscribeRecordingTest, TwoTracksAreLabelledShiftedAndCleaned) {
  // Microphone: 1.5 s of voice-level tone, 2 s of silence, 0.5 s of tone,
  // starting 2.5 s into the recording.
  std::string mic = path("mic.wav");
  // Given several inputs, sox joins them end to end, here to 1.5 + 2 + 0.5 = 4 s. The -D option
  // turns dithering off, so that no noise is added to the silent stretch.
  ASSERT_EQ(
      testing::runProgram({"sox", "-D", tone("a.wav", 1.5, 48000, 1),
                           tone("q.wav", 2, 48000, 1, 440, 0), tone("b.wav", 0.5, 48000, 1), mic}),
      0);
  std::string others = speech("others.wav", "We should ship it on Friday.");
  std::string file = m4a("meeting.m4a", {{others, 0}, {mic, 2.5}});
  std::string out = path("meeting.m4a.transcript.json");

  // One reply per track, the system track first, with times on that track's own timeline. The
  // clatter at 1.7..3.3 falls inside the microphone's silence at 1.5..3.5. The second member of a
  // reply lists the progress positions to report, none here.
  ScriptedTranscriber transcriber({
      {said({seg(R"({"start":0,"end":2,"text":" We should ship it on Friday."})")}, "en"), {}},
      {said({seg(R"({"start":0.2,"end":1.2,"text":" I will write the notes."})"),
             seg(R"({"start":1.7,"end":3.3,"text":" Keyboard clatter words."})")},
            "de"),
       {}},
  });
  std::vector<int> progress;
  auto done = transcribe(file, out, transcriber, [&](int p) { progress.push_back(p); });
  ASSERT_TRUE(done.has_value()) << done.error().description();

  ASSERT_EQ(transcriber.sampleCounts.size(), 2u);
  // The samples arrive at 16 kHz whatever the file's rate, and the 2.5 s delay is not padded into
  // them: the track is 4 s long, not 6.5. The offset is applied to the segment times instead, so
  // 0.2 becomes 2.7.
  EXPECT_NEAR(static_cast<double>(transcriber.sampleCounts[1]) / 16000, 4.0, kAacSlack);

  Transcript t = readTranscript(out);
  ASSERT_EQ(t.segments.size(), 2u);  // the clatter lay in microphone silence
  EXPECT_EQ(t.segments[0].speaker(), "others");
  EXPECT_EQ(t.segments[1].speaker(), "me");
  EXPECT_NEAR(*t.segments[1].start(), 2.7, kAacSlack);
  EXPECT_EQ(t.language, "en");
  EXPECT_EQ(t.text, "We should ship it on Friday. I will write the notes.");
  EXPECT_TRUE(progress.empty());  // a short recording writes no progress

  // With the silence filter off the clatter stays.
  env_.set("KLOVI_MIC_VAD_ENABLED", "off");
  ScriptedTranscriber again({
      {said({}, "en"), {}},
      {said({seg(R"({"start":1.7,"end":3.3,"text":" Keyboard clatter words."})")}, "de"), {}},
  });
  ASSERT_TRUE(transcribe(file, out, again).has_value());
  EXPECT_EQ(labelled(readTranscript(out)), V{"me: Keyboard clatter words."});
  // The system reply has a language but no segments, so the microphone's language is chosen.
  EXPECT_EQ(readTranscript(out).language, "de");
}

TEST_F(TranscribeRecordingTest, OneTrackKeepsModelTimesWithoutSpeakers) {
  // The track starts 0.75 s into the file, yet the segment keeps the model's 0.5: with a single
  // track there is nothing to align it with.
  std::string file = m4a("import.m4a", {{tone("t.wav", 1, 16000, 1), 0.75}});
  std::string out = path("out.json");
  ScriptedTranscriber transcriber(
      {{said({seg(R"({"start":0.5,"end":1,"text":" Hello there."})")}, "en"), {}}});
  ASSERT_TRUE(transcribe(file, out, transcriber).has_value());
  Transcript t = readTranscript(out);
  ASSERT_EQ(t.segments.size(), 1u);
  EXPECT_FALSE(t.segments[0].hasSpeaker());
  EXPECT_EQ(t.segments[0].start(), 0.5);
  EXPECT_EQ(transcriber.sampleCounts.size(), 1u);
}

TEST_F(TranscribeRecordingTest, LongRecordingsReportRisingProgressToHundred) {
  const std::string file = twoMinuteRecording();
  ScriptedTranscriber transcriber({
      {said({}, "en"), {15.25, 30.5, 61}},
      {said({}, "en"), {30.5}},
  });
  std::vector<int> progress;
  ASSERT_TRUE(transcribe(file, path("out.json"), transcriber, [&](int p) {
                progress.push_back(p);
              }).has_value());
  // A quarter of the first half, then, the clock standing still, only the end.
  EXPECT_EQ(progress, (std::vector<int>{12, 100}));
}

TEST_F(TranscribeRecordingTest, FailuresLeaveTheOutputUntouched) {
  writeFile("notes.txt", "not audio");
  ScriptedTranscriber unused({});
  std::string out = path("out.json");
  auto notAudio = transcribe(path("notes.txt"), out, unused);
  ASSERT_FALSE(notAudio.has_value());
  EXPECT_EQ(notAudio.error().kind, EngineError::Kind::kNoAudioTracks);
  EXPECT_FALSE(std::filesystem::exists(out));

  std::string a = tone("a.wav", 1, 16000, 1);
  std::string file = m4a("two.m4a", {{a, 0}, {a, 0}});
  writeFile("out.json", "previous");
  // The first track succeeds and the second fails, which shows that no partial transcript is
  // written once a track is done.
  ScriptedTranscriber failing({
      {said({}, "en"), {}},
      {std::unexpected(EngineError::modelFailed("model broke")), {}},
  });
  auto failed = transcribe(file, out, failing);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, EngineError::Kind::kModelFailed);
  std::ifstream in(out);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "previous");

  ScriptedTranscriber fine({{said({}, "en"), {}}, {said({}, "en"), {}}});
  // The run does not create missing parent directories; it ends with a write error.
  auto unwritable = transcribe(file, path("no/such/dir/out.json"), fine);
  ASSERT_FALSE(unwritable.has_value());
  EXPECT_EQ(unwritable.error().kind, EngineError::Kind::kWriteFailed);
}

// The document is written beside the old one and renamed over it: a write
// that fails at any step keeps the old transcript whole, and no step leaves
// its temporary file behind.
TEST_F(TranscribeRecordingTest, AFailedWriteKeepsThePreviousTranscriptWhole) {
  using Op = platform::FaultInjectingFileSystem::Op;
  const std::string file = m4a("one.m4a", {{tone("t.wav", 1, 16000, 1), 0}});
  std::filesystem::create_directories(dir_ / "out");
  const std::string out = path("out/t.json");
  const std::string previous = R"({"segments":[],"text":"previous"})";
  struct Case {
    const char* name;
    std::function<void(platform::FaultInjectingFileSystem&)> fault;
  };
  const std::vector<Case> cases = {
      {"write torn by a full disk", [](auto& fs) { fs.tearNthWrite(10, ENOSPC); }},
      {"sync fails", [](auto& fs) { fs.failNth(Op::sync, EIO); }},
      {"rename refused", [](auto& fs) { fs.failNth(Op::rename, EACCES); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old transcript and the fault wrapper are set up anew in every round, so neither a
    // changed file nor a used-up fault carries over to the next case.
    writeFile("out/t.json", previous);
    platform::FaultInjectingFileSystem faulty(fs_);
    c.fault(faulty);
    ScriptedTranscriber transcriber({{said({}, "en"), {}}});
    auto done = transcribeRecording(file, out, transcriber, nullptr,
                                    {.fs = faulty, .env = env_, .clock = clock_});
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().kind, EngineError::Kind::kWriteFailed);
    std::ifstream in(out, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), previous);
    EXPECT_EQ(entriesOf(dir_ / "out"), V{"t.json"});
  }
}

TEST_F(TranscribeRecordingTest, AWrittenTranscriptLeavesNoTemporaryFile) {
  const std::string file = m4a("one.m4a", {{tone("t.wav", 1, 16000, 1), 0}});
  std::filesystem::create_directories(dir_ / "out");
  const std::string fresh = path("out/new.json");
  const std::string replaced = path("out/old.json");
  writeFile("out/old.json", "previous");
  // Narrower than the mode a new file gets, so the final check can tell them apart. A rename
  // brings the temporary file's own mode along, so the old file's mode has to be carried over to
  // it or a private transcript would become readable by others.
  std::filesystem::permissions(
      replaced, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  for (const std::string& out : {fresh, replaced}) {
    ScriptedTranscriber transcriber(
        {{said({seg(R"({"start":0,"end":1,"text":" Hello there."})")}, "en"), {}}});
    ASSERT_TRUE(transcribe(file, out, transcriber).has_value()) << out;
    EXPECT_EQ(readTranscript(out).text, "Hello there.") << out;
  }
  EXPECT_EQ(entriesOf(dir_ / "out"), (V{"new.json", "old.json"}));
  using std::filesystem::perms;
  EXPECT_EQ(std::filesystem::status(fresh).permissions(),
            perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
  EXPECT_EQ(std::filesystem::status(replaced).permissions(),
            perms::owner_read | perms::owner_write);
}

TEST_F(TranscribeRecordingTest, RunsEndToEndWithTheOnDeviceModel) {
  std::filesystem::create_directories(dir_ / "model");
  testing::writeGgmlModel((dir_ / "model" / "ggml-model.bin").string(), testing::narrowShape(),
                          true, true);
  auto transcriber = SondrelTranscriber::create(
      platform::FileSystem::posix(), WhisperModelSource::localFolder((dir_ / "model").string()),
      "en", env_);
  ASSERT_TRUE(transcriber.has_value()) << transcriber.error().description();

  std::string file = m4a("note.m4a", {{speech("s.wav", "Remember to buy milk."), 0}});
  std::string out = path("note.m4a.transcript.json");
  auto done = transcribe(file, out, **transcriber);
  ASSERT_TRUE(done.has_value()) << done.error().description();
  Transcript t = readTranscript(out);
  EXPECT_EQ(t.language, "en");
  // Only the presence of a text is checked, not its words: the model file is one generated for the
  // test.
  ASSERT_TRUE(t.text.has_value());
}

TEST_F(TranscribeRecordingTest, TracksWithoutSamplesGiveATranscript) {
  const std::string empty = emptyWav();
  const std::string voice = tone("voice.wav", 3, 16000, 1);
  struct Case {
    const char* name;
    std::string file;
    std::vector<size_t> sampleCounts;  // 0: a track with no samples
    V labelled;
    std::optional<std::string> language;
  };
  const Case cases[] = {
      {"mic empty", fragmented("mic-empty.m4a", voice, empty), {1, 0}, {"others: Hello."}, "en"},
      {"system empty", fragmented("system-empty.m4a", empty, voice), {0, 1}, {"me: Hi."}, "de"},
      {"both empty", fragmented("both-empty.m4a", empty, empty), {0, 0}, {}, "en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Opens the recording separately to confirm the premise of the case: both tracks are still
    // listed when one has no samples, and reading such a track succeeds with an empty result.
    auto source = TrackSource::open(fs_, c.file);
    ASSERT_TRUE(source.has_value());
    ASSERT_TRUE(source->isMultiTrack());

    // The scripted model answers as the real one does: nothing for nothing.
    auto answer = [](size_t count, const char* text, const char* language) {
      // The text is pasted into raw JSON, so it must hold nothing that needs escaping.
      return count == 0
                 ? said({}, std::nullopt)
                 : said({seg(std::string(R"({"start":0.5,"end":1.5,"text":" )") + text + R"("})")},
                        language);
    };
    std::vector<size_t> counts;
    for (int track = 0; track < 2; ++track) {
      auto samples = source->samples(static_cast<size_t>(track));
      ASSERT_TRUE(samples.has_value()) << samples.error().description();
      // Reduced to 0 or 1, since the exact number of samples depends on the encoding.
      counts.push_back(samples->empty() ? 0 : 1);
    }
    EXPECT_EQ(counts, c.sampleCounts);
    ScriptedTranscriber scripted(
        {{answer(counts[0], "Hello.", "en"), {}}, {answer(counts[1], "Hi.", "de"), {}}});
    const std::string out = path("out.json");
    auto done = transcribe(c.file, out, scripted);
    ASSERT_TRUE(done.has_value()) << done.error().description();
    Transcript t = readTranscript(out);
    // The speaker label stays even when the other track is empty, so a lone voice is still told
    // apart as "me" or "others".
    EXPECT_EQ(labelled(t), c.labelled);
    if (c.sampleCounts == std::vector<size_t>{0, 0}) {
      EXPECT_EQ(t.language, std::nullopt);
    } else {
      EXPECT_EQ(t.language, c.language);
    }
  }

  // The on-device model is never handed an empty track, and a recording of
  // nothing at all is an empty transcript.
  std::filesystem::create_directories(dir_ / "model");
  testing::writeGgmlModel((dir_ / "model" / "ggml-model.bin").string(), testing::narrowShape(),
                          true, true);
  auto model = SondrelTranscriber::create(
      platform::FileSystem::posix(), WhisperModelSource::localFolder((dir_ / "model").string()),
      "en", env_);
  ASSERT_TRUE(model.has_value()) << model.error().description();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = path("model.json");
    auto done = transcribe(c.file, out, **model);
    ASSERT_TRUE(done.has_value()) << done.error().description();
    Transcript t = readTranscript(out);
    // Only the recording without any samples has a predictable result here: no segments and a text
    // that is present but empty. For the other two a successful run is enough.
    if (c.sampleCounts == std::vector<size_t>{0, 0}) {
      EXPECT_TRUE(t.segments.empty());
      EXPECT_EQ(t.text, "");
    }
  }
}

TEST_F(TranscribeRecordingTest, TheRunReadsItsSettingsAndClockFromItsContext) {
  // Microphone: 1.5 s tone, 2 s silence, 0.5 s tone; the clatter lies in
  // the silence.
  std::string mic = path("mic.wav");
  ASSERT_EQ(
      testing::runProgram({"sox", "-D", tone("a.wav", 1.5, 16000, 1),
                           tone("q.wav", 2, 16000, 1, 440, 0), tone("b.wav", 0.5, 16000, 1), mic}),
      0);
  std::string file = m4a("meeting.m4a", {{tone("o.wav", 4, 16000, 1), 0}, {mic, 0}});
  auto clatter = [] {
    return ScriptedTranscriber({
        {said({}, "en"), {}},
        {said({seg(R"({"start":1.7,"end":3.3,"text":" Keyboard clatter words."})")}, "en"), {}},
    });
  };
  // One context asks for a silence of 5 s, which the 2 s never reach: the
  // clatter stays; the other has the default of 1 s, so the clatter goes.
  env_.set("KLOVI_MIC_VAD_MIN_SILENCE_SECONDS", "5");
  // Both environments exist at once and the run with the defaults comes first. Had the run kept
  // its settings from one call to the next, the second would drop the clatter too.
  platform::FixedEnvironment defaults;
  ScriptedTranscriber first = clatter();
  ASSERT_TRUE(transcribeRecording(file, path("a.json"), first, nullptr,
                                  {.fs = fs_, .env = defaults, .clock = clock_})
                  .has_value());
  EXPECT_TRUE(readTranscript(path("a.json")).segments.empty());
  ScriptedTranscriber second = clatter();
  ASSERT_TRUE(transcribe(file, path("b.json"), second).has_value());
  EXPECT_EQ(labelled(readTranscript(path("b.json"))), V{"me: Keyboard clatter words."});

  // A clock that moves a second at every reading lets each rising
  // percentage through (the fixture's still clock lets only the first and
  // the last through).
  const std::string longFile = twoMinuteRecording();
  platform::ManualClock moving;
  moving.setReadStep(std::chrono::seconds(1));
  std::vector<int> every;
  ScriptedTranscriber paced({{said({}, "en"), {15.25, 30.5, 61}}, {said({}, "en"), {30.5}}});
  ASSERT_TRUE(transcribeRecording(longFile, path("c.json"), paced,
                                  [&](int p) { every.push_back(p); },
                                  {.fs = fs_, .env = env_, .clock = moving})
                  .has_value());
  // Every rising percentage: at least the quarters (the coded tracks run a
  // little over their 61 s, so some fall just short of them).
  EXPECT_GE(every.size(), 5u) << ::testing::PrintToString(every);
  EXPECT_EQ(every.front(), 12);
  EXPECT_EQ(every.back(), 100);
  // Looks for a neighbouring pair whose first value is not below the second. Finding none proves a
  // strict rise, so a repeated percentage would fail as well as a falling one.
  EXPECT_TRUE(std::adjacent_find(every.begin(), every.end(), std::greater_equal<int>()) ==
              every.end());
}

}  // namespace
}  // namespace klovi::engine
