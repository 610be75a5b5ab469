// The README's marked examples ("<!-- readme-test: NAME -->" before a
// fenced block) run as they are written, with the PATH the README asks for,
// in a temporary home folder: the import manifests import, the retry
// retries, the join makes one note of two recordings, the split one note
// per piece, and the stop ends a run waiting for its speech model. Nothing
// reaches the network: the summary comes from a loopback model server, the
// speech model is a generated one, and the one a run waits for is asked of
// a hub nobody serves.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bundle_fixture.h"
#include "file_wait.h"
#include "ggml_model.h"
#include "klovi/json/parser.h"
#include "klovi/testing/file_contents.h"
#include "llm_server.h"

namespace klovi::bundle::testing {
namespace {

namespace fs = std::filesystem;
using klovi::testing::ProcessResult;

// The fenced block after the marker for `name`; "" when there is none.
std::string readmeExample(const std::string& name) {
  std::ifstream in(KLOVI_README);
  const std::string marker = "<!-- readme-test: " + name + " -->";
  std::string line;
  while (std::getline(in, line) && line != marker) {
  }
  if (!std::getline(in, line) || !line.starts_with("```")) return "";
  std::string block;
  while (std::getline(in, line) && !line.starts_with("```")) block += line + "\n";
  return block;
}

class ReadmeTest : public BundleTest {
 protected:
  void SetUp() override {
    BundleTest::SetUp();
    writeDestinations();
    fs::create_directories(work());
  }

  std::string work() const { return path("work"); }

  // The example run by bash in the working folder, as a user would paste it.
  ProcessResult runExample(const std::string& name, const std::vector<std::string>& extra = {}) {
    const std::string example = readmeExample(name);
    EXPECT_FALSE(example.empty()) << "no example marked " << name;
    const std::string file = path(name + ".sh");
    klovi::testing::writeFile(file, "export PATH=\"" + root() + "/bin:$PATH\"\n" + example);
    std::vector<std::string> env = environment(extra);
    return klovi::testing::runProcess({"bash", "-eo", "pipefail", file}, "", env, work());
  }

  static json::JSONValue lastLine(const std::string& out) {
    std::istringstream in(out);
    std::string last;
    for (std::string line; std::getline(in, line);) last = line;
    return json::parseValue(last).value_or(json::JSONValue());
  }

  // The generated speech model that writes one word per window, where the
  // engine looks for SONDREL_MODEL=tiny (it needs LANGUAGE set).
  void installOneWordModel() const {
    const std::string model = home() +
                              "/Documents/huggingface/models/velmarin/sondrel-coreml/"
                              "openai_whisper-tiny/ggml-model.bin";
    fs::create_directories(fs::path(model).parent_path());
    engine::testing::writeGgmlModel(model, engine::testing::narrowShape(), true,
                                    engine::testing::GgmlSteering::oneWord);
  }

  // A recording made by meeting(), moved to `to`.
  std::string meetingAt(const std::string& to) {
    fs::create_directories(fs::path(to).parent_path());
    fs::rename(meeting(fs::path(to).filename().string()), to);
    return to;
  }
};

// The Markdown notes directly in `folder`.
std::vector<std::string> notesIn(const std::string& folder) {
  std::vector<std::string> notes;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().extension() == ".md") {
      notes.push_back(entry.path().string());
    }
  }
  return notes;
}

// The members of a JSON array member, empty when it is none.
json::JSONValue::Array arrayMember(const json::JSONValue& object, const std::string& key) {
  const json::JSONValue::Object* members = object.objectValue();
  if (members == nullptr) return {};
  auto it = members->find(key);
  if (it == members->end() || it->second.arrayValue() == nullptr) return {};
  return *it->second.arrayValue();
}

