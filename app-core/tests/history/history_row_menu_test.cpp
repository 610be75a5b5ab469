// The menu of a history row over real files: notes in a real vault, audio
// with its transcript and failure sidecar beside it, deliveries journalled
// by delivery-core's receipt store and folded by the library's reader, the
// Notion switch in a real user-defaults document, kept quick-note folders
// in a real temporary folder, and links where a file should be.
#include "klovi/app/history/history_row_menu.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "journalled_delivery.h"
#include "klovi/app/history/kept_recording_actions.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {

// Readable failures: gtest finds these beside the types.
void PrintTo(const HistoryRowMenuItem& item, std::ostream* out) {
  *out << rawValue(item.action) << " \"" << item.title << "\" " << item.systemImage
       << (item.isEnabled ? " on \"" : " off \"") << item.help << "\"";
}

// Prints one bracketed block per section with one item per line, so that a failed comparison of
// whole menus shows which section an item landed in as well as how it differs.
void PrintTo(const HistoryRowMenu& menu, std::ostream* out) {
  for (const auto& section : menu.sections) {
    *out << "\n  [";
    for (const HistoryRowMenuItem& item : section) {
      *out << "\n    ";
      PrintTo(item, out);
    }
    *out << "]";
  }
}

namespace {

using delivery::ConnectorType;
using delivery::JSONValue;
using klovi::testing::writeFile;
using library::DeliveryJoin;
using library::HistorySource;
using library::HistorySummaryStatus;
using library::RecordingRow;
using A = HistoryRowAction;
using Item = HistoryRowMenuItem;

// The shape matters here: a delivery with this note id can be opened in Apple Notes, while
// "note-7" in the share wording test sits in the same field and cannot.
constexpr const char* kNoteId = "x-coredata://6F1C2A9E-3B7D-4E21-9C0A-5D8E7F6A1B2C/ICNote/p42";
constexpr const char* kPageId = "0123456789abcdef0123456789abcdef";
// Names both the kept folder and the recording inside it in KeptRowMenuTest, so the two paths
// carry the same id.
constexpr const char* kUuid = "6F1C2A9E-3B7D-4E21-9C0A-5D8E7F6A1B2C";

// The titles and symbols every library row uses, with the help given.
Item open(bool on, std::string help) {
  return {A::open, "Open note", "arrow.up.right.square", on, std::move(help)};
}
// The title is a parameter because one kind of row, an Apple Notes note with a usable id, words
// its share item differently; the other rows keep the default.
Item share(bool on, std::string help, std::string title = "Share\u2026") {
  return {A::share, std::move(title), "square.and.arrow.up", on, std::move(help)};
}
Item finder(bool on, std::string help) {
  return {A::showInFinder, "Show in file manager", "folder", on, std::move(help)};
}
const Item kLog{A::openLog, "Open log", "doc.text.magnifyingglass", true,
                "Show this recording's lines from transcribe.log."};
Item splitItem(bool on, std::string help) {
  return {A::split, "Split\u2026", "scissors", on, std::move(help)};
}
const Item kResummarize{A::resummarize, "Re-summarize\u2026", "wand.and.stars", true,
                        "Re-summarize this note with new instructions."};
const Item kRetrySummary{A::retrySummary, "Retry summary", "arrow.clockwise", true,
                         "Retry the failed summary for this recording."};
const Item kRetryDelivery{A::retryDelivery, "Retry delivery", "tray.and.arrow.up", true,
                          "Deliver the saved transcript to its note (retry the failed delivery)."};
Item deleteItem(bool on, std::string help) {
  return {A::deleteAudio, "Delete audio\u2026", "trash", on, std::move(help)};
}

const std::string kOpenHelp = "Open the delivered note.";
const std::string kCantOpen = "The note can't be opened (moved, deleted, or never delivered).";
// Goes with a row that is itself still in flight. kUntilAction below is for a finished row that
// has an activity or a split running, so the two texts are not interchangeable in the expected
// menus.
const std::string kUntilFinished = "Available when this recording finishes.";
const std::string kUntilAction = "Available when the running action finishes.";
const std::string kShareHelp = "Share the note.";
const std::string kCantShare = "The note can't be shared (moved, deleted, or outside the vault).";
const std::string kRevealAudio = "Reveal the audio file in the file manager.";
const std::string kSplitHelp = "Split this recording into separate notes.";
const std::string kDeleteHelp = "Delete this recording's audio (and its sidecars) now.";

// Lays out a state folder, a vault and an audio folder under a temporary directory of its own for
// each test, with a note, a recording and its transcript already written. Tests then take files
// away or add them to reach the state they need.
class HistoryRowMenuTest : public ::testing::Test {
 protected:
  HistoryRowMenuTest() {
    std::filesystem::create_directories(dir_ / "state/delivery/artifacts");
    std::filesystem::create_directories(dir_ / "vault/.obsidian");
    std::filesystem::create_directories(dir_ / "audio");
    std::filesystem::create_directories(dir_ / "tmp");
    writeFile(note_, "# Standup\n");
    writeFile(audio_, "m4a bytes");
    writeFile(audio_ + ".transcript.json", "{}");
  }

