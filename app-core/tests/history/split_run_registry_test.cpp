// The split run registry: claims per recording and per audio file,
// progress that never goes back, failures kept until cleared or replaced,
// refused starts (their totals, no claim left behind), runs over a resplit
// script the test writes, and the whole road over the bundle's own resplit
// script and the real engine: the engine's candidates load into the editor,
// the edited cuts become pieces delivered as notes with progress 1..n, the
// source note is archived and the manifest is gone.
#include "klovi/app/history/split_run_registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QObject>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "history_actions_fixture.h"
#include "klovi/app/history/split_editor_model.h"
#include "klovi/platform/file_system.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"
#include "signal_waiter.h"

namespace klovi::app {
namespace {

namespace stdfs = std::filesystem;
using klovi::testing::readFile;
using klovi::testing::writeFile;
using testing::drainEvents;
using testing::runUntil;

// Drives SplitRunRegistry first by hand through begin, advance and finish, then through start with
// a stub script, and last with the bundled one. A run claims its entry and its audio file, and
// start also claims the note in ResummarizeGuard when it is to be archived. Reports raise the
// progress; at the end the progress goes, a failure is recorded if there is one, the callback runs
// and the note's claim is released. The runs are asynchronous, so the tests wait with runUntil
// before they look at the results.
TEST(SplitRunRegistryClaimsTest, ProgressOnlyRisesAndFailuresStayUntilReplaced) {
  SplitRunRegistry registry(platform::FileSystem::posix());
  ASSERT_TRUE(registry.begin("a", "/rec/a.m4a", 1));
  // One cut makes two pieces, so the total is the number of cuts plus one.
  EXPECT_EQ(registry.progress().at("a"), (SplitProgress{0, 2}));
  // The first call shares only the entry with the running split, the second only the audio file;
  // either is enough to refuse.
  EXPECT_FALSE(registry.begin("a", "/rec/other.m4a", 3));
  EXPECT_FALSE(registry.begin("b", "/rec/a.m4a", 3));
  EXPECT_TRUE(registry.isRunning("a"));
  EXPECT_FALSE(registry.isRunning("b"));

  // The late 2 does not pull the progress back from 3. The value may pass the total of 2 here, and
  // it is the caption that holds it at the total.
  for (const int piece : {1, 3, 2}) registry.advance("a", piece);
  EXPECT_EQ(registry.progress().at("a"), (SplitProgress{3, 2}));
  registry.refuse("a");  // nothing while it runs
  EXPECT_TRUE(registry.failures().empty());

  registry.finish("a", "/rec/a.m4a", SplitOutcome::failed(1, true));
  EXPECT_TRUE(registry.progress().empty());
  // The total of 2 is kept from begin, as finish is not given one.
  EXPECT_EQ(registry.failures().at("a"), (SplitFailure{SplitOutcome::failed(1, true), 2}));
  registry.advance("a", 4);  // after the end: dropped
  EXPECT_TRUE(registry.progress().empty());

  // A new attempt hides the failure, a split clears it.
  ASSERT_TRUE(registry.begin("a", "/rec/a.m4a", 4));
  EXPECT_TRUE(registry.failures().empty());
  registry.finish("a", "/rec/a.m4a", SplitOutcome::split(4));
  EXPECT_TRUE(registry.failures().empty());

  registry.refuse("b");
  EXPECT_EQ(registry.failures().at("b"), (SplitFailure{SplitOutcome::unavailable(), 2}));
  registry.clearFailure("b");
  EXPECT_TRUE(registry.failures().empty());
  // A finish without a begin remembers a total of 0.
  registry.finish("c", "/rec/c.m4a", SplitOutcome::unavailable());
  EXPECT_EQ(registry.failures().at("c"), (SplitFailure{SplitOutcome::unavailable(), 0}));
}

class SplitRunRegistryTest : public ::testing::Test {
 protected:
  // Creates the audio, its transcript and the note, the three files that a target names, so that a
  // start can fail only for the reason a test sets up.
  SplitRunRegistryTest() {
    stdfs::create_directories(f_.root_.path("rec"));
    stdfs::create_directories(f_.root_.path("Vault/Meetings"));
    writeFile(audio(), "audio");
    writeFile(audio() + ".transcript.json", "{}");
    writeFile(note(), "# Weekly sync\n");
  }

