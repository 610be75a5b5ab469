// klovi-retry-summary and klovi-resummarize run as processes on notes the
// pipeline delivered: a failed summary retried into its note, a summary
// written again or handed back, and the refusals that change nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bundle_fixture.h"
#include "klovi/json/parser.h"
#include "klovi/testing/file_contents.h"
#include "llm_server.h"

namespace klovi::bundle::testing {
namespace {

namespace fs = std::filesystem;
using klovi::testing::ProcessResult;

constexpr const char* kMarker = "TRANSCRIPT_PENDING_1765965600_4242";

class SummaryScriptsTest : public BundleTest {
 protected:
  // No settings are written here. Each test has to do that before its first script, through
  // useServer() or writeSettings().
  void SetUp() override {
    BundleTest::SetUp();
    writeDestinations();
    audio_ = meeting("meeting.m4a");
    writeTranscript(audio_);
  }

  // Settings with the model server and the recordings folder.
  void useServer(const LlmServer& llm) const {
    // Replaces the whole settings file, so anything an earlier writeSettings() put there is gone.
    // The recordings folder is named because klovi-retry-summary checks a recording's sidecar
    // against it.
    writeSettings(llm.settings() + "KLOVI_AUDIO_DIR=" + recordings() + "\n");
  }

  // The pipeline's note for the meeting, its summary written by `llm`.
  std::string deliverNote(LlmServer::Options options) {
    // The server lives as long as this call. The settings still point at it afterwards, so a test
    // that needs a model again must start its own server and call useServer().
    LlmServer llm(std::move(options));
    useServer(llm);
    ProcessResult result = run({script("lib/transcribe-and-append.sh"), audio_, "", kMarker});
    // Status 0 is expected even when the model fails: the note is delivered all the same, and the
    // failure shows in the sidecar and the ledger.
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    std::vector<std::string> notes = vaultNotes();
    // An ASSERT cannot be used in a function that returns a value, so a missing note is reported
    // here and the return guards against indexing an empty list.
    EXPECT_EQ(notes.size(), 1u);
    return notes.empty() ? "" : notes[0];
  }

  // Lines count from 0: after deliverNote(), 0 is the delivery's own line and 1 is the first
  // retry. A missing line fails the test and gives an empty value instead of reading past the end;
  // a line that does not parse gives the same empty value.
  json::JSONValue ledgerLine(std::size_t index) const {
    std::vector<std::string> ledger = lines("usage.jsonl");
    EXPECT_GT(ledger.size(), index);
    if (ledger.size() <= index) return {};
    return json::parseValue(ledger[index]).value_or(json::JSONValue());
  }

  // A recording's sidecar sits beside it and keeps its full name, as in
  // meeting.m4a.summary.failed.
  std::string sidecar() const { return audio_ + ".summary.failed"; }

  // A transcript imported through klovi-import under `marker` with the
  // model `llm` plays; its note.
  std::string importTranscript(const std::string& marker, LlmServer::Options options) {
    // As in deliverNote(), the server is gone when this returns. The vault must hold exactly one
    // note afterwards, so call this once in a test and not together with deliverNote().
    LlmServer llm(std::move(options));
    useServer(llm);
    klovi::testing::writeFile(path("talk.vtt"), std::string("WEBVTT\n\n00:00:01.000 --> "
                                                            "00:00:04.000\n<v Ana>") +
                                                    kOthersLine + "\n");
    klovi::testing::writeFile(path("import.json"),
                              R"({"input_path":")" + path("talk.vtt") +
                                  R"(","destination":{"type":"inbox"},"run_marker":")" + marker +
                                  R"("})");
    ProcessResult imported = run({script("bin/klovi-import"), "apply", path("import.json")});
    EXPECT_EQ(imported.status, 0) << imported.err;
    std::vector<std::string> notes = vaultNotes();
    EXPECT_EQ(notes.size(), 1u);
    return notes.empty() ? "" : notes[0];
  }
  std::string importSidecar(const std::string& marker) const {
    // An import has no recording to sit beside, so its sidecar is named by the marker, for example
    // import-failures/IMPORT_1765965700_7.summary.failed in the state folder.
    return statePath("import-failures/" + marker + ".summary.failed");
  }

