// The processing pipeline, lib/transcribe-and-append.sh, run as a process
// against klovi-engine and klovi: a recording becomes a transcript, a
// summary with decisions and action items, a note delivered into the vault
// with its receipts, one usage-ledger line and a run file; the status files
// while it runs; a run killed midway and run again; the failures that keep
// what was made.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bundle_fixture.h"
#include "file_wait.h"
#include "klovi/json/parser.h"
#include "klovi/testing/file_contents.h"
#include "llm_server.h"

namespace klovi::bundle::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char *kMarker = "TRANSCRIPT_PENDING_1765965600_4242";

class PipelineTest : public BundleTest {
 protected:
  void SetUp() override {
    BundleTest::SetUp();
    writeDestinations();
  }

  std::string pipeline() const { return script("lib/transcribe-and-append.sh"); }
  klovi::testing::ProcessResult runPipeline(const std::string &audio,
                                            const std::string &note = "") const {
    return run({pipeline(), audio, note, kMarker});
  }

  // The one ledger line of the run, as JSON.
  json::JSONValue ledgerLine() const {
    std::vector<std::string> ledger = lines("usage.jsonl");
    EXPECT_EQ(ledger.size(), 1u);
    if (ledger.empty()) return {};
    auto value = json::parseValue(ledger.back());
    EXPECT_TRUE(value.has_value()) << ledger.back();
    return value.value_or(json::JSONValue());
  }
  json::JSONValue runFile() const {
    return readJson(statePath("runs/" + std::string(kMarker) + ".json"));
  }

  // Nothing of the run's progress outlives it.
  void expectNoStatusFiles() const {
    EXPECT_FALSE(exists(statePath("pipeline-status")));
    EXPECT_FALSE(exists(statePath("inflight/" + std::string(kMarker) + ".status")));
    for (const auto &entry : fs::directory_iterator(statePath("inflight"))) {
      ADD_FAILURE() << "left in inflight/: " << entry.path();
    }
    for (const auto &entry : fs::directory_iterator(state())) {
      if (entry.path().filename().string().starts_with(".pipeline-status")) {
        ADD_FAILURE() << "left: " << entry.path();
      }
    }
  }

  // The receipts of the note artifact named by the marker.
  std::string receipts() const { return read(statePath("delivery/receipts.jsonl")); }

  // A copy of the resource root whose klovi holds every delivery: it says
  // so with the file path("delivering") and waits for a line on the named
  // pipe path("release"); the rest goes to the real one.
  std::string rootHoldingDeliveries() const {
    const std::string copy = rootWithout("klovi");
    klovi::testing::writeFile(copy + "/bin/klovi",
                              "#!/bin/bash\nif [[ $1 == deliver ]]; then\n  : >'" +
                                  path("delivering") + "'\n  read -r _ <'" + path("release") +
                                  "'\nfi\nexec '" + root() + "/bin/klovi' \"$@\"\n");
    fs::permissions(copy + "/bin/klovi", fs::perms::owner_all);
    EXPECT_EQ(::mkfifo(path("release").c_str(), 0600), 0);
    return copy;
  }

  // The pipeline's work folders in its TMPDIR (the test's own folder).
  std::vector<std::string> workFolders() const {
    std::vector<std::string> found;
    for (const auto &entry : fs::directory_iterator(path(""))) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("klovi-pipeline.")) found.push_back(name);
    }
    return found;
  }
};

// A process id no process has (above the kernel's largest).
constexpr const char *kDeadPid = "999999999";

