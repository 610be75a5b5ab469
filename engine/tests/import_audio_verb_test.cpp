// `klovi-engine import audio-apply` run as a real child process on real
// recordings made with espeak-ng and ffmpeg: the real transcription engine
// with a generated speech model, the summary from a loopback local model
// server, the note delivered into a real vault, the usage line from the
// audio, the archive of the audio, and the temporary files gone at the end
// whatever the outcome.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine_model_fixture.h"
#include "import_sandbox.h"
#include "klovi/json/writer.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/loopback_server.h"

namespace klovi::engine {
namespace {

namespace fs = std::filesystem;
using json::JSONValue;
using klovi::testing::LoopbackServer;
using testing::ImportSandbox;
using testing::ProcessResult;
using testing::readFile;

// Only the opening words of the callout, with a real line break between its two lines as they
// stand in a note. The two-track test searches for it to prove that it is absent.
constexpr std::string_view kCallout = "> [!note] Not split by speaker\n> This audio is one mixed ";

// Each test works in two places: recordings are made in dir_, and the engine runs in a sandbox
// under dir_/world that holds its own home, temporary folder, state and vault. Settings, model and
// server have to be in place before audioApply, because the child gets its environment when it
// starts.
class ImportAudioVerbTest : public testing::EngineModelFixture {
 protected:
  void SetUp() override {
    EngineModelFixture::SetUp();
    box_ = std::make_unique<ImportSandbox>(dir_ / "world");
    // This has to agree with the openai_whisper-tiny folder that installWordyModel fills; under
    // another model name the run would not find the generated file.
    box_->settings["SONDREL_MODEL"] = "tiny";
    box_->settings["LANGUAGE"] = "en";
  }

  // Puts the model under the sandbox's home rather than the fixture's. This method hides the
  // inherited one of the same name, so the base class has to be named for the one-argument version
  // to be found.
  void installWordyModel() { EngineModelFixture::installWordyModel(box_->path("home")); }

  // Turns summaries on for this test: a canned chat completion is served from loopback, and the
  // engine is pointed at it through the settings. Call it before the child starts, since later
  // changes to the settings would not reach it.
  void serveSummary() {
    std::string content;
    // Writes the text as a complete JSON string, quotes and escaped line breaks included, which is
    // why the reply below splices it in without quotes of its own.
    json::appendString(content, "## Summary\n\nWe ship on Friday.", json::WritePolicy::canonical());
    server_.server().Post(
        "/v1/chat/completions",
        LoopbackServer::reply(200, R"({"choices":[{"message":{"role":)"
                                   R"("assistant","content":)" +
                                       content + R"(},"finish_reason":"stop"}]})"));
    server_.start();
    box_->settings.erase("SUMMARIZE_ENABLED");
    box_->settings["OLLAMA_ENDPOINT"] = server_.url("");
  }

  // `body` is the manifest's members without the outer braces. It is spliced in as raw text, so
  // paths in it must need no JSON escaping. Each call writes the same m.json.
  ProcessResult audioApply(const std::string& body) {
    return box_->import({"audio-apply", box_->write("m.json", "{" + body + "}")});
  }

  // The temporary files the run left in its private temporary folder.
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    for (const std::string& file : ImportSandbox::files(box_->path("tmp"))) {
      if (file.find("klovi-import-audio-") != std::string::npos) out.push_back(file);
    }
    return out;
  }

