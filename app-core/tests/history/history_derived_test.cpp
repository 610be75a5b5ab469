// What a history row shows and offers, over real files: notes in a real
// vault, deliveries journalled by delivery-core's receipt store and folded
// by the library's reader, sidecars and audio written beside each other,
// links put where a file should be.
#include "klovi/app/history/history_derived.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "journalled_delivery.h"
#include "klovi/app/routes/local_model_choice.h"
#include "klovi/app/settings/llm_provider.h"
#include "klovi/platform/file_system.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

namespace derived = HistoryDerived;
using delivery::ConnectorType;
using delivery::JSONValue;
using klovi::testing::writeFile;
using library::DeliveryJoin;
using library::HistoryRunStatus;
using library::HistorySource;
using library::HistorySplit;
using library::HistorySummaryModel;
using library::HistorySummaryProvider;
using library::HistorySummaryStatus;
using library::RecordingRow;
using ShareKind = derived::ShareAction::Kind;

// The shape accepted as an Apple Notes id: an x-coredata URL with a UUID, "ICNote" and "p" with a
// number. The tests set it against "note-7", which is delivered just the same but gives neither an
// open action nor a target.
constexpr const char* kNoteId = "x-coredata://6F1C2A9E-3B7D-4E21-9C0A-5D8E7F6A1B2C/ICNote/p42";
// The same page id in two spellings. Deliveries journal the bare 32 digits, while resummarize
// targets are expected in the hyphenated 8-4-4-4-12 form below, so a comparison against the wrong
// one of the two fails.
constexpr const char* kPageId = "0123456789abcdef0123456789abcdef";
constexpr const char* kCanonicalPageId = "01234567-89ab-cdef-0123-456789abcdef";

// Gives each test its own directory tree with a state folder, an Obsidian vault and a plain folder
// outside that vault. Deliveries go through the real journal and come back as joins, so the tests
// see the fields that the reader produces and not hand-built ones.
class HistoryDerivedTest : public ::testing::Test {
 protected:
  HistoryDerivedTest() {
    std::filesystem::create_directories(dir_ / "state/delivery/artifacts");
    // The ".obsidian" directory is what lets the vault root be found by walking up from a note,
    // without any configured path.
    std::filesystem::create_directories(dir_ / "vault/.obsidian");
    std::filesystem::create_directories(dir_ / "vault/Meetings");
    std::filesystem::create_directories(dir_ / "folder");
  }

  std::string stateDir() const { return dir_ / "state"; }
  std::string vaultPath() const { return dir_ / "vault"; }

  // Journals one delivered receipt through the router's store and returns
  // the join the library folds from the journal.
  DeliveryJoin deliver(const std::string& artifact, ConnectorType connector,
                       JSONValue::Object externalRef) {
    // The joins come back with the profile id "profile-1" and with the artifact id passed in here.
    // Later expectations spell both out, so a change in the helper shows up there.
    return testing::journalDelivered(fs_, stateDir(), artifact, connector, std::move(externalRef));
  }

  // Only journals the path and writes no note. A test that wants the note to exist has to write it
  // itself, and one that leaves it out gets a delivered join whose file is gone.
  DeliveryJoin deliverToVault(const std::string& artifact, const std::string& notePath) {
    return deliver(artifact, ConnectorType::obsidian, {{"path", JSONValue::string(notePath)}});
  }

  klovi::testing::TempDir dir_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
};

// Runs one table through all the functions that decide what a row offers, so that the file to
// share, the moved note, the action, the help text and the open button cannot drift apart for the
// same row.
TEST_F(HistoryDerivedTest, ShareAndOpenFactsFollowWhereTheNoteIs) {
  const std::string note = vaultPath() + "/Meetings/Standup.md";
  const std::string gone = vaultPath() + "/Meetings/Gone.md";
  const std::string linked = vaultPath() + "/Meetings/Link.md";
  writeFile(note, "# Standup\n");
  // The link resolves to a real, readable note inside the vault. A check that followed links would
  // accept it, so the expected refusal rests on the link itself being looked at.
  ASSERT_EQ(::symlink(note.c_str(), linked.c_str()), 0);
  const DeliveryJoin inVault = deliverToVault("M1", note);
  // Nothing is ever written at this path, so the journal says delivered while the file is absent.
  const DeliveryJoin deleted = deliverToVault("M2", gone);
  const DeliveryJoin appleNotes =
      deliver("M3", ConnectorType::appleNotes, {{"note_id", JSONValue::string(kNoteId)}});
  const DeliveryJoin oddNoteId =
      deliver("M4", ConnectorType::appleNotes, {{"note_id", JSONValue::string("note-7")}});
  const DeliveryJoin notion =
      deliver("M5", ConnectorType::notion, {{"page_id", JSONValue::string(kPageId)}});
  // A copy of a join that does carry a path, with only the status changed. The refusal expected
  // for it therefore comes from the status and not from an empty path.
  DeliveryJoin failed = deleted;
  failed.status = library::DeliveryJoinStatus::failed;

  // The target is the path the row itself recorded, separate from the path in the join.
  // "shareable" and "moved" are never both set: a note is either in its place or reported as gone
  // from it.
  struct Case {
    const char* name;
    const DeliveryJoin* join;
    std::optional<std::string> target;
    HistorySource source;
    std::optional<std::string> shareable;
    std::optional<std::string> moved;
    ShareKind action;
    std::string_view help;
    bool openable;
  };
  // A join, when there is one, outranks the target: the Notion case names an existing vault file
  // and still shares nothing. Without a join the target counts only inside the vault. The source
  // matters too: the same deleted file is "moved" and openable for a recording, but unavailable
  // for an import.
  const std::vector<Case> cases = {
      {"delivered to the vault", &inVault, note, HistorySource::recording, note, std::nullopt,
       ShareKind::file, derived::kShareHelpShare, true},
      {"the vault file was deleted", &deleted, gone, HistorySource::recording, std::nullopt, gone,
       ShareKind::moved, derived::kShareHelpShare, true},
      {"an import's deleted file is not moved", &deleted, gone, HistorySource::importText,
       std::nullopt, std::nullopt, ShareKind::unavailable, derived::kShareHelpUnavailable, false},
      {"an id-shaped Apple Notes note", &appleNotes, std::nullopt, HistorySource::recording,
       std::nullopt, std::nullopt, ShareKind::openInAppleNotes, derived::kShareHelpAppleNotes,
       true},
      {"an Apple Notes note of another shape", &oddNoteId, std::nullopt, HistorySource::recording,
       std::nullopt, std::nullopt, ShareKind::unavailable, derived::kShareHelpNoFile, false},
      // A Notion delivery is never a file, even when the target names one.
      {"a Notion page", &notion, note, HistorySource::recording, std::nullopt, std::nullopt,
       ShareKind::unavailable, derived::kShareHelpUnavailable, true},
      {"no join, the target still in the vault", nullptr, note, HistorySource::recording, note,
       std::nullopt, ShareKind::file, derived::kShareHelpShare, true},
      {"no join, the target gone from the vault", nullptr, gone, HistorySource::recording,
       std::nullopt, gone, ShareKind::moved, derived::kShareHelpShare, true},
      {"no join, a target outside the vault", nullptr, dir_ / "elsewhere.md",
       HistorySource::recording, std::nullopt, std::nullopt, ShareKind::unavailable,
       derived::kShareHelpUnavailable, false},
      // A link is not the note: the note counts as gone from its place.
      {"a link in place of the note", nullptr, linked, HistorySource::recording, std::nullopt,
       linked, ShareKind::moved, derived::kShareHelpShare, true},
      {"a failed delivery", &failed, std::nullopt, HistorySource::recording, std::nullopt,
       std::nullopt, ShareKind::unavailable, derived::kShareHelpUnavailable, false},
  };
  const std::optional<std::string> vault = vaultPath();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(derived::shareableNoteFile(fs_, c.join, c.target, vault), c.shareable);
    EXPECT_EQ(derived::movedNote(fs_, c.join, c.target, vault, c.source), c.moved);
    const auto action = derived::shareAction(fs_, c.join, c.target, vault, c.source);
    EXPECT_EQ(action.kind, c.action);
    // The path is checked only for the file action. Such a case must fill in "shareable", because
    // the next line dereferences it without a check.
    if (c.action == ShareKind::file) {
      EXPECT_EQ(action.path, *c.shareable);
    }
    EXPECT_EQ(derived::shareHelp(fs_, c.join, c.target, vault, c.source), c.help);
    // The last argument says that Notion is on. The Notion page in the table is openable only
    // because of it; the next test turns it off.
    EXPECT_EQ(derived::noteOpenable(fs_, c.join, c.target, vault, c.source, true), c.openable);
  }
}