TEST_F(PipelineTest, ARecordingBecomesADeliveredNoteWithItsLedgerLineAndRunFile) {
  installSpeechModel();
  LlmServer llm(LlmServer::Options::answering());
  writeSettings(llm.settings() + "SONDREL_MODEL=tiny\n");
  const std::string audio = meeting("meeting.m4a");

  klovi::testing::ProcessResult result = runPipeline(audio);
  ASSERT_EQ(result.status, 0) << result.out << result.err;

  // The transcript stays beside the audio.
  EXPECT_TRUE(exists(audio + ".transcript.json"));
  EXPECT_TRUE(exists(audio));

  std::vector<std::string> notes = vaultNotes();
  ASSERT_EQ(notes.size(), 1u);
  const std::string note = read(notes[0]);
  EXPECT_TRUE(note.starts_with("> [[" + audio +
                               "|🎙️ audio]]\n## Summary\n\n"
                               "The team agreed to ship the release on Friday."))
      << note;
  EXPECT_NE(note.find("## 🎙️ Transcript\n_Audio: [[" + audio + "]]_"), std::string::npos)
      << note;

  json::JSONValue line = ledgerLine();
  EXPECT_EQ(member(line, "marker"), kMarker);
  EXPECT_EQ(member(line, "status"), "ok");
  EXPECT_EQ(member(line, "summary"), "ok");
  EXPECT_EQ(member(line, "audio"), audio);
  EXPECT_EQ(member(line, "target"), notes[0]);
  EXPECT_EQ(member(line, "summary_provider"), "ollama");
  EXPECT_EQ(member(line, "summary_model"), "qwen3:8b");
  EXPECT_EQ(integerMember(line, "ts"), 1765965600);

  json::JSONValue run = runFile();
  EXPECT_EQ(member(run, "marker"), kMarker);
  EXPECT_EQ(member(run, "status"), "ok");
  EXPECT_EQ(member(run, "target"), notes[0]);
  EXPECT_EQ(member(run, "op"), "create");
  EXPECT_GT(integerMember(run, "started_at"), 0);
  EXPECT_GE(integerMember(run, "finished_at"), integerMember(run, "started_at"));

  // The artifact is the marker, and its receipts say it landed.
  EXPECT_TRUE(exists(statePath("delivery/artifacts/" + std::string(kMarker) + ".json")));
  const std::string journal = receipts();
  EXPECT_NE(journal.find(R"("artifact_id":")" + std::string(kMarker) + "\""), std::string::npos);
  EXPECT_NE(journal.find(R"("status":"delivered")"), std::string::npos) << journal;

  // Every log line of the run names the marker and the audio file.
  std::vector<std::string> log = lines("transcribe.log");
  ASSERT_FALSE(log.empty());
  for (const std::string &entry : log) {
    EXPECT_NE(entry.find(kMarker), std::string::npos) << entry;
    EXPECT_NE(entry.find("meeting.m4a"), std::string::npos) << entry;
  }
  expectNoStatusFiles();
}