  // Held by pointer because the sandbox's folder lies under dir_, so it is built in SetUp once the
  // base set-up has run.
  std::unique_ptr<ImportSandbox> box_;
  LoopbackServer server_;
};

TEST_F(ImportAudioVerbTest, TwoTrackRecordingIsTranscribedSummarizedAndDelivered) {
  installWordyModel();
  serveSummary();
  const std::string others = speech("others.wav", "We should ship it on Friday.");
  const std::string me = speech("me.wav", "I agree, let us review the budget first.");
  // Track order decides the speaker: the first track is expected as "others" and the second as
  // "me". The second also has an offset of 0.5, yet both are still stamped 00:00 in the note.
  const std::string audio = m4a("meeting.m4a", {{others, 0}, {me, 0.5}});
  // Taken before the run, so that the archived file and the source can both be compared with it:
  // archiving must copy the recording, not move or alter it.
  const std::string original = readFile(audio);

  // The marker ties the run's records together: its middle number, 1741064767, comes back as the
  // ledger's "ts", and the whole marker names the stored artifact.
  ProcessResult run = audioApply(R"("input_path":")" + audio +
                                 R"(","destination":{"type":"inbox"},)"
                                 R"("run_marker":"IMPORT_1741064767_3","archive_original":true)");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("[import] transcribing imported audio: " + audio + "\n"),
            std::string::npos);
  EXPECT_NE(run.err.find("klovi-model-phase: preparing\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("\nklovi-import-phase: summarizing\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("[import] usage ledger: recorded audio-import run "
                         "(marker=IMPORT_1741064767_3)\n"),
            std::string::npos)
      << run.err;

  const JSONValue::Object result = ImportSandbox::result(run);
  EXPECT_EQ(result.at("format"), JSONValue::string("json"));
  EXPECT_EQ(result.at("summary_status"), JSONValue::string("ok"));
  const std::string note = readFile(ImportSandbox::text(result, "written"));
  // The manifest gives no title, so it comes from the file name: meeting.m4a becomes "meeting".
  EXPECT_NE(note.find("title: \"meeting\"\n"), std::string::npos) << note;
  EXPECT_NE(note.find("## Summary\n\nWe ship on Friday."), std::string::npos);
  EXPECT_NE(note.find("_Source: [[" + audio + "]]_\n"), std::string::npos) << note;
  // w1000 is the single word the steered model writes per window, whatever was said. The check is
  // therefore on speakers, order and times, not on recognition.
  EXPECT_NE(note.find("**others** _[00:00]_\nw1000\n\n**me** _[00:00]_\nw1000\n"),
            std::string::npos)
      << note;
  EXPECT_EQ(note.find(kCallout), std::string::npos);

  const std::vector<std::string> ledger = ImportSandbox::lines(box_->state() + "/usage.jsonl");
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_NE(ledger[0].find(R"("ts":1741064767,)"), std::string::npos) << ledger[0];
  EXPECT_NE(ledger[0].find(R"("status":"ok","summary":"ok")"), std::string::npos) << ledger[0];
  EXPECT_NE(ledger[0].find(R"("source":"import-audio")"), std::string::npos) << ledger[0];
  const std::string stored =
      readFile(box_->state() + "/delivery/artifacts/IMPORT_1741064767_3.json");
  EXPECT_NE(stored.find(R"("kind":"import-audio")"), std::string::npos);
  EXPECT_NE(stored.find("\"audio_path\":\"" + audio + "\""), std::string::npos) << stored;

  const std::vector<std::string> archived = ImportSandbox::files(box_->vault() + "/_archive");
  ASSERT_EQ(archived.size(), 1u);
  // The middle of the archived name differs from run to run, so only its two ends are checked.
  EXPECT_TRUE(archived[0].starts_with("meeting-imported-") && archived[0].ends_with(".m4a"));
  EXPECT_EQ(readFile(box_->vault() + "/_archive/" + archived[0]), original);
  EXPECT_EQ(readFile(audio), original);
  EXPECT_TRUE(leftovers().empty());
}