// The link is built from the journalled page id, but the setting decides whether it is offered.
// The same join gives a URL and an openable note with Notion on, and neither with it off.
TEST_F(HistoryDerivedTest, ANotionLandingIsOfferedOnlyWhileNotionIsOn) {
  const DeliveryJoin page =
      deliver("N1", ConnectorType::notion, {{"page_id", JSONValue::string(kPageId)}});
  EXPECT_EQ(derived::notionLandingURL(&page, true),
            "https://www.notion.so/0123456789abcdef0123456789abcdef");
  EXPECT_EQ(derived::notionLandingURL(&page, false), std::nullopt);
  EXPECT_TRUE(
      derived::noteOpenable(fs_, &page, std::nullopt, vaultPath(), HistorySource::recording, true));
  EXPECT_FALSE(derived::noteOpenable(fs_, &page, std::nullopt, vaultPath(),
                                     HistorySource::recording, false));
  // A delivered status is not enough: the id must also read as a Notion page id, or no URL is made
  // from it.
  const DeliveryJoin bad =
      deliver("N2", ConnectorType::notion, {{"page_id", JSONValue::string("not-a-page")}});
  EXPECT_EQ(derived::notionLandingURL(&bad, true), std::nullopt);
}

// For a Markdown-folder delivery the join vouches for the place, so the note may lie outside the
// vault. Without a join, a target outside the vault is refused, as the table in the first test
// shows.
TEST_F(HistoryDerivedTest, AMarkdownFolderDeliveryOutsideTheVaultIsStillItsFile) {
  const std::string note = dir_ / "folder/Note.md";
  writeFile(note, "x");
  const DeliveryJoin join =
      deliver("F1", ConnectorType::markdownFolder, {{"path", JSONValue::string(note)}});
  EXPECT_EQ(derived::shareableNoteFile(fs_, &join, std::nullopt, vaultPath()), note);
  // Replaced by a link to the same file: not the note any more, so moved.
  std::filesystem::remove(note);
  // The replacement has the same content as the old note and is reachable under the old name. Only
  // the kind of the directory entry differs, which is what this step tests.
  writeFile(dir_ / "folder/Real.md", "x");
  ASSERT_EQ(::symlink((dir_ / "folder/Real.md").c_str(), note.c_str()), 0);
  EXPECT_EQ(derived::shareableNoteFile(fs_, &join, std::nullopt, vaultPath()), std::nullopt);
  // The path reported as moved is the recorded one, not the place the link points to.
  EXPECT_EQ(derived::movedNote(fs_, &join, std::nullopt, vaultPath(), HistorySource::recording),
            note);
}