TEST_F(PipelineTest, AShippedTranscriptGetsDecisionsAndActionItemsGroundedInItsWords) {
  LlmServer llm(LlmServer::Options::grounding(kOthersLine, kMeLine));
  writeSettings(llm.settings());
  const std::string audio = meeting("meeting.m4a");
  writeTranscript(audio);

  klovi::testing::ProcessResult result = runPipeline(audio);
  ASSERT_EQ(result.status, 0) << result.out << result.err;

  std::vector<std::string> notes = vaultNotes();
  ASSERT_EQ(notes.size(), 1u);
  const std::string note = read(notes[0]);
  EXPECT_NE(note.find("### Decisions\n- Ship on Friday"), std::string::npos) << note;
  EXPECT_NE(note.find("### Action Items\n- [ ] Write the guide"), std::string::npos) << note;
  EXPECT_NE(note.find(kMeLine), std::string::npos);

  const std::string line = lines("usage.jsonl").at(0);
  EXPECT_NE(line.find(R"("structured":{"status":"ok","decisions":1,"action_items":1)"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find(R"("has_speakers":true)"), std::string::npos) << line;
  EXPECT_NE(read(statePath("transcribe.log")).find("using the transcript already at"),
            std::string::npos);
}

TEST_F(PipelineTest, StatusFilesNameTheRunWhileItSummarizesAndGoWhenItEnds) {
  LlmServer llm(LlmServer::Options::holdingTheSummary());
  writeSettings(llm.settings());
  const std::string audio = meeting("meeting.m4a");
  writeTranscript(audio);

  klovi::testing::ChildProcess child = start({pipeline(), audio, "", kMarker});
  ASSERT_TRUE(llm.awaitSummaryRequest()) << "no summary request came";

  const std::string pid = "pid=" + std::to_string(child.pid()) + "\n";
  EXPECT_EQ(read(statePath("pipeline-status")),
            pid + "phase=summarizing\nstage=summarizing\nmarker=" + kMarker + "\n");
  const std::string inflight = read(statePath("inflight/" + std::string(kMarker) + ".status"));
  EXPECT_TRUE(inflight.starts_with(pid + "marker=" + kMarker +
                                   "\nphase=summarizing\nstage=summarizing\nstarted_at="))
      << inflight;
  EXPECT_TRUE(inflight.ends_with("\naudio=" + audio + "\n")) << inflight;

  llm.release();
  EXPECT_EQ(child.wait(), 0) << read(path("started.out"));
  EXPECT_FALSE(exists(statePath("pipeline-status")));
  EXPECT_FALSE(exists(statePath("inflight/" + std::string(kMarker) + ".status")));
  EXPECT_EQ(member(runFile(), "status"), "ok");
}

TEST_F(PipelineTest, ARunKilledWhileSummarizingKeepsItsWorkAndARerunCompletes) {
  installSpeechModel();
  const std::string audio = meeting("meeting.m4a");
  {
    LlmServer held(LlmServer::Options::holdingTheSummary());
    writeSettings(held.settings() + "SONDREL_MODEL=tiny\n");
    klovi::testing::ChildProcess child = start({pipeline(), audio, "", kMarker});
    ASSERT_TRUE(held.awaitSummaryRequest()) << "no summary request came";
    ::kill(-child.pid(), SIGKILL);
    EXPECT_EQ(child.wait(), 128 + SIGKILL);
  }
  EXPECT_TRUE(exists(audio));
  EXPECT_TRUE(exists(audio + ".transcript.json"));
  EXPECT_TRUE(lines("usage.jsonl").empty());
  EXPECT_FALSE(exists(statePath("runs/" + std::string(kMarker) + ".json")));

  LlmServer llm(LlmServer::Options::answering());
  writeSettings(llm.settings() + "SONDREL_MODEL=tiny\n");
  klovi::testing::ProcessResult rerun = runPipeline(audio);
  ASSERT_EQ(rerun.status, 0) << rerun.out << rerun.err;
  EXPECT_NE(rerun.out.find("using the transcript already at"), std::string::npos) << rerun.out;
  EXPECT_EQ(vaultNotes().size(), 1u);
  EXPECT_EQ(member(ledgerLine(), "status"), "ok");
  EXPECT_EQ(member(runFile(), "status"), "ok");
  expectNoStatusFiles();
}

// A run killed after its ledger line, before its run file, leaves the note
// stored and delivered and its line written; run again it writes the run
// file and nothing more: no second summary request, line or note. It also
// clears what dead runs left, and only that.
TEST_F(PipelineTest, ARerunAfterTheLedgerLineAddsOnlyTheRunFileAndClearsDeadRunsLeftovers) {
  LlmServer llm(LlmServer::Options::answering());
  writeSettings(llm.settings());
  const std::string audio = meeting("meeting.m4a");
  writeTranscript(audio);
  ASSERT_EQ(runPipeline(audio).status, 0);
  const std::size_t requests = llm.requestCount();
  ASSERT_GT(requests, 0u);
  const std::string run = statePath("runs/" + std::string(kMarker) + ".json");
  ASSERT_TRUE(exists(run));
  fs::remove(run);

  // What dead runs leave: a work folder, status files naming them and the
  // dot-files of a write or removal cut short; and a live run's folder.
  const std::string dead = path(std::string("klovi-pipeline.") + kDeadPid + ".Ab12Cd");
  fs::create_directories(dead);
  klovi::testing::writeFile(dead + "/summary.md", "x");
  const std::string live = path("klovi-pipeline." + std::to_string(getpid()) + ".Ef34Gh");
  fs::create_directories(live);
  const std::string other = "TRANSCRIPT_PENDING_1765965000_77";
  const std::string deadStatus = std::string("pid=") + kDeadPid + "\nmarker=" + other + "\n";
  klovi::testing::writeFile(statePath("inflight/" + other + ".status"), deadStatus);
  klovi::testing::writeFile(statePath("inflight/." + other + ".status.gone." + kDeadPid), "x");
  klovi::testing::writeFile(statePath("inflight/." + other + ".status." + kDeadPid), "x");
  klovi::testing::writeFile(statePath("pipeline-status"), deadStatus);
  // An import's status, which the application writes and clears.
  const std::string import = "inflight/IMPORT_1765965000_1.status";
  klovi::testing::writeFile(statePath(import), std::string("pid=") + kDeadPid + "\n");

  klovi::testing::ProcessResult rerun = runPipeline(audio);
  ASSERT_EQ(rerun.status, 0) << rerun.out << rerun.err;
  EXPECT_EQ(llm.requestCount(), requests);
  EXPECT_EQ(vaultNotes().size(), 1u);
  EXPECT_EQ(member(ledgerLine(), "status"), "ok");
  json::JSONValue again = runFile();
  EXPECT_EQ(member(again, "status"), "ok");
  EXPECT_EQ(member(again, "target"), vaultNotes().at(0));
  EXPECT_NE(read(statePath("transcribe.log")).find("already has this recording's line"),
            std::string::npos);

  EXPECT_FALSE(exists(dead));
  EXPECT_TRUE(exists(live));
  EXPECT_FALSE(exists(statePath("pipeline-status")));
  EXPECT_TRUE(exists(statePath(import)));
  fs::remove(statePath(import));
  expectNoStatusFiles();
  EXPECT_EQ(workFolders(), std::vector<std::string>{live.substr(live.rfind('/') + 1)});
}

// SIGTERM or SIGINT to the script alone, in each long step, ends it and
// the program it runs (whether or not the run leads its process group, as
// it does when record-stop starts it); its run file says it failed and
// why, and nothing of it is left. Run again, it completes.
TEST_F(PipelineTest, ASignalEndsTheRunAndEveryProgramItStartedWithAFailedRunFile) {
  // transcribing: the speech model's fetch, from a hub nobody serves,
  // tried again and again; summarizing: the request held; delivering: held
  // by the klovi that rootHoldingDeliveries stands in.
  enum class Phase { transcribing, summarizing, delivering };
  struct Case {
    const char *name;
    Phase phase;
    int signal;
    bool leadsGroup;
    const char *reason;
    int status;
  };
  const Case cases[] = {
      {"transcribing, SIGTERM, own group", Phase::transcribing, SIGTERM, true, "stopped by SIGTERM",
       143},
      {"transcribing, SIGINT", Phase::transcribing, SIGINT, false, "stopped by SIGINT", 130},
      {"summarizing, SIGTERM", Phase::summarizing, SIGTERM, false, "stopped by SIGTERM", 143},
      {"summarizing, SIGINT, own group", Phase::summarizing, SIGINT, true, "stopped by SIGINT",
       130},
      {"delivering, SIGTERM", Phase::delivering, SIGTERM, false, "stopped by SIGTERM", 143},
  };
  const std::string audio = meeting("meeting.m4a");
  const std::string inflight = std::string(kMarker) + ".status";
  const std::string holding = rootHoldingDeliveries();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(state());
    fs::remove(audio + ".transcript.json");
    fs::remove(path("delivering"));
    for (const std::string &note : vaultNotes()) fs::remove(note);
    {
      LlmServer held(c.phase == Phase::summarizing ? LlmServer::Options::holdingTheSummary()
                                                   : LlmServer::Options::answering());
      // No speech model installed.
      writeSettings(held.settings() + "SONDREL_MODEL=tiny\n");
      if (c.phase != Phase::transcribing) writeTranscript(audio);
      fs::create_directories(statePath("inflight"));
      std::vector<std::string> argv = {
          c.phase == Phase::delivering ? holding + "/lib/transcribe-and-append.sh" : pipeline(),
          audio, "", kMarker};
      if (c.leadsGroup) argv.insert(argv.begin(), "setsid");
      klovi::testing::ChildProcess child(argv,
                                         {.env = environment(),
                                          .in = klovi::testing::Stdio::discard(),
                                          .out = klovi::testing::Stdio::file(path("started.out")),
                                          .err = klovi::testing::Stdio::file(path("started.err"))});
      switch (c.phase) {
        case Phase::transcribing:
          waitForFileHolding(statePath("inflight"), inflight, "phase=downloading-model");
          break;
        case Phase::summarizing:
          ASSERT_TRUE(held.awaitSummaryRequest()) << "no summary request came";
          break;
        case Phase::delivering:
          waitForFile(path(""), "delivering");
          break;
      }
      const std::vector<int> started = descendants(child.pid());
      ASSERT_FALSE(started.empty());
      ProcessEnds programs(started);

      // The signal may come while the run writes a status: its dot-named
      // copy, which the writer had no turn to remove, goes with the run.
      // (Started through setsid the run may not have the child's pid.) The
      // copies hold what the run's own writer puts there: the run may still
      // be writing its status, and move one of them into place.
      if (!c.leadsGroup) {
        const std::string pid = std::to_string(child.pid());
        const std::string copy = "pid=" + pid + "\nphase=\n";
        klovi::testing::writeFile(statePath("inflight/." + inflight + "." + pid), copy);
        klovi::testing::writeFile(statePath(".pipeline-status." + pid), copy);
      }
      child.kill(c.signal);
      // Generous bounds: a program left behind would run on for hours.
      const bool ended = waitForProcessEnd(child.pid(), std::chrono::seconds(30));
      EXPECT_TRUE(ended);
      EXPECT_TRUE(programs.await(std::chrono::seconds(30)));
      if (!ended) child.kill(SIGKILL);
      EXPECT_EQ(child.wait(), c.status) << read(path("started.out"));
    }
    json::JSONValue run = runFile();
    EXPECT_EQ(member(run, "status"), "failed");
    EXPECT_EQ(member(run, "reason"), c.reason);
    EXPECT_TRUE(lines("usage.jsonl").empty());
    expectNoStatusFiles();
    EXPECT_TRUE(workFolders().empty());
    EXPECT_NE(read(statePath("transcribe.log")).find(std::string("✗ ") + c.reason),
              std::string::npos);

    LlmServer llm(LlmServer::Options::answering());
    writeSettings(llm.settings());
    writeTranscript(audio);
    klovi::testing::ProcessResult rerun = runPipeline(audio);
    ASSERT_EQ(rerun.status, 0) << rerun.out << rerun.err;
    EXPECT_EQ(vaultNotes().size(), 1u);
    EXPECT_EQ(member(ledgerLine(), "status"), "ok");
    EXPECT_EQ(member(runFile(), "status"), "ok");
    EXPECT_TRUE(workFolders().empty());
  }
}