// With the notes destination the delivery is queued instead of written: the vault stays empty and
// "archived" is null even though archive_original was set. The title of three spaces counts as no
// title, so "memo" is taken from the file name.
TEST_F(ImportAudioVerbTest, OneTrackMemoForAppleNotesIsQueuedWithTheCallout) {
  installWordyModel();
  box_->useDestinations("notes");
  const std::string memo = m4a("memo.m4a", {{speech("memo.wav", "Remember the slides."), 0}});
  ProcessResult run = audioApply(R"("input_path":")" + memo +
                                 R"(","title":"   ","destination":{"type":"inbox"},)"
                                 R"("archive_original":true)");
  ASSERT_EQ(run.status, 0) << run.err;
  const JSONValue::Object result = ImportSandbox::result(run);
  EXPECT_EQ(result.at("queued"), JSONValue::boolean(true));
  EXPECT_EQ(result.at("archived"), JSONValue::null());
  const std::vector<std::string> artifacts =
      ImportSandbox::files(box_->state() + "/delivery/artifacts");
  // No run_marker was given, so the artifact's name isn't known beforehand; there must be exactly
  // one to read.
  ASSERT_EQ(artifacts.size(), 1u);
  const std::string stored = readFile(box_->state() + "/delivery/artifacts/" + artifacts[0]);
  EXPECT_NE(stored.find(R"("title":"memo")"), std::string::npos) << stored;
  // The artifact is searched as JSON text, so \n and \" here are the two-character escapes.
  // kCallout, with its real line break, would not match.
  EXPECT_NE(stored.find(R"("prefix_markdown":"> [!note] Not split by speaker\n> This audio is )"
                        R"(one mixed track, so the transcript isn't split into \"me\" and )"
                        R"(\"others\".)"),
            std::string::npos)
      << stored;
  const std::vector<std::string> ledger = ImportSandbox::lines(box_->state() + "/usage.jsonl");
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_NE(ledger[0].find(R"("status":"queued")"), std::string::npos) << ledger[0];
  EXPECT_TRUE(ImportSandbox::files(box_->vault()).empty());
  EXPECT_TRUE(leftovers().empty());
}

