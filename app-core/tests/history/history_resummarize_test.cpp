// Re-summarize: the readers of the script's hand-back, the engine's
// breadcrumbs and its amendment line; the note-file runs and the in-place
// procedure over script doubles of bin/klovi-resummarize, the real
// klovi-engine usage-line and the real in-place updaters.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "history_actions_fixture.h"
#include "klovi/app/history/history_actions.h"
#include "klovi/delivery/core/artifact_store.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/notes/notes_html_renderer.h"
#include "klovi/delivery/notes/scripted_notes_automation.h"
#include "klovi/json/parser.h"
#include "klovi/testing/file_contents.h"

namespace klovi::app {
namespace {

namespace fs = std::filesystem;
using klovi::testing::readFile;
using klovi::testing::writeFile;
using library::HistoryFallbackProvider;
using library::HistorySummaryModel;
using library::HistorySummaryProvider;
using Outcome = HistoryActions::ResummarizeOutcome;
using Handback = HistoryActions::SummaryHandback;

TEST(ResummarizeReadersTest, SourceArgumentsNameTheRecordingOrTheArtifact) {
  using R = ResummarizeTarget;
  EXPECT_EQ(HistoryActions::sourceArguments(R::Recording{"/r/a.m4a"}),
            (std::vector<std::string>{"/r/a.m4a"}));
  EXPECT_EQ(HistoryActions::sourceArguments(R::ImportArtifact{"imp-1.x_y"}),
            (std::vector<std::string>{"--artifact", "imp-1.x_y"}));
  // Refused are an empty value, one that starts with "-" and could be read as an option, an id
  // with a space, and an id of 129 characters; 128 are still accepted, as the last check shows.
  for (const R::Source& refused :
       {R::Source{R::Recording{""}}, R::Source{R::Recording{"-a.m4a"}},
        R::Source{R::ImportArtifact{""}}, R::Source{R::ImportArtifact{"-id"}},
        R::Source{R::ImportArtifact{"has space"}},
        R::Source{R::ImportArtifact{std::string(129, 'a')}}}) {
    EXPECT_EQ(HistoryActions::sourceArguments(refused), std::nullopt);
  }
  EXPECT_TRUE(HistoryActions::sourceArguments(R::ImportArtifact{std::string(128, 'a')}));
}

// The text splits at its first line feed. What stands before it is the envelope, a JSON object or
// nothing; what follows is the summary, kept as it is with its own blank lines. So {}, a line feed
// and S give the envelope {} and the summary S, and a leading line feed gives no envelope. An
// array, other text or broken JSON in front, a blank summary or no line feed at all yields
// nothing.
TEST(ResummarizeReadersTest, TheHandbackIsAnEnvelopeLineAndTheSummary) {
  struct Case {
    std::string out;
    std::optional<Handback> expected;
  } cases[] = {
      {"\n## Summary\n\nNew.\n", Handback{std::nullopt, "## Summary\n\nNew.\n"}},
      {"{}\nS", Handback{"{}", "S"}},
      {R"({"status":"ok","decisions":1})"
       "\nS\n",
       Handback{R"({"status":"ok","decisions":1})", "S\n"}},
      {"[1]\nS\n", std::nullopt},
      {"not json\nS\n", std::nullopt},
      {"{broken\nS\n", std::nullopt},
      {"\n  \n\n\t", std::nullopt},
      {"no line feed at all", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(HistoryActions::summaryHandback(c.out), c.expected);
  }
}

TEST(ResummarizeReadersTest, BreadcrumbsNameTheLastValidProviderAndModel) {
  EXPECT_EQ(HistoryActions::summaryFallbackFrom("klovi-summary-fallback: anthropic\nnoise\n"
                                                "klovi-summary-fallback: openai\n"),
            HistoryFallbackProvider::openai);
  // The last valid line is the first one here: local-mlx is not accepted as a fallback provider,
  // and neither is azure with its trailing space, so ollama stands.
  EXPECT_EQ(HistoryActions::summaryFallbackFrom("klovi-summary-fallback: ollama\n"
                                                "klovi-summary-fallback: local-mlx\n"
                                                "klovi-summary-fallback: azure \n"),
            HistoryFallbackProvider::ollama);
  // A carriage return counts as part of the line, so the name no longer matches.
  EXPECT_EQ(HistoryActions::summaryFallbackFrom("klovi-summary-fallback: openai\r\nnext\n"),
            std::nullopt);

  EXPECT_EQ(HistoryActions::summaryModel("klovi-summary-model: local-mlx llama-3.2-3b\n"),
            (HistorySummaryModel{HistorySummaryProvider::localMLX, "llama-3.2-3b"}));
  // Every line after the first is rejected: a model name of 129 characters, a "!" in the name, a
  // second space before the provider, no model, and a provider called mlx. Rejected lines are
  // passed over and don't cancel the earlier match.
  EXPECT_EQ(HistoryActions::summaryModel("klovi-summary-model: ollama qwen3:8b\n"
                                         "klovi-summary-model: openai " +
                                         std::string(129, 'm') +
                                         "\nklovi-summary-model: openai gpt!\n"
                                         "klovi-summary-model:  openai gpt\n"
                                         "klovi-summary-model: openai\n"
                                         "klovi-summary-model: mlx x\n"),
            (HistorySummaryModel{HistorySummaryProvider::ollama, "qwen3:8b"}));
  EXPECT_EQ(HistoryActions::summaryModel("klovi-summary-model: openai gpt-4o\r\n"), std::nullopt);
}

// The line is accepted when it is a single JSON object for a retry whose marker and audio agree
// with what the caller gave. One closing line feed is allowed and cut off; a second one or a
// second line is refused.
TEST(ResummarizeReadersTest, TheAmendmentLineMustBeThisRecordingsRetry) {
  const std::string good = R"({"audio":"/r/a.m4a","event":"retry","marker":"M1","ts":1})";
  // With no audio given, "-" or no audio field at all is the right echo, and a real path is
  // refused. A marker that starts with "-" counts as not given, so getting it back is refused and
  // an empty one is accepted.
  struct Case {
    std::string name;
    std::string out;
    std::optional<std::string> marker, audio;
    bool accepted;
  } cases[] = {
      {"one line", good + "\n", "M1", "/r/a.m4a", true},
      {"without its line feed", good, "M1", "/r/a.m4a", true},
      {"two line feeds", good + "\n\n", "M1", "/r/a.m4a", false},
      {"two lines", good + "\n" + good + "\n", "M1", "/r/a.m4a", false},
      {"another marker", good, "M2", "/r/a.m4a", false},
      {"another audio", good, "M1", "/r/b.m4a", false},
      {"a split event", R"({"audio":"/r/a.m4a","event":"split","marker":"M1"})", "M1", "/r/a.m4a",
       false},
      {"an array", R"([{"event":"retry"}])", std::nullopt, std::nullopt, false},
      {"empty", "\n", std::nullopt, std::nullopt, false},
      {"no audio given, '-' back", R"({"audio":"-","event":"retry"})", std::nullopt, std::nullopt,
       true},
      {"no audio given, none back", R"({"event":"retry"})", std::nullopt, "", true},
      {"no audio given, one back", R"({"audio":"/r/a.m4a","event":"retry"})", std::nullopt,
       std::nullopt, false},
      {"flag-shaped marker, one back", R"({"event":"retry","marker":"-x"})", "-x", std::nullopt,
       false},
      {"flag-shaped marker, empty back", R"({"event":"retry","marker":""})", "-x", std::nullopt,
       true},
      {"non-string marker", R"({"event":"retry","marker":7})", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto line = HistoryActions::resummarizeAmendmentLine(c.out, c.marker, c.audio);
    EXPECT_EQ(line.has_value(), c.accepted);
    if (line) {
      EXPECT_EQ(line->find('\n'), std::string::npos);
    }
  }
}

class ResummarizeRunTest : public ::testing::Test, protected testing::HistoryActionsFixture {
 protected:
  // bin/klovi-resummarize writes its arguments and the two variables, then
  // runs `body`.
  void resummarizeScript(const std::string& body) {
    // Arguments are written one to a line, replacing those of the run before. ${NAME-unset} prints
    // "unset" for a variable that is missing and nothing for one that is set but empty, which
    // keeps the two apart. The body comes last, so its exit status is the script's.
    root_.script("klovi-resummarize",
                 "printf '%s\\n' \"$@\" > '" + root_.path("args") + "'\n" +
                     "printf 'instructions=%s template=%s\\n' \"${SUMMARIZE_INSTRUCTIONS-unset}\" "
                     "\"${KLOVI_TEMPLATE_ID-unset}\" > '" +
                     root_.path("env") + "'\n" + body);
  }
  // Empty text when the script has not run, which is how a test proves that nothing was started.
  std::string args() const {
    return fs::exists(root_.path("args")) ? readFile(root_.path("args")) : std::string();
  }
  static ResummarizeTarget fileTarget(
      std::string note,
      ResummarizeTarget::Source source = ResummarizeTarget::Recording{"/r/a.m4a"}) {
    return ResummarizeTarget{ResummarizeTarget::File{std::move(note)}, std::move(source)};
  }
};

TEST_F(ResummarizeRunTest, TheNoteFileFormNamesSourceTargetAndMarker) {
  resummarizeScript("exit 0");
  EXPECT_EQ(actions().resummarize(fileTarget("/v/Note.md"), "M1", "", std::nullopt),
            Outcome::patched);
  EXPECT_EQ(args(), "/r/a.m4a\n--target\n/v/Note.md\n--marker\nM1\n");

  EXPECT_EQ(
      actions().resummarize(fileTarget("/v/Note.md", ResummarizeTarget::ImportArtifact{"imp"}),
                            std::nullopt, "", std::nullopt),
      Outcome::patched);
  EXPECT_EQ(args(), "--artifact\nimp\n--target\n/v/Note.md\n");

  // An unusable marker doesn't stop the run: an empty one or one starting with "-" is dropped, and
  // the source and target go through as usual.
  for (const std::optional<std::string>& unusable :
       {std::optional<std::string>(""), std::optional<std::string>("-m")}) {
    EXPECT_EQ(actions().resummarize("/r/a.m4a", "/v/Note.md", unusable, "", std::nullopt),
              Outcome::patched);
    EXPECT_EQ(args(), "/r/a.m4a\n--target\n/v/Note.md\n");
  }
}

TEST_F(ResummarizeRunTest, UnusablePathsRunNothing) {
  resummarizeScript("exit 0");
  // Each call spoils one value: the note path starts with "-" or is empty, the audio path starts
  // with "-", or the artifact id has a space. The script would exit 0, so the failed outcomes and
  // the missing arguments file together show it was not started.
  EXPECT_EQ(actions().resummarize(fileTarget("-note.md"), "M1", "", std::nullopt), Outcome::failed);
  EXPECT_EQ(actions().resummarize(fileTarget(""), "M1", "", std::nullopt), Outcome::failed);
  EXPECT_EQ(actions().resummarize("-a.m4a", "/v/Note.md", "M1", "", std::nullopt), Outcome::failed);
  EXPECT_EQ(actions().resummarize(
                fileTarget("/v/Note.md", ResummarizeTarget::ImportArtifact{"has space"}), "M1", "",
                std::nullopt),
            Outcome::failed);
  EXPECT_EQ(args(), "");
}

TEST_F(ResummarizeRunTest, TheStatusDecidesTheOutcome) {
  struct Case {
    const char* body;
    Outcome outcome;
  } cases[] = {{"exit 0", Outcome::patched},
               {"exit 2", Outcome::needsManual},
               {"exit 1", Outcome::failed},
               {"kill -KILL $$", Outcome::failed},
               // Signal 2 is no exit status 2: an interrupted script found nothing.
               {"kill -INT $$", Outcome::failed}};
  for (const auto& c : cases) {
    resummarizeScript(c.body);
    EXPECT_EQ(actions().resummarize(fileTarget("/v/Note.md"), "M1", "", std::nullopt), c.outcome)
        << c.body;
  }
  fs::remove(root_.bin() + "/klovi-resummarize");
  EXPECT_EQ(actions().resummarize(fileTarget("/v/Note.md"), "M1", "", std::nullopt),
            Outcome::failed);
}

TEST_F(ResummarizeRunTest, InstructionsAreAlwaysSetAndAnEmptyTemplateIsRemoved) {
  // The settings file names a template, so the first run shows that an empty choice removes the
  // variable instead of letting the setting through.
  writeFile(root_.home() + "/.config/klovi/env",
            "KLOVI_TEMPLATE_ID=from-settings\nKLOVI_DESTINATIONS_FILE=" + destinations() + "\n");
  resummarizeScript("exit 0");
  (void)actions().resummarize(fileTarget("/v/Note.md"), "M1", "", "");
  EXPECT_EQ(readFile(root_.path("env")), "instructions= template=unset\n");
  (void)actions().resummarize(fileTarget("/v/Note.md"), "M1", "Focus on\nthe budget", "sales");
  // The line feed in the instructions reaches the script as a space, and the chosen template
  // replaces the one from the settings.
  EXPECT_EQ(readFile(root_.path("env")), "instructions=Focus on the budget template=sales\n");
}

// The in-place procedure with a script double handing back what the test
// chooses, the real engine composing the amendment and the real Apple
// Notes updater over a scripted Notes store.
class InPlaceResummarizeTest : public ResummarizeRunTest {
 protected:
  // The pieces have to agree: the profile "notes" points at account acc1 and folder f1, the
  // scripted store offers both, and the artifact saved as M1 is the one run() names. A change to
  // one id here has to be made in the others too.
  InPlaceResummarizeTest() {
    fs::create_symlink(KLOVI_ENGINE_BINARY, root_.bin() + "/klovi-engine");
    klovi::testing::writeFile(
        destinations(), R"({"v":1,"profiles":[{"profile_id":"notes","connector":"apple_notes",)"
                        R"("config":{"account_id":"acc1","folder_id":"f1"}}]})");
    notes_ = std::make_shared<delivery::ScriptedNotesAutomation>(
        std::vector<delivery::ScriptedNotesAutomation::Step>{},
        std::vector<delivery::NotesAccountRef>{{"acc1", "Work"}},
        std::vector<delivery::NotesFolderRef>{{"f1", "Meetings", "acc1", false}});
    artifact_.artifactId = "M1";
    artifact_.createdAt = 1765965600;
    artifact_.title = "Weekly sync";
    artifact_.source.audioPath = audio();
    artifact_.content.markdown = "# Weekly sync\n";
    artifact_.content.sections.summaryMarkdown = "The old summary.";
    artifact_.content.sections.transcriptMarkdown = "## Transcript\nMe: hello\nThem: hi";
    const delivery::DeliveryEnvironment paths(state());
    EXPECT_TRUE(delivery::ArtifactStore(paths.artifactsDir(), platform::FileSystem::posix())
                    .save(artifact_));
    notes_->seed("n1", "Weekly sync", delivery::NotesHTMLRenderer::createBody(artifact_), "f1",
                 "acc1");
  }
  std::string audio() const { return root_.path("rec/a.m4a"); }
  HistoryActions inPlaceActions() {
    // Each run gets a new updater over the same notes_ store, which the lambda's own pointer keeps
    // alive. The permission check is replaced by one that answers granted.
    auto updater =
        std::make_shared<AppleNotesResummarize>(env(), environment_.variables(), sys_, refusals_);
    updater->gate = [] { return NotesAutomationPermission::granted(); };
    updater->notesTransport = [notes = notes_] { return notes; };
    return HistoryActions(env(), sys_, refusals_, nullptr, updater);
  }
  // The marker given to the amendment is separate from the M1 in the target, so a test can empty
  // the one and still reach the right artifact and note.
  Outcome run(const std::string& scriptBody, std::optional<std::string> marker = "M1") {
    resummarizeScript(scriptBody);
    const ResummarizeTarget target{AppleNotesResummarizeTarget{"M1", "notes", "n1"},
                                   ResummarizeTarget::Recording{audio()}};
    return inPlaceActions().resummarize(target, marker, "", std::nullopt);
  }
  std::string body() const { return notes_->body("n1").value_or(""); }
  std::vector<std::string> ledger() const {
    const std::string path = state() + "/usage.jsonl";
    std::vector<std::string> lines;
    if (!fs::exists(path)) return lines;
    std::istringstream in(readFile(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string log() const { return fs::exists(logPath()) ? readFile(logPath()) : ""; }

  std::shared_ptr<delivery::ScriptedNotesAutomation> notes_;
  delivery::NoteArtifact artifact_;
};

TEST_F(InPlaceResummarizeTest, AHandbackWithoutEnvelopeIsAmendedWithoutOne) {
  // The summary goes to standard output and the breadcrumbs to standard error, where they are read
  // without becoming part of the note. The empty first line means no envelope.
  EXPECT_EQ(run("printf '\\n## Summary\\n\\nFresh words.\\n'; "
                "echo 'klovi-summary-fallback: openai' >&2; "
                "echo 'klovi-summary-model: local-mlx llama-3.2-3b' >&2"),
            Outcome::patched);
  // In place, the script is asked to hand the summary back with --summary-out; it gets no target
  // and no marker, as writing the note is the updater's part.
  EXPECT_EQ(readFile(root_.path("args")), audio() + "\n--summary-out\n");
  EXPECT_NE(body().find("Fresh words."), std::string::npos) << body();
  const auto lines = ledger();
  ASSERT_EQ(lines.size(), 1u);
  auto line = json::parseValue(lines[0]);
  ASSERT_TRUE(line && line->objectValue());
  const auto& object = *line->objectValue();
  EXPECT_EQ(object.count("structured"), 0u);
  EXPECT_EQ(*object.at("summary_fallback_from").stringValue(), "openai");
  EXPECT_EQ(*object.at("summary_provider").stringValue(), "local-mlx");
  EXPECT_EQ(*object.at("summary_model").stringValue(), "llama-3.2-3b");
  EXPECT_EQ(*object.at("marker").stringValue(), "M1");
  EXPECT_EQ(log(), "");
}

TEST_F(InPlaceResummarizeTest, AnUnusableHandbackNeverReachesTheNote) {
  const std::string before = body();
  // The failed run hands back a usable summary and is refused for its status alone. The oversized
  // one adds 2100000 bytes to a short summary, just over the limit of 2097152. The byte ff cannot
  // occur in valid UTF-8.
  struct Case {
    const char* name;
    std::string script;
  } cases[] = {
      {"a JSON array first", "printf '[1]\\nNew summary\\n'"},
      {"not JSON first", "printf 'oops\\nNew summary\\n'"},
      {"no summary", "printf '{}\\n  \\n'"},
      {"a failed run", "printf '\\nNew summary\\n'; exit 1"},
      {"over 2 MiB", "printf '\\nNew summary\\n'; head -c 2100000 /dev/zero | tr '\\0' 'z'"},
      {"not UTF-8", "printf '\\nNew \\xff summary\\n'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.script), Outcome::failed);
  }
  EXPECT_EQ(body(), before);
  EXPECT_TRUE(ledger().empty());
  EXPECT_EQ(log(), "");
}

TEST_F(InPlaceResummarizeTest, AnEmptyMarkerIsLeftOutOfTheAmendment) {
  EXPECT_EQ(run("printf '\\nFresh words.\\n'", ""), Outcome::patched);
  const auto lines = ledger();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("\"marker\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"audio\":\"" + audio() + "\""), std::string::npos) << lines[0];
}

TEST_F(InPlaceResummarizeTest, TheUpdatersFailureIsLoggedWithTheSubject) {
  // The artifact stays and the note goes, so the hand-back is good and the failure comes from the
  // updater.
  notes_->remove("n1");
  EXPECT_EQ(run("printf '\\nFresh words.\\n'"), Outcome::failed);
  EXPECT_NE(log().find("] klovi-resummarize: the Apple Notes note was not updated (not_found: "),
            std::string::npos)
      << log();
  EXPECT_TRUE(log().ends_with("); it keeps its summary audio=" + audio() + " marker=M1\n"))
      << log();
  // The amendment depends on the note having been updated, so a failed update leaves the ledger
  // empty.
  EXPECT_TRUE(ledger().empty());
}

}  // namespace
}  // namespace klovi::app