// While a run processes a marker, another run of it stops at once and
// changes nothing.
TEST_F(PipelineTest, ASecondRunOfAMarkerBeingProcessedStopsAtOnce) {
  LlmServer llm(LlmServer::Options::holdingTheSummary());
  writeSettings(llm.settings());
  const std::string audio = meeting("meeting.m4a");
  writeTranscript(audio);
  klovi::testing::ChildProcess first = start({pipeline(), audio, "", kMarker});
  ASSERT_TRUE(llm.awaitSummaryRequest()) << "no summary request came";
  const std::string status = read(statePath("pipeline-status"));

  klovi::testing::ProcessResult second = runPipeline(audio);
  EXPECT_EQ(second.status, 75);
  EXPECT_NE(second.err.find(std::string(kMarker) + " is already being processed"),
            std::string::npos)
      << second.err;
  EXPECT_EQ(read(statePath("pipeline-status")), status);

  llm.release();
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(vaultNotes().size(), 1u);
  EXPECT_EQ(member(ledgerLine(), "status"), "ok");
  expectNoStatusFiles();
}

// A run killed outright while it delivers has stored the note; run again,
// it delivers that note with the summary the first run was given: no
// second summary request, and the ledger line names the summary's model.
TEST_F(PipelineTest, ARunKilledWhileDeliveringIsCompletedWithoutASecondSummary) {
  LlmServer llm(LlmServer::Options::answering());
  writeSettings(llm.settings());
  const std::string audio = meeting("meeting.m4a");
  writeTranscript(audio);
  const std::string holding = rootHoldingDeliveries();
  {
    klovi::testing::ChildProcess child =
        start({holding + "/lib/transcribe-and-append.sh", audio, "", kMarker});
    waitForFile(path(""), "delivering");
    ::kill(-child.pid(), SIGKILL);
    EXPECT_EQ(child.wait(), 128 + SIGKILL);
  }
  const std::size_t requests = llm.requestCount();
  ASSERT_GT(requests, 0u);
  EXPECT_TRUE(vaultNotes().empty());
  EXPECT_TRUE(lines("usage.jsonl").empty());
  EXPECT_FALSE(exists(statePath("runs/" + std::string(kMarker) + ".json")));

  klovi::testing::ProcessResult rerun = runPipeline(audio);
  ASSERT_EQ(rerun.status, 0) << rerun.out << rerun.err;
  EXPECT_EQ(llm.requestCount(), requests);
  std::vector<std::string> notes = vaultNotes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(read(notes[0]).find("The team agreed to ship the release on Friday."),
            std::string::npos);
  json::JSONValue line = ledgerLine();
  EXPECT_EQ(member(line, "status"), "ok");
  EXPECT_EQ(member(line, "summary"), "ok");
  EXPECT_EQ(member(line, "summary_model"), "qwen3:8b");
  EXPECT_EQ(member(runFile(), "status"), "ok");
  expectNoStatusFiles();
  EXPECT_TRUE(workFolders().empty());
  EXPECT_FALSE(exists(statePath("kept/" + std::string(kMarker))));
}