  std::string audio() const { return f_.root_.path("rec/Weekly sync.m4a"); }
  std::string note() const { return f_.root_.path("Vault/Meetings/Weekly sync.md"); }
  std::string archive() const { return f_.root_.path("Vault/_archive"); }
  SplitTarget target(std::string audioPath = {}) const {
    const std::string a = audioPath.empty() ? audio() : audioPath;
    return SplitTarget(a, a + ".transcript.json", SplitDestination::vault(note(), archive()),
                       "TRANSCRIPT_PENDING_1700000000_1", 1700000000.0, true);
  }

  // Starts a split of `t` and records every progress the entry shows.
  bool start(const std::string& entry, const SplitTarget& t, std::vector<double> cuts,
             bool archive = true) {
    // The true says that the split is still offered. The callback only notes the entry in
    // finished_, where finished() finds it; a refused start leaves no mark there.
    return registry_.start(entry, t, cuts, archive, true, actions_, guard_,
                           [this, entry] { finished_.push_back(entry); });
  }
  bool finished(const std::string& entry) {
    return std::find(finished_.begin(), finished_.end(), entry) != finished_.end();
  }

  // Declared first because actions_ is built from its members, and members are initialised in the
  // order of declaration.
  testing::HistoryActionsFixture f_;
  std::shared_ptr<const HistoryActions> actions_ =
      std::make_shared<const HistoryActions>(f_.env(), f_.sys_, f_.refusals_);
  ResummarizeGuard guard_;
  // Declared after guard_ and so destroyed before it, while the guard its runs were handed still
  // exists.
  SplitRunRegistry registry_{platform::FileSystem::posix()};
  std::vector<std::string> finished_;
};

TEST_F(SplitRunRegistryTest, StartsThatCannotBeMadeAreRefusedWithTheirTotal) {
  // A script that ran would leave this marker, so its absence at the end proves that no refused
  // start got as far as launching it.
  f_.root_.script("klovi-resplit", "touch '" + f_.state() + "/started'");
  const std::string link = f_.root_.path("rec/link.m4a");
  stdfs::create_symlink(audio(), link);
  // The link gets a transcript of its own, which leaves the symbolic link as the only reason to
  // refuse.
  writeFile(link + ".transcript.json", "{}");
  const std::string noTranscript = f_.root_.path("rec/alone.m4a");
  writeFile(noTranscript, "audio");
  struct Case {
    const char* name;
    SplitTarget target;
    std::vector<double> cuts;
    bool stillOffered;
    int total;
  };
  // The total counts the cut times as given, plus one, whether or not they are usable: {0, -5}
  // gives 3 and an empty list gives 1.
  const std::vector<Case> cases = {
      {"no longer offered", target(), {60}, false, 2},
      {"audio missing", target(f_.root_.path("rec/none.m4a")), {60, 120, 180}, true, 4},
      {"audio a symbolic link", target(link), {60}, true, 2},
      {"transcript missing", target(noTranscript), {60}, true, 2},
      {"no cut time", target(), {}, true, 1},
      {"no usable cut time", target(), {0, -5}, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls the registry directly because the fixture's start() always passes true for
    // stillOffered.
    EXPECT_FALSE(registry_.start("e", c.target, c.cuts, true, c.stillOffered, actions_, guard_,
                                 [this] { finished_.push_back("e"); }));
    EXPECT_EQ(registry_.failures().at("e"), (SplitFailure{SplitOutcome::unavailable(), c.total}));
    EXPECT_TRUE(registry_.progress().empty());
    EXPECT_FALSE(guard_.isRunning("e"));
    EXPECT_FALSE(guard_.isBusy(note()));
  }
  // Gives a queued callback the chance to run before finished_ is checked: a refused start returns
  // false and must not call it.
  drainEvents();
  EXPECT_TRUE(finished_.empty());
  EXPECT_FALSE(stdfs::exists(f_.state() + "/started"));
}

TEST_F(SplitRunRegistryTest, ANoteBeingResummarizedIsNotArchivedButCanStillBeSplit) {
  // The second argument is the manifest's path. The stub copies the file so that the test can read
  // it after the run, and prints a JSON result that lists two written notes.
  f_.root_.script("klovi-resplit",
                  "cat \"$2\" > '" + f_.state() + "/manifest'\necho '{\"written\":[\"a\",\"b\"]}'");
  ASSERT_TRUE(guard_.begin("other row", note()));
  EXPECT_FALSE(start("e", target(), {60}));
  EXPECT_EQ(registry_.failures().at("e"), (SplitFailure{SplitOutcome::unavailable(), 2}));

  // Without archiving the note is left alone, and the other row's claim on it does not matter. The
  // new attempt also clears the failure recorded above.
  ASSERT_TRUE(start("e", target(), {60}, /*archive=*/false));
  ASSERT_TRUE(runUntil([&] { return finished("e"); }));
  EXPECT_TRUE(registry_.failures().empty());
  EXPECT_EQ(readFile(f_.state() + "/manifest").find("source_note"), std::string::npos);
  guard_.end("other row", note());
}

TEST_F(SplitRunRegistryTest, OneSplitPerRecordingAndPerAudioFile) {
  const std::string gate = f_.root_.signalFifo();
  // The shell's read blocks until the test writes a line to the FIFO, which keeps e1 running for
  // as long as the checks below need it.
  f_.root_.script("klovi-resplit", "read -r line < '" + gate + "'\necho '{\"written\":[\"a\"]}'");
  ASSERT_TRUE(start("e1", target(), {60}));
  EXPECT_TRUE(guard_.isBusy(note()));

  // The same entry again: refused without a record.
  EXPECT_FALSE(start("e1", target(), {60, 120}));
  EXPECT_TRUE(registry_.failures().empty());
  EXPECT_EQ(registry_.progress().at("e1"), (SplitProgress{0, 2}));

  // Another entry naming the same audio file, archiving a note of its own.
  const std::string otherNote = f_.root_.path("Vault/Other.md");
  writeFile(otherNote, "# Other\n");
  // Names a note of its own, so the shared audio file is the only thing that can refuse it.
  const SplitTarget sameAudio(audio(), audio() + ".transcript.json",
                              SplitDestination::vault(otherNote, archive()), std::nullopt,
                              std::nullopt, true);
  EXPECT_FALSE(registry_.start("e2", sameAudio, std::vector<double>{30, 90, 150}, true, true,
                               actions_, guard_, nullptr));
  EXPECT_EQ(registry_.failures().at("e2"), (SplitFailure{SplitOutcome::unavailable(), 4}));
  // A refused start must leave nothing claimed, or this note and entry would stay blocked with no
  // run to free them.
  EXPECT_FALSE(guard_.isBusy(otherNote));
  EXPECT_FALSE(guard_.isRunning("e2"));

  writeFile(gate, "go\n");
  ASSERT_TRUE(runUntil([&] { return finished("e1"); }));
  EXPECT_FALSE(guard_.isBusy(note()));
  EXPECT_FALSE(registry_.isRunning("e1"));
}

TEST_F(SplitRunRegistryTest, PieceReportsRaiseTheProgressAndTheEndSettlesEverything) {
  const std::string gate = f_.root_.signalFifo();
  // Reports buckets 0, 2 and 1 on standard error, that is pieces 1, 3 and 2, then waits at the
  // gate. The tag comes from the environment, and the log check at the end shows that it is the
  // audio file's name.
  f_.root_.script("klovi-resplit",
                  "for i in 0 2 1; do echo \"[resplit $KLOVI_RESPLIT_LOG_TAG] bucket $i: range x\" "
                  ">&2; done\nread -r line < '" +
                      gate + "'\necho '{\"written\":[\"a\",\"b\"],\"queued\":[\"c\"]}'");
  std::vector<int> seen;
  QObject::connect(&registry_, &SplitRunRegistry::progressChanged, [&] {
    // Uses find rather than at, since the entry is gone once the run has ended and at would throw.
    const auto running = registry_.progress().find("e");
    if (running != registry_.progress().end()) seen.push_back(running->second.current);
  });
  // Records the order at the end of a run: progress and failures are settled before the callback,
  // while the note is still claimed during it and released afterwards.
  bool settledBeforeOnFinish = false;
  ASSERT_TRUE(registry_.start(
      "e", target(), std::vector<double>{60, 120}, true, true, actions_, guard_, [&] {
        settledBeforeOnFinish =
            registry_.progress().empty() && registry_.failures().empty() && guard_.isBusy(note());
        finished_.push_back("e");
      }));
  // The gate keeps the run alive, so the entry is there for at() until the test writes to it.
  ASSERT_TRUE(runUntil([&] { return registry_.progress().at("e").current == 3; }));
  EXPECT_EQ(registry_.progress().at("e"), (SplitProgress{3, 3}));
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 3}));  // the report of piece 2 came late
  writeFile(gate, "go\n");
  ASSERT_TRUE(runUntil([&] { return finished("e"); }));
  EXPECT_TRUE(settledBeforeOnFinish);
  EXPECT_FALSE(guard_.isBusy(note()));
  EXPECT_TRUE(registry_.failures().empty());
  EXPECT_NE(readFile(f_.logPath()).find("[resplit Weekly sync.m4a] bucket 0: range x\n"),
            std::string::npos);
}

