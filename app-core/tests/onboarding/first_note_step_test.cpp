// The first-note step over real run records, recording-state, settings
// and receipts files in a temporary state folder, and the sample texts.
#include "klovi/app/onboarding/first_note_step.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "journalled_delivery.h"
#include "klovi/app/notes/note_opener.h"
#include "klovi/app/onboarding/sample_note.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

namespace fs = std::filesystem;
using Kind = StepOutcome::Kind;

// The moment the user entered the step, in Unix seconds. Records are dated relative to it, so an
// offset below zero means a run from before the step.
constexpr std::int64_t kEntry = 1'800'000'000;

// Home, state and notes all lie in one temporary folder, and HOME points there too, so the
// tester's own settings are not read. Only home is created up front; a test makes the state and
// notes folders when it needs them.
class FirstNoteStepTest : public ::testing::Test {
 protected:
  FirstNoteStepTest() { fs::create_directories(home()); }
  std::string home() const { return dir_.path() + "/home"; }
  std::string state() const { return dir_.path() + "/state"; }
  std::string notes() const { return dir_.path() + "/vault"; }
  // Each call gives a new step that remembers no completed note. Tests that look at remembered
  // results keep one object instead.
  FirstNoteStep step() {
    // Half a second past the entry: runs count from the whole second.
    return FirstNoteStep(AppEnvironment(dir_.path(), state(), home()),
                         platform::fromUnixSeconds(kEntry) + std::chrono::milliseconds(500),
                         platform::FileSystem::posix(), system_, refusals_);
  }
  void run(const std::string& name, const std::string& json) {
    fs::create_directories(state() + "/runs");
    klovi::testing::writeFile(state() + "/runs/" + name + ".json", json);
  }
  // The marker is derived from the start time, so a test can work out which run was chosen: a
  // start of kEntry + 2 gives "REC_1800000002". finished_at is the same in each record, so only
  // started_at can put them in order.
  static std::string record(const std::string& status, std::int64_t startedAt,
                            const std::string& target = "/nowhere.md") {
    return R"({"marker":"REC_)" + std::to_string(startedAt) + R"(","status":")" + status +
           R"(","started_at":)" + std::to_string(startedAt) + R"(,"target":")" + target +
           R"(","finished_at":1})";
  }

  klovi::testing::TempDir dir_;
  platform::FixedEnvironment system_{{{"HOME", dir_.path() + "/home"}}, dir_.path() + "/home"};
  library::RefusalLog refusals_ = library::RefusalLog::writingTo(stderr);
};

// The latest run since the entry decides, and a run that is neither ok nor failed leaves the step
// waiting.
TEST_F(FirstNoteStepTest, RunsSinceTheEntryDecide) {
  const std::string failed =
      "The recording finished but the pipeline reported a failure. Check " + state() +
      "/transcribe.log for details, then record again. This step picks up the next recording on "
      "its own.";
  struct Case {
    std::vector<std::string> records;
    StepOutcome expected;
  };
  // A start one second before the entry is too early, while one in the same second counts. With a
  // failure and a success both at +100 the success wins, but a failure at +101 beats a success at
  // +100. A record without a start time can't be placed after the entry and is ignored.
  const Case cases[] = {
      {{}, StepOutcome::needsWork()},
      {{record("ok", kEntry - 1)}, StepOutcome::needsWork()},
      {{record("ok", kEntry)}, StepOutcome::satisfied()},
      {{record("failed", kEntry + 100), record("ok", kEntry + 100)}, StepOutcome::satisfied()},
      {{record("ok", kEntry + 100), record("failed", kEntry + 101)}, StepOutcome::blocked(failed)},
      {{record("failed", kEntry + 5)}, StepOutcome::blocked(failed)},
      {{record("failed", kEntry + 5), record("ok", kEntry + 6)}, StepOutcome::satisfied()},
      {{record("queued", kEntry + 5), R"({"status":"ok"})"}, StepOutcome::needsWork()},
      // A member of the wrong type spoils its record; so does broken JSON.
      {{R"({"status":"ok","started_at":"1800000010"})", "{not json", "[]"},
       StepOutcome::needsWork()},
  };
  // Counts on across the cases, so no record's file name is used twice.
  int index = 0;
  for (const Case& c : cases) {
    // Records left from the case before would otherwise take part in the next decision.
    fs::remove_all(state() + "/runs");
    fs::create_directories(state() + "/runs");
    for (const std::string& r : c.records) run("r" + std::to_string(index++), r);
    EXPECT_EQ(step().probe(), c.expected) << ::testing::PrintToString(c.records);
  }
  // Only .json names are run records.
  klovi::testing::writeFile(state() + "/runs/ignored.txt", record("ok", kEntry + 9));
  // The folder still holds the last case's spoiled records, none of which counts. The successful
  // record in ignored.txt is the only thing that could satisfy the step, and it must not.
  EXPECT_EQ(step().probe(), StepOutcome::needsWork());
}