// A run killed outright, alone, leaves its program running; that program
// does not hold the marker's lock, so the next run of the marker goes on.
TEST_F(PipelineTest, AProgramOutlivingARunKilledOutrightDoesNotKeepTheMarkerFromItsNextRun) {
  LlmServer llm(LlmServer::Options::holdingTheSummary());
  writeSettings(llm.settings());
  const std::string audio = meeting("meeting.m4a");
  writeTranscript(audio);
  klovi::testing::ChildProcess first({pipeline(), audio, "", kMarker},
                                     {.env = environment(),
                                      .in = klovi::testing::Stdio::discard(),
                                      .out = klovi::testing::Stdio::file(path("first.out")),
                                      .err = klovi::testing::Stdio::file(path("first.err"))});
  ASSERT_TRUE(llm.awaitSummaryRequest()) << "no summary request came";
  ProcessEnds orphans(descendants(first.pid()));
  first.kill(SIGKILL);
  EXPECT_EQ(first.wait(), 128 + SIGKILL);

  klovi::testing::ChildProcess second = start({pipeline(), audio, "", kMarker});
  waitForFileHolding(statePath("inflight"), std::string(kMarker) + ".status",
                     "pid=" + std::to_string(second.pid()) + "\n");
  llm.release();
  EXPECT_EQ(second.wait(), 0) << read(path("started.out"));
  EXPECT_EQ(vaultNotes().size(), 1u);
  EXPECT_EQ(member(ledgerLine(), "status"), "ok");
  EXPECT_EQ(member(runFile(), "status"), "ok");
  EXPECT_TRUE(orphans.await(std::chrono::seconds(30)));
}