  std::string stateDir() const { return dir_ / "state"; }

  // A finished recording with something to split, its note in the vault.
  RecordingRow recording() const {
    // Fields not named here keep their defaults. Tests that need an import, a failed summary or no
    // target change their own copy, since each call returns a new row.
    return RecordingRow{.id = "TRANSCRIPT_PENDING_1700000000_1",
                        .ts = 1700000000,
                        .durationSec = 600,
                        .words = 900,
                        .segments = 40,
                        .target = note_,
                        .audio = audio_};
  }

  DeliveryJoin deliver(const std::string& artifact, ConnectorType connector,
                       JSONValue::Object externalRef) {
    // Journals under the same stateDir() that make() hands to the menu, so the receipt and the
    // menu refer to one state folder.
    return testing::journalDelivered(fs_, stateDir(), artifact, connector, std::move(externalRef));
  }

  // The defaults describe an idle row: never delivered, no failed delivery to retry, no split
  // under way and no running activity. The menu is worked out from the disk on each call, so a
  // test can change a file and call this again with the same entry to see the effect.
  HistoryRowMenu make(const HistoryEntry& entry, const DeliveryJoin* join = nullptr,
                      bool retryDelivery = false,
                      const std::optional<std::string>& splitProgress = std::nullopt,
                      std::optional<HistoryRowActivity> activity = std::nullopt) {
    return HistoryRowMenu::make(fs_, defaults_, entry, join, dir_ / "vault", retryDelivery,
                                splitProgress, activity, stateDir());
  }