TEST_F(HistoryDerivedTest, TheSidecarErrorClassIsReadBoundedAndNeverThroughALink) {
  const std::string audio = dir_ / "rec.wav";
  // The suffix goes after the whole file name, extension included, so "rec.wav" gives
  // "rec.wav.summary.failed" and recordings that differ only in extension keep separate sidecars.
  const std::string sidecar = derived::sidecarPath(audio);
  EXPECT_EQ(sidecar, audio + ".summary.failed");
  const std::string valid = R"({"error_class":"auth","message":"key refused"})";
  // Trailing spaces are legal after a JSON value, so padding changes the size and nothing else.
  // The size asked for must be at least that of the valid text, since the unsigned subtraction
  // would otherwise wrap to a huge count.
  const auto padded = [&](std::size_t size) {
    return valid + std::string(size - valid.size(), ' ');
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> expected;
  };
  // The read cap is 1048576 bytes, inclusive: the valid text padded to exactly that size still
  // gives "auth", and one byte more gives nothing although the JSON is still valid. A class must
  // be a non-empty string inside an object; other shapes give no class rather than a failure.
  const std::vector<Case> cases = {
      {"a class", valid, "auth"},
      {"exactly the cap", padded(1048576), "auth"},
      {"one byte over the cap", padded(1048577), std::nullopt},
      {"an empty class", R"({"error_class":""})", std::nullopt},
      {"a number", R"({"error_class":7})", std::nullopt},
      {"no class", R"({"message":"x"})", std::nullopt},
      {"an array", R"(["auth"])", std::nullopt},
      {"not JSON", "error_class=auth", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same sidecar, so the cases do not depend on their order.
    writeFile(sidecar, c.bytes);
    EXPECT_EQ(derived::sidecarErrorClass(fs_, audio), c.expected);
  }
  // Without an audio path there is no sidecar to look for, even though one from the last case
  // still lies on disk.
  EXPECT_EQ(derived::sidecarErrorClass(fs_, std::nullopt), std::nullopt);

  // A link to a valid sidecar, and a FIFO that a blocking open would hang on.
  const std::string real = dir_ / "elsewhere.json";
  // The link's destination holds a class that would read as "auth", so an empty result shows that
  // the link was not followed.
  writeFile(real, valid);
  // The old sidecar has to go first: symlink and mkfifo both fail when the name is already taken.
  std::filesystem::remove(sidecar);
  ASSERT_EQ(::symlink(real.c_str(), sidecar.c_str()), 0);
  EXPECT_EQ(derived::sidecarErrorClass(fs_, audio), std::nullopt);
  std::filesystem::remove(sidecar);
  ASSERT_EQ(::mkfifo(sidecar.c_str(), 0600), 0);
  EXPECT_EQ(derived::sidecarErrorClass(fs_, audio), std::nullopt);
  // Ends with no sidecar at all, the usual state of a recording whose summary did not fail.
  std::filesystem::remove(sidecar);
  EXPECT_EQ(derived::sidecarErrorClass(fs_, audio), std::nullopt);
}

// Puts the needed files down one at a time, so that each check turns on a single change. The retry
// is offered only once audio, transcript and sidecar are all regular files.
TEST_F(HistoryDerivedTest, ASummaryRetryNeedsTheSidecarTheAudioAndTheTranscriptAsFiles) {
  const std::string audio = dir_ / "rec.wav";
  const std::string state = dir_ / "state";
  // The marker and the state folder stay fixed. With an audio path given, the files beside the
  // audio decide, so neither matters to these results.
  const auto available = [&](const std::optional<std::string>& a, HistorySource source) {
    return derived::summaryRetryAvailable(fs_, a, source, "TRANSCRIPT_PENDING_1_2", state);
  };
  writeFile(audio, "RIFF");
  writeFile(audio + ".transcript.json", "{}");
  // Audio and transcript alone are not enough, as nothing records a failed summary yet. The
  // sidecar written next is the last piece.
  EXPECT_FALSE(available(audio, HistorySource::recording));
  writeFile(derived::sidecarPath(audio), "{}");
  EXPECT_TRUE(available(audio, HistorySource::recording));
  // On success the function returns the sidecar's own path, the one beside the audio here, and not
  // just a yes.
  EXPECT_EQ(derived::summaryRetrySidecar(fs_, audio, HistorySource::recording, "M", state),
            derived::sidecarPath(audio));
  // An audio import that still has its audio path is handled like a recording. The next test
  // covers the same source without audio, where the state folder is searched instead.
  EXPECT_TRUE(available(audio, HistorySource::importAudio));
  // A split piece gets no retry even though all three files are in place.
  EXPECT_FALSE(available(audio, HistorySource::split));
  // An empty path counts as no path.
  EXPECT_FALSE(available(std::string(), HistorySource::recording));
  std::filesystem::rename(audio, dir_ / "moved.wav");
  // Sidecar and transcript are still there, and the link leads to the real audio. The link in
  // place of the file is the only reason the offer goes away.
  ASSERT_EQ(::symlink((dir_ / "moved.wav").c_str(), audio.c_str()), 0);
  EXPECT_FALSE(available(audio, HistorySource::recording));
  // Only a regular file counts as existing: the moved audio does, while the link to it, a
  // directory and an absent path do not.
  EXPECT_TRUE(derived::fileExists(fs_, dir_ / "moved.wav"));
  EXPECT_FALSE(derived::fileExists(fs_, audio));
  EXPECT_FALSE(derived::fileExists(fs_, dir_.path()));
  EXPECT_FALSE(derived::fileExists(fs_, std::nullopt));
}

// An import's sidecar lies in the state folder under its marker, and its
// transcript in its saved artifact: both must be there, and no audio is.
TEST_F(HistoryDerivedTest, AnImportsSummaryRetryNeedsItsStateSidecarAndItsArtifact) {
  const std::string state = dir_ / "state";
  const std::string marker = "IMPORT_1765965700_7";
  const std::string sidecar = state + "/import-failures/" + marker + ".summary.failed";
  EXPECT_EQ(derived::importSidecarPath(marker, state), sidecar);
  // Without a state folder there is no place to look, so no path is made, rather than one relative
  // to the working directory.
  EXPECT_EQ(derived::importSidecarPath(marker, ""), std::nullopt);
  // The marker becomes part of a file name. One with a parent step would leave the
  // "import-failures" folder, so it gives no path at all.
  EXPECT_EQ(derived::importSidecarPath("../x", state), std::nullopt);
  // No audio path is passed, so everything found here comes from the marker and the state folder.
  const auto found = [&](HistorySource source) {
    return derived::summaryRetrySidecar(fs_, std::nullopt, source, marker, state);
  };
  std::filesystem::create_directories(state + "/import-failures");
  writeFile(sidecar, "{}");
  EXPECT_EQ(found(HistorySource::importText), std::nullopt);  // no artifact yet
  std::filesystem::create_directories(state + "/delivery/artifacts");
  writeFile(state + "/delivery/artifacts/" + marker + ".json", "{}");
  // Both files are now in place, and a text import and an audio import resolve to the same state
  // sidecar.
  EXPECT_EQ(found(HistorySource::importText), sidecar);
  EXPECT_EQ(found(HistorySource::importAudio), sidecar);
  // The source picks the place to search. A recording and a split piece find nothing here,
  // although the files under this marker exist.
  EXPECT_EQ(found(HistorySource::recording), std::nullopt);
  EXPECT_EQ(found(HistorySource::split), std::nullopt);
  std::filesystem::remove(sidecar);
  // A directory now carries the sidecar's name. The name exists but is not a regular file, so the
  // retry goes away although the artifact is still there.
  ASSERT_EQ(::mkdir(sidecar.c_str(), 0700), 0);
  EXPECT_EQ(found(HistorySource::importText), std::nullopt);
}

// The days left are the retention minus the audio's age in days, rounded down. The result may be
// negative once the time has passed, which callers must expect.
TEST_F(HistoryDerivedTest, RetentionDaysCountWholeDaysOfTheAudioAge) {
  const std::string audio = dir_ / "rec.wav";
  writeFile(audio, "RIFF");
  // The modification time is set by hand and the current time is passed in, so the result does not
  // depend on the clock of the machine running the test.
  const auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  ASSERT_TRUE(fs_.setModified(audio, modified));
  const double day = 86400;
  struct Case {
    double now;
    long long retention;
    std::optional<long long> left;
  };
  // At 30 days and 1 second the age is 30 whole days, so 30 - 30 = 0. One second short of 30 days
  // is an age of 29, which leaves 1. A file dated one second in the future has an age of -1 after
  // rounding down, so 7 + 1 = 8; rounding toward zero would give 7. A retention of zero or less
  // means no countdown.
  const std::vector<Case> cases = {{1700000000 + 30 * day + 1, 30, 0},
                                   {1700000000 + 31 * day, 30, -1},
                                   {1700000000 + 30 * day - 1, 30, 1},
                                   {1700000000 + 0.5, 7, 7},
                                   {1700000000 - 1, 7, 8},
                                   {1700000000 + day, 0, std::nullopt},
                                   {1700000000 + day, -3, std::nullopt}};
  for (const Case& c : cases) {
    // Without std::fixed the stream would print these times in short scientific form, and
    // neighbouring cases would look the same in a failure message.
    EXPECT_EQ(derived::retentionDaysLeft(fs_, audio, c.retention, c.now), c.left)
        << std::fixed << c.now << " " << c.retention;
  }
  // No path, an absent file and a link all give no answer. For the link this holds even though the
  // audio behind it has a usable time.
  EXPECT_EQ(derived::retentionDaysLeft(fs_, std::nullopt, 30, 1700000000), std::nullopt);
  EXPECT_EQ(derived::retentionDaysLeft(fs_, dir_ / "missing.wav", 30, 1700000000), std::nullopt);
  const std::string link = dir_ / "link.wav";
  ASSERT_EQ(::symlink(audio.c_str(), link.c_str()), 0);
  EXPECT_EQ(derived::retentionDaysLeft(fs_, link, 30, 1700000000), std::nullopt);
}

// The answer leans one way on purpose of its callers: "false" means that the note was read and has
// no marker, while anything that prevents reading gives "true". Split targets rely on this when
// they propose archiving the note.
TEST_F(HistoryDerivedTest, APendingMarkerIsAssumedWheneverTheNoteCannotBeRead) {
  const std::string note = dir_ / "note.md";
  // The cap is a parameter so that the limit can be tested on a short note instead of a very large
  // one.
  const auto pending = [&](std::uint64_t cap = derived::kPendingMarkerReadCap) {
    return derived::noteHasPendingMarker(fs_, note, cap);
  };
  writeFile(note, "# Note\n\n<!-- TRANSCRIPT_PENDING_1700000000_42 -->\n");
  EXPECT_TRUE(pending());
  // This text is 24 bytes long: 6 for the heading, 2 line breaks, 15 for the sentence and 1 final
  // line break. The two caps below sit on either side of that limit.
  writeFile(note, "# Note\n\nThe transcript.\n");
  EXPECT_FALSE(pending());
  EXPECT_FALSE(pending(24));  // exactly its size
  EXPECT_TRUE(pending(23));   // larger than the cap
  // An empty note counts as pending as well, though it can be opened and holds no marker.
  writeFile(note, "");
  EXPECT_TRUE(pending());
  std::filesystem::remove(note);
  EXPECT_TRUE(pending());
  writeFile(dir_ / "real.md", "no marker");
  // The file behind the link has no marker and would give "false" if it were read, so "true" shows
  // that the link is refused.
  ASSERT_EQ(::symlink((dir_ / "real.md").c_str(), note.c_str()), 0);
  EXPECT_TRUE(pending());
}

TEST_F(HistoryDerivedTest, TheVaultRootIsTheNearestObsidianFolderElseTheConfiguredVault) {
  const std::string note = vaultPath() + "/Meetings/Standup.md";
  // No vault is configured here: the root is found one level above the note's folder, by its
  // ".obsidian" directory.
  EXPECT_EQ(derived::vaultRoot(fs_, note, std::nullopt, "/home/u"), vaultPath());
  // An ".obsidian" that is a file does not make a vault.
  std::filesystem::create_directories(dir_ / "plain/sub");
  writeFile(dir_ / "plain/.obsidian", "");
  const std::string plain = dir_ / "plain/sub/N.md";
  // With the marker being a plain file and no configured vault to fall back on, there is no root.
  EXPECT_EQ(derived::vaultRoot(fs_, plain, std::nullopt, "/home/u"), std::nullopt);
  // The configured path is cleaned as text: "plain/./x/.." becomes "plain" although no directory
  // "x" exists, so resolving it on disk could not give this result.
  EXPECT_EQ(derived::vaultRoot(fs_, plain, dir_ / "plain/./x/..", "/home/u"), dir_ / "plain");
  // A vault must lie above the note; a configured path equal to the note itself is not its root.
  EXPECT_EQ(derived::vaultRoot(fs_, plain, dir_ / "plain/sub/N.md", "/home/u"), std::nullopt);
  EXPECT_EQ(derived::vaultRoot(fs_, dir_ / "other/N.md", dir_ / "plain", "/home/u"), std::nullopt);
  // The tilde stands for the home folder passed in, the trailing slash is dropped, and the note's
  // own path is cleaned first: "/home/u/Notes/a/../N.md" becomes "/home/u/Notes/N.md", which lies
  // inside "/home/u/Notes".
  EXPECT_EQ(derived::vaultRoot(fs_, "/home/u/Notes/a/../N.md", "~/Notes/", "/home/u"),
            "/home/u/Notes");
  // The note lies beside the configured folder and not under it, so the setting does not apply. An
  // empty setting counts as none.
  EXPECT_EQ(derived::vaultRoot(fs_, "/home/u/N.md", "~/Notes", "/home/u"), std::nullopt);
  EXPECT_EQ(derived::vaultRoot(fs_, "/home/u/N.md", "", "/home/u"), std::nullopt);
}

TEST_F(HistoryDerivedTest, NoteFilesInUseAreCanonicalAndLeaveOutTheAskingRow) {
  const std::string note = vaultPath() + "/Meetings/A.md";
  writeFile(note, "a");
  const std::string other = dir_ / "folder/B.md";
  writeFile(other, "b");
  // The vault is named through a link: comparisons see the real place.
  const std::string vaultLink = dir_ / "vault-link";
  ASSERT_EQ(::symlink(vaultPath().c_str(), vaultLink.c_str()), 0);
  // The two spellings differ by a link in the vault's path and by a "." step, and must give one
  // canonical path. The set of notes in use is compared by these strings, so a second spelling
  // would hide that two rows share a note.
  EXPECT_EQ(derived::canonicalNotePath(fs_, vaultLink + "/Meetings/./A.md"),
            derived::canonicalNotePath(fs_, note));
  // A path that does not exist cannot be resolved on disk, but it is still cleaned as text.
  EXPECT_EQ(derived::canonicalNotePath(fs_, "/nowhere/x/../y.md"), "/nowhere/y.md");

  std::map<std::string, DeliveryJoin> deliveries;
  // Only row B gets its note from a join. Row A has none and is resolved from its target.
  deliveries["B"] =
      deliver("B", ConnectorType::markdownFolder, {{"path", JSONValue::string(other)}});
  // Row C names a note that is not on disk. It is expected to add nothing to the set.
  const std::vector<HistoryEntry> entries = {
      HistoryEntry(RecordingRow{.id = "A", .target = vaultLink + "/Meetings/A.md"}),
      HistoryEntry(RecordingRow{.id = "B"}),
      HistoryEntry(RecordingRow{.id = "C", .target = vaultPath() + "/missing.md"}),
  };
  // "none" is no row's id, so no row is left out and both existing notes appear.
  const std::set<std::string> all =
      derived::noteFilesInUse(fs_, entries, deliveries, vaultLink, "none");
  EXPECT_EQ(all, (std::set<std::string>{derived::canonicalNotePath(fs_, note),
                                        derived::canonicalNotePath(fs_, other)}));
  // The row that asks must not count as a user of its own note, or its note would look shared each
  // time and never be proposed for archiving.
  EXPECT_EQ(derived::noteFilesInUse(fs_, entries, deliveries, vaultLink, "A"),
            (std::set<std::string>{derived::canonicalNotePath(fs_, other)}));
  // The rows drive the result: a journalled delivery without a row adds no note.
  EXPECT_TRUE(derived::noteFilesInUse(fs_, {}, deliveries, vaultLink, "A").empty());
}

TEST_F(HistoryDerivedTest, AnImportArtifactCountsOnlyWhenItsFileIsThere) {
  // The note itself is never written. What counts here is the artifact kept in the state folder,
  // not whether the delivered note still exists.
  const DeliveryJoin join = deliverToVault("import-7", vaultPath() + "/I.md");
  // Journalling a delivery does not put the artifact file in place, so the id is refused until the
  // file is written below.
  EXPECT_EQ(derived::importArtifactId(fs_, &join, stateDir()), std::nullopt);
  writeFile(stateDir() + "/delivery/artifacts/import-7.json", "{}\n");
  EXPECT_EQ(derived::importArtifactId(fs_, &join, stateDir()), "import-7");
  EXPECT_EQ(derived::importArtifactId(fs_, &join, ""), std::nullopt);
  EXPECT_EQ(derived::importArtifactId(fs_, nullptr, stateDir()), std::nullopt);
  // The artifact file exists at this point, so the status alone makes the difference.
  DeliveryJoin failed = join;
  failed.status = library::DeliveryJoinStatus::failed;
  EXPECT_EQ(derived::importArtifactId(fs_, &failed, stateDir()), std::nullopt);
  // An id that is no artifact id never names a file, even one that exists.
  writeFile(stateDir() + "/delivery/x.json", "{}\n");
  DeliveryJoin escaping = join;
  escaping.artifactId = "../x";
  EXPECT_EQ(derived::importArtifactId(fs_, &escaping, stateDir()), std::nullopt);
  // A link in place of the artifact is not its file.
  std::filesystem::rename(stateDir() + "/delivery/artifacts/import-7.json", dir_ / "a.json");
  ASSERT_EQ(::symlink((dir_ / "a.json").c_str(),
                      (stateDir() + "/delivery/artifacts/import-7.json").c_str()),
            0);
  EXPECT_EQ(derived::importArtifactId(fs_, &join, stateDir()), std::nullopt);
}

// A target has two halves: the note to rewrite and the source of the text to summarize. Both must
// be found, or the row offers nothing. Recordings use the audio with its transcript, and imports
// use their saved artifact.
TEST_F(HistoryDerivedTest, AResummarizeTargetNamesTheNoteAndWhereTheNewSummaryComesFrom) {
  const std::string note = vaultPath() + "/Meetings/Standup.md";
  const std::string gone = vaultPath() + "/Meetings/Gone.md";
  writeFile(note, "# Standup\n");
  const std::string audio = dir_ / "rec.wav";
  writeFile(audio, "RIFF");
  writeFile(audio + ".transcript.json", "{}");
  // Complete like the first recording, but with a failure sidecar added, so the sidecar is the
  // only difference.
  const std::string failedAudio = dir_ / "failed.wav";
  writeFile(failedAudio, "RIFF");
  writeFile(failedAudio + ".transcript.json", "{}");
  writeFile(derived::sidecarPath(failedAudio), R"({"error_class":"auth"})");
  // Audio without a transcript beside it.
  const std::string bareAudio = dir_ / "bare.wav";
  writeFile(bareAudio, "RIFF");
  const std::string linkedAudio = dir_ / "linked.wav";
  ASSERT_EQ(::symlink(audio.c_str(), linkedAudio.c_str()), 0);
  // The link gets its own transcript, so this recording is turned down for the link and not for an
  // absent transcript.
  writeFile(linkedAudio + ".transcript.json", "{}");
  // Only I1 has an artifact. I2 below is delivered to the same note without one, which separates
  // the two import cases.
  writeFile(stateDir() + "/delivery/artifacts/I1.json", "{}\n");

  const DeliveryJoin inVault = deliverToVault("M1", note);
  const DeliveryJoin deleted = deliverToVault("M2", gone);
  const DeliveryJoin appleNotes =
      deliver("M3", ConnectorType::appleNotes, {{"note_id", JSONValue::string(kNoteId)}});
  const DeliveryJoin notion =
      deliver("M5", ConnectorType::notion, {{"page_id", JSONValue::string(kPageId)}});
  const DeliveryJoin imported = deliverToVault("I1", note);
  const DeliveryJoin importedWithoutArtifact = deliverToVault("I2", note);
  DeliveryJoin failed = deleted;
  failed.status = library::DeliveryJoinStatus::failed;

  using T = ResummarizeTarget;
  // The recording source is the same in each recording case that succeeds, so those expectations
  // differ only in the note half.
  const T::Source recording = T::Recording{audio};
  struct Case {
    const char* name;
    const DeliveryJoin* join;
    std::optional<std::string> target;
    std::optional<std::string> audio;
    HistorySummaryStatus summary;
    HistorySource source;
    bool notionEnabled;
    std::optional<T> expected;
  };
  const auto ok = HistorySummaryStatus::ok;
  const auto rec = HistorySource::recording;
  // A note gone from its place keeps its target here, since the recorded path is returned without
  // requiring the file. The sidecar outweighs a summary status of ok. An audio import takes its
  // artifact even though usable audio is passed in. Notion needs the setting on, and its page id
  // is expected in hyphenated form although the journal holds bare digits.
  const std::vector<Case> cases = {
      {"a note in the vault", &inVault, note, audio, ok, rec, true, T{T::File{note}, recording}},
      {"a note gone from its place keeps its recorded path", &deleted, gone, audio, ok, rec, true,
       T{T::File{gone}, recording}},
      {"no join, the target in the vault", nullptr, note, audio, ok, rec, true,
       T{T::File{note}, recording}},
      {"an Apple Notes note", &appleNotes, std::nullopt, audio, ok, rec, true,
       T{AppleNotesResummarizeTarget{"M3", "profile-1", kNoteId}, recording}},
      {"a Notion page", &notion, std::nullopt, audio, ok, rec, true,
       T{NotionResummarizeTarget{"M5", "profile-1", kCanonicalPageId}, recording}},
      {"a Notion page with Notion off", &notion, std::nullopt, audio, ok, rec, false, std::nullopt},
      {"a failed summary", &inVault, note, audio, HistorySummaryStatus::failed, rec, true,
       std::nullopt},
      {"a skipped summary", &inVault, note, audio, HistorySummaryStatus::skipped, rec, true,
       std::nullopt},
      {"a failure sidecar beside the audio", &inVault, note, failedAudio, ok, rec, true,
       std::nullopt},
      {"no transcript beside the audio", &inVault, note, bareAudio, ok, rec, true, std::nullopt},
      {"a link in place of the audio", &inVault, note, linkedAudio, ok, rec, true, std::nullopt},
      {"an empty audio path", &inVault, note, std::string(), ok, rec, true, std::nullopt},
      {"no audio", &inVault, note, std::nullopt, ok, rec, true, std::nullopt},
      {"a split row", &inVault, note, audio, ok, HistorySource::split, true, std::nullopt},
      {"an import with its artifact", &imported, note, std::nullopt, ok, HistorySource::importText,
       true, T{T::File{note}, T::ImportArtifact{"I1"}}},
      {"an audio import with its artifact", &imported, note, audio, ok, HistorySource::importAudio,
       true, T{T::File{note}, T::ImportArtifact{"I1"}}},
      {"an import whose artifact is gone", &importedWithoutArtifact, note, std::nullopt, ok,
       HistorySource::importText, true, std::nullopt},
      {"a failed delivery and no target", &failed, std::nullopt, audio, ok, rec, true,
       std::nullopt},
  };
  const std::optional<std::string> vault = vaultPath();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(derived::resummarizeTarget(fs_, c.join, c.target, vault, c.audio, c.summary, c.source,
                                         stateDir(), c.notionEnabled),
              c.expected);
  }
}