TEST_F(SplitRunRegistryTest, AFailedRunKeepsItsOutcomeWithTheRunsTotal) {
  // One written note and exit status 2 give a failure after 1 piece; the two cuts make the total
  // 3.
  f_.root_.script("klovi-resplit",
                  "echo '[resplit] bucket 0: range x' >&2\necho '{\"written\":[\"a\"]}'\nexit 2");
  ASSERT_TRUE(start("e", target(), {60, 120}));
  ASSERT_TRUE(runUntil([&] { return finished("e"); }));
  const SplitFailure failure = registry_.failures().at("e");
  EXPECT_EQ(failure, (SplitFailure{SplitOutcome::failed(1, true), 3}));
  EXPECT_EQ(failure.caption(),
            "the split stopped after 1 of 3 pieces, and the original is unchanged");
  EXPECT_TRUE(failure.opensLog());
}

// The road over the bundle's resplit script, which becomes the real
// engine's resplit verb.
class SplitRoadTest : public ::testing::Test {
 protected:
  SplitRoadTest() {
    for (const char* folder : {"rec", "Vault/Meetings"})
      stdfs::create_directories(f_.root_.path(folder));
    // The pieces are not summarized, and nothing reaches a network.
    writeFile(f_.root_.home() + "/.config/klovi/env",
              "SUMMARIZE_ENABLED=0\nLLM_PROVIDER=ollama\n"
              "OLLAMA_ENDPOINT=http://127.0.0.1:1\nHF_ENDPOINT=http://127.0.0.1:1\n"
              "KLOVI_DESTINATIONS_FILE=" +
                  f_.destinations() + "\n");
  }