TEST_F(FirstNoteStepTest, TheLatestSuccessIsRememberedAndOpenableOnlyInsideTheNotesFolder) {
  fs::create_directories(notes());
  fs::create_directories(home() + "/.config/klovi");
  // The notes folder is taken from the settings file under home, and a note must lie inside it to
  // be openable.
  klovi::testing::writeFile(home() + "/.config/klovi/env", "KLOVI_NOTES_DIR=" + notes() + "\n");
  const std::string note = notes() + "/Stand up.md";
  klovi::testing::writeFile(note, "# note");
  // Two successes, one second apart: the later one, b, must be remembered. This earlier one points
  // to a file that was never written.
  run("a", record("ok", kEntry + 1, notes() + "/elsewhere.md"));
  run("b", record("ok", kEntry + 2, note));
  FirstNoteStep first = step();
  EXPECT_EQ(first.verify(), StepOutcome::satisfied());
  EXPECT_EQ(first.completedNote(), note);
  EXPECT_EQ(first.completedMarker(), "REC_" + std::to_string(kEntry + 2));
  EXPECT_TRUE(first.completedNoteIsOpenable());
  // The space in the file name must be encoded as %20 in both addresses, while the slashes stay as
  // they are.
  EXPECT_EQ(first.openableFileURL(), "file://" + notes() + "/Stand%20up.md");
  EXPECT_EQ(first.openableObsidianURL(), "obsidian://open?path=" + notes() + "/Stand%20up.md");
  // A note that went to Apple Notes is no file to open.
  run("c", record("ok", kEntry + 3, "x-coredata://ABC/ICNote/p1"));
  // The same object probes again, so the newer run must replace the remembered note. The step is
  // still satisfied, although there is no longer a file to open.
  EXPECT_EQ(first.probe(), StepOutcome::satisfied());
  EXPECT_FALSE(first.completedNoteIsOpenable());
  EXPECT_EQ(first.openableFileURL(), std::nullopt);
  EXPECT_EQ(first.appleNotesLanding(), std::nullopt) << "no receipt";
  EXPECT_EQ(first.notionLanding(false), std::nullopt);
}

TEST_F(FirstNoteStepTest, AnAppleNotesLandingComesFromTheDeliveredReceipt) {
  const std::string store = "8C1D2E3F-0000-4000-8000-000000000001";
  // The note id carries the store's identifier as its host part, which is where the store can be
  // found when the receipt has no field for it.
  const std::string noteId = "x-coredata://" + store + "/ICNote/p12";
  const std::string marker = "REC_" + std::to_string(kEntry + 4);
  run("a", record("ok", kEntry + 4, noteId));
  fs::create_directories(state() + "/delivery");
  // Builds one line of the receipts file. The artifact id must equal the run's marker, since that
  // is what ties a delivery to the completed run.
  auto receipt = [&](const std::string& artifact, const std::string& status) {
    return "{\"v\":2,\"receipt_id\":\"r-" + artifact + status + "\",\"artifact_id\":\"" + artifact +
           "\",\"profile_id\":\"notes\",\"connector\":\"apple_notes\",\"connector_version\":"
           "1,\"status\":\"" +
           status + "\",\"external_ref\":{\"note_id\":\"" + noteId +
           "\",\"note_title\":\"Standup\"},\"attempted_at\":1700000100,\"operation\":"
           "\"create\",\"attempt\":1}\n";
  };
  klovi::testing::writeFile(state() + "/delivery/receipts.jsonl", receipt(marker, "delivered"));
  FirstNoteStep first = step();
  // The receipt is already on disk, but a landing is looked up for the remembered run, and nothing
  // is remembered before the first probe.
  EXPECT_EQ(first.appleNotesLanding(), std::nullopt) << "nothing completed yet";
  ASSERT_EQ(first.probe(), StepOutcome::satisfied());
  // Without a store in the receipt, the note id's Core Data address names it.
  const auto url = NoteOpener::appleNotesShowURL(noteId, store);
  ASSERT_TRUE(url);
  // The title comes from the receipt's note_title, and the address must match the one the opener
  // builds from the note id and its store.
  EXPECT_EQ(first.appleNotesLanding(), (FirstNoteStep::Landing{"Standup", *url}));
  // Notion is passed as on, so the missing landing is due to the receipt's connector and not to
  // the switch.
  EXPECT_EQ(first.notionLanding(true), std::nullopt) << "not a Notion delivery";
}

