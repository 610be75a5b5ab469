// The README's marked examples ("<!-- readme-test: NAME -->" before a
// fenced block) run as they are written, with the PATH the README asks for,
// in a temporary home folder: the import manifests import and the retry
// retries. Nothing reaches the network: the summary comes from a loopback
// model server, and the audio import's speech model is a generated one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bundle_fixture.h"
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
};

TEST_F(ReadmeTest, TheManifestExamplesImportATranscriptAndAnAudioFile) {
  LlmServer llm(LlmServer::Options::answering());
  writeSettings(llm.settings() + "SONDREL_MODEL=tiny\nLANGUAGE=en\n");
  klovi::testing::writeFile(work() + "/standup.vtt",
                            "WEBVTT\n\n00:00.000 --> 00:02.500\n<v Anna>We will ship the release "
                            "on Friday.\n\n00:03.000 --> 00:05.500\n<v Ben>I will write the "
                            "migration guide.\n");
  const std::string call = meeting("call.m4a");
  fs::rename(call, work() + "/call.m4a");
  const std::string model = home() +
                            "/Documents/huggingface/models/velmarin/sondrel-coreml/"
                            "openai_whisper-tiny/ggml-model.bin";
  fs::create_directories(fs::path(model).parent_path());
  engine::testing::writeGgmlModel(model, engine::testing::narrowShape(), true,
                                  engine::testing::GgmlSteering::oneWord);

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

}  // namespace
}  // namespace klovi::bundle::testing