// A step of the run that a program of the bundle holds the first time it
// is started with `verb`, until the run is killed.
struct HeldStep {
  const char *program;
  const char *verb;
};

class KilledAlonePipelineTest : public PipelineTest,
                                public ::testing::WithParamInterface<HeldStep> {
 protected:
  // A copy of the resource root whose program GetParam().program, the
  // first time it is started with its verb, says so with the file
  // path("held") and waits for a line on the named pipe path("release");
  // the rest goes to the real one.
  std::string rootHoldingTheStep() const {
    const std::string program = GetParam().program;
    const std::string copy = rootWithout(program);
    klovi::testing::writeFile(copy + "/bin/" + program,
                              "#!/bin/bash\nif [[ $1 == " + std::string(GetParam().verb) +
                                  " && ! -e '" + path("held") + "' ]]; then\n  : >'" +
                                  path("held") + "'\n  read -r _ <'" + path("release") +
                                  "'\nfi\nexec '" + root() + "/bin/" + program + "' \"$@\"\n");
    fs::permissions(copy + "/bin/" + program, fs::perms::owner_all);
    EXPECT_EQ(::mkfifo(path("release").c_str(), 0600), 0);
    return copy;
  }
};

// The script alone killed outright (the out-of-memory killer's choice, or
// a kill of its pid) while it delivers, or while it writes the ledger line
// after, and run again at once: the program it was running ends with it,
// the rerun is not kept from the marker, and the marker ends with one
// note, one ledger line, a run file and no status file.
TEST_P(KilledAlonePipelineTest, ARunStartedAtOnceFinishesTheMarker) {
  LlmServer llm(LlmServer::Options::answering());
  writeSettings(llm.settings());
  const std::string audio = meeting("meeting.m4a");
  writeTranscript(audio);
  const std::string holding = rootHoldingTheStep();
  const std::string script = holding + "/lib/transcribe-and-append.sh";
  klovi::testing::ChildProcess first = start({script, audio, "", kMarker});
  waitForFile(path(""), "held");
  ProcessEnds orphans(descendants(first.pid()));
  first.kill(SIGKILL);
  EXPECT_EQ(first.wait(), 128 + SIGKILL);

  klovi::testing::ProcessResult rerun = run({script, audio, "", kMarker});
  ASSERT_EQ(rerun.status, 0) << rerun.out << rerun.err;
  EXPECT_EQ(vaultNotes().size(), 1u);
  EXPECT_EQ(member(ledgerLine(), "status"), "ok");
  EXPECT_EQ(member(runFile(), "status"), "ok");
  expectNoStatusFiles();
  EXPECT_TRUE(orphans.await(std::chrono::seconds(20)))
      << "the killed run's programs ran on after it";
}