// The model is installed and the recording is real speech, so the missing destination is the only
// thing wrong with this manifest.
TEST_F(ImportAudioVerbTest, FailedApplyEndsTheRunAndTidiesUp) {
  installWordyModel();
  const std::string memo = m4a("memo.m4a", {{speech("memo.wav", "Remember the slides."), 0}});
  ProcessResult run = audioApply(R"("input_path":")" + memo + R"(")");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(run.err.ends_with("[import] manifest has no destination\n")) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(fs::exists(box_->state() + "/usage.jsonl"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ImportAudioVerbTest, RefusedBeforeOrDuringTranscription) {
  const std::string memo = m4a("memo.m4a", {{tone("tone.wav", 1, 16000, 1), 0}});
  box_->write("in/notes.txt", "hello");
  // A model nobody can fetch fails at once; one that failed to download is
  // waited for (see below).
  box_->settings["SONDREL_MODEL"] = "huge-v9";
  // Each row is a name, the manifest text, the exit status and the message. Faults in the manifest
  // itself end with 1; a missing audio file or a failed transcription ends with 2. The relative
  // in/none.m4a is reported as a full path.
  box_->expectRefused(
      "audio-apply",
      {
          {"no manifest", "", 1,
           "manifest is not valid JSON or not found: " + box_->path("m.json")},
          {"not an object", "[]", 1,
           "manifest is not valid JSON or not found: " + box_->path("m.json")},
          {"text only", R"({"input_text":"hello","destination":{"type":"inbox"}})", 1,
           "audio import manifest must include input_path (an audio file)"},
          {"no audio", R"({"input_path":"in/none.m4a"})", 2,
           "audio input not found: " + box_->path("in/none.m4a")},
          {"unknown model", R"({"input_path":")" + memo + R"(","destination":{"type":"inbox"}})", 2,
           "transcribe failed: speech model huge-v9 was not found among the models this engine "
           "can fetch: large-v3-v20240930_turbo, large-v3, distil-large-v3, medium, medium.en, "
           "small, small.en, base, base.en, tiny, tiny.en"},
      });
  EXPECT_TRUE(leftovers().empty());
}

// The import transcribes inside the model wait: a download that failed is
// announced and tried again, and a model that lands meanwhile is used.
TEST_F(ImportAudioVerbTest, FailedModelDownloadIsWaitedFor) {
  serveSummary();
  const std::string memo = m4a("memo.m4a", {{speech("memo.wav", "Remember the slides."), 0}});
  const std::string manifest =
      box_->write("m.json", R"({"input_path":")" + memo + R"(","destination":{"type":"inbox"}})");
  // Started by hand rather than through audioApply, because the model has to be installed while
  // the child is still running.
  klovi::testing::ChildProcess run({KLOVI_ENGINE_BINARY, "import", "audio-apply", manifest},
                                   {.env = box_->environment(),
                                    .in = klovi::testing::Stdio::discard(),
                                    .err = klovi::testing::Stdio::pipe(),
                                    .dir = box_->path("")});
  std::string seen;
  // An empty line means the stream has ended, since real lines keep their line break; a child that
  // quits early thus ends the loop and fails the check below. Stopping at the waiting line
  // matters, as another read would block until the engine writes again.
  for (std::string line = run.readErrLine(); !line.empty(); line = run.readErrLine()) {
    seen += line;
    if (line.starts_with("waiting: couldn't fetch the speech model (")) break;
  }
  ASSERT_NE(seen.find(") — trying again in 30s…\n"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("transcribe failed"), std::string::npos) << seen;

  // Installed only after the waiting line was seen. Any earlier, the engine could find the model
  // at once and the failed download would never be exercised.
  installWordyModel();
  // Both pipes are read to their end before wait, as a child blocked on a full pipe would never
  // exit.
  const std::string rest = run.readErrToEnd();
  const std::string out = run.readToEnd();
  EXPECT_EQ(run.wait(), 0) << seen << rest;
  EXPECT_NE(rest.find("klovi-model-phase: ready\n"), std::string::npos) << rest;
  EXPECT_NE(out.find(R"("summary_status":"ok")"), std::string::npos) << out;
}

// Empty, noisy, textual and cut files (this m4a keeps its index at the end,
// so a cut one has none): refused, kept as they were, nothing written.
TEST_F(ImportAudioVerbTest, BrokenAudioIsRefusedAndKept) {
  installWordyModel();
  const std::string whole =
      readFile(m4a("memo.m4a", {{speech("memo.wav", "Remember the slides."), 0}}));
  std::mt19937 random(9);  // fixed: the same bytes every run
  std::string noise(65536, '\0');
  // The standard fixes this generator's sequence for a given seed, so taking the remainder
  // directly gives the same noise with any library; a distribution would not promise that.
  for (char& c : noise) c = static_cast<char>(random() % 256);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty.m4a", ""},
      {"noise.m4a", noise},
      {"notes.m4a", "Remember the slides.\n"},
      {"cut.m4a", whole.substr(0, whole.size() / 3)},
  };
  // All the cases share one sandbox, so the empty vault and state also show that earlier rounds
  // left nothing behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string audio = box_->write(std::string("in/") + c.name, c.bytes);
    ProcessResult run = audioApply(R"("input_path":")" + audio +
                                   R"(","destination":{"type":"inbox"},"archive_original":true)");
    // The manifest is valid here, so the status is 2, that of a failed transcription, rather than
    // 1.
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_TRUE(run.err.ends_with("[import] transcribe failed: no audio tracks in " + audio + "\n"))
        << run.err;
    EXPECT_EQ(run.out, "");
    // The archive folder lies inside the vault, so this also shows that refused audio is not
    // archived despite archive_original.
    EXPECT_TRUE(ImportSandbox::files(box_->vault()).empty());
    EXPECT_TRUE(ImportSandbox::files(box_->state()).empty());
    EXPECT_EQ(readFile(audio), c.bytes);
    EXPECT_TRUE(leftovers().empty());
  }
}

}  // namespace
}  // namespace klovi::engine