TEST_F(ReadmeTest, TheManifestExamplesImportATranscriptAndAnAudioFile) {
  LlmServer llm(LlmServer::Options::answering());
  writeSettings(llm.settings() + "SONDREL_MODEL=tiny\nLANGUAGE=en\n");
  klovi::testing::writeFile(work() + "/standup.vtt",
                            "WEBVTT\n\n00:00.000 --> 00:02.500\n<v Anna>We will ship the release "
                            "on Friday.\n\n00:03.000 --> 00:05.500\n<v Ben>I will write the "
                            "migration guide.\n");
  meetingAt(work() + "/call.m4a");
  installOneWordModel();

  struct Case {
    const char* example;
    const char* title;
  };
  for (const Case& c :
       {Case{"import-transcript", "Standup"}, Case{"import-audio", "Call with Anna"}}) {
    SCOPED_TRACE(c.example);
    ProcessResult r = runExample(c.example);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const json::JSONValue result = lastLine(r.out);
    EXPECT_EQ(member(result, "summary_status"), "ok") << r.out;
    const std::string note = member(result, "written");
    ASSERT_FALSE(note.empty()) << r.out;
    EXPECT_EQ(fs::path(note).parent_path(), fs::path(vault() + "/inbox")) << note;
    const std::string text = read(note);
    EXPECT_NE(text.find("title: \"" + std::string(c.title) + "\""), std::string::npos) << text;
    EXPECT_NE(text.find("## Summary"), std::string::npos) << text;
  }
}

TEST_F(ReadmeTest, TheRetryExampleRetriesEveryFailedSummaryOfTheRecordingsFolder) {
  const std::string audio = meeting("2026-12-27_10-00-00.m4a");
  writeTranscript(audio);
  const std::string sidecar = audio + ".summary.failed";
  {
    LlmServer failing(LlmServer::Options::failingWith(500));
    writeSettings(failing.settings());
    ProcessResult run = this->run(
        {script("lib/transcribe-and-append.sh"), audio, "", "TRANSCRIPT_PENDING_1766829600_4242"},
        {"KLOVI_AUDIO_DIR=" + recordings()});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_TRUE(exists(sidecar));
  }
  const std::vector<std::string> notes = vaultNotes();
  ASSERT_EQ(notes.size(), 1u);

  LlmServer llm(LlmServer::Options::answering());
  writeSettings(llm.settings());
  ProcessResult r = runExample("retry", {"KLOVI_AUDIO_DIR=" + recordings()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "✓ " + sidecar + ": the summary is in " + notes[0] + "\n");
  EXPECT_FALSE(exists(sidecar));
  EXPECT_NE(read(notes[0]).find("## Summary\n\nThe team agreed to ship the release on Friday."),
            std::string::npos);

  // With nothing left to retry, the example does nothing and says nothing.
  ProcessResult again = runExample("retry", {"KLOVI_AUDIO_DIR=" + recordings()});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "");
}