TEST_F(FirstNoteStepTest, ANotionLandingNeedsNotionOnAndADeliveredPage) {
  const std::string marker = "REC_" + std::to_string(kEntry + 7);
  run("n", record("ok", kEntry + 7, "notion"));
  // Journals a delivery under the run's marker. The page id in its external reference is all the
  // landing needs to build the page's address.
  testing::journalDelivered(
      platform::FileSystem::posix(), state(), marker, delivery::ConnectorType::notion,
      {{"page_id", json::JSONValue::string("0123456789abcdef0123456789abcdef")}});
  FirstNoteStep first = step();
  ASSERT_EQ(first.probe(), StepOutcome::satisfied());
  // The run and its receipt are already good enough for a landing, so the switch alone withholds
  // it here.
  EXPECT_EQ(first.notionLanding(false), std::nullopt);
  // No artifact to name it: the page without a title.
  EXPECT_EQ(first.notionLanding(true),
            (FirstNoteStep::Landing{std::nullopt,
                                    "https://www.notion.so/0123456789abcdef0123456789abcdef"}));
  EXPECT_EQ(first.appleNotesLanding(), std::nullopt) << "no Apple Notes note";
}

// One step object is asked throughout while the file appears and changes, so the state must be
// read anew on each call.
TEST_F(FirstNoteStepTest, TheLiveMarkerComesFromTheRecordingState) {
  fs::create_directories(state());
  FirstNoteStep first = step();
  EXPECT_EQ(first.liveMarker(), std::nullopt);
  // An empty marker means the same as none, even though the file exists and names a process.
  klovi::testing::writeFile(state() + "/recording-state", "pid=4\nmarker=\n");
  EXPECT_EQ(first.liveMarker(), std::nullopt);
  // The blank first line is skipped, and of the two marker lines the first wins.
  klovi::testing::writeFile(state() + "/recording-state", "\npid=4\nmarker=REC_1_2\nmarker=x\n");
  EXPECT_EQ(first.liveMarker(), "REC_1_2");
}

TEST(SampleNoteTest, TheSampleHasTheDeliveredNotesLayout) {
  const std::string_view note = SampleNote::markdown();
  EXPECT_TRUE(note.starts_with("## Summary\n"));
  // The position after the last part found. Each search starts there, so the parts must appear in
  // exactly this order, and the repeated rules and speaker labels each need an occurrence of their
  // own.
  std::size_t at = 0;
  for (std::string_view part :
       {"**TL;DR:**",
        "### Action Items",
        "- [ ] ",
        "### Decisions",
        "### Open Questions",
        "### Topics Discussed",
        "### Notable Quotes",
        "\n---\n",
        "_Summarized by **local-mlx** (mlx-community/Llama-3.2-3B-Instruct-4bit)_",
        "\n---\n",
        "<summary>📜 Full transcript</summary>",
        "## 🎙️ Transcript",
        "_Audio: [[.recordings/standup-2026-06-11.m4a]]_",
        "**me** _[00:00]_",
        "**others** _[00:06]_",
        "**me** _[00:21]_",
        "**others** _[00:27]_",
        "**me** _[00:39]_",
        "**others** _[00:50]_",
        "**me** _[01:02]_",
        "</details>"}) {
    const std::size_t found = note.find(part, at);
    ASSERT_NE(found, std::string_view::npos) << part;
    // Moving past the whole part stops the second "\n---\n" from matching the first one again.
    at = found + part.size();
  }
  // Only the opening and the closing words of the script are fixed, so the middle can be reworded
  // without touching this test.
  EXPECT_TRUE(SampleNote::readAloudScript().starts_with(
      "Today I tried Klovi for the first time, and I'm recording this note so I can see what it "
      "does with my own voice. Three things I want it to remember:"));
  EXPECT_TRUE(SampleNote::readAloudScript().ends_with(
      "Okay, that's everything. Stopping the recording now."));
}

}  // namespace
}  // namespace klovi::app