  std::string audio_;
};

// A summary text that differs from the one the other servers give, so a test can tell a rewritten
// note from an untouched one.
LlmServer::Options rewriting() {
  LlmServer::Options options;
  options.summary = "## Summary\n\nWritten again: the release ships on Friday.";
  return options;
}

TEST_F(SummaryScriptsTest, ARetryLandsTheFailedSummaryInItsNote) {
  const std::string note = deliverNote(LlmServer::Options::failingWith(500));
  // The retry needs a sidecar to work from, so the test stops here if the failing server did not
  // lead to one.
  ASSERT_TRUE(exists(sidecar()));
  ASSERT_EQ(member(ledgerLine(0), "summary"), "failed");

  LlmServer llm(LlmServer::Options::grounding(kOthersLine, kMeLine));
  useServer(llm);
  ProcessResult retry = run({script("bin/klovi-retry-summary"), "--run", sidecar()});
  ASSERT_EQ(retry.status, 0) << retry.out << retry.err;
  // The whole of standard output is compared: one line naming the sidecar and the note.
  EXPECT_EQ(retry.out, "✓ " + sidecar() + ": the summary is in " + note + "\n");

  const std::string text = read(note);
  EXPECT_NE(text.find("## Summary\n\nThe team agreed to ship the release on Friday."),
            std::string::npos)
      << text;
  // The failure notice has to be replaced by the summary, not left standing beside it.
  EXPECT_EQ(text.find("Summarization failed"), std::string::npos) << text;
  EXPECT_NE(text.find("### Action Items"), std::string::npos) << text;
  EXPECT_FALSE(exists(sidecar()));

  // The retry adds a second line and leaves the delivery's line alone. Its event field sets it
  // apart from a run line, which is why the same marker may appear twice in the ledger.
  json::JSONValue retryLine = ledgerLine(1);
  EXPECT_EQ(member(retryLine, "event"), "retry");
  EXPECT_EQ(member(retryLine, "marker"), kMarker);
  EXPECT_EQ(member(retryLine, "summary"), "ok");
  EXPECT_EQ(member(retryLine, "target"), note);
  EXPECT_EQ(member(retryLine, "summary_provider"), "ollama");
}

TEST_F(SummaryScriptsTest, ARetryThatFailsAgainSaysWhyAndKeepsTheSidecar) {
  const std::string note = deliverNote(LlmServer::Options::failingWith(500));
  const std::string before = read(note);

  LlmServer llm(LlmServer::Options::failingWith(429));
  // A different error from the first one, so the reason printed has to come from this attempt.
  useServer(llm);
  ProcessResult retry = run({script("bin/klovi-retry-summary"), "--run", sidecar()});
  EXPECT_EQ(retry.status, 1);
  // The reason goes to standard output with the sidecar's path, in the same shape as the success
  // line.
  EXPECT_TRUE(retry.out.starts_with("✗ " + sidecar() + ": provider ollama")) << retry.out;
  EXPECT_TRUE(exists(sidecar()));
  EXPECT_EQ(read(note), before);
  // A failed retry leaves no ledger line; the one present is from the delivery.
  EXPECT_EQ(lines("usage.jsonl").size(), 1u);
}