  std::string audio() const { return f_.root_.path("rec/Weekly sync.m4a"); }
  std::string note() const { return f_.root_.path("Vault/Meetings/Weekly sync.md"); }

  // Four minutes of two-track AAC: track 0 silent, track 1 (the microphone)
  // a tone above the silence floor throughout.
  void makeRecording() const {
    // Both sources are endless, so -t 240 is what ends the file. The maps fix the track order, the
    // silent input first, and the volume filter applies to the second track only.
    const auto made = klovi::testing::runProcess({"/usr/bin/ffmpeg",
                                                  "-nostdin",
                                                  "-v",
                                                  "error",
                                                  "-y",
                                                  "-f",
                                                  "lavfi",
                                                  "-i",
                                                  "anullsrc=r=16000:cl=mono",
                                                  "-f",
                                                  "lavfi",
                                                  "-i",
                                                  "sine=frequency=300:sample_rate=16000",
                                                  "-t",
                                                  "240",
                                                  "-map",
                                                  "0:a",
                                                  "-map",
                                                  "1:a",
                                                  "-filter:a:1",
                                                  "volume=2",
                                                  "-c:a",
                                                  "aac",
                                                  audio()},
                                                 "", {"PATH=/usr/bin:/bin"});
    ASSERT_EQ(made.status, 0) << made.err;
  }

  // A budget talk that ends with a sign-off at 60 s and a pause until 100 s,
  // then a hiring talk to the end, in turns of 6 seconds.
  void writeTranscript() const {
    std::string segments;
    // Text goes into the JSON as it is, so it must hold no quotes or backslashes.
    auto say = [&](double start, const std::string& speaker, const std::string& text) {
      if (!segments.empty()) segments += ",";
      segments += "{\"start\":" + std::to_string(start) +
                  ",\"end\":" + std::to_string(start + 5.5) + ",\"speaker\":\"" + speaker +
                  "\",\"text\":\"" + text + "\",\"no_speech_prob\":0.02,\"avg_logprob\":-0.2}";
    };
    int item = 1;
    for (double t = 0; t < 60; t += 6, ++item)
      say(t, item % 2 ? "me" : "others",
          "I will draft item " + std::to_string(item) + " for the budget");
    say(60, "others", "Okay, let's wrap up the budget.");
    // Starts at 100 and steps by 6, so 160 is a segment start. The last one begins at 232 and ends
    // at 237.5, inside the 240 s recording.
    for (double t = 100; t < 238; t += 6, ++item)
      say(t, item % 2 ? "me" : "others",
          "we can review point " + std::to_string(item) + " in the hiring sync");
    writeFile(audio() + ".transcript.json",
              "{\"language\":\"en\",\"text\":\"\",\"segments\":[" + segments + "]}");
  }

