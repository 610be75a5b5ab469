// Re-summarize: the readers of the script's hand-back, the engine's
// breadcrumbs and its amendment line; the note-file runs and the in-place
// procedure over script doubles of bin/klovi-resummarize, the real
// klovi-engine usage-line and the real in-place updaters.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "history_actions_fixture.h"
#include "klovi/app/history_actions.h"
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

// A recording turns into one bare argument, an import artifact into the pair "--artifact" and its
// id. An empty optional means the source gives no usable arguments, so a caller has to check it
// before building a command.
TEST(ResummarizeReadersTest, SourceArgumentsNameTheRecordingOrTheArtifact) {
  using R = ResummarizeTarget;
  EXPECT_EQ(HistoryActions::sourceArguments(R::Recording{"/r/a.m4a"}),
            (std::vector<std::string>{"/r/a.m4a"}));
  EXPECT_EQ(HistoryActions::sourceArguments(R::ImportArtifact{"imp-1.x_y"}),
            (std::vector<std::string>{"--artifact", "imp-1.x_y"}));
  // A value that starts with a dash could be read by the script as an option, so it is refused for
  // both kinds of source, as is an empty one. An artifact id may also not hold a space.
  for (const R::Source& refused :
       {R::Source{R::Recording{""}}, R::Source{R::Recording{"-a.m4a"}},
        R::Source{R::ImportArtifact{""}}, R::Source{R::ImportArtifact{"-id"}},
        R::Source{R::ImportArtifact{"has space"}},
        R::Source{R::ImportArtifact{std::string(129, 'a')}}}) {
    EXPECT_EQ(HistoryActions::sourceArguments(refused), std::nullopt);
  }
  // The longest id that passes has 128 characters; the 129 in the refused list above is the first
  // length over the limit.
  EXPECT_TRUE(HistoryActions::sourceArguments(R::ImportArtifact{std::string(128, 'a')}));
}

