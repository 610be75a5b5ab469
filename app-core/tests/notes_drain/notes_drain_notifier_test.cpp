/*
 * Follows a notice from post() to the arguments of the program that shows it. A shell script takes
 * the recorder's place and writes what it was given to a file, which the tests poll for and
 * compare as a whole. The facts come from a real artifact store under the same state folder, so an
 * artifact has to be saved before its notice is posted. The last test swaps the launcher for a
 * counter to prove when nothing is started.
 */
#include "klovi/app/notes_drain/notes_drain_notifier.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "klovi/delivery/core/artifact_store.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/note_artifact.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

using delivery::ConnectorType;
using N = NotesDrainNotice;

const std::string kStore = "0A1B2C3D-0000-4000-8000-00000000ABCD";
const std::string kNoteId = "x-coredata://" + kStore + "/ICNote/p42";

class NotesDrainNotifierTest : public ::testing::Test {
 protected:
  // The script writes to a temporary name and then renames it, so a reader that sees the final
  // file sees all of it. The mode bits are needed because the script is run as a program.
  NotesDrainNotifierTest() {
    std::filesystem::create_directories(dir_ / "bin");
    // Stands in for klovi-recorder: records its arguments, one per line,
    // and the state folder it was given, then exits.
    klovi::testing::writeFile(recorder_,
                              "#!/bin/sh\n"
                              "{ printf 'state=%s\\n' \"$KLOVI_STATE_DIR\"; "
                              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$OUT.tmp\"\n"
                              "mv \"$OUT.tmp\" \"$OUT\"\n");
    ::chmod(recorder_.c_str(), 0755);
  }

  // Waits for the recorder's record, with a bound far beyond any start.
  std::optional<std::string> recorded() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      // Existence is enough to go on, as the rename puts the complete file in place.
      if (std::filesystem::exists(out_)) return klovi::testing::readFile(out_);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  // The launcher's environment tells the script where to write (OUT) and where to look for mv
  // (PATH). The switch passed as a lambda keeps Notion off.
  NotesDrainNotifier notifier(std::string recorderPath) {
    return NotesDrainNotifier(
        platform::FileSystem::posix(), std::move(recorderPath),
        NotesDrainNotifier::launcher(
            {{"OUT", out_}, {"KLOVI_STATE_DIR", state_}, {"PATH", "/usr/bin:/bin"}}),
        [] { return false; },
        NotesDrainNotifier::artifactFacts(platform::FileSystem::posix(), state_));
  }

  void storeArtifact(const std::string& id, delivery::SummaryStatus summary) {
    delivery::NoteArtifact artifact;
    artifact.artifactId = id;
    artifact.title = "T";
    artifact.summaryStatus = summary;
    // 125 seconds are shown as "2 min", and 1500 words without a thousands separator.
    artifact.stats = delivery::ArtifactStats{.durationSec = 125, .words = 1500};
    delivery::ArtifactStore store(delivery::DeliveryEnvironment(state_).artifactsDir(),
                                  platform::FileSystem::posix());
    // A fatal assertion returns from the function it stands in, so this helper has to be void.
    ASSERT_TRUE(store.save(artifact).has_value());
  }

  // Declared first because the paths below are built from it; it is also destroyed last.
  klovi::testing::TempDir dir_;
  std::string state_ = dir_ / "state";
  std::string recorder_ = dir_ / "bin/klovi-recorder";
  std::string out_ = dir_ / "posted";
};

TEST_F(NotesDrainNotifierTest, PostsThroughTheRecorderWithTheNotesFactsAndClickTarget) {
  storeArtifact("A1", delivery::SummaryStatus::ok);
  notifier(recorder_).post(N{
      N::Delivered{"A1", "Standup", NotesLandingRef(kNoteId, kStore), ConnectorType::appleNotes}});
  // The state line comes from the environment. After it follow the arguments in order: the flag,
  // title, body and click target.
  EXPECT_EQ(recorded(), "state=" + state_ +
                            "\n--notify\nSaved to Apple Notes\nStandup \u00b7 2 min \u00b7 1500 "
                            "words\nklovi-applenotes://show?note_id=" +
                            kNoteId + "&store_uuid=" + kStore + "\n");
}

TEST_F(NotesDrainNotifierTest, AFailedSummaryAndANoticeWithoutClickTarget) {
  storeArtifact("A2", delivery::SummaryStatus::failed);
  // The empty title drops the quoted name from the sentence, and the failed summary supplies a
  // click target although the notice has no landing.
  notifier(recorder_).post(N{N::Delivered{"A2", "", std::nullopt, ConnectorType::appleNotes}});
  EXPECT_EQ(recorded(), "state=" + state_ +
                            "\n--notify\n\u26a0\ufe0f Summary failed\nTranscript saved to Apple "
                            "Notes. Retry the summary from Recordings in Klovi. 2 min \u00b7 "
                            "1500 words\nklovi-app:recordings\n");
  // Without this, recorded() would find the first record at once and return it for the second
  // notice.
  std::filesystem::remove(out_);
  notifier(recorder_).post(N{N::AwaitingSetup{2}});
  // With no click target the argument is left out entirely; an empty one would show as a blank
  // last line.
  EXPECT_EQ(recorded(), "state=" + state_ +
                            "\n--notify\nFinish Apple Notes setup\n2 notes are waiting. Open "
                            "Klovi to allow access to Apple Notes.\n");
}

TEST_F(NotesDrainNotifierTest, AMissingArtifactGivesThePlainMessage) {
  // No artifact has this id, so there are no stats to add and the body is the bare title.
  notifier(recorder_).post(
      N{N::Delivered{"missing", "T", std::nullopt, ConnectorType::appleNotes}});
  EXPECT_EQ(recorded(), "state=" + state_ + "\n--notify\nSaved to Apple Notes\nT\n");
}

TEST_F(NotesDrainNotifierTest, NothingIsLaunchedWithoutMessageOrRecorder) {
  int launches = 0;
  const auto counting = [&](std::string path) {
    return NotesDrainNotifier(
        platform::FileSystem::posix(), std::move(path),
        [&](const std::string&, const std::vector<std::string>&) { ++launches; },
        [] { return true; }, [](const std::string&) { return std::nullopt; });
  };
  // The recorder exists here, but this connector yields no message; the next call has a message
  // but no recorder. Each condition alone must prevent the launch.
  counting(recorder_).post(N{N::Delivered{"a", "T", std::nullopt, ConnectorType::markdownFolder}});
  counting(dir_ / "bin/missing").post(N{N::AwaitingSetup{1}});
  EXPECT_EQ(launches, 0);
  // With both in place the counter moves, which shows that the zero above was not due to the
  // counter.
  counting(recorder_).post(N{N::AwaitingSetup{1}});
  EXPECT_EQ(launches, 1);
  // A program that cannot be started is dropped without failing the caller.
  NotesDrainNotifier::launcher({})(dir_ / "bin/missing", {"--notify", "t", "b"});
}

}  // namespace
}  // namespace klovi::app
