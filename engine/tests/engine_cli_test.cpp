// The klovi-engine program run as a real child process: every verb's
// grammar, usage and error lines byte for byte, exit statuses, and which
// stream each line goes to.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <thread>

#include "klovi/delivery/core/artifact_store.h"
#include "klovi/platform/file_system.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::engine {
namespace {

using klovi::testing::ProcessResult;
using klovi::testing::readFile;
using klovi::testing::TempDir;
using klovi::testing::writeFile;

// Every test has its own temporary folder as HOME and state folder, and runs the program through
// engine(), which returns its exit status and both output streams once it has ended. Tables of
// refusals go through expectAll(), which runs them side by side; tests of real work prepare files
// in dir_, call engine() and compare the streams and the files left behind.
class EngineCliTest : public ::testing::Test {
 protected:
  // `args` starts at the verb, because the program's path is put in front here. `extraEnv` is
  // added after the three fixed variables.
  ProcessResult engine(std::vector<std::string> args, std::string_view input = "",
                       std::vector<std::string> extraEnv = {}) {
    args.insert(args.begin(), KLOVI_ENGINE_BINARY);
    std::vector<std::string> env = {"HOME=" + dir_.path(), "KLOVI_STATE_DIR=" + (dir_ / "state"),
                                    "PATH=/usr/bin:/bin"};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    return klovi::testing::runProcess(args, input, env);
  }
  // Runs every case's program at once (each is an independent process) and
  // checks each against its expected status and standard error; nothing may
  // reach standard output.
  template <typename Cases>
  void expectAll(const Cases& cases) {
    // The threads hold references to `this` and to the elements of `cases`. That is sound because
    // a future from std::async waits for its thread when destroyed, so no run outlives this
    // function.
    std::vector<std::future<ProcessResult>> runs;
    for (const auto& c : cases) {
      // Without launch::async the library may put off each call until get(), and the programs
      // would run one after another.
      runs.push_back(std::async(std::launch::async, [this, &c] { return engine(c.args); }));
    }
    std::size_t i = 0;
    for (const auto& c : cases) {
      // Brackets keep empty words visible in a failure: "--max-jobs" followed by "" is shown as
      // [--max-jobs][].
      std::string shown;
      for (const auto& a : c.args) shown += "[" + a + "]";
      // get() waits in table order, so failures are reported in that order whichever program ends
      // first.
      ProcessResult r = runs[i++].get();
      EXPECT_EQ(r.status, c.status) << shown;
      EXPECT_EQ(r.err, c.err) << shown;
      EXPECT_EQ(r.out, "") << shown;
    }
  }
  // The runs of one expectAll() call share this folder at the same time, so no case may count on
  // what another one writes.
  TempDir dir_;
};

// expectAll() uses just these three members, so any case type that has them will do.
struct GrammarCase {
  std::vector<std::string> args;
  int status;
  std::string err;
};

// The usage texts are written out in full here instead of being taken from the program, so that
// any change of wording there fails a test.
const std::string kProgramUsage =
    "usage: klovi-engine <transcribe|format|summarize|cleanup|usage-line|artifact-stats|import|"
    "resplit|join|check-provider|list-models|note-insert|note-patch-summary|sidecar-fields|"
    "sidecar-failure-block|sweep-model-staging|--warmup|--selftest-serve> ...\n";
const std::string kTranscribeUsage =
    "usage: klovi-engine transcribe <audio.m4a> <out.json>\n"
    "       klovi-engine transcribe --await-input <out.json>\n"
    "       klovi-engine transcribe --serve [--idle-exit <s>] [--max-jobs <n>]\n";
// Once "--serve" is the word after the verb, refusals print this line with the allowed ranges
// instead of the three general forms.
const std::string kServeUsage =
    "usage: klovi-engine transcribe --serve [--idle-exit <30..86400>] [--max-jobs <1..10000>]\n";
// Printed when operands are missing or an option is unknown. A known option with a missing or
// wrong value gets a line of its own instead.
const std::string kUsageLineUsage =
    "usage: klovi-engine usage-line <transcript.json|-> <audio.m4a|-> <ts> <status> <summary> "
    "[--target <path>] [--marker <id>] [--source <import|import-audio>] [--no-transcript] "
    "[--retry-event] [--with-blurb] [--structured <envelope.json>] [--structured-skipped <reason>] "
    "[--error-class <class>] [--fallback-from <provider>] [--summary-provider <provider> "
    "--summary-model <model>]\n";
const std::string kSummarizeUsage =
    "usage: klovi-engine summarize <transcript.md | -> [--kind meeting|import-text|import-audio] "
    "[--template-file <path>] [--structured-out <path>]\n";
// Unlike the lines above, this one begins with the bare verb and not with the program's name; the
// tests hold it to that.
const std::string kPatchUsage =
    "usage: note-patch-summary <target_file> <audio_path | --artifact <id>>\n";
const std::string kSectionUsage =
    "usage: klovi-engine artifact-section <artifact-id> <transcript|kind|source-line>\n";

// A usage-line command whose operands are valid, followed by the options under test, so that a
// refusal can come only from those options. ul({"--target"}) ends in "--no-transcript --target",
// which leaves --target without a value; ul({}) succeeds.
std::vector<std::string> ul(std::vector<std::string> options) {
  std::vector<std::string> args = {"usage-line", "-", "-", "0", "ok", "ok", "--no-transcript"};
  args.insert(args.end(), options.begin(), options.end());
  return args;
}

TEST_F(EngineCliTest, RefusesBadGrammarWithExactLines) {
  // Values sit just outside their ranges: 29 and 86401 for 30..86400, 0 and 10001 for 1..10000.
  // "+5" lies within its range but is refused for its sign, and the twenty nines do not fit a
  // 64-bit integer. In "summarize --kind meeting" the word --kind is taken as the transcript,
  // which makes "meeting" the unknown option. A t.md case ends with status 1, not 2, when its
  // options are accepted and the transcript is then not found. The import verb answers bad grammar
  // with 1.
  const GrammarCase cases[] = {
      {{}, 2, kProgramUsage},
      {{"Format"}, 2, "unknown verb: Format\n"},
      {{"--Help"}, 2, "unknown verb: --Help\n"},
      {{"-help"}, 2, "unknown verb: -help\n"},
      {{"artifact-section"}, 2, kSectionUsage},
      {{"transcribe"}, 2, kTranscribeUsage},
      {{"transcribe", "a.m4a"}, 2, kTranscribeUsage},
      {{"transcribe", "--await-input"}, 2, kTranscribeUsage},
      {{"transcribe", "--serve", "--idle-exit", "29"}, 2, kServeUsage},
      {{"transcribe", "--serve", "--idle-exit", "86401"}, 2, kServeUsage},
      {{"transcribe", "--serve", "--idle-exit"}, 2, kServeUsage},
      {{"transcribe", "--serve", "--max-jobs", "0"}, 2, kServeUsage},
      {{"transcribe", "--serve", "--max-jobs", "+5"}, 2, kServeUsage},
      {{"transcribe", "--serve", "--max-jobs", "10001"}, 2, kServeUsage},
      {{"transcribe", "--serve", "--max-jobs", ""}, 2, kServeUsage},
      {{"transcribe", "--serve", "--verbose", "1"}, 2, kServeUsage},
      {{"format"}, 2, "usage: klovi-engine format <transcript.json> <audio.m4a>\n"},
      {{"format", "t.json"}, 2, "usage: klovi-engine format <transcript.json> <audio.m4a>\n"},
      {{"usage-line", "-", "-", "0", "ok"}, 2, kUsageLineUsage},
      {{"usage-line", "-", "-", "12a", "ok", "ok"},
       2,
       "usage-line: <ts> must be an integer unix timestamp\n"},
      {{"usage-line", "-", "-", "", "ok", "ok"},
       2,
       "usage-line: <ts> must be an integer unix timestamp\n"},
      {{"usage-line", "-", "-", "+-5", "ok", "ok"},
       2,
       "usage-line: <ts> must be an integer unix timestamp\n"},
      {{"usage-line", "-", "-", " 5", "ok", "ok"},
       2,
       "usage-line: <ts> must be an integer unix timestamp\n"},
      {{"usage-line", "-", "-", "-", "ok", "ok"},
       2,
       "usage-line: <ts> must be an integer unix timestamp\n"},
      {{"usage-line", "-", "-", "99999999999999999999", "ok", "ok"},
       2,
       "usage-line: <ts> must be an integer unix timestamp\n"},
      {ul({"--bogus"}), 2, kUsageLineUsage},
      {ul({"--target"}), 2, "usage-line: --target requires a value\n"},
      {ul({"--marker"}), 2, "usage-line: --marker requires a value\n"},
      {ul({"--source"}), 2, "usage-line: --source requires a value\n"},
      {ul({"--source", "file"}), 2, "usage-line: --source must be import or import-audio\n"},
      {ul({"--structured"}), 2, "usage-line: --structured requires a value\n"},
      {ul({"--structured-skipped"}), 2, "usage-line: --structured-skipped requires a reason\n"},
      {ul({"--structured-skipped", "x"}), 2,
       "usage-line: --structured-skipped must be one of empty-transcript, lock-contended, "
       "model-too-small, sentinel, summarize-disabled, summary-failed\n"},
      {ul({"--error-class"}), 2, "usage-line: --error-class requires a value\n"},
      {ul({"--error-class", "quota"}), 2,
       "usage-line: --error-class must be one of auth, connection, other, rate_limit\n"},
      {ul({"--fallback-from"}), 2, "usage-line: --fallback-from requires a value\n"},
      {ul({"--fallback-from", "local-mlx"}), 2,
       "usage-line: --fallback-from must be one of anthropic, azure, ollama, openai\n"},
      {ul({"--summary-provider"}), 2, "usage-line: --summary-provider requires a value\n"},
      {ul({"--summary-provider", "quick"}), 2,
       "usage-line: --summary-provider must be one of anthropic, azure, local-mlx, ollama, "
       "openai\n"},
      {ul({"--summary-model"}), 2, "usage-line: --summary-model requires a value\n"},
      {ul({"--summary-model", "a b"}), 2,
       "usage-line: --summary-model must be 1 to 128 of A-Z a-z 0-9 . _ : / @ + -\n"},
      {ul({"--summary-provider", "openai"}), 2,
       "usage-line: --summary-provider and --summary-model go together\n"},
      {ul({"--summary-model", "gpt-4o"}), 2,
       "usage-line: --summary-provider and --summary-model go together\n"},
      {ul({"--structured", "e.json", "--structured-skipped", "sentinel"}), 2,
       "usage-line: --structured and --structured-skipped are mutually exclusive\n"},
      {{"artifact-stats", "t.json"},
       2,
       "usage: klovi-engine artifact-stats <transcript.json> <audio.m4a|->\n"},
      {{"artifact-section", "id"}, 2, kSectionUsage},
      {{"artifact-section", "id", "transcript", "extra"}, 2, kSectionUsage},
      {{"artifact-section", "id", "summary"}, 2, kSectionUsage},
      {{"note-insert", "n.md"}, 2, "usage: note-insert <target_file> <marker_id>\n"},
      {{"note-patch-summary", "n.md"}, 2, kPatchUsage},
      {{"note-patch-summary", "n.md", "--artifact"}, 2, kPatchUsage},
      {{"note-patch-summary", "n.md", "a", "b"}, 2, kPatchUsage},
      {{"note-patch-summary", "n.md", "--artifact", "id", "x"}, 2, kPatchUsage},
      {{"sidecar-fields"}, 2, "usage: sidecar-fields <sidecar.json>\n"},
      {{"sidecar-failure-block"}, 2, "usage: sidecar-failure-block <sidecar.json>\n"},
      {{"summarize"}, 2, kSummarizeUsage},
      {{"summarize", "--kind", "meeting"},
       2,
       "summarize: unknown option meeting\n" + kSummarizeUsage},
      {{"summarize", "t.md", "--kind"}, 2, kSummarizeUsage},
      {{"summarize", "t.md", "--kind", "quick-note"},
       2,
       "summarize: --kind must be one of meeting|import-text|import-audio\n"},
      {{"summarize", "t.md", "--structured-out", ""},
       2,
       "summarize: --structured-out requires a path\n"},
      {{"summarize", "t.md", "--kind", "import-text"}, 1, "summarize: cannot read t.md\n"},
      {{"summarize", "t.md", "--template-file", "tpl.json", "--structured-out", "o.json"},
       2,
       "summarize: --structured-out cannot be combined with --template-file (a preview must never "
       "spend an extraction generation)\n"},
      {{"import"},
       1,
       "usage: klovi-engine import <apply <manifest.json> | audio-apply <manifest.json> | detect "
       "<file>>\n"},
      {{"import", "frobnicate"}, 1, "unknown import subcommand: frobnicate\n"},
  };
  expectAll(cases);
}

// --help, -h and help answer with every verb and make nothing.
TEST_F(EngineCliTest, HelpListsEveryVerbOnStandardOutput) {
  const std::string help =
      "usage: klovi-engine <verb> [operands...]\n"
      "verbs:\n"
      "  transcribe             transcribe a recording to transcript JSON\n"
      "  format                 a transcript JSON as Markdown\n"
      "  summarize              summarize a Markdown transcript\n"
      "  cleanup                clean up dictated text\n"
      "  usage-line             the usage-ledger line of a run\n"
      "  artifact-stats         a transcript's word and talk-time counts\n"
      "  artifact-section       one section of a stored artifact\n"
      "  import                 import a transcript or an audio file\n"
      "  resplit                split a long recording\n"
      "  join                   join recordings of one meeting\n"
      "  check-provider         check that a summary provider answers\n"
      "  list-models            the models a provider offers\n"
      "  note-insert            put text from standard input into a note\n"
      "  note-patch-summary     replace a note's summary\n"
      "  sidecar-fields         read a summary-failure sidecar\n"
      "  sidecar-failure-block  the note block of a summary failure\n"
      "  sweep-model-staging    remove unfinished model downloads\n"
      "  --warmup               get the speech model ready (fetched when missing)\n"
      "  --selftest-serve       the transcription job server's self-test\n";
  // A further word after the help word is ignored, not refused.
  for (const char* word : {"--help", "-h", "help"}) {
    SCOPED_TRACE(word);
    ProcessResult r = engine({word, "ignored"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, help);
    EXPECT_EQ(r.err, "");
  }
  // Nothing was made: no state folder, no model folder.
  EXPECT_TRUE(klovi::testing::filesBelow(dir_.path()).empty());
}

// The verbs with options read them by one grammar (a name is matched whole,
// a value is the next word whatever it looks like, each occurrence is
// checked in turn) but each answers a refused word with its own line.
TEST_F(EngineCliTest, EachVerbRefusesOptionsWithItsOwnLines) {
  // The note exists, so the note-patch-summary case below gets past reading it and ends on the
  // missing transcript block, not on a file error.
  const std::string note = dir_ / "n.md";
  writeFile(note, "# No transcript block here\n");
  auto unknownOption = [](const std::string& word) {
    return "summarize: unknown option " + word + "\n" + kSummarizeUsage;
  };
  const std::string badKind = "summarize: --kind must be one of meeting|import-text|import-audio\n";
  const std::string manual = "NEEDS_MANUAL: transcript block not found in target\n";
  const std::string emptyOut = "summarize: --structured-out requires a path\n";
  // Words are checked from left to right and the first fault decides the answer: "--source file
  // --bogus" complains about the source, "--bogus --source file" prints the usage. A later good
  // value does not excuse an earlier bad one, as with "--kind quick-note --kind meeting". In
  // "--idle-exit --max-jobs 5" the word --max-jobs is the value of --idle-exit, and it is refused
  // because it is not a number.
  const GrammarCase cases[] = {
      {ul({"--target=x"}), 2, kUsageLineUsage},
      {ul({"--no-transcript=1"}), 2, kUsageLineUsage},
      {ul({"--source", "file", "--bogus"}), 2,
       "usage-line: --source must be import or import-audio\n"},
      {ul({"--bogus", "--source", "file"}), 2, kUsageLineUsage},
      {ul({"--with-blurb", "--marker"}), 2, "usage-line: --marker requires a value\n"},
      {ul({"--error-class", "auth", "--error-class", "quota"}), 2,
       "usage-line: --error-class must be one of auth, connection, other, rate_limit\n"},
      // The five operands come first whatever they look like: here the
      // transcript is a file named "--no-transcript".
      {{"usage-line", "--no-transcript", "-", "0", "ok", "ok"}, 1, "usage-line: notRegularFile\n"},
      {{"summarize", "t.md", "--kind=meeting"}, 2, unknownOption("--kind=meeting")},
      {{"summarize", "t.md", "--bogus"}, 2, unknownOption("--bogus")},
      {{"summarize", "t.md", "--kind", "meeting", "u.md"}, 2, unknownOption("u.md")},
      {{"summarize", "t.md", "--template-file"}, 2, kSummarizeUsage},
      {{"summarize", "t.md", "--structured-out"}, 2, kSummarizeUsage},
      {{"summarize", "t.md", "--kind", "quick-note", "--kind", "meeting"}, 2, badKind},
      {{"summarize", "t.md", "--structured-out", "o.json", "--structured-out", ""}, 2, emptyOut},
      // "--kind" is the template file's path, not an option missing its value.
      {{"summarize", "t.md", "--template-file", "--kind"}, 1, "summarize: cannot read t.md\n"},
      {{"transcribe", "--serve", "--idle-exit=30"}, 2, kServeUsage},
      {{"transcribe", "--serve", "--max-jobs"}, 2, kServeUsage},
      {{"transcribe", "--serve", "--idle-exit", "--max-jobs", "5"}, 2, kServeUsage},
      {{"transcribe", "--serve", "--max-jobs", "5", "--max-jobs", "0"}, 2, kServeUsage},
      {{"transcribe", "--serve", "30"}, 2, kServeUsage},
      // "--artifact" is a form of its own only as a whole word before an id;
      // anything else there is the audio path.
      {{"note-patch-summary", note, "--artifact=id"}, 2, manual},
  };
  expectAll(cases);

  // A repeated template file: the last one is the one read.
  writeFile(dir_ / "t.md", "hello\n");
  // Neither template file exists, so the error has to name the file the program tried to open. It
  // names b.json and not a.json, which shows that the earlier value was replaced without being
  // read.
  ProcessResult twice = engine({"summarize", dir_ / "t.md", "--template-file", dir_ / "a.json",
                                "--template-file", dir_ / "b.json"});
  EXPECT_EQ(twice.status, 2);
  EXPECT_TRUE(twice.err.starts_with("summarize: --template-file ")) << twice.err;
  EXPECT_NE(twice.err.find("/b.json: "), std::string::npos) << twice.err;
  EXPECT_EQ(twice.err.find("/a.json"), std::string::npos) << twice.err;
}

TEST_F(EngineCliTest, AnUnknownSpeechModelSettingIsRefusedBeforeTheWarmUp) {
  // The space makes the value invalid. The exact error line and status 2 show that the run ended
  // at the setting, before any output of the warm-up.
  ProcessResult bad = engine({"--warmup"}, "", {"SONDREL_MODEL=large v3"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "warmup: invalid SONDREL_MODEL value\n");
}

// The OpenMP runtime reports the spin count it settled on as it loads
// (OMP_DISPLAY_ENV=verbose): 0 is the passive policy, 300000 its default,
// 30000000000 the active one, any other the GOMP_SPINCOUNT given. One report per image the process
// ran.
std::vector<std::string> spinCounts(const std::string& err) {
  // Collects the quoted values in the order they were printed, so the first belongs to the image
  // started first. A text with GOMP_SPINCOUNT = '300000' and later GOMP_SPINCOUNT = '0' gives
  // {"300000", "0"}.
  std::vector<std::string> counts;
  const std::string key = "GOMP_SPINCOUNT = '";
  // Searching again from at + 1 steps past the match just found; from `at` itself the loop would
  // find the same one for ever.
  for (std::size_t at = err.find(key); at != std::string::npos; at = err.find(key, at + 1)) {
    const std::size_t begin = at + key.size();
    counts.push_back(err.substr(begin, err.find('\'', begin) - begin));
  }
  return counts;
}

// Each case runs the program twice, with and without the runtime's report. The number of reports
// tells how many images ran, so two counts mean one restart, and the comparison of the two runs
// shows that the restart does not alter what the verb does.
TEST_F(EngineCliTest, TranscribingVerbsStartAgainWithTheirWorkersAsleep) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    // The expected counts, one for each image in order of start. The word "chosen" accepts either
    // of the two values that depend on the machine's load at that moment.
    std::vector<std::string> counts;
  };
  const Case cases[] = {
      // Restarted once with the passive policy and the spin count the
      // machine's load calls for ("chosen": 0 or the default 300000), then
      // refused as before.
      {{"transcribe"}, {}, {"300000", "chosen"}},
      {{"--warmup", "extra"}, {}, {"300000", "chosen"}},
      // A policy or spin count the user chose stands alone, and no restart
      // is made for it.
      {{"transcribe"}, {"OMP_WAIT_POLICY=active"}, {"30000000000"}},
      {{"transcribe"}, {"OMP_WAIT_POLICY=passive"}, {"0"}},
      {{"transcribe"}, {"GOMP_SPINCOUNT=1000"}, {"1000"}},
      // The job server always starts with the short spin: it withholds the
      // spin job by job while the machine is busy.
      {{"transcribe", "--serve", "--max-jobs", "0"}, {}, {"300000", "30000"}},
      {{"transcribe", "--serve", "--max-jobs", "0"}, {"GOMP_SPINCOUNT=1000"}, {"1000"}},
      // Verbs that may run the language model, or no model, start once.
      {{"summarize"}, {}, {"300000"}},
      {{"import"}, {}, {"300000"}},
      {{"format"}, {}, {"300000"}},
      {{"no-such-verb"}, {}, {"300000"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> env = c.env;
    env.push_back("OMP_DISPLAY_ENV=verbose");
    // This run has neither the report nor the case's own variables, so its standard error is what
    // the verb itself prints.
    const ProcessResult plain = engine(c.args);
    const ProcessResult shown = engine(c.args, "", env);
    std::vector<std::string> counts = spinCounts(shown.err);
    // Only 0 and 300000 are turned into "chosen". Any other second value, such as the server's
    // 30000, stays as it is and fails the comparison.
    if (c.counts.size() == 2 && c.counts[1] == "chosen" && counts.size() == 2 &&
        (counts[1] == "0" || counts[1] == "300000")) {
      counts[1] = "chosen";
    }
    EXPECT_EQ(counts, c.counts) << c.args.front();
    // The verb itself behaves the same either way.
    EXPECT_EQ(shown.status, plain.status) << c.args.front();
    // The reports are printed while the runtime loads, ahead of the verb's own lines, so the plain
    // run's text must stand at the end.
    EXPECT_TRUE(shown.err.ends_with(plain.err)) << shown.err;
    EXPECT_EQ(shown.out, plain.out) << c.args.front();
  }
}

// A server lives on after the load it started under has changed, so its
// spin count never follows the load at its start: on a busy machine (a busy
// loop on every core) a one-shot engine starts with none, the server with
// the short spin it withholds while the machine is busy.
TEST_F(EngineCliTest, AJobServerStartedOnABusyMachineKeepsTheShortSpin) {
  std::vector<klovi::testing::ChildProcess> busy;
  // hardware_concurrency() may return 0 when the number is unknown; max() then still starts one
  // loop.
  for (unsigned i = 0; i < std::max(std::thread::hardware_concurrency(), 1u); ++i) {
    // The shell loop does not end by itself. `busy` stays in scope over both runs below, so that
    // the load lasts through them.
    busy.emplace_back(std::vector<std::string>{"/bin/sh", "-c", "while :; do :; done"},
                      klovi::testing::ChildOptions{.in = klovi::testing::Stdio::discard(),
                                                   .out = klovi::testing::Stdio::discard()});
  }
  const std::vector<std::string> env = {"OMP_DISPLAY_ENV=verbose"};
  // The test before this one accepts 0 or 300000 here; with every core busy the choice must be 0.
  EXPECT_EQ(spinCounts(engine({"transcribe"}, "", env).err),
            (std::vector<std::string>{"300000", "0"}));
  // "--max-jobs 0" is refused after the restart, so the run reports both counts and then ends,
  // where a valid server command would go on waiting for jobs.
  EXPECT_EQ(spinCounts(engine({"transcribe", "--serve", "--max-jobs", "0"}, "", env).err),
            (std::vector<std::string>{"300000", "30000"}));
}

TEST_F(EngineCliTest, FormatPrintsTheMarkdownWithoutANewline) {
  // 3725 seconds are 1 hour (3600), 2 minutes (120) and 5 seconds, printed as 01:02:05; the second
  // segment starts one second later.
  writeFile(
      dir_ / "t.json",
      R"({"segments":[{"speaker":"others","start":3725,"text":"hi"},{"speaker":"me","start":3726,"text":"yo"}]})");
  ProcessResult r = engine({"format", dir_ / "t.json", "/rec/My Call.m4a"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The text ends with the blank line that closes the last segment, and the verb adds no line feed
  // of its own after it.
  EXPECT_EQ(r.out,
            "## \xF0\x9F\x8E\x99\xEF\xB8\x8F Transcript\n_Audio: [[/rec/My Call.m4a]]_\n\n"
            "**others** _[01:02:05]_\nhi\n\n**me** _[01:02:06]_\nyo\n\n");

  // Valid JSON of the wrong shape: the segment is a string where an object is expected. It must
  // fail in the same form as a file that is missing.
  writeFile(dir_ / "bad.json", "{\"segments\":[\"x\"]}");
  for (const std::string& path : {dir_ / "bad.json", dir_ / "missing.json"}) {
    ProcessResult e = engine({"format", path, "a.m4a"});
    EXPECT_EQ(e.status, 1) << path;
    EXPECT_EQ(e.out, "");
    EXPECT_TRUE(e.err.starts_with("format: ")) << e.err;
    EXPECT_TRUE(e.err.ends_with("\n"));
    // When the first line feed is also the last byte, the message is exactly one line.
    EXPECT_EQ(e.err.find('\n'), e.err.size() - 1) << "one line: " << e.err;
  }
}

TEST_F(EngineCliTest, HugeAndBinaryFilesFailWithOneLine) {
  // Sparse: one byte over the 64 MiB cap without writing 64 MiB.
  writeFile(dir_ / "huge.json", "");
  // 64 MiB are 64 * 1024 * 1024 = 67108864 bytes, so this size is the smallest one over the cap.
  ASSERT_EQ(truncate((dir_ / "huge.json").c_str(), 67108865), 0);
  // The length must be given because the text starts with a zero byte, at which a plain C string
  // would end and leave the file empty. Three bytes and the 15 characters of the JSON make 18.
  writeFile(dir_ / "binary.json", std::string("\x00\xFF\xFE{\"segments\":[]}", 18));

  // The size is refused as an error of its own, with nothing on standard output that a caller
  // could mistake for a ledger line.
  ProcessResult tooLarge = engine({"usage-line", dir_ / "huge.json", "-", "0", "ok", "ok"});
  EXPECT_EQ(tooLarge.status, 1);
  EXPECT_EQ(tooLarge.err, "usage-line: tooLarge\n");
  EXPECT_EQ(tooLarge.out, "");
  ProcessResult statsTooLarge = engine({"artifact-stats", dir_ / "huge.json", "-"});
  EXPECT_EQ(statsTooLarge.status, 1);
  EXPECT_EQ(statsTooLarge.err, "artifact-stats: tooLarge\n");

  for (const char* name : {"huge.json", "binary.json"}) {
    ProcessResult format = engine({"format", dir_ / name, "a.m4a"});
    EXPECT_EQ(format.status, 1) << name;
    EXPECT_EQ(format.out, "") << name;
    EXPECT_TRUE(format.err.starts_with("format: ")) << format.err;
    EXPECT_EQ(format.err.find('\n'), format.err.size() - 1) << format.err;
    // sidecar-fields ends with status 0 even for a file it cannot use and reports the fault on
    // standard output, so a caller has to look at the first field, not at the status.
    ProcessResult fields = engine({"sidecar-fields", dir_ / name});
    EXPECT_EQ(fields.status, 0) << name;
    EXPECT_TRUE(fields.out.starts_with("PARSE_ERROR\t")) << fields.out;
  }
}

TEST_F(EngineCliTest, UsageLinePrintsTheLineAndItsBlurb) {
  // "me" talks for 30 seconds with two words, "others" for 60 seconds with one, so that shares by
  // time and shares by words come out differently.
  writeFile(dir_ / "t.json",
            R"({"segments":[{"speaker":"me","start":0,"end":30,"text":"one two"},
                            {"speaker":"others","start":30,"end":90,"text":"three"}]})");
  // The value of --target is the next word, here "--marker", which therefore is not read as an
  // option. "+17" is accepted and printed as 17, "OK" is printed in lower case, and of the two
  // --source options the last one counts.
  ProcessResult r = engine({"usage-line", dir_ / "t.json", "-", "+17", "OK", "ok", "--target",
                            "--marker", "--with-blurb", "--summary-provider", "openai",
                            "--summary-model", "gpt-4o", "--structured-skipped", "lock-contended",
                            "--source", "import-audio", "--source", "import"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The blurb follows as a second line because of --with-blurb. The 90 seconds are rounded up to 2
  // minutes, and the shares go by talk time: 30 of 90 is 33% and 60 of 90 is 67%. By words they
  // would be the other way round.
  EXPECT_EQ(r.out,
            "{\"ts\":17,\"dur_sec\":90.0,\"words\":3,\"words_me\":2,\"words_others\":1,"
            "\"talk_sec_me\":30.0,\"talk_sec_others\":60.0,\"segments\":2,\"has_speakers\":true,"
            "\"status\":\"ok\",\"summary\":\"ok\",\"target\":\"--marker\",\"source\":\"import\","
            "\"structured\":{\"status\":\"skipped\",\"reason\":\"lock-contended\",\"decisions\":0,"
            "\"action_items\":0,\"dropped_total\":0},\"summary_provider\":\"openai\","
            "\"summary_model\":\"gpt-4o\"}\n"
            "2 min \xC2\xB7 3 words \xC2\xB7 you 33% / others 67%\n");

  // With "-" as the transcript all counts are zero. The timestamp may be negative, and the unknown
  // status "x" and summary "y" are both written as "ok".
  ProcessResult retry =
      engine({"usage-line", "-", "", "-5", "x", "y", "--retry-event", "--marker", "m"});
  EXPECT_EQ(retry.status, 0);
  EXPECT_EQ(retry.out,
            "{\"ts\":-5,\"dur_sec\":0.0,\"words\":0,\"words_me\":0,\"words_others\":0,"
            "\"talk_sec_me\":0.0,\"talk_sec_others\":0.0,\"segments\":0,\"has_speakers\":false,"
            "\"status\":\"ok\",\"summary\":\"ok\",\"marker\":\"m\",\"event\":\"retry\"}\n");

  // A transcript that is named but missing is an error and prints no line, unlike "-", which
  // stands for having none.
  ProcessResult missing = engine({"usage-line", dir_ / "none.json", "-", "1", "ok", "ok"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "usage-line: notRegularFile\n");
}

TEST_F(EngineCliTest, UsageLineReadsAStructuredEnvelopeFile) {
  // The same command without an envelope is the reference: every expected line below is built from
  // it.
  ProcessResult plain = engine(ul({}));
  ASSERT_EQ(plain.status, 0) << plain.err;
  // withRecord() cuts off exactly these last two characters, so the test must stop here if the
  // line ends in any other way.
  ASSERT_TRUE(plain.out.ends_with("}\n")) << plain.out;
  // The line an envelope's record gives: the plain line with the
  // "structured" object as its last key.
  auto withRecord = [&](const std::string& record) {
    // Drops the closing brace and the line feed, adds the key, and closes the object again.
    return plain.out.substr(0, plain.out.size() - 2) + ",\"structured\":" + record + "}\n";
  };

  struct Case {
    std::string name;
    std::string content;
    std::string record;
  };
  // In ok.json the counts claim 9 decisions but the list holds one, and the record says 1: the
  // list is what counts. An envelope with status "ok" but neither insights nor counts is recorded
  // as failed with the reason "incompatible". A skipped one keeps its reason and gets zero counts.
  const Case cases[] = {
      {"ok.json",
       R"({"below_floor":true,"counts":{"action_items":0,"decisions":9,"dropped_total":2},)"
       R"("insights":{"action_items":[],"decisions":[{"confidence":"high","evidence":[],)"
       R"("statement":"Ship"}],"dropped":{"action_items":0,"decisions":1,"fields":1},)"
       R"("model":"m","provider":"openai","v":1},"status":"ok","v":1})",
       R"({"status":"ok","below_floor":true,"decisions":1,"action_items":0,"dropped_total":2})"},
      {"incompatible.json", R"({"status":"ok","v":1,"below_floor":false})",
       R"({"status":"failed","reason":"incompatible","decisions":0,"action_items":0,"dropped_total":0})"},
      {"skipped.json", "{\"status\":\"skipped\",\"reason\":\"lock-contended\",\"v\":1}\n",
       R"({"status":"skipped","reason":"lock-contended","decisions":0,"action_items":0,"dropped_total":0})"},
  };
  for (const auto& c : cases) {
    writeFile(dir_ / c.name, c.content);
    ProcessResult r = engine(ul({"--structured", dir_ / c.name}));
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.out, withRecord(c.record)) << c.name;
  }

  // Unusable files leave the key out after one warning; the line is still
  // printed and the status is unaffected.
  ASSERT_EQ(symlink((dir_ / "ok.json").c_str(), (dir_ / "link.json").c_str()), 0);
  writeFile(dir_ / "newer.json", R"({"v":2,"status":"ok"})");
  writeFile(dir_ / "big.json", "");
  // 4 * 1024 * 1024 is 4194304, so this sparse file is one byte over 4 MiB.
  ASSERT_EQ(truncate((dir_ / "big.json").c_str(), 4194305), 0);
  // link.json points to the envelope that was read without trouble above, so its refusal comes
  // from being a symbolic link and not from its content. newer.json is readable but has a higher
  // schema version, and so gets the other warning.
  const std::pair<std::string, std::string> refused[] = {
      {"link.json",
       "usage-line: --structured file is unreadable, not a regular file, or over the "
       "size cap (" +
           (dir_ / "link.json") + ") \u2014 omitting the key\n"},
      {"big.json",
       "usage-line: --structured file is unreadable, not a regular file, or over the "
       "size cap (" +
           (dir_ / "big.json") + ") \u2014 omitting the key\n"},
      {"missing.json",
       "usage-line: --structured file is unreadable, not a regular file, or over "
       "the size cap (" +
           (dir_ / "missing.json") + ") \u2014 omitting the key\n"},
      {"newer.json", "usage-line: --structured file could not be decoded (" +
                         (dir_ / "newer.json") +
                         "): StructuredEnvelope: schema v2 is newer than the supported v1 "
                         "\u2014 omitting the key\n"},
  };
  for (const auto& [name, warning] : refused) {
    ProcessResult r = engine(ul({"--structured", dir_ / name}));
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.err, warning) << name;
    // The line must be the reference line byte for byte: the key is left out altogether, not
    // written with an empty or failed record.
    EXPECT_EQ(r.out, plain.out) << name;
  }
}

TEST_F(EngineCliTest, NoteInsertEditsARealNote) {
  std::string note = dir_ / "n.md";
  writeFile(note, "# Day\n\n<!-- q1 -->\n\nmine\n");
  // The id q1 stands for the comment <!-- q1 --> in the note. The text takes its place, and the
  // blank lines around it stay as they were.
  ProcessResult r = engine({"note-insert", note, "q1"}, "quick note");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "replaced marker in " + note + "\n");
  EXPECT_EQ(readFile(note), "# Day\n\nquick note\n\nmine\n");

  // The first run used the marker up, so the same id is no longer found. The text then goes to the
  // end of the note after a blank line, and the status is still 0, so it is not lost.
  ProcessResult again = engine({"note-insert", note, "q1"}, "second");
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err, "marker not found, appended to " + note + "\n");
  EXPECT_EQ(readFile(note), "# Day\n\nquick note\n\nmine\n\nsecond\n");

  // C0 AF is an overlong form that UTF-8 forbids. The input is refused before the note is changed.
  ProcessResult binary = engine({"note-insert", note, "q1"}, "bad \xC0\xAF bytes");
  EXPECT_EQ(binary.status, 1);
  EXPECT_EQ(binary.err, "note-insert: stdin is not valid UTF-8\n");
  EXPECT_EQ(readFile(note), "# Day\n\nquick note\n\nmine\n\nsecond\n");

  ProcessResult missing = engine({"note-insert", dir_ / "none.md", "q1"}, "x");
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.err.starts_with("note-insert: ")) << missing.err;
  // A missing note is an error; the verb must not create it, even though it would append to one
  // that exists.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "none.md"));
}

TEST_F(EngineCliTest, NotePatchSummaryReportsEachOutcome) {
  std::string note = dir_ / "n.md";
  // The audio line names /r/a.m4a. That path ties the transcript block to the recording, and the
  // runs below find it or miss it by the path they are given.
  std::string original =
      "# Call\n\nmine\n\n## \xF0\x9F\x8E\x99\xEF\xB8\x8F Transcript\n_Audio: "
      "[[/r/a.m4a]]_\n\n_[00:00]_ hi\n\n";
  writeFile(note, original);

  // The note has a transcript block, but for another recording, so it counts as not found. Status
  // 2 leaves the note untouched for the user to edit by hand.
  ProcessResult manual = engine({"note-patch-summary", note, "/r/b.m4a"}, "## Summary\n\nS");
  EXPECT_EQ(manual.status, 2);
  EXPECT_EQ(manual.err, "NEEDS_MANUAL: transcript block not found in target\n");
  EXPECT_EQ(readFile(note), original);

  // The byte FF does not occur in UTF-8. The path is the right one here, so the input alone is at
  // fault.
  ProcessResult binary = engine({"note-patch-summary", note, "/r/a.m4a"}, "\xFF");
  EXPECT_EQ(binary.status, 1);
  EXPECT_EQ(binary.err, "note-patch-summary: stdin is not valid UTF-8\n");

  ProcessResult patched = engine({"note-patch-summary", note, "/r/a.m4a"}, "## Summary\n\nS");
  EXPECT_EQ(patched.status, 0);
  EXPECT_EQ(patched.err, "patched " + note + "\n");
  EXPECT_EQ(patched.out, "");
  std::string text = readFile(note);
  EXPECT_NE(text.find("mine"), std::string::npos);
  // The summary is placed above the transcript. The search for "\nS" finds the summary's own line
  // and passes over the heading, where the S follows a space.
  EXPECT_LT(text.find("\nS"), text.find("_[00:00]_ hi"));

  // This form looks for a saved artifact by its id, and the state folder holds none. The note must
  // stay as the successful patch left it.
  ProcessResult noArtifact = engine({"note-patch-summary", note, "--artifact", "nope"}, "S");
  EXPECT_EQ(noArtifact.status, 1);
  EXPECT_TRUE(noArtifact.err.starts_with("note-patch-summary: no saved artifact nope ("))
      << noArtifact.err;
  EXPECT_EQ(readFile(note), text);
}

TEST_F(EngineCliTest, NotePatchSummaryKeepsTheLineEndingsOfACrlfNote) {
  const std::string heading = "## \xF0\x9F\x8E\x99\xEF\xB8\x8F Transcript";
  // What the verb puts between a summary and the transcript: a rule and the opening of a folded
  // block. It closes the block with </details> after the transcript.
  const std::string fold =
      "\r\n\r\n---\r\n\r\n<details>\r\n<summary>\xF0\x9F\x93\x9C Full "
      "transcript</summary>\r\n\r\n";
  // Has no line ending of its own, so each case below decides what follows the transcript.
  const std::string transcript = heading + "\r\n_Audio: [[/r/a.m4a]]_\r\n\r\nhello\r\nthere";
  struct Case {
    std::string name;
    std::string note;
    std::string patched;  // after the summary "## Summary\n\nS\n"
  };
  // The summary is sent with bare line feeds and must arrive with CRLF, its last line feed dropped
  // before the fold. The first case ends at </details> without the line ending the note had. In
  // the third the transcript is folded already: "Old" is replaced and no second fold is put around
  // the first.
  const Case cases[] = {
      {"fresh, last in the note", "# M\r\n\r\n" + transcript + "\r\n",
       "# M\r\n\r\n## Summary\r\n\r\nS" + fold + transcript + "\r\n\r\n</details>"},
      {"fresh, before another section", "# M\r\n\r\n" + transcript + "\r\n\r\n## Notes\r\nx\r\n",
       "# M\r\n\r\n## Summary\r\n\r\nS" + fold + transcript +
           "\r\n\r\n</details>\r\n\r\n## Notes\r\nx\r\n"},
      {"folded before",
       "# M\r\n\r\n## Summary\r\n\r\nOld" + fold + transcript +
           "\r\n\r\n</details>\r\n\r\n## Notes\r\nx\r\n",
       "# M\r\n\r\n## Summary\r\n\r\nS" + fold + transcript +
           "\r\n\r\n</details>\r\n\r\n## Notes\r\nx\r\n"},
  };
  for (const Case& c : cases) {
    const std::string note = dir_ / "crlf.md";
    // Each case writes the whole file again, so nothing of the case before it remains.
    writeFile(note, c.note);
    ProcessResult r = engine({"note-patch-summary", note, "/r/a.m4a"}, "## Summary\n\nS\n");
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(readFile(note), c.patched) << c.name;
  }
}

TEST_F(EngineCliTest, ArtifactVerbsReadTheStateFolder) {
  // The place below KLOVI_STATE_DIR where the child looks for artifacts; engine() sets that
  // variable to the same "state" folder.
  std::string artifacts = dir_ / "state/delivery/artifacts";
  std::filesystem::create_directories(artifacts);
  {
    delivery::NoteArtifact a;
    a.artifactId = "imp-1";
    a.kind = delivery::ArtifactKind::importText;
    a.createdAt = 1;
    // The source line is part of the transcript's Markdown, as its second line; "source-line" has
    // to pick it out from there.
    a.content.sections.transcriptMarkdown = "## T\n_Source: x.vtt_\nhello\n\n";
    // The artifact is written by the store in this process and read by the program in another, so
    // the two must agree on folder and format.
    auto saved = delivery::ArtifactStore(artifacts, platform::FileSystem::posix()).save(a);
    ASSERT_TRUE(saved) << delivery::describe(saved.error());
  }
  ProcessResult kind = engine({"artifact-section", "imp-1", "kind"});
  EXPECT_EQ(kind.status, 0) << kind.err;
  // The value is printed without a line feed, and so is the source line below.
  EXPECT_EQ(kind.out, "import-text");
  ProcessResult transcript = engine({"artifact-section", "imp-1", "transcript"});
  EXPECT_EQ(transcript.out, "## T\n_Source: x.vtt_\nhello\n\n");
  ProcessResult source = engine({"artifact-section", "imp-1", "source-line"});
  EXPECT_EQ(source.out, "_Source: x.vtt_");
  // An id with a slash is answered like one that was not saved. Status 3 sets this apart from bad
  // grammar, which ends with 2.
  ProcessResult missing = engine({"artifact-section", "x/y", "kind"});
  EXPECT_EQ(missing.status, 3);
  EXPECT_EQ(missing.out, "");
  EXPECT_TRUE(missing.err.starts_with("artifact-section: no saved artifact x/y (")) << missing.err;

  // The one segment runs from 1 to 3, which gives a duration of 2 seconds. It names no speaker, so
  // both talk times stay 0 although there are three words.
  writeFile(dir_ / "t.json", R"({"segments":[{"start":1,"end":3,"text":"a b c"}]})");
  ProcessResult stats = engine({"artifact-stats", dir_ / "t.json", "-"});
  EXPECT_EQ(stats.status, 0);
  EXPECT_EQ(stats.out,
            "{\"duration_sec\":2,\"has_speakers\":false,\"talk_sec_me\":0,\"talk_sec_others\":0,"
            "\"words\":3}\n");
  // A transcript without segments is no error: the verb prints nothing and ends with 0. A caller
  // must be ready for empty output, while a missing file ends with 1.
  writeFile(dir_ / "e.json", "{}");
  ProcessResult none = engine({"artifact-stats", dir_ / "e.json", ""});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
  ProcessResult bad = engine({"artifact-stats", dir_ / "none.json", "-"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "artifact-stats: notRegularFile\n");
}

TEST_F(EngineCliTest, SidecarVerbsAlwaysPrintAText) {
  writeFile(dir_ / "s.json",
            R"({"error_class":"connection","error_message":"offline","provider":"ollama"})");
  // Five fields parted by four tabs: the error class first, the message last, and three empty ones
  // between them. Empty fields keep their tabs, so the message stays in its place.
  ProcessResult fields = engine({"sidecar-fields", dir_ / "s.json"});
  EXPECT_EQ(fields.status, 0);
  EXPECT_EQ(fields.out, "connection\t\t\t\toffline\n");
  // Unlike the fields above, the block also shows the provider, together with the class and the
  // message.
  ProcessResult block = engine({"sidecar-failure-block", dir_ / "s.json"});
  EXPECT_EQ(block.status, 0);
  EXPECT_TRUE(block.out.starts_with(
      "## Summary\n\n> \xE2\x9A\xA0\xEF\xB8\x8F **Summarization failed**: "
      "provider `ollama`, error class `connection`\n>\n> _offline_\n>\n> Retry"))
      << block.out;
  EXPECT_TRUE(block.out.ends_with("quota.\n"));
  // The file does not exist, yet the status is 0 and a text is printed; PARSE_ERROR in the first
  // field is what marks the failure.
  ProcessResult broken = engine({"sidecar-fields", dir_ / "missing.json"});
  EXPECT_EQ(broken.status, 0);
  EXPECT_TRUE(broken.out.starts_with("PARSE_ERROR\t")) << broken.out;
}

}  // namespace
}  // namespace klovi::engine