  testing::HistoryActionsFixture f_;
  // Uses the bundle's resource root in place of the fixture's own environment, so the bundled
  // script runs and not a stub.
  std::shared_ptr<const HistoryActions> actions_ = std::make_shared<const HistoryActions>(
      AppEnvironment(KLOVI_RESOURCE_ROOT, f_.state(), f_.root_.home()), f_.sys_, f_.refusals_);
};

TEST_F(SplitRoadTest, TheEnginesCutsLoadIntoTheEditorAndApplyDeliversTheEditedPieces) {
  makeRecording();
  writeTranscript();
  writeFile(note(), "# Weekly sync\nraw notes\n");
  const SplitTarget target(audio(), audio() + ".transcript.json",
                           SplitDestination::vault(note(), f_.root_.path("Vault/_archive")),
                           "TRANSCRIPT_PENDING_1700000000_7", 1700000000.0, true);

  SplitEditorModel editor(target, actions_, platform::FileSystem::posix());
  bool loaded = false;
  editor.load([&] { loaded = true; });
  ASSERT_TRUE(runUntil([&] { return loaded; }));
  ASSERT_EQ(editor.phase(), SplitEditorModel::Phase::ready);
  // The sign-off and the pause both fall before the segment at 100 s.
  const auto& cuts = editor.plan()->cuts();
  ASSERT_FALSE(cuts.empty());
  const auto atPause = std::find_if(
      cuts.begin(), cuts.end(), [](const SplitCut& c) { return c.t == 100 && !c.origin.isManual; });
  ASSERT_NE(atPause, cuts.end());
  // Loops over a copy because setCut works on the plan this list comes from. With the other
  // proposals off, only the cut at 100 is left.
  for (const SplitCut& cut : std::vector<SplitCut>(cuts))
    if (cut.id != atPause->id) editor.setCut(cut.id, false);
  // 161 lies between the segment starts 160 and 166 and snaps to the nearer.
  editor.clickBar(161, 2);  // a cut of the user's own, at the turn at 160 s
  ASSERT_EQ(editor.cutTimes(), (std::vector<double>{100, 160}));
  ASSERT_EQ(editor.splitButtonTitle(), "Split into 3");
  ASSERT_TRUE(editor.archiveOriginal());

  SplitRunRegistry registry(platform::FileSystem::posix());
  std::vector<int> seen;
  QObject::connect(&registry, &SplitRunRegistry::progressChanged, [&] {
    const auto running = registry.progress().find("row");
    if (running != registry.progress().end()) seen.push_back(running->second.current);
  });
  ResummarizeGuard guard;
  bool done = false;
  ASSERT_TRUE(registry.start("row", editor.target(), editor.cutTimes(), editor.archiveOriginal(),
                             true, actions_, guard, [&] { done = true; }));
  ASSERT_TRUE(runUntil([&] { return done; }));

  // The message is built only when the check fails, so at() is not reached with an empty map,
  // where it would throw.
  EXPECT_TRUE(registry.failures().empty())
      << registry.failures().at("row").caption().value_or("") << "\n"
      << readFile(f_.logPath());
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
  // Three new notes beside the source note, which went to the archive.
  std::vector<std::string> notes;
  for (const auto& entry : stdfs::directory_iterator(f_.root_.path("Vault/Meetings")))
    notes.push_back(entry.path().filename().string());
  EXPECT_EQ(notes.size(), 3u);
  EXPECT_FALSE(stdfs::exists(note()));
  std::vector<std::string> archived;
  for (const auto& entry : stdfs::directory_iterator(f_.root_.path("Vault/_archive")))
    archived.push_back(entry.path().filename().string());
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_TRUE(archived[0].starts_with("Weekly sync-pre-split-")) << archived[0];
  // One ledger line per piece; the script's lines, tagged, in the log.
  const std::string ledger = readFile(f_.state() + "/usage.jsonl");
  std::size_t pieces = 0;
  // Searches on from one past each hit, so each entry with this source adds one.
  for (std::size_t at = ledger.find("\"source\":\"split\""); at != std::string::npos;
       at = ledger.find("\"source\":\"split\"", at + 1))
    ++pieces;
  EXPECT_EQ(pieces, 3u) << ledger;
  EXPECT_NE(readFile(f_.logPath()).find("[resplit Weekly sync.m4a] bucket 2: range "),
            std::string::npos);
  // An empty tmp shows that the run removed its working files, the manifest among them.
  EXPECT_TRUE(stdfs::is_empty(f_.root_.path("tmp")));
}

}  // namespace
}  // namespace klovi::app