// The first line feed splits the output: what stands before it is the envelope, what follows is
// the summary, kept with its own line feeds. "{}\nS" gives "{}" and "S", and an empty first line
// gives a summary without an envelope.
TEST(ResummarizeReadersTest, TheHandbackIsAnEnvelopeLineAndTheSummary) {
  struct Case {
    std::string out;
    // Empty when the whole hand-back is refused: a first line that is neither empty nor a JSON
    // object, a summary of white space alone, or output with no line feed to split at.
    std::optional<Handback> expected;
  } cases[] = {
      {"\n## Summary\n\nNew.\n", Handback{std::nullopt, "## Summary\n\nNew.\n"}},
      {"{}\nS", Handback{"{}", "S"}},
      {R"({"status":"ok","decisions":1})" "\nS\n",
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

// Both readers go through the whole log text and keep the last line that parses, so noise and
// malformed lines neither end the search nor wipe out an earlier good value.
TEST(ResummarizeReadersTest, BreadcrumbsNameTheLastValidProviderAndModel) {
  EXPECT_EQ(HistoryActions::summaryFallbackFrom("klovi-summary-fallback: anthropic\nnoise\n"
                                                "klovi-summary-fallback: openai\n"),
            HistoryFallbackProvider::openai);
  // The two later lines don't count: local-mlx isn't taken as a fallback provider, and "azure "
  // ends in a space. The answer therefore stays with the first line, ollama.
  EXPECT_EQ(HistoryActions::summaryFallbackFrom("klovi-summary-fallback: ollama\n"
                                                "klovi-summary-fallback: local-mlx\n"
                                                "klovi-summary-fallback: azure \n"),
            HistoryFallbackProvider::ollama);
  // Lines end at the line feed alone, so the carriage return stays part of the name and "openai\r"
  // matches no provider.
  EXPECT_EQ(HistoryActions::summaryFallbackFrom("klovi-summary-fallback: openai\r\nnext\n"),
            std::nullopt);

  // Unlike the fallback line, the model line does accept local-mlx as a provider.
  EXPECT_EQ(HistoryActions::summaryModel("klovi-summary-model: local-mlx llama-3.2-3b\n"),
            (HistorySummaryModel{HistorySummaryProvider::localMLX, "llama-3.2-3b"}));
  // The lines after the first each break one rule: a model name of 129 characters, a "!" in the
  // name, a second space before the provider, no model at all, and the unknown provider mlx. A
  // colon in the name, as in qwen3:8b, is allowed.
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

// The engine's output is accepted only if it is a single JSON object with the event "retry" whose
// marker and audio agree with those the caller asked for. One closing line feed may be there or
// not; a second one means a second line and is refused.
TEST(ResummarizeReadersTest, TheAmendmentLineMustBeThisRecordingsRetry) {
  const std::string good = R"({"audio":"/r/a.m4a","event":"retry","marker":"M1","ts":1})";
  struct Case {
    std::string name;
    std::string out;
    // What the caller asked for. With no audio given, null or empty, the line must name none or
    // "-". A marker such as "-x" counts as not given, so a line that returns "-x" is refused while
    // one with an empty marker passes.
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
    // An accepted line comes back without its line feed, whether or not the output had one.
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
    // The double writes one argument per line, and ">" replaces the file, so a test sees the
    // latest run only. "${NAME-unset}" without a colon prints "unset" just for a missing variable,
    // which keeps an empty value apart from a removed one. The body comes last, so its exit status
    // is the script's.
    root_.script("klovi-resummarize",
                 "printf '%s\\n' \"$@\" > '" + root_.path("args") + "'\n" +
                     "printf 'instructions=%s template=%s\\n' \"${SUMMARIZE_INSTRUCTIONS-unset}\" "
                     "\"${KLOVI_TEMPLATE_ID-unset}\" > '" +
                     root_.path("env") + "'\n" + body);
  }
  // An empty string means the script never started, since the double writes its arguments before
  // it does anything else.
  std::string args() const {
    return fs::exists(root_.path("args")) ? readFile(root_.path("args")) : std::string();
  }
  static ResummarizeTarget fileTarget(std::string note, ResummarizeTarget::Source source =
                                                            ResummarizeTarget::Recording{"/r/a.m4a"}) {
    return ResummarizeTarget{ResummarizeTarget::File{std::move(note)}, std::move(source)};
  }
};

// The source comes first, then the target, then the marker. Without a marker the "--marker" option
// goes away as well, so the script never sees it without a value.
TEST_F(ResummarizeRunTest, TheNoteFileFormNamesSourceTargetAndMarker) {
  resummarizeScript("exit 0");
  EXPECT_EQ(actions().resummarize(fileTarget("/v/Note.md"), "M1", "", std::nullopt),
            Outcome::patched);
  EXPECT_EQ(args(), "/r/a.m4a\n--target\n/v/Note.md\n--marker\nM1\n");

  EXPECT_EQ(actions().resummarize(fileTarget("/v/Note.md", ResummarizeTarget::ImportArtifact{"imp"}),
                                  std::nullopt, "", std::nullopt),
            Outcome::patched);
  EXPECT_EQ(args(), "--artifact\nimp\n--target\n/v/Note.md\n");

  // An empty or dash-led marker is dropped and the run goes on, while a path of that shape stops
  // it. This loop also takes the overload with a plain audio path, which must build the same
  // arguments.
  for (const std::optional<std::string>& unusable : {std::optional<std::string>(""),
                                                    std::optional<std::string>("-m")}) {
    EXPECT_EQ(actions().resummarize("/r/a.m4a", "/v/Note.md", unusable, "", std::nullopt),
              Outcome::patched);
    EXPECT_EQ(args(), "/r/a.m4a\n--target\n/v/Note.md\n");
  }
}

// The script would exit 0 and give "patched", so a "failed" here can only come from a refusal
// before the start. The empty args() at the end confirms that no call reached the script.
TEST_F(ResummarizeRunTest, UnusablePathsRunNothing) {
  resummarizeScript("exit 0");
  EXPECT_EQ(actions().resummarize(fileTarget("-note.md"), "M1", "", std::nullopt), Outcome::failed);
  EXPECT_EQ(actions().resummarize(fileTarget(""), "M1", "", std::nullopt), Outcome::failed);
  EXPECT_EQ(actions().resummarize("-a.m4a", "/v/Note.md", "M1", "", std::nullopt),
            Outcome::failed);
  EXPECT_EQ(actions().resummarize(
                fileTarget("/v/Note.md", ResummarizeTarget::ImportArtifact{"has space"}), "M1",
                "", std::nullopt),
            Outcome::failed);
  EXPECT_EQ(args(), "");
}

// Status 0 means patched and 2 means that the user has to act; the other endings tried here,
// status 1 and death by a signal, count as failed. "$$" is the shell's own process id, so the last
// body kills the script itself.
TEST_F(ResummarizeRunTest, TheStatusDecidesTheOutcome) {
  struct Case {
    const char* body;
    Outcome outcome;
  } cases[] = {{"exit 0", Outcome::patched},
               {"exit 2", Outcome::needsManual},
               {"exit 1", Outcome::failed},
               {"kill -KILL $$", Outcome::failed}};
  for (const auto& c : cases) {
    resummarizeScript(c.body);
    EXPECT_EQ(actions().resummarize(fileTarget("/v/Note.md"), "M1", "", std::nullopt), c.outcome)
        << c.body;
  }
  // A script that can't be started gives the same outcome as one that fails.
  fs::remove(root_.bin() + "/klovi-resummarize");
  EXPECT_EQ(actions().resummarize(fileTarget("/v/Note.md"), "M1", "", std::nullopt),
            Outcome::failed);
}

TEST_F(ResummarizeRunTest, InstructionsAreAlwaysSetAndAnEmptyTemplateIsRemoved) {
  // The settings name a template of their own, so a run that merely left the variable alone would
  // print "from-settings" and be noticed.
  writeFile(root_.home() + "/.config/klovi/env",
            "KLOVI_TEMPLATE_ID=from-settings\nKLOVI_DESTINATIONS_FILE=" + destinations() + "\n");
  resummarizeScript("exit 0");
  (void)actions().resummarize(fileTarget("/v/Note.md"), "M1", "", "");
  // The empty instructions still reach the script as a set variable, whereas the empty template
  // takes the variable out of its environment, the value from the settings included.
  EXPECT_EQ(readFile(root_.path("env")), "instructions= template=unset\n");
  (void)actions().resummarize(fileTarget("/v/Note.md"), "M1", "Focus on\nthe budget", "sales");
  // The line feed in the instructions arrives as a space, so the variable holds one line. A
  // template that isn't empty wins over the one from the settings.
  EXPECT_EQ(readFile(root_.path("env")), "instructions=Focus on the budget template=sales\n");
}

}  // namespace
}  // namespace klovi::app