TEST_F(ReadmeTest, TheJoinExampleInspectsTwoRecordingsAndMakesOneNoteOfThem) {
  LlmServer llm(LlmServer::Options::answering());
  writeSettings(llm.settings() + "SONDREL_MODEL=tiny\nLANGUAGE=en\n");
  installOneWordModel();
  meetingAt(work() + "/part-1.m4a");
  meetingAt(work() + "/part-2.m4a");
  fs::create_directories(home() + "/Notes");

  // The meeting destination is each of the README's two documents, then
  // none: the vault takes the note of that name into its inbox; the
  // Markdown folder places a note of its own, with no stub at the path;
  // without one the note is the path.
  struct Case {
    const char* name;
    std::string defaults;
    std::string target;
  };
  const Case cases[] = {
      {"vault", R"({"meeting":"vault"})", vault() + "/inbox/Meeting.md"},
      {"Markdown folder", R"({"meeting":"notes"})", ""},
      {"no meeting destination", "{}", home() + "/Notes/Meeting.md"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    klovi::testing::writeFile(
        home() + "/.config/klovi/destinations.json",
        R"({"v":1,"profiles":[{"profile_id":"vault","connector":"obsidian",)"
        R"("display_name":"My vault","config":{"vault_path":")" +
            vault() +
            R"("}},{"profile_id":"notes","connector":"markdown_folder","display_name":"My notes",)"
            R"("config":{"folder_path":"~/Notes"}}],"defaults":)" +
            c.defaults + "}");
    ProcessResult r = runExample("join");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // inspect: one line naming both recordings, two tracks each.
    const json::JSONValue inspected =
        json::parseValue(r.out.substr(0, r.out.find('\n'))).value_or(json::JSONValue());
    const json::JSONValue::Array inputs = arrayMember(inspected, "inputs");
    ASSERT_EQ(inputs.size(), 2u) << r.out;
    const char* names[] = {"part-1.m4a", "part-2.m4a"};
    for (std::size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(names[i]);
      EXPECT_EQ(fs::path(member(inputs[i], "path")).filename(), names[i]);
      EXPECT_EQ(integerMember(inputs[i], "stream_count"), 2);
    }

    // files: one joined recording in the recordings folder, and its one
    // note transcribed and summarized, no pending marker left in it.
    const json::JSONValue joined = lastLine(r.out);
    EXPECT_EQ(member(joined, "target"), c.target) << r.out;
    EXPECT_EQ(integerMember(joined, "input_count"), 2);
    EXPECT_EQ(integerMember(joined, "stream_count"), 2);
    const std::string audio = member(joined, "joined_audio");
    EXPECT_EQ(fs::path(audio).parent_path(), fs::path(home() + "/Notes/.recordings")) << audio;
    EXPECT_TRUE(exists(audio));
    const std::vector<std::string> notes =
        c.target.empty() ? notesIn(home() + "/Notes") : std::vector<std::string>{c.target};
    ASSERT_EQ(notes.size(), 1u) << r.err;
    const std::string text = read(notes[0]);
    EXPECT_NE(text.find("## Summary\n\nThe team agreed to ship the release on Friday."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("w1000"), std::string::npos) << text;
    EXPECT_EQ(text.find("TRANSCRIPT_PENDING_JOINED_"), std::string::npos) << text;
  }
  EXPECT_EQ(vaultNotes(), std::vector<std::string>{vault() + "/inbox/Meeting.md"});
}

