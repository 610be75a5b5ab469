// The transcript a resplit reads, made by transcribing the recording when
// it is missing: `klovi-engine resplit transcript` and `resplit apply` run
// as real child processes on a short two-track recording of real speech
// (espeak-ng, sox, ffmpeg) with a generated speech model. The transcript
// appears whole or not at all, is not made twice, an empty one is made
// again, and no temporary file stays.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine_model_fixture.h"
#include "import_sandbox.h"

namespace klovi::engine {
namespace {

namespace fs = std::filesystem;
using testing::ImportSandbox;
using testing::ProcessResult;
using testing::readFile;

// Each test starts with the recording and no transcript beside it. Installing a speech model is
// left to the tests, so a test can also run without one.
class ResplitTranscriptVerbTest : public testing::EngineModelFixture {
 protected:
  void SetUp() override {
    EngineModelFixture::SetUp();
    box_ = std::make_unique<ImportSandbox>(dir_ / "world");
    box_->settings["SONDREL_MODEL"] = "tiny";
    box_->settings["LANGUAGE"] = "en";
    box_->useDestinations("vault");
    const std::string others =
        speech("others.wav", "We should ship it on Friday. Thanks everyone.");
    const std::string me = speech("me.wav", "I agree, let us review the budget first.");
    fs::create_directories(box_->path("rec"));
    audio_ = box_->path("rec/meeting.m4a");
    // The recording goes into a folder of its own, so besideAudio() sees one file before a run and
    // afterwards shows whatever the run added or left over.
    fs::copy_file(m4a("meeting.m4a", {{others, 0}, {me, 0.5}}), audio_);
  }

  // Hides the base version of the same name and passes it the sandbox's home folder. A test that
  // expects speech to be transcribed calls this before its first resplit().
  void installWordyModel() { EngineModelFixture::installWordyModel(box_->path("home")); }

  // Runs the engine to its end with the sandbox root as working directory, which is why a test can
  // name a manifest simply as "m.json".
  ProcessResult resplit(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {KLOVI_ENGINE_BINARY, "resplit"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return testing::runProcess(argv, "", box_->environment(), box_->path(""));
  }

  std::vector<std::string> besideAudio() { return ImportSandbox::files(box_->path("rec")); }

  std::unique_ptr<ImportSandbox> box_;
  std::string audio_;
};

TEST_F(ResplitTranscriptVerbTest, TranscriptIsMadeOnceBesideTheRecording) {
  installWordyModel();
  const std::string sidecar = audio_ + ".transcript.json";
  ProcessResult run = resplit({"transcript", audio_});
  ASSERT_EQ(run.status, 0) << run.err;
  // Standard output is compared whole: one JSON line and nothing else. Progress lines belong on
  // standard error.
  EXPECT_EQ(run.out, "{\"transcript_json\":\"" + sidecar + "\"}\n");
  EXPECT_NE(run.err.find("[resplit] no sidecar; transcribing to " + sidecar + "\n"),
            std::string::npos);
  EXPECT_NE(run.err.find("\nklovi-model-phase: preparing\n"), std::string::npos) << run.err;
  const std::string transcript = readFile(sidecar);
  // Both speakers must appear, which shows that both tracks of the recording were transcribed.
  EXPECT_NE(transcript.find("\"speaker\":\"me\""), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("\"speaker\":\"others\""), std::string::npos);
  EXPECT_EQ(besideAudio(),
            (std::vector<std::string>{"meeting.m4a", "meeting.m4a.transcript.json"}));

  ProcessResult again = resplit({"transcript", audio_});
  ASSERT_EQ(again.status, 0);
  // The first run logged a "no sidecar" line, so an empty standard error here shows that the
  // existing transcript was used.
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(readFile(sidecar), transcript);

  // An empty transcript is no transcript: made again.
  testing::writeFile(sidecar, "");
  // This time the transcript is asked for through `candidates`, which has to make a missing one
  // just as `transcript` does.
  ProcessResult empty = resplit({"candidates", audio_});
  ASSERT_EQ(empty.status, 0) << empty.err;
  EXPECT_NE(empty.err.find("no sidecar; transcribing to "), std::string::npos);
  // The remade file must equal the first one byte for byte, so the same audio and model have to
  // give the same transcript.
  EXPECT_EQ(readFile(sidecar), transcript);
  EXPECT_EQ(ImportSandbox::text(ImportSandbox::result(empty), "transcript_json"), sidecar);
}

TEST_F(ResplitTranscriptVerbTest, ApplyWithoutATranscriptTranscribesThenSplits) {
  installWordyModel();
  // The manifest names a transcript that does not exist, so the run has to fall back on the source
  // audio. The bucket has no `end`, which the note shows as the range "00:00-end".
  box_->write("m.json",
              R"({"source_audio":"rec/meeting.m4a","transcript_json":"none.json",)"
              R"("buckets":[{"start":0,"destination":{"type":"new","path":"Vault/piece.md"}}]})");
  ProcessResult run = resplit({"apply", "m.json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("[resplit] no transcript JSON; re-transcribing from " + audio_ + "\n"),
            std::string::npos);
  const std::string note = readFile(box_->vault() + "/piece.md");
  EXPECT_NE(note.find("source_audio: \"" + audio_ + "\"\nsource_range: 00:00-end\n"),
            std::string::npos)
      << note;
  EXPECT_NE(note.find("**others** _[00:00]_"), std::string::npos) << note;
}

TEST_F(ResplitTranscriptVerbTest, FailedTranscriptionLeavesNothingBehind) {
  // A model no hub serves fails at once (a failed download would be waited
  // for and tried again).
  box_->settings["SONDREL_MODEL"] = "huge-v9";
  ProcessResult run = resplit({"transcript", audio_});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("[resplit] transcribe failed: speech model huge-v9 was not found among "
                         "the models this engine can fetch"),
            std::string::npos)
      << run.err;
  // The failure is reported twice, first with its reason and then as a bare closing line, which
  // has to be the last output.
  EXPECT_TRUE(run.err.ends_with("[resplit] transcribe failed\n")) << run.err;
  EXPECT_EQ(besideAudio(), std::vector<std::string>{"meeting.m4a"});

  // Even a manifest that only discards needs the transcript first, so it fails with the same
  // status 2.
  box_->write("m.json", R"({"source_audio":"rec/meeting.m4a",)"
                        R"("buckets":[{"start":0,"destination":{"type":"discard"}}]})");
  ProcessResult apply = resplit({"apply", "m.json"});
  EXPECT_EQ(apply.status, 2);
  EXPECT_EQ(apply.out, "");
  EXPECT_EQ(besideAudio(), std::vector<std::string>{"meeting.m4a"});
  // An empty state folder means that the failed apply left neither a ledger line nor a run record.
  EXPECT_TRUE(ImportSandbox::files(box_->state()).empty());
}

}  // namespace
}  // namespace klovi::engine