INSTANTIATE_TEST_SUITE_P(Steps, KilledAlonePipelineTest,
                         ::testing::Values(HeldStep{"klovi", "deliver"},
                                           HeldStep{"klovi-engine", "usage-line"}),
                         [](const ::testing::TestParamInfo<HeldStep> &info) {
                           return std::string(info.param.program == std::string("klovi")
                                                  ? "Delivering"
                                                  : "WritingTheLedgerLine");
                         });

TEST_F(PipelineTest, AFailedSummaryLeavesTheSidecarAFailureBlockAndAFailedLedgerSummary) {
  LlmServer llm(LlmServer::Options::failingWith(500));
  writeSettings(llm.settings());
  const std::string audio = meeting("meeting.m4a");
  writeTranscript(audio);

  klovi::testing::ProcessResult result = runPipeline(audio);
  ASSERT_EQ(result.status, 0) << result.out << result.err;

  EXPECT_TRUE(exists(audio + ".summary.failed"));
  std::vector<std::string> notes = vaultNotes();
  ASSERT_EQ(notes.size(), 1u);
  const std::string note = read(notes[0]);
  EXPECT_NE(note.find("## Summary\n\n> ⚠️ **Summarization failed**"), std::string::npos)
      << note;
  EXPECT_NE(note.find(kOthersLine), std::string::npos);

  json::JSONValue line = ledgerLine();
  EXPECT_EQ(member(line, "status"), "ok");
  EXPECT_EQ(member(line, "summary"), "failed");
  EXPECT_FALSE(member(line, "error_class").empty());
  EXPECT_EQ(member(runFile(), "status"), "ok");
  EXPECT_NE(read(statePath("transcribe.log")).find("✗ summary failed"), std::string::npos);
}

// A model no hub can give (a failed download is waited for instead, up to
// the engine's time budget).
TEST_F(PipelineTest, WithoutASpeechModelTheRunFailsAndKeepsTheAudio) {
  LlmServer llm(LlmServer::Options::answering());
  writeSettings(llm.settings() + "SONDREL_MODEL=huge-v9\n");
  const std::string audio = meeting("meeting.m4a");

  klovi::testing::ProcessResult result = runPipeline(audio);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(exists(audio));
  EXPECT_FALSE(exists(audio + ".transcript.json"));
  EXPECT_TRUE(vaultNotes().empty());
  EXPECT_EQ(llm.requestCount(), 0u);

  json::JSONValue line = ledgerLine();
  EXPECT_EQ(member(line, "status"), "failed");
  EXPECT_EQ(member(line, "summary"), "skipped");
  EXPECT_EQ(member(line, "marker"), kMarker);
  EXPECT_EQ(member(runFile(), "status"), "failed");
  const std::string log = read(statePath("transcribe.log"));
  EXPECT_NE(log.find("✗ transcription failed"), std::string::npos) << log;
  EXPECT_NE(log.find("speech model huge-v9 was not found among the models this engine can fetch"),
            std::string::npos)
      << log;
  expectNoStatusFiles();
}