  // The order of these members matters. They are initialized from top to bottom, and defaults_,
  // note_ and audio_ are built from dir_, with defaults_ also needing fs_. The constructor body
  // runs after them all, which is why it can already write to note_ and audio_.
  klovi::testing::TempDir dir_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  UserDefaults defaults_{fs_, dir_ / "defaults.json"};
  const std::string note_ = dir_ / "vault/Standup.md";
  const std::string audio_ = dir_ / "audio/rec.m4a";
};

TEST_F(HistoryRowMenuTest, AFinishedRecordingOffersEveryAction) {
  // Passing true for retryDelivery is what brings in the retry delivery item. The summary has not
  // failed, so re-summarize is offered and retry summary is not.
  const HistoryRowMenu menu = make(HistoryEntry(recording()), nullptr, true);
  const HistoryRowMenu expected{{
      {open(true, kOpenHelp), share(true, kShareHelp), finder(true, kRevealAudio), kLog},
      {splitItem(true, kSplitHelp), kResummarize, kRetryDelivery},
      {deleteItem(true, kDeleteHelp)},
  }};
  EXPECT_EQ(menu, expected);
  // The primary action is the first item of the first section: open for a library row, and import
  // for a kept recording further down.
  EXPECT_EQ(menu.primary(), open(true, kOpenHelp));
  // items() runs through the sections as one list: 4 + 3 + 1 = 8.
  EXPECT_EQ(menu.items().size(), 8u);
  EXPECT_EQ(menu.item(A::split), splitItem(true, kSplitHelp));
  EXPECT_EQ(menu.item(A::retrySummary), std::nullopt);
  EXPECT_TRUE(menu.item(A::deleteAudio)->isDestructive());
  EXPECT_FALSE(menu.item(A::open)->isDestructive());
  EXPECT_EQ(menu.item(A::share)->id(), A::share);
}

TEST_F(HistoryRowMenuTest, BusyRowsOfferOnlyWhatCannotRace) {
  // While the run is in flight, share and delete stay visible but disabled, and split and
  // re-summarize are dropped, so the middle section disappears. Open stays on because the note of
  // this row already exists in the vault.
  const HistoryEntry inFlight(recording(),
                              HistoryProgress("transcribing", 40, std::nullopt, std::nullopt));
  EXPECT_EQ(
      make(inFlight),
      (HistoryRowMenu{{
          {open(true, kOpenHelp), share(false, kUntilFinished), finder(true, kRevealAudio), kLog},
          {deleteItem(false, kUntilFinished)},
      }}));

  // Not yet openable while in flight: the open help says why.
  RecordingRow fresh = recording();
  // This path lies outside the vault and nothing is written there, so the note cannot be opened.
  // The expected help is still the one about waiting, not kCantOpen: being in flight decides the
  // wording first.
  fresh.target = dir_ / "elsewhere/Not yet.md";
  EXPECT_EQ(make(HistoryEntry(fresh, HistoryProgress("summarizing", std::nullopt, std::nullopt,
                                                     std::nullopt)))
                .primary(),
            open(false, kUntilFinished));

  const HistoryEntry idle(recording());
  // retryDelivery is true here, yet no retry is offered, because the running activity removes the
  // whole middle section. Unlike an in-flight row, this one can still be shared, since its note is
  // finished.
  EXPECT_EQ(make(idle, nullptr, true, std::nullopt, HistoryRowActivity::retryingSummary),
            (HistoryRowMenu{{
                {open(true, kOpenHelp), share(true, kShareHelp), finder(true, kRevealAudio), kLog},
                {deleteItem(false, kUntilAction)},
            }}));

  const std::string caption = "splitting: piece 2 of 3\u2026";
  // A running split keeps its item in the menu, disabled, with the progress caption as its help.
  // Re-summarize stays on, but delete is turned off even though no activity was passed, because
  // the split is still working from the audio.
  EXPECT_EQ(make(idle, nullptr, false, caption),
            (HistoryRowMenu{{
                {open(true, kOpenHelp), share(true, kShareHelp), finder(true, kRevealAudio), kLog},
                {splitItem(false, caption), kResummarize},
                {deleteItem(false, kUntilAction)},
            }}));
}

TEST_F(HistoryRowMenuTest, ImportsAndRowsWithoutAudioNeverDeleteAudio) {
  // Only the source differs from the ordinary recording. The audio file is still on disk, so
  // revealing it works, but delete is left out entirely and not merely disabled.
  RecordingRow import = recording();
  import.source = HistorySource::importAudio;
  const HistoryRowMenu importMenu = make(HistoryEntry(import));
  // One section remains, which also shows that split is not offered for this import.
  EXPECT_EQ(importMenu.sections.size(), 1u);
  EXPECT_EQ(importMenu.item(A::deleteAudio), std::nullopt);
  EXPECT_EQ(importMenu.item(A::showInFinder), finder(true, kRevealAudio));
  // An import without its artifact has no re-summarize source.
  EXPECT_EQ(importMenu.item(A::resummarize), std::nullopt);

  RecordingRow silent = recording();
  // A row that names no audio loses these items altogether. Compare the next test, where the row
  // names a file that is not there and the reveal and delete items stay, disabled with a reason.
  silent.audio = std::nullopt;
  const HistoryRowMenu silentMenu = make(HistoryEntry(silent));
  EXPECT_EQ(silentMenu.item(A::showInFinder), std::nullopt);
  EXPECT_EQ(silentMenu.item(A::deleteAudio), std::nullopt);
  EXPECT_EQ(silentMenu.item(A::split), std::nullopt);
  RecordingRow emptyAudio = recording();
  // An empty path counts as no audio, so the item is absent and not shown as a file that is gone.
  emptyAudio.audio = "";
  EXPECT_EQ(make(HistoryEntry(emptyAudio)).item(A::showInFinder), std::nullopt);
}

TEST_F(HistoryRowMenuTest, ALinkInPlaceOfTheAudioIsAudioThatIsGone) {
  // The link points at a real file with the original bytes, so a check that followed links would
  // find the audio present. The menu must look at the path itself and treat anything but a plain
  // file there as missing. The transcript is untouched, so split and re-summarize vanish because
  // of the audio alone.
  std::filesystem::rename(audio_, dir_ / "audio/real.m4a");
  ASSERT_EQ(::symlink((dir_ / "audio/real.m4a").c_str(), audio_.c_str()), 0);
  const HistoryRowMenu menu = make(HistoryEntry(recording()));
  EXPECT_EQ(menu.item(A::showInFinder),
            finder(false, "The audio file is gone (pruned or deleted)."));
  EXPECT_EQ(menu.item(A::deleteAudio), deleteItem(false, "The audio file is already gone."));
  EXPECT_EQ(menu.item(A::split), std::nullopt);
  EXPECT_EQ(menu.item(A::resummarize), std::nullopt);
}

TEST_F(HistoryRowMenuTest, SummaryRetryAndReSummarizeFollowTheSidecarAndTranscript) {
  const std::string sidecar = audio_ + ".summary.failed";
  RecordingRow failed = recording();
  // Both signs of failure are set up, the status in the row and the sidecar beside the audio. The
  // cases further down keep the sidecar but use a row without the failed status.
  failed.summaryStatus = HistorySummaryStatus::failed;
  writeFile(sidecar, R"({"error_class":"auth"})");
  const HistoryRowMenu failedMenu = make(HistoryEntry(failed));
  // Section 1 is the middle one. Retry summary takes the place of re-summarize, so the two are not
  // offered together.
  EXPECT_EQ(failedMenu.sections.at(1),
            (std::vector<Item>{splitItem(true, kSplitHelp), kRetrySummary}));
  EXPECT_EQ(failedMenu.item(A::resummarize), std::nullopt);

  // An ok summary whose sidecar is still there is not re-summarized.
  EXPECT_EQ(make(HistoryEntry(recording())).item(A::resummarize), std::nullopt);
  // Only the disk changes between this call and the one before it, and re-summarize comes back for
  // an equal row.
  std::filesystem::remove(sidecar);
  EXPECT_EQ(make(HistoryEntry(recording())).item(A::resummarize), kResummarize);
  // Split and re-summarize both work from the saved transcript, so removing it takes both away
  // while the audio itself is still there.
  std::filesystem::remove(audio_ + ".transcript.json");
  const HistoryRowMenu noTranscript = make(HistoryEntry(recording()));
  EXPECT_EQ(noTranscript.item(A::resummarize), std::nullopt);
  EXPECT_EQ(noTranscript.item(A::split), std::nullopt);
  // Nothing left for the second section: it is left out.
  EXPECT_EQ(noTranscript.sections.size(), 2u);
}

TEST_F(HistoryRowMenuTest, ShareWordingFollowsWhereTheNoteLives) {
  RecordingRow row = recording();
  // With no target in the row, whether the note can be opened or shared depends on the join alone.
  row.target = std::nullopt;
  const DeliveryJoin appleNotes =
      deliver("M1", ConnectorType::appleNotes, {{"note_id", JSONValue::string(kNoteId)}});
  const DeliveryJoin oddNoteId =
      deliver("M2", ConnectorType::appleNotes, {{"note_id", JSONValue::string("note-7")}});
  // No file is ever written at this path, yet the case below expects open and share to be on: a
  // recorded delivery inside the vault is enough to offer them.
  const DeliveryJoin gone =
      deliver("M3", ConnectorType::obsidian, {{"path", JSONValue::string(dir_ / "vault/Gone.md")}});

  // The joins are held by pointer, so they must be locals that outlive the table; null stands for
  // a row that was never delivered.
  struct Case {
    const char* name;
    const DeliveryJoin* join;
    Item open;
    Item share;
  };
  // Both Apple Notes rows lack a file to share. With a usable id the share item stays on under
  // another title and leads to the note; without one it keeps the usual title and is disabled with
  // an explanation.
  const std::vector<Case> cases = {
      {"an id-shaped Apple Notes note", &appleNotes, open(true, kOpenHelp),
       share(true, "Open in Apple Notes to share.", "Open in Apple Notes to share")},
      {"an Apple Notes note of another shape", &oddNoteId, open(false, kCantOpen),
       share(false,
             "This note lives in Apple Notes, so there's no file to share. Share it from Apple "
             "Notes instead.")},
      {"a vault note that was moved", &gone, open(true, kOpenHelp), share(true, kShareHelp)},
      {"never delivered", nullptr, open(false, kCantOpen), share(false, kCantShare)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HistoryRowMenu menu = make(HistoryEntry(row), c.join);
    EXPECT_EQ(menu.item(A::open), c.open);
    EXPECT_EQ(menu.item(A::share), c.share);
  }
  EXPECT_EQ(HistoryRowMenu::kOpenInAppleNotesToShareTitle, "Open in Apple Notes to share");
  EXPECT_EQ(HistoryRowMenu::kMoreActionsLabel, "More actions");
}

TEST_F(HistoryRowMenuTest, ANotionPageIsOpenedAndReSummarizedOnlyWithNotionOn) {
  RecordingRow row = recording();
  row.target = std::nullopt;
  const DeliveryJoin page =
      deliver("N1", ConnectorType::notion, {{"page_id", JSONValue::string(kPageId)}});
  // The audio and transcript are both in place, so re-summarize is missing here because of the
  // destination: a page that cannot be reached while the switch is off.
  const HistoryRowMenu off = make(HistoryEntry(row), &page);
  EXPECT_EQ(off.item(A::open), open(false, kCantOpen));
  EXPECT_EQ(off.item(A::resummarize), std::nullopt);

  // Written through the same defaults_ object that make() passes on, so the next menu sees the
  // switch with the row and the join unchanged.
  ASSERT_TRUE(defaults_.set("klovi.flag.notionDestination", JSONValue::boolean(true)));
  const HistoryRowMenu on = make(HistoryEntry(row), &page);
  EXPECT_EQ(on.item(A::open), open(true, kOpenHelp));
  EXPECT_EQ(on.item(A::resummarize), kResummarize);
  // There is no file to share or to split beside.
  EXPECT_EQ(on.item(A::share), share(false, kCantShare));
  EXPECT_EQ(on.item(A::split), std::nullopt);
}

// Adds kept quick-note folders under the temporary directory, in the form
// klovi-quicknote-<id>/quicknote-<id>.m4a.
class KeptRowMenuTest : public HistoryRowMenuTest {
 protected:
  std::string folder() const { return dir_ / (std::string("tmp/klovi-quicknote-") + kUuid); }
  std::string recordingPath() const { return folder() + "/quicknote-" + kUuid + ".m4a"; }

  KeptQuickNoteAudio::Item listed(bool withAudio) {
    // create_directories leaves the mode to the process umask, so the chmod below sets it to
    // owner-only whatever the umask is.
    std::filesystem::create_directories(folder());
    ::chmod(folder().c_str(), 0700);
    if (withAudio) writeFile(recordingPath(), std::string(4096, 'a'));
    // The device and inode read here become the item's FolderID. They identify this very folder,
    // which a path cannot do once something else has been put in its place.
    const auto status = fs_.lstat(folder());
    EXPECT_TRUE(status);
    return KeptQuickNoteAudio::Item(
        folder(), withAudio ? std::optional(recordingPath()) : std::nullopt, 1700000000, "reason",
        KeptQuickNoteAudio::FolderID{status->device, status->inode});
  }

  // On a library row these arguments would change the menu: the activity alone would disable
  // delete. The expected menus below therefore also prove that none of them reaches a kept
  // recording.
  HistoryRowMenu keptMenu(const KeptQuickNoteAudio::Item& item) {
    // Every other argument is ignored for a kept recording.
    return make(KeptQuickNoteAudio::entry(item), nullptr, true, "splitting\u2026",
                HistoryRowActivity::resummarizing);
  }
};

TEST_F(KeptRowMenuTest, AKeptRecordingIsImportedRevealedOrDeletedWhileItIsThere) {
  const KeptQuickNoteAudio::Item item = listed(true);
  const HistoryRowMenu present = keptMenu(item);
  EXPECT_EQ(
      present,
      (HistoryRowMenu{{
          {{A::importAudio, "Import", "square.and.arrow.down", true,
            "Turn this recording into a note."},
           {A::showInFinder, "Show in file manager", "folder", true,
            "Reveal the recording in the file manager."}},
          {{A::deleteAudio, "Delete audio\u2026", "trash", true, "Delete this recording now."}},
      }}));
  EXPECT_EQ(present.primary().action, A::importAudio);

  // Only the recording is removed, and the folder and the item stay as they were. All three
  // actions remain listed but disabled, because presence is checked when the menu is made and not
  // when the item was listed.
  std::filesystem::remove(recordingPath());
  EXPECT_EQ(
      keptMenu(item),
      (HistoryRowMenu{{
          {{A::importAudio, "Import", "square.and.arrow.down", false, "The recording is gone."},
           {A::showInFinder, "Show in file manager", "folder", false, "The recording is gone."}},
          {{A::deleteAudio, "Delete audio\u2026", "trash", false,
            "The recording is already gone."}},
      }}));
}

TEST_F(KeptRowMenuTest, AKeptFolderIsOnlyRevealed) {
  const KeptQuickNoteAudio::Item item = listed(false);
  // With no recording inside there is nothing to import, and delete is not offered either, so a
  // single section with one item is left.
  EXPECT_EQ(keptMenu(item),
            (HistoryRowMenu{{{{A::showInFinder, "Show in file manager", "folder", true,
                               "Reveal the folder Klovi kept in the file manager."}}}}));
  // A folder swapped in after listing is not the one listed (the old one
  // is kept aside, so the new one cannot reuse its inode).
  std::filesystem::rename(folder(), folder() + "-old");
  // The new folder has the same path but another inode, so it no longer matches the FolderID taken
  // at listing, and a check by path alone would wrongly enable the item.
  std::filesystem::create_directories(folder());
  EXPECT_EQ(keptMenu(item), (HistoryRowMenu{{{{A::showInFinder, "Show in file manager", "folder",
                                               false, "The folder is gone."}}}}));
}

TEST(HistoryRowActionTest, RawValuesAreTheCaseNamesExactly) {
  const std::vector<std::pair<A, std::string_view>> all = {
      {A::open, "open"},
      {A::share, "share"},
      {A::showInFinder, "showInFinder"},
      {A::openLog, "openLog"},
      {A::split, "split"},
      {A::resummarize, "resummarize"},
      {A::retrySummary, "retrySummary"},
      {A::retryDelivery, "retryDelivery"},
      {A::deleteAudio, "deleteAudio"},
      {A::importAudio, "importAudio"},
  };
  // Each pair is checked in both directions, so the text written for an action also parses back to
  // that action.
  for (const auto& [action, raw] : all) {
    EXPECT_EQ(rawValue(action), raw);
    EXPECT_EQ(parseHistoryRowAction(raw), action);
  }
  // Parsing is exact: other letter case, a trailing space, an empty text, a mere beginning of
  // "deleteAudio" and a snake-case spelling all give no action.
  for (std::string_view other : {"Open", "open ", "", "delete", "show_in_finder"}) {
    EXPECT_EQ(parseHistoryRowAction(other), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace klovi::app