TEST_F(ReadmeTest, TheResplitExampleSuggestsTheLongPauseAndMakesOneNotePerPiece) {
  LlmServer llm(LlmServer::Options::answering());
  writeSettings(llm.settings());
  // A long meeting's transcript beside its recording (the offline road):
  // planning, half an hour of nothing, then the retro.
  const std::string audio = meetingAt(home() + "/Notes/.recordings/2026-12-27_10-00-00.m4a");
  auto segment = [](const char* start, const char* end, const char* text, const char* speaker) {
    return std::string(R"({"start":)") + start + R"(,"end":)" + end + R"(,"text":" )" + text +
           R"(","speaker":")" + speaker + R"("})";
  };
  klovi::testing::writeFile(
      audio + ".transcript.json",
      R"({"segments":[)" + segment("0.0", "2.5", kOthersLine, "others") + "," +
          segment("3.0", "5.5", kMeLine, "me") + "," +
          segment("1801.0", "1804.0", "The release checklist helped a lot.", "others") + "," +
          segment("1805.0", "1808.0", "Next time we test the installer earlier.", "others") +
          R"(],"language":"en","text":""})");

  ProcessResult r = runExample("resplit");
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  // candidates.json: the cut at the long pause, and the segments.
  auto candidates = json::parseValue(read(work() + "/candidates.json"));
  ASSERT_TRUE(candidates.has_value()) << read(work() + "/candidates.json");
  EXPECT_EQ(member(*candidates, "audio"), audio);
  EXPECT_EQ(arrayMember(*candidates, "segments").size(), 4u);
  const json::JSONValue::Array cuts = arrayMember(*candidates, "candidates");
  ASSERT_FALSE(cuts.empty()) << read(work() + "/candidates.json");
  bool pause = false;
  for (const json::JSONValue& cut : cuts) {
    const json::JSONValue::Object& fields = *cut.objectValue();
    ASSERT_TRUE(fields.at("t").numericValue() && fields.at("score").numericValue() &&
                fields.at("reason").stringValue())
        << read(work() + "/candidates.json");
    pause = pause || (*fields.at("t").numericValue() == 1801.0 &&
                      fields.at("reason").stringValue()->starts_with("silence_gap_"));
  }
  EXPECT_TRUE(pause) << read(work() + "/candidates.json");

  // apply: one note per piece, each at the meeting destination (the vault)
  // with its own part of the transcript.
  const json::JSONValue::Array written = arrayMember(lastLine(r.out), "written");
  ASSERT_EQ(written.size(), 2u) << r.out << r.err;
  struct Piece {
    const char* title;
    const char* says;
    const char* notSays;
  };
  const Piece pieces[] = {{"Planning", "ship the release on Friday", "release checklist"},
                          {"Retro", "release checklist helped", "ship the release on Friday"}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(pieces[i].title);
    const std::string note = *written[i].stringValue();
    EXPECT_TRUE(note.starts_with(vault() + "/")) << note;
    const std::string text = read(note);
    EXPECT_NE(text.find("title: \"" + std::string(pieces[i].title) + "\""), std::string::npos)
        << text;
    EXPECT_NE(text.find(pieces[i].says), std::string::npos) << text;
    const std::string transcript = text.substr(text.find("📜 Full transcript"));
    EXPECT_EQ(transcript.find(pieces[i].notSays), std::string::npos) << text;
  }
  EXPECT_EQ(vaultNotes().size(), 2u);
}

TEST_F(ReadmeTest, TheStopExampleEndsARunWaitingForItsSpeechModelWithAllItStarted) {
  // No speech model on disk: the run asks a hub nobody serves for it, and
  // waits.
  writeSettings("SUMMARIZE_ENABLED=0\nSONDREL_MODEL=tiny\n");
  const std::string audio = meeting("2026-12-27_10-00-00.m4a");
  const std::string marker = "TRANSCRIPT_PENDING_1766829600_4242";
  fs::create_directories(state());
  klovi::testing::ChildProcess pipeline =
      start({script("lib/transcribe-and-append.sh"), audio, "", marker});
  waitForFileHolding(state(), "pipeline-status", "phase=downloading-model");
  // What `tail -f` of the log shows meanwhile.
  waitForFileHolding(state(), "transcribe.log", "waiting: couldn't fetch the speech model (");
  const std::vector<int> started = descendants(pipeline.pid());
  ASSERT_FALSE(started.empty());
  ProcessEnds programs(started);

  ProcessResult r = runExample("stop-run");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("pid=" + std::to_string(pipeline.pid()) + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("phase=downloading-model\n"), std::string::npos) << r.out;
  // Generous bounds: a program left behind would wait on for hours.
  const bool ended = waitForProcessEnd(pipeline.pid(), std::chrono::seconds(30));
  EXPECT_TRUE(ended);
  EXPECT_TRUE(programs.await(std::chrono::seconds(30)));
  if (!ended) pipeline.kill(SIGKILL);
  EXPECT_EQ(pipeline.wait(), 128 + SIGTERM);

  const json::JSONValue run = readJson(statePath("runs/" + marker + ".json"));
  EXPECT_EQ(member(run, "status"), "failed");
  EXPECT_EQ(member(run, "reason"), "stopped by SIGTERM");
  EXPECT_FALSE(exists(statePath("pipeline-status")));
  EXPECT_TRUE(exists(audio));
}

}  // namespace
}  // namespace klovi::bundle::testing