TEST_F(PipelineTest, ANotePathGetsTheNoteInPlaceOfItsMarker) {
  LlmServer llm(LlmServer::Options::answering());
  writeSettings(llm.settings());
  const std::string audio = meeting("joined.m4a");
  writeTranscript(audio);
  const std::string stub =
      std::string("> 🧷 **Joined recording** — 2025-12-17 10:00:00\n<!-- ") + kMarker +
      " -->\n";
  // One note in the meeting destination's vault, one outside any destination.
  for (const std::string &note : {vault() + "/Call.md", path("elsewhere/Call.md")}) {
    SCOPED_TRACE(note);
    fs::create_directories(fs::path(note).parent_path());
    klovi::testing::writeFile(note, stub);
    fs::remove_all(statePath("delivery"));

    klovi::testing::ProcessResult result = runPipeline(audio, note);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    const std::string text = read(note);
    EXPECT_TRUE(text.starts_with("> 🧷 **Joined recording**")) << text;
    EXPECT_NE(text.find("The team agreed to ship the release on Friday."), std::string::npos)
        << text;
    EXPECT_EQ(text.find("<!-- " + std::string(kMarker) + " -->"), std::string::npos) << text;
    json::JSONValue run = runFile();
    EXPECT_EQ(member(run, "target"), note);
    EXPECT_EQ(member(run, "op"), "anchored_replace");
  }
  EXPECT_EQ(vaultNotes().size(), 1u);
}

TEST_F(PipelineTest, HostileSettingsChangeNothingTheyMustNot) {
  LlmServer llm(LlmServer::Options::answering());
  // Windows line ends, a PATH that would hide every program, a command in
  // a value, a shell option and a read time-out for the script's own shell.
  std::string settings = llm.settings();
  std::string crlf;
  for (char c : settings) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  writeSettings(crlf + "PATH=/nowhere\r\nSHELLOPTS=xtrace\r\nTMOUT=1\r\n" +
                "KLOVI_NOTES_DIR=$(touch " + path("pwned") + ")\r\n");
  const std::string audio = meeting("meeting.m4a");
  writeTranscript(audio);

  klovi::testing::ProcessResult result = runPipeline(audio);
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(member(runFile(), "status"), "ok");
  EXPECT_EQ(member(ledgerLine(), "summary_provider"), "ollama");
  EXPECT_FALSE(exists(path("pwned")));
  EXPECT_NE(result.err.find("refused shell-sensitive variable 'PATH'"), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("refused shell-sensitive variable 'SHELLOPTS'"), std::string::npos);
}

TEST_F(PipelineTest, ArgumentsThatCouldBeOptionsOrAreNoMarkerAreRefused) {
  const std::string audio = meeting("meeting.m4a");
  const std::vector<std::vector<std::string>> refused = {
      {"", "", kMarker},
      {"-rf", "", kMarker},
      {audio, "--note", kMarker},
      {audio, "", "IMPORT_1_2"},
      {audio, "", "TRANSCRIPT_PENDING_1_2/../x"},
      {audio, ""},
  };
  for (const auto &args : refused) {
    std::vector<std::string> argv = {pipeline()};
    argv.insert(argv.end(), args.begin(), args.end());
    klovi::testing::ProcessResult result = run(argv);
    EXPECT_EQ(result.status, 64) << args.size() << " " << args[0];
    EXPECT_FALSE(result.err.empty());
  }
  EXPECT_FALSE(exists(state()));
}

}  // namespace
}  // namespace klovi::bundle::testing