// These targets carry ids taken from the journal. Blanks around the texts are trimmed before the
// checks, and one unusable part, be it artifact, profile or note id, drops the whole target.
TEST_F(HistoryDerivedTest, AppleNotesAndNotionTargetsAreTrimmedAndValidated) {
  const DeliveryJoin apple =
      deliver("A1", ConnectorType::appleNotes, {{"note_id", JSONValue::string(kNoteId)}});
  const DeliveryJoin page =
      deliver("P1", ConnectorType::notion, {{"page_id", JSONValue::string(kPageId)}});
  // Takes the join by value, so each case edits its own copy and the journalled join stays as it
  // was for the next one.
  const auto changed = [](DeliveryJoin join, auto change) {
    change(join);
    return join;
  };
  // Both results are checked for each case, so a join for one connector is also shown to give no
  // target for the other.
  struct Case {
    const char* name;
    DeliveryJoin join;
    std::optional<AppleNotesResummarizeTarget> apple;
    std::optional<NotionResummarizeTarget> notion;
  };
  // Each refused case spoils a single field of a join that would otherwise be accepted. A blank
  // profile id is treated like an absent one, and the connector must match even when the id is
  // well formed. "../A1" and an id of 129 characters both fail as artifact ids.
  const std::vector<Case> cases = {
      {"Apple Notes as journalled", apple, AppleNotesResummarizeTarget{"A1", "profile-1", kNoteId},
       std::nullopt},
      {"Apple Notes texts with blanks and line breaks around them",
       changed(apple,
               [](DeliveryJoin& j) {
                 // The target must hold the trimmed texts, not the raw ones, since the expectation
                 // is the same as for the untouched join.
                 j.noteId = std::string(" ") + kNoteId + "\n";
                 j.profileId = "\tprofile-1 \n";
                 j.artifactId = " A1\r\n";
               }),
       AppleNotesResummarizeTarget{"A1", "profile-1", kNoteId}, std::nullopt},
      {"a note id of another shape", changed(apple, [](DeliveryJoin& j) { j.noteId = "note-7"; }),
       std::nullopt, std::nullopt},
      {"a blank profile id", changed(apple, [](DeliveryJoin& j) { j.profileId = " \n"; }),
       std::nullopt, std::nullopt},
      {"no profile id", changed(apple, [](DeliveryJoin& j) { j.profileId.reset(); }), std::nullopt,
       std::nullopt},
      {"an artifact id that is none",
       changed(apple, [](DeliveryJoin& j) { j.artifactId = "../A1"; }), std::nullopt, std::nullopt},
      {"an Apple Notes delivery that failed",
       changed(apple, [](DeliveryJoin& j) { j.status = library::DeliveryJoinStatus::failed; }),
       std::nullopt, std::nullopt},
      {"a note id under another connector",
       changed(apple, [](DeliveryJoin& j) { j.connector = "obsidian"; }), std::nullopt,
       std::nullopt},
      {"Notion as journalled", page, std::nullopt,
       NotionResummarizeTarget{"P1", "profile-1", kCanonicalPageId}},
      {"a Notion page id written hyphenated in capitals",
       changed(page,
               [](DeliveryJoin& j) {
                 // Hyphens and capitals are accepted on input, and the result is the lower-case
                 // form, equal to what the bare digits give.
                 j.notionPageId = "01234567-89AB-CDEF-0123-456789ABCDEF";
                 j.profileId = " profile-1\n";
                 j.artifactId = "\nP1 ";
               }),
       std::nullopt, NotionResummarizeTarget{"P1", "profile-1", kCanonicalPageId}},
      {"a page id that is no Notion id",
       changed(page, [](DeliveryJoin& j) { j.notionPageId = "not-a-page"; }), std::nullopt,
       std::nullopt},
      {"a blank Notion profile id", changed(page, [](DeliveryJoin& j) { j.profileId = "  "; }),
       std::nullopt, std::nullopt},
      {"a Notion artifact id too long",
       changed(page, [](DeliveryJoin& j) { j.artifactId = std::string(129, 'a'); }), std::nullopt,
       std::nullopt},
      {"a page id under another connector",
       changed(page, [](DeliveryJoin& j) { j.connector = "markdown_folder"; }), std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(derived::appleNotesTarget(&c.join), c.apple);
    EXPECT_EQ(derived::notionTarget(&c.join, true), c.notion);
    // With Notion off there is no target, including for the cases that are valid with it on.
    EXPECT_EQ(derived::notionTarget(&c.join, false), std::nullopt);
  }
  EXPECT_EQ(derived::appleNotesTarget(nullptr), std::nullopt);
  EXPECT_EQ(derived::notionTarget(nullptr, true), std::nullopt);
}

// Adds a finished recording with audio, transcript and vault note, which can be split as it
// stands. The tests then change one thing at a time and compare against a target built from the
// same values.
class HistorySplitTargetTest : public HistoryDerivedTest {
 protected:
  // The base class has already made the folders, and both paths are set before this body runs, so
  // the files can be written here. The note holds no pending marker, which leaves an archive
  // proposal possible.
  HistorySplitTargetTest() {
    writeFile(audio_, "RIFF");
    writeFile(audio_ + ".transcript.json", "{}");
    writeFile(note_, "# Standup\n\nThe transcript.\n");
  }

  // The values clear every condition for a split: more than one word, more than one segment, no
  // earlier split and an id that serves as a marker. The quarter second in the start time shows
  // that the fraction is kept.
  RecordingRow row() const {
    return RecordingRow{.id = "MEETING_1",
                        .ts = 1700000000.25,
                        .words = 120,
                        .segments = 4,
                        .target = note_,
                        .audio = audio_};
  }

  // An absent "otherNotes" means that it is unknown whether other rows use the note, while an
  // empty set means that none does. The optional "note" is a path found at click time and takes
  // the place of the recorded one.
  std::optional<SplitTarget> split(const HistoryEntry& entry, const DeliveryJoin* join,
                                   const std::optional<std::set<std::string>>& otherNotes,
                                   const std::optional<std::string>& note = std::nullopt) {
    return derived::splitTarget(fs_, entry, join, vaultPath(), otherNotes, note, "/home/u");
  }

  // Audio, transcript, marker and start are the same for every offered target, so a test states
  // only the destination and whether archiving is proposed.
  SplitTarget expected(SplitDestination destination, bool archives) const {
    return SplitTarget(audio_, audio_ + ".transcript.json", std::move(destination), "MEETING_1",
                       1700000000.25, archives);
  }

  std::string audio_ = dir_ / "rec.wav";
  std::string note_ = vaultPath() + "/Meetings/Standup.md";
};

// Each refused case differs from the good row in one respect, and the good row itself is checked
// at the end. Without that last check, a function that refused everything would pass the table.
TEST_F(HistorySplitTargetTest, OnlyAFinishedRecordingWithSomethingToSplitIsOffered) {
  const auto edited = [&](auto change) {
    RecordingRow r = row();
    change(r);
    return HistoryEntry(std::move(r));
  };
  const std::string linkedAudio = dir_ / "linked.wav";
  ASSERT_EQ(::symlink(audio_.c_str(), linkedAudio.c_str()), 0);
  // The link has a transcript of its own, so only the link can be the reason for the refusal.
  writeFile(linkedAudio + ".transcript.json", "{}");
  writeFile(dir_ / "bare.wav", "RIFF");
  struct Case {
    const char* name;
    HistoryEntry entry;
  };
  const std::vector<Case> cases = {
      {"in flight",
       HistoryEntry(row(), HistoryProgress("transcribing", 40, std::nullopt, std::nullopt))},
      {"a failed run", edited([](RecordingRow& r) { r.runStatus = HistoryRunStatus::failed; })},
      {"a queued run", edited([](RecordingRow& r) { r.runStatus = HistoryRunStatus::queued; })},
      {"split before", edited([](RecordingRow& r) {
         r.split = HistorySplit{2, false};
       })},
      {"one segment", edited([](RecordingRow& r) { r.segments = 1; })},
      {"one word", edited([](RecordingRow& r) { r.words = 1; })},
      {"an import", edited([](RecordingRow& r) { r.source = HistorySource::importAudio; })},
      {"a split piece", edited([](RecordingRow& r) { r.source = HistorySource::split; })},
      {"no audio", edited([](RecordingRow& r) { r.audio.reset(); })},
      {"an empty audio path", edited([](RecordingRow& r) { r.audio = ""; })},
      {"the audio gone", edited([&](RecordingRow& r) { r.audio = dir_ / "missing.wav"; })},
      {"a link in place of the audio", edited([&](RecordingRow& r) { r.audio = linkedAudio; })},
      {"no transcript", edited([&](RecordingRow& r) { r.audio = dir_ / "bare.wav"; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No join is passed and no other row uses the note, so neither can be what blocks the split.
    EXPECT_EQ(split(c.entry, nullptr, std::set<std::string>{}), std::nullopt);
  }
  // The unchanged row is offered, with the row's marker and start.
  EXPECT_EQ(split(HistoryEntry(row()), nullptr, std::nullopt),
            expected(SplitDestination::vault(note_, vaultPath() + "/_archive"), false));
  // An id of this form is not a ledger marker. The split is still offered, but the target then
  // names no source marker.
  RecordingRow unmarked = row();
  unmarked.id = "ts-1700000000-3";
  const auto target = split(HistoryEntry(unmarked), nullptr, std::nullopt);
  // The target must be present before the next line reads through it.
  ASSERT_TRUE(target);
  EXPECT_EQ(target->sourceMarker, std::nullopt);
}

// The pieces go either beside the note in its vault or back through the delivery's profile.
// Archiving is proposed only for a vault note with an archive folder that was read, holds no
// pending marker and is known to be used by no other row.
TEST_F(HistorySplitTargetTest, TheDestinationAndTheArchiveProposalFollowTheDelivery) {
  const DeliveryJoin obsidian = deliverToVault("MEETING_1", note_);
  const std::string gone = vaultPath() + "/Meetings/Gone.md";
  const DeliveryJoin deleted = deliverToVault("G1", gone);
  const std::string folderNote = dir_ / "folder/Standup.md";
  writeFile(folderNote, "x");
  const DeliveryJoin folder =
      deliver("F1", ConnectorType::markdownFolder, {{"path", JSONValue::string(folderNote)}});
  const DeliveryJoin apple =
      deliver("A1", ConnectorType::appleNotes, {{"note_id", JSONValue::string(kNoteId)}});
  const DeliveryJoin notion =
      deliver("P1", ConnectorType::notion, {{"page_id", JSONValue::string(kPageId)}});
  // Three variants of one delivery whose note exists. The first has a profile id that is usable
  // after trimming, the second a blank one and the third a failed status.
  DeliveryJoin folderTrimmed = folder;
  folderTrimmed.profileId = " profile-2\n";
  DeliveryJoin folderBlank = folder;
  folderBlank.profileId = " \t";
  DeliveryJoin folderFailed = folder;
  folderFailed.status = library::DeliveryJoinStatus::failed;
  const std::string pendingNote = vaultPath() + "/Meetings/Pending.md";
  writeFile(pendingNote, "# Pending\n\n<!-- TRANSCRIPT_PENDING_1700000000_1 -->\n");
  // No ".obsidian" folder lies above this note and it is not in the configured vault, so there is
  // no archive folder for it.
  const std::string outside = dir_ / "folder/Outside.md";
  writeFile(outside, "x");
  const std::string linkedNote = vaultPath() + "/Meetings/Link.md";
  ASSERT_EQ(::symlink(note_.c_str(), linkedNote.c_str()), 0);
  // A second vault, known only by its ".obsidian" folder.
  std::filesystem::create_directories(dir_ / "other-vault/.obsidian");
  // The note lies two levels below its vault's root, so finding the root takes more than a look at
  // the parent folder.
  std::filesystem::create_directories(dir_ / "other-vault/Deep/Er");
  const std::string otherVaultNote = dir_ / "other-vault/Deep/Er/N.md";
  writeFile(otherVaultNote, "x");

  // The archive folder belongs to the vault's root, not to the note's own folder "Meetings".
  const std::string archive = vaultPath() + "/_archive";
  const auto inVault = [&](const std::string& path) {
    return SplitDestination::vault(path, archive);
  };
  using Notes = std::optional<std::set<std::string>>;
  // An unset optional and an empty set look alike but mean different things: with the first, no
  // archiving is proposed; with the second, it can be.
  const Notes none;
  const Notes noOthers = std::set<std::string>{};
  // The entry must be in canonical form, as the set is compared by canonical paths.
  const Notes noteInUse = std::set<std::string>{derived::canonicalNotePath(fs_, note_)};
  struct Case {
    const char* name;
    const DeliveryJoin* join;
    std::optional<std::string> target;
    Notes otherNotes;
    std::optional<std::string> note;
    std::optional<SplitTarget> expected;
  };
  // The click-time note wins over the recorded one, even over a deleted one, but must itself be a
  // regular file. The recorded path of a gone note still serves as a destination, only without
  // archiving. Folder and Apple Notes deliveries go to their profile although the target names a
  // vault note. A failed folder delivery or a Notion one gives nothing, with no fallback to that
  // target.
  const std::vector<Case> cases = {
      {"beside a vault note, asked by the menu", &obsidian, note_, none, std::nullopt,
       expected(inVault(note_), false)},
      {"beside a vault note no other row uses", &obsidian, note_, noOthers, std::nullopt,
       expected(inVault(note_), true)},
      {"beside a vault note another row uses", &obsidian, note_, noteInUse, std::nullopt,
       expected(inVault(note_), false)},
      {"no join, the target in the vault", nullptr, note_, noOthers, std::nullopt,
       expected(inVault(note_), true)},
      {"a note still waiting for its transcript", &obsidian, note_, noOthers, pendingNote,
       expected(inVault(pendingNote), false)},
      {"a note found at click time", &deleted, note_, noOthers, note_,
       expected(inVault(note_), true)},
      {"a note found at click time that is gone", &obsidian, note_, noOthers, gone, std::nullopt},
      {"a link found at click time", &obsidian, note_, noOthers, linkedNote, std::nullopt},
      // The recorded path of a moved note cannot be read: no archiving.
      {"a vault note gone from its place", &deleted, gone, noOthers, std::nullopt,
       expected(inVault(gone), false)},
      {"a note in a vault found by its .obsidian folder", &obsidian, note_, noOthers,
       otherVaultNote,
       expected(SplitDestination::vault(otherVaultNote, dir_ / "other-vault/_archive"), true)},
      {"a note outside any vault", &obsidian, note_, noOthers, outside,
       expected(SplitDestination::vault(outside, std::nullopt), false)},
      {"a Markdown-folder delivery", &folder, note_, noOthers, std::nullopt,
       expected(SplitDestination::profile("profile-1"), false)},
      {"a Markdown-folder profile id with blanks", &folderTrimmed, note_, noOthers, std::nullopt,
       expected(SplitDestination::profile("profile-2"), false)},
      {"a Markdown-folder profile id that is blank", &folderBlank, note_, noOthers, std::nullopt,
       std::nullopt},
      {"a Markdown-folder delivery that failed", &folderFailed, note_, noOthers, std::nullopt,
       std::nullopt},
      {"an Apple Notes delivery", &apple, note_, noOthers, std::nullopt,
       expected(SplitDestination::profile("profile-1"), false)},
      {"a Notion delivery has no note file", &notion, note_, noOthers, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh row because the entry takes the row over by move.
    RecordingRow r = row();
    r.target = c.target;
    EXPECT_EQ(split(HistoryEntry(std::move(r)), c.join, c.otherNotes, c.note), c.expected);
  }
}

// The pending-marker check assumes a marker when the note is over the read cap. Splitting is still
// offered then, but archiving is not proposed for a note nobody has looked through.
TEST_F(HistorySplitTargetTest, ANoteTooLargeToReadIsNotProposedForArchiving) {
  writeFile(note_, std::string(derived::kPendingMarkerReadCap, 'x'));
  EXPECT_EQ(split(HistoryEntry(row()), nullptr, std::set<std::string>{}),
            expected(SplitDestination::vault(note_, vaultPath() + "/_archive"), true));
  // One byte over the cap flips only the archive flag; the destination stays the same.
  writeFile(note_, std::string(derived::kPendingMarkerReadCap + 1, 'x'));
  EXPECT_EQ(split(HistoryEntry(row()), nullptr, std::set<std::string>{}),
            expected(SplitDestination::vault(note_, vaultPath() + "/_archive"), false));
}

// Compares the target shown when the dialog opened with the one worked out now. No file is
// touched, so the paths need not exist.
TEST(HistoryDerivedSplitTest, AnArchiveChoiceStandsOnlyForTheNoteItWasMadeFor) {
  const auto target = [](SplitDestination destination, bool archives) {
    return SplitTarget("/r/rec.wav", "/r/rec.wav.transcript.json", std::move(destination),
                       "MEETING_1", 1700000000, archives);
  };
  const auto vault = [](std::string note, std::optional<std::string> archive = "/v/_archive") {
    return SplitDestination::vault(std::move(note), std::move(archive));
  };
  // The two targets differ only in the proposed default, so the first cases isolate what a changed
  // default does to the choice.
  const SplitTarget byDefault = target(vault("/v/a.md"), true);
  const SplitTarget againstDefault = target(vault("/v/a.md"), false);
  struct Case {
    const char* name;
    bool chosen;
    SplitTarget opened;
    std::optional<SplitTarget> now;
    bool stands;
  };
  // A choice that merely followed the default falls when the default is withdrawn: opened with
  // true and now false gives false. A choice made against the default was deliberate and stands
  // either way. Both targets must be vault destinations with an archive folder and the same note;
  // the archive folder itself may change.
  const std::vector<Case> cases = {
      {"the default still holds", true, byDefault, byDefault, true},
      {"the default no longer holds", true, byDefault, againstDefault, false},
      {"chosen against the default", true, againstDefault, againstDefault, true},
      {"chosen against a default that now proposes it", true, againstDefault, byDefault, true},
      {"not chosen", false, byDefault, byDefault, false},
      {"no target now", true, byDefault, std::nullopt, false},
      {"opened for a profile", true, target(SplitDestination::profile("p"), false), byDefault,
       false},
      {"opened without an archive folder", true, target(vault("/v/a.md", std::nullopt), true),
       byDefault, false},
      {"opened with an empty archive folder", true, target(vault("/v/a.md", ""), true), byDefault,
       false},
      {"now without an archive folder", true, byDefault,
       target(vault("/v/a.md", std::nullopt), true), false},
      {"now for a profile", true, byDefault, target(SplitDestination::profile("p"), true), false},
      {"now for another note", true, byDefault, target(vault("/v/b.md"), true), false},
      {"now archiving into another folder", true, byDefault,
       target(vault("/v/a.md", "/w/_archive"), true), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(derived::archiveStillChosen(c.chosen, c.opened, c.now), c.stands);
  }
}

TEST(HistoryDerivedRowsTest, SplitOfferAndLedgerMarker) {
  // Both counts must reach two. 200 words in one segment cannot be divided, and nine segments with
  // one word leave nothing to share out.
  EXPECT_TRUE(derived::hasSomethingToSplit(HistoryEntry(RecordingRow{.words = 2, .segments = 2})));
  EXPECT_FALSE(
      derived::hasSomethingToSplit(HistoryEntry(RecordingRow{.words = 200, .segments = 1})));
  EXPECT_FALSE(derived::hasSomethingToSplit(HistoryEntry(RecordingRow{.words = 1, .segments = 9})));
  // The id "a" appears twice, first already split and then not. The answer must come from the
  // first one, so the order of the rows matters.
  const std::vector<HistoryEntry> entries = {
      HistoryEntry(RecordingRow{.id = "a", .split = HistorySplit{3, false}}),
      HistoryEntry(RecordingRow{.id = "b"}),
      HistoryEntry(RecordingRow{.id = "a"}),
  };
  EXPECT_FALSE(derived::splitStillOffered("a", entries));  // the first of the id decides
  EXPECT_TRUE(derived::splitStillOffered("b", entries));
  // A row that has gone from the list is no longer offered.
  EXPECT_FALSE(derived::splitStillOffered("c", entries));
  EXPECT_EQ(derived::ledgerMarker("MEETING_1"), "MEETING_1");
  EXPECT_EQ(derived::ledgerMarker("ts-1700000000-3"), std::nullopt);
  // The two rules differ for split pieces: their audio falls under retention but has no delete
  // action of its own. Imported audio does not fall under retention.
  EXPECT_TRUE(derived::retentionApplies(HistorySource::recording));
  EXPECT_TRUE(derived::retentionApplies(HistorySource::split));
  EXPECT_FALSE(derived::retentionApplies(HistorySource::importAudio));
  EXPECT_TRUE(derived::audioDeleteApplies(HistorySource::recording));
  EXPECT_FALSE(derived::audioDeleteApplies(HistorySource::split));
  EXPECT_FALSE(derived::audioDeleteApplies(HistorySource::importText));
}

TEST(HistoryDerivedCaptionsTest, PillsAndSplitCaptions) {
  EXPECT_EQ(derived::sourcePill(HistorySource::recording), std::nullopt);
  EXPECT_EQ(derived::sourcePill(HistorySource::importText), "import");
  EXPECT_EQ(derived::sourcePill(HistorySource::importAudio), "import");
  EXPECT_EQ(derived::sourcePill(HistorySource::split), "split");
  EXPECT_EQ(derived::scenarioPill(std::nullopt), std::nullopt);
  EXPECT_EQ(derived::scenarioPill("noisy-room"), "Test \u00B7 noisy-room");
  EXPECT_EQ(derived::splitCaption(HistorySplit{3, true}), "split into 3 \u00B7 original archived");
  EXPECT_EQ(derived::splitCaption(HistorySplit{12, false}), "split into 12");
  // Zero pieces means that there is nothing to report, so the archived flag is dropped with the
  // rest of the caption.
  EXPECT_EQ(derived::splitCaption(HistorySplit{0, true}), std::nullopt);
  EXPECT_EQ(derived::splitCaption(std::nullopt), std::nullopt);
  // The dot stands only between two parts that are both present; a single part appears without it,
  // and no parts give no caption at all.
  EXPECT_EQ(derived::statsCaption("42 min", "OpenAI gpt-4o"), "42 min \u00B7 OpenAI gpt-4o");
  EXPECT_EQ(derived::statsCaption("42 min", std::nullopt), "42 min");
  EXPECT_EQ(derived::statsCaption(std::nullopt, "OpenAI gpt-4o"), "OpenAI gpt-4o");
  EXPECT_EQ(derived::statsCaption(std::nullopt, std::nullopt), std::nullopt);
}

// Hosted providers and Ollama show the model name unchanged after the provider's name, while local
// models get a readable name instead of their repository path.
TEST(HistoryDerivedCaptionsTest, SummaryModelLabels) {
  using P = HistorySummaryProvider;
  struct Case {
    P provider;
    std::string model;
    std::optional<std::string> label;
  };
  // Three local models have fixed names. Any other falls back to the last part of its path, with a
  // trailing slash ignored, so "owner/my-model/" gives "my-model". A path of only "/" or an empty
  // one leaves no name, and so no label.
  const std::vector<Case> cases = {
      {P::openai, "gpt-4o-mini", "OpenAI gpt-4o-mini"},
      {P::anthropic, "claude-3-5-haiku", "Anthropic claude-3-5-haiku"},
      {P::azure, "gpt-4o", "Azure OpenAI gpt-4o"},
      {P::ollama, "llama3.2:3b", "Ollama llama3.2:3b"},
      {P::localMLX, "mlx-community/Llama-3.2-3B-Instruct-4bit", "Llama 3.2 3B on this computer"},
      {P::localMLX, "mlx-community/Llama-3.1-8B-Instruct-4bit", "Llama 3.1 8B on this computer"},
      {P::localMLX, "mlx-community/Qwen2.5-14B-Instruct-4bit", "Qwen 2.5 14B on this computer"},
      {P::localMLX, "owner/my-model", "my-model on this computer"},
      {P::localMLX, "owner/my-model/", "my-model on this computer"},
      {P::localMLX, "plain", "plain on this computer"},
      {P::localMLX, "/", std::nullopt},
      {P::localMLX, "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(derived::summaryModelLabel(HistorySummaryModel{c.provider, c.model}), c.label)
        << c.model;
  }
  EXPECT_EQ(derived::summaryModelLabel(std::nullopt), std::nullopt);
}

TEST(LLMProviderTest, RawWordsAndDisplayNames) {
  struct Case {
    LLMProvider provider;
    std::string_view raw;
    std::string_view display;
  };
  const std::vector<Case> cases = {
      {LLMProvider::automatic, "auto", "Auto"},
      {LLMProvider::localMLX, "local-mlx", "On this computer"},
      {LLMProvider::ollama, "ollama", "Ollama"},
      {LLMProvider::openai, "openai", "OpenAI"},
      {LLMProvider::anthropic, "anthropic", "Anthropic"},
      {LLMProvider::azure, "azure", "Azure OpenAI"},
  };
  // Checks both directions with one table: the raw word written for a provider must parse back to
  // that provider, or a stored setting would be lost on reading.
  for (const Case& c : cases) {
    EXPECT_EQ(rawValue(c.provider), c.raw);
    EXPECT_EQ(displayName(c.provider), c.display);
    EXPECT_EQ(parseLLMProvider(c.raw), c.provider);
  }
  // Parsing is exact. The display name, a leading space and an empty text are all refused, with no
  // fallback to the automatic choice.
  EXPECT_EQ(parseLLMProvider("OpenAI"), std::nullopt);
  EXPECT_EQ(parseLLMProvider(" openai"), std::nullopt);
  EXPECT_EQ(parseLLMProvider(""), std::nullopt);
}

TEST(LocalModelChoiceTest, TheStoredTextNamesTheChoice) {
  using K = LocalModelChoice::Kind;
  EXPECT_EQ(LocalModelChoice("").kind, K::automatic);
  // Text that is blank after trimming means the automatic choice, the same as an empty one.
  EXPECT_EQ(LocalModelChoice(" \n").kind, K::automatic);
  EXPECT_EQ(LocalModelChoice("mlx-community/Llama-3.2-3B-Instruct-4bit").kind, K::llama3B);
  // Trimming comes before the comparison with the known models; otherwise this text would end up
  // as a custom choice.
  EXPECT_EQ(LocalModelChoice(" mlx-community/Llama-3.1-8B-Instruct-4bit\n").kind, K::llama8B);
  EXPECT_EQ(LocalModelChoice("mlx-community/Qwen2.5-14B-Instruct-4bit").kind, K::qwen14B);
  const LocalModelChoice custom(" owner/name ");
  EXPECT_EQ(custom.kind, K::custom);
  // A custom choice keeps the trimmed text, not the text as it was entered.
  EXPECT_EQ(custom.custom, "owner/name");
}

}  // namespace
}  // namespace klovi::app