TEST_F(SummaryScriptsTest, ARetryRefusesBeforeChangingAnything) {
  const std::string note = deliverNote(LlmServer::Options::failingWith(500));
  const std::string before = read(note);
  const std::string elsewhere = path("elsewhere/meeting.m4a.summary.failed");
  fs::create_directories(path("elsewhere"));
  // A copy of the real sidecar, so that its place outside the recordings folder is the one thing
  // wrong with it.
  fs::copy_file(sidecar(), elsewhere);
  // This server would answer. A retry that got past the checks would therefore succeed and be seen
  // in the note, the sidecar and the request count.
  LlmServer llm(LlmServer::Options::answering());
  useServer(llm);

  struct Case {
    std::vector<std::string> args;
    std::string reason;  // in the last line of standard error
  };
  // An empty value and values that start with a dash are refused as operands, which keeps "-rf"
  // from being taken for a path. The later cases pass the option parsing and fail on what the path
  // names: a missing note, a missing sidecar, or a file without the sidecar suffix.
  const Case cases[] = {
      {{"--run", elsewhere}, "sidecar must live in " + recordings()},
      {{"--run", ""}, "usage: "},
      {{"--run", "-rf"}, "usage: "},
      {{"--run", sidecar(), "--note", "--x"}, "usage: "},
      {{"--run", sidecar(), "--note", path("gone.md")}, "no note at "},
      {{"--run", audio_ + ".missing.summary.failed"}, "no sidecar at "},
      {{"--run", audio_}, "not a summary-failure sidecar"},
      {{}, "usage: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args.back());
    std::vector<std::string> argv = {script("bin/klovi-retry-summary")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProcessResult result = run(argv);
    EXPECT_EQ(result.status, 64);
    std::string err = result.err;
    while (!err.empty() && err.back() == '\n') err.pop_back();
    // With the trailing newlines gone, this takes the text after the last remaining one: "a\nb"
    // gives "b", and a single line is taken whole.
    const std::string last =
        err.substr(err.rfind('\n') == std::string::npos ? 0 : err.rfind('\n') + 1);
    EXPECT_NE(last.find(c.reason), std::string::npos) << last;
  }
  EXPECT_EQ(read(note), before);
  EXPECT_TRUE(exists(sidecar()));
  EXPECT_EQ(llm.requestCount(), 0u);
  EXPECT_EQ(lines("usage.jsonl").size(), 1u);
}

// An import keeps its sidecar in the state folder and its transcript in
// its saved note: the retry reads both and writes into the one note.
TEST_F(SummaryScriptsTest, AFailedImportSummaryIsRetriedIntoItsOneNote) {
  const std::string marker = "IMPORT_1765965700_7";
  const std::string note = importTranscript(marker, LlmServer::Options::failingWith(500));
  // Hides the sidecar() method for this test, which would give the recording's path and not the
  // import's.
  const std::string sidecar = importSidecar(marker);
  ASSERT_TRUE(exists(sidecar));
  ASSERT_NE(read(note).find("Summarization failed"), std::string::npos);
  const std::string failed = read(note);

  {
    // The inner block ends this failing server before the next one starts. The failed attempt must
    // leave sidecar and note as they were, or the second retry would have nothing to work from.
    LlmServer llm(LlmServer::Options::failingWith(429));
    useServer(llm);
    ProcessResult again = run({script("bin/klovi-retry-summary"), "--run", sidecar});
    EXPECT_EQ(again.status, 1) << again.err;
    EXPECT_TRUE(again.out.starts_with("✗ " + sidecar + ": ")) << again.out;
    EXPECT_TRUE(exists(sidecar));
    EXPECT_EQ(read(note), failed);
  }

  LlmServer llm(rewriting());
  useServer(llm);
  ProcessResult retry = run({script("bin/klovi-retry-summary"), "--run", sidecar});
  ASSERT_EQ(retry.status, 0) << retry.out << retry.err;
  EXPECT_EQ(retry.out, "✓ " + sidecar + ": the summary is in " + note + "\n");
  const std::string text = read(note);
  EXPECT_NE(text.find("## Summary\n\nWritten again: the release ships on Friday."),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Summarization failed"), std::string::npos) << text;
  // The transcript line must survive, because the saved note is where an import keeps its
  // transcript.
  EXPECT_NE(text.find(kOthersLine), std::string::npos) << text;
  EXPECT_EQ(vaultNotes(), std::vector<std::string>{note});
  EXPECT_FALSE(exists(sidecar));
  const std::vector<std::string> ledger = lines("usage.jsonl");
  // Two lines for three runs: the import and the retry that worked. The size is asserted before
  // ledger[1] is read.
  ASSERT_EQ(ledger.size(), 2u);
  json::JSONValue retryLine = json::parseValue(ledger[1]).value_or(json::JSONValue());
  EXPECT_EQ(member(retryLine, "event"), "retry");
  EXPECT_EQ(member(retryLine, "marker"), marker);
  EXPECT_EQ(member(retryLine, "summary"), "ok");
  EXPECT_EQ(member(retryLine, "target"), note);
}

TEST_F(SummaryScriptsTest, AResummarizedImportIsNoLongerFailed) {
  const std::string marker = "IMPORT_1765965700_8";
  const std::string note = importTranscript(marker, LlmServer::Options::failingWith(500));
  ASSERT_TRUE(exists(importSidecar(marker)));
  LlmServer llm(rewriting());
  useServer(llm);
  ProcessResult result =
      run({script("bin/klovi-resummarize"), "--artifact", marker, "--target", note});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(read(note).find("Written again"), std::string::npos) << read(note);
  EXPECT_FALSE(exists(importSidecar(marker)));
  const std::vector<std::string> ledger = lines("usage.jsonl");
  ASSERT_EQ(ledger.size(), 2u);
  json::JSONValue line = json::parseValue(ledger[1]).value_or(json::JSONValue());
  // A rewrite is recorded with the same event name as a retry of a failed summary.
  EXPECT_EQ(member(line, "event"), "retry");
  EXPECT_EQ(member(line, "marker"), marker);
  EXPECT_EQ(member(line, "summary"), "ok");
}

TEST_F(SummaryScriptsTest, AResummarizeRewritesTheNotesSummaryAndRecordsIt) {
  const std::string note = deliverNote(LlmServer::Options::answering());
  LlmServer llm(rewriting());
  useServer(llm);

  ProcessResult result =
      run({script("bin/klovi-resummarize"), audio_, "--target", note, "--marker", kMarker},
          {"SUMMARIZE_INSTRUCTIONS=Keep it short.", "KLOVI_TEMPLATE_ID="});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string text = read(note);
  EXPECT_NE(text.find("## Summary\n\nWritten again: the release ships on Friday."),
            std::string::npos)
      << text;
  // The old summary must be gone while the transcript, checked next, stays in place.
  EXPECT_EQ(text.find("The team agreed"), std::string::npos) << text;
  EXPECT_NE(text.find(kOthersLine), std::string::npos);
  json::JSONValue line = ledgerLine(1);
  EXPECT_EQ(member(line, "event"), "retry");
  EXPECT_EQ(member(line, "marker"), kMarker);
  EXPECT_EQ(member(line, "audio"), audio_);
  // The recording's own summary state is left as it was.
  EXPECT_FALSE(exists(sidecar()));
}

TEST_F(SummaryScriptsTest, AnImportedNoteIsWrittenAgainFromItsArtifact) {
  // A transcript imported through klovi-import, without a summary.
  writeSettings("SUMMARIZE_ENABLED=0\n");
  // With summaries switched off the import makes no model call, so no server is needed yet.
  klovi::testing::writeFile(path("talk.vtt"),
                            "WEBVTT\n\n00:00:01.000 --> 00:00:04.000\n<v Ana>We will ship the "
                            "release on Friday.\n");
  klovi::testing::writeFile(path("import.json"),
                            R"({"input_path":")" + path("talk.vtt") +
                                R"(","destination":{"type":"inbox"},"run_marker":"IMPORT_1_7"})");
  ProcessResult imported = run({script("bin/klovi-import"), "apply", path("import.json")});
  ASSERT_EQ(imported.status, 0) << imported.err;
  std::vector<std::string> notes = vaultNotes();
  ASSERT_EQ(notes.size(), 1u);
  const std::string note = notes[0];

  LlmServer llm(rewriting());
  // Rewriting the settings file also removes SUMMARIZE_ENABLED=0, so summaries are no longer
  // switched off when the script runs.
  useServer(llm);
  ProcessResult result =
      run({script("bin/klovi-resummarize"), "--artifact", "IMPORT_1_7", "--target", note});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string text = read(note);
  EXPECT_NE(text.find("Written again: the release ships on Friday."), std::string::npos) << text;
  EXPECT_NE(text.find("We will ship the release on Friday."), std::string::npos) << text;
}

TEST_F(SummaryScriptsTest, AResummarizeOfANoteWithoutItsBlockChangesNothing) {
  LlmServer llm(rewriting());
  useServer(llm);
  const std::string note = vault() + "/Other.md";
  klovi::testing::writeFile(note, "# Other\n\nNo transcript here.\n");

  ProcessResult result = run({script("bin/klovi-resummarize"), audio_, "--target", note});
  // Status 2 and not 64: the command line is well formed, but the note holds no block whose
  // summary could be replaced.
  EXPECT_EQ(result.status, 2) << result.err;
  EXPECT_EQ(read(note), "# Other\n\nNo transcript here.\n");
  EXPECT_TRUE(lines("usage.jsonl").empty());
}

TEST_F(SummaryScriptsTest, AHandBackPrintsTheEnvelopeAndSummaryAndTouchesNothing) {
  LlmServer llm(LlmServer::Options::grounding(kOthersLine, kMeLine));
  useServer(llm);

  ProcessResult result = run({script("bin/klovi-resummarize"), audio_, "--summary-out"});
  ASSERT_EQ(result.status, 0) << result.err;
  // The first newline separates the two parts of the output: one line of JSON, then the summary as
  // Markdown. It must be found before the split, since npos + 1 wraps to 0 and the whole output
  // would pass for the summary.
  const std::size_t feed = result.out.find('\n');
  ASSERT_NE(feed, std::string::npos);
  auto envelope = json::parseValue(result.out.substr(0, feed));
  ASSERT_TRUE(envelope.has_value()) << result.out;
  EXPECT_EQ(member(*envelope, "status"), "ok");
  EXPECT_TRUE(result.out.substr(feed + 1).starts_with(
      "## Summary\n\nThe team agreed to ship the release on Friday."))
      << result.out;
  // The breadcrumbs pass through as the engine wrote them.
  EXPECT_NE(result.err.find("\nklovi-summary-model: ollama qwen3:8b\n"), std::string::npos)
      << result.err;
  EXPECT_TRUE(vaultNotes().empty());
  // No ledger file exists at all: a hand-back records nothing, unlike a rewrite into a note.
  EXPECT_FALSE(exists(statePath("usage.jsonl")));
}

TEST_F(SummaryScriptsTest, AResummarizeRefusesPathsAndIdsThatCouldBeOptions) {
  LlmServer llm(rewriting());
  useServer(llm);
  // Beyond values that are empty, start with a dash or contain a space, a 129-character id is
  // refused as too long. The last cases cover the destination: a recording alone is incomplete,
  // and --summary-out together with --target is a contradiction.
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"-x.m4a", "--summary-out"},
      {"", "--summary-out"},
      {"--artifact", "-id", "--summary-out"},
      {"--artifact", "has space", "--summary-out"},
      {"--artifact", std::string(129, 'a'), "--summary-out"},
      {audio_, "--target", "-note.md"},
      {audio_, "--target"},
      {audio_},
      {audio_, "--summary-out", "--target", vault() + "/x.md"},
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(args.empty() ? "none" : args[0]);
    std::vector<std::string> argv = {script("bin/klovi-resummarize")};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_EQ(run(argv).status, 64);
  }
  // The server was ready to answer, so a count of zero shows that the refusals came before any
  // model call.
  EXPECT_EQ(llm.requestCount(), 0u);
}

}  // namespace
}  // namespace klovi::bundle::testing
