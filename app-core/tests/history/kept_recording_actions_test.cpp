// Acting on kept quick-note recordings in a real temporary folder: capture
// folders as the quick note leaves them (the recording, its side buffers),
// folders replaced after listing, links inside a folder that point outside
// it, and removals that fail part-way.
#include "klovi/app/history/kept_recording_actions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "klovi/platform/fault_injecting_file_system.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/file_system_wrapper.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app::KeptQuickNoteAudio {
namespace {

using klovi::testing::readFile;
using klovi::testing::writeFile;
using library::HistoryRunStatus;
using library::HistorySource;
using library::RecordingRow;

// Two distinct UUIDs, so that two captures can stand side by side in one temporary folder. The
// fixture's helpers use the first unless told otherwise.
constexpr const char* kUuid = "6F1C2A9E-3B7D-4E21-9C0A-5D8E7F6A1B2C";
constexpr const char* kOtherUuid = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";

// Looks with lstat, so a link counts as existing in its own right, even when its target is gone. A
// check that followed links could not tell a removed link from a dangling one.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Gives each test its own temporary folder and builds captures and items in it. An item is a
// snapshot: listed() reads the folder's device and inode at the moment of the call, so
// makeCapture() has to come first, and whatever a test does to the folder afterwards is measured
// against that snapshot.
class KeptRecordingActionsTest : public ::testing::Test {
 protected:
  std::string folder(const char* uuid = kUuid) const {
    return tmp_ / (std::string("klovi-quicknote-") + uuid);
  }
  std::string recording(const char* uuid = kUuid) const {
    return folder(uuid) + "/quicknote-" + uuid + ".m4a";
  }

  // A capture folder as a failed quick note leaves it.
  void makeCapture(const char* uuid = kUuid, std::size_t bytes = 4096) {
    // On a folder that is already there this creates nothing, and the folder keeps its inode. Only
    // once the old folder was renamed or removed does a second makeCapture() yield a folder with
    // another identity.
    std::filesystem::create_directories(folder(uuid));
    ::chmod(folder(uuid).c_str(), 0700);
    // The bytes are no real audio. The import checks below turn on the file's name, place, kind
    // and size, and 4096 bytes is well above the size limit they probe.
    writeFile(recording(uuid), std::string(bytes, 'a'));
    // The side buffer is the witness in the delete tests: if it is still there, the removal never
    // got to the folder's contents.
    writeFile(folder(uuid) + "/.sb-0001", "side");
  }

  // The item as the listing makes it, with the folder's identity now.
  Item listed(const char* uuid = kUuid, std::optional<std::string> audio = std::nullopt) {
    // The folder must exist by now, because its status is read right below to fill in the
    // identity.
    const auto status = fs_.lstat(folder(uuid));
    EXPECT_TRUE(status);
    // Leaving audio out means the expected recording, not "no recording". A test that needs an
    // item without one clears the field afterwards.
    return Item(folder(uuid), audio ? audio : recording(uuid), 1700000000, "reason",
                FolderID{status->device, status->inode});
  }

  klovi::testing::TempDir tmp_;
  // The real file system. The failure tests wrap it, then use it directly again to look at what
  // was left on disk or to retry.
  platform::FileSystem& fs_ = platform::FileSystem::posix();
};

// One item is used throughout while the recording is shrunk, grown and replaced by a link. It
// stays valid because the identity it carries is the folder's, not the recording's.
TEST_F(KeptRecordingActionsTest, AListedRecordingIsImportedAndRevealedFromItsFolder) {
  makeCapture();
  const Item item = listed();
  EXPECT_TRUE(isStillTheScannedFolder(fs_, item));
  EXPECT_EQ(expectedAudioName(item), std::string("quicknote-") + kUuid + ".m4a");
  EXPECT_EQ(importPath(fs_, item), recording());
  EXPECT_EQ(finderTarget(fs_, item), (FinderTarget{recording(), false}));
  std::vector<std::string> enqueued;
  // Plays the import queue: it notes each path offered and takes it, so the vector shows both what
  // was offered and how often.
  const auto accept = [&](const std::string& path) {
    enqueued.push_back(path);
    return true;
  };
  EXPECT_TRUE(importRecording(fs_, item, accept));
  EXPECT_EQ(enqueued, std::vector<std::string>{recording()});
  // The path is importable here, but the callback turns it down, and that answer is what
  // importRecording returns.
  EXPECT_FALSE(importRecording(fs_, item, [](const std::string&) { return false; }));
  EXPECT_EQ(iconHelp(item),
            "This recording wasn't saved as a note. Choose Import to turn it into one.");

  // A recording that shrank to a bare header: not importable, still shown.
  writeFile(recording(), std::string(44, 'a'));
  EXPECT_EQ(importPath(fs_, item), std::nullopt);
  EXPECT_FALSE(importRecording(fs_, item, accept));
  // Still the one entry from the first import: a recording that is refused is never offered to the
  // callback.
  EXPECT_EQ(enqueued.size(), 1u);
  EXPECT_EQ(finderTarget(fs_, item), (FinderTarget{recording(), false}));
  // One byte more than the 44 refused above is enough, so the limit lies exactly between 44 and 45
  // bytes.
  writeFile(recording(), std::string(45, 'a'));
  EXPECT_EQ(importPath(fs_, item), recording());

  // A link in place of the recording is neither imported nor revealed.
  const std::string outside = tmp_ / "outside.m4a";
  // Large enough to pass the size check, so the refusal below can only come from the recording
  // being a link.
  writeFile(outside, std::string(4096, 'a'));
  // The name has to be free first, since symlink fails on an existing path.
  std::filesystem::remove(recording());
  ASSERT_EQ(::symlink(outside.c_str(), recording().c_str()), 0);
  EXPECT_EQ(importPath(fs_, item), std::nullopt);
  // The folder itself is still the listed one, so the reveal falls back to it; true marks the
  // target as a directory.
  EXPECT_EQ(finderTarget(fs_, item), (FinderTarget{folder(), true}));
}

// Each of the three decoys misses one condition: other.m4a is in the right folder under the wrong
// name, the file in sub has the right name one level too deep, and the last has the right name
// beside the folder. All are 4096 bytes, so size plays no part.
TEST_F(KeptRecordingActionsTest, OnlyTheExpectedRecordingDirectlyInTheFolderIsImported) {
  makeCapture();
  writeFile(folder() + "/other.m4a", std::string(4096, 'a'));
  std::filesystem::create_directories(folder() + "/sub");
  writeFile(folder() + "/sub/quicknote-" + kUuid + ".m4a", std::string(4096, 'a'));
  const std::string foreign = tmp_ / (std::string("quicknote-") + kUuid + ".m4a");
  writeFile(foreign, std::string(4096, 'a'));
  for (const std::string& audio :
       {folder() + "/other.m4a", folder() + "/sub/quicknote-" + kUuid + ".m4a", foreign}) {
    SCOPED_TRACE(audio);
    // The item is listed afresh for each path, so the folder's identity matches and the refusal is
    // down to the audio path alone.
    EXPECT_EQ(importPath(fs_, listed(kUuid, audio)), std::nullopt);
  }
  // Beside the folder, the reveal falls back to the folder itself.
  EXPECT_EQ(finderTarget(fs_, listed(kUuid, foreign)), (FinderTarget{folder(), true}));
  Item unfinished = listed();
  // Passing nullopt to listed() would have put the expected recording in, so the field is cleared
  // here.
  unfinished.audio = std::nullopt;
  EXPECT_EQ(importPath(fs_, unfinished), std::nullopt);
  EXPECT_EQ(finderTarget(fs_, unfinished), (FinderTarget{folder(), true}));
  EXPECT_EQ(iconHelp(unfinished),
            "This recording didn't finish writing, so Klovi can't import it.");
  // A space in the path becomes %20 while the slashes stay. In the next line the directory flag is
  // what adds the trailing slash.
  EXPECT_EQ((FinderTarget{"/tmp/a b/c.m4a", false}).url(), "file:///tmp/a%20b/c.m4a");
  EXPECT_EQ((FinderTarget{"/tmp/dir", true}).url(), "file:///tmp/dir/");
}

// The path stays the same all through this test while the folder behind it changes, so it is the
// identity that has to stop the import, the reveal and both phases of the delete.
TEST_F(KeptRecordingActionsTest, AFolderReplacedAfterListingIsNeverActedOn) {
  makeCapture();
  const Item item = listed();
  const std::string original = tmp_ / "original";
  // Renamed rather than removed: the original keeps its inode while it exists, so the folder made
  // next cannot be given the same number by chance.
  std::filesystem::rename(folder(), original);
  makeCapture();  // same name, another folder

  EXPECT_FALSE(isStillTheScannedFolder(fs_, item));
  EXPECT_EQ(importPath(fs_, item), std::nullopt);
  // No fallback to the folder this time, since the folder at that path is not the one that was
  // listed.
  EXPECT_EQ(finderTarget(fs_, item), std::nullopt);
  EXPECT_TRUE(stillOnDisk(fs_, {item}).empty());
  EXPECT_EQ(setAsideForDelete(fs_, item), std::nullopt);
  EXPECT_TRUE(exists(recording()));
  // The replacement moved under the set-aside name is refused by phase 2.
  std::filesystem::rename(folder(), setAsidePath(item));
  // Having the right set-aside name is not enough: finishDelete compares the identity again before
  // it removes anything.
  EXPECT_FALSE(finishDelete(fs_, setAsidePath(item), item));
  EXPECT_TRUE(exists(setAsidePath(item) + "/.sb-0001"));
  // Moved back so that the next part can clear the original name and put a link there.
  std::filesystem::rename(setAsidePath(item), folder());

  // The listed folder named again through a link: a link is not the folder.
  std::filesystem::remove_all(folder());
  // Followed, this link leads to the very device and inode the item carries, so a check that
  // followed links would accept it. The refusals below show that the link itself is examined.
  ASSERT_EQ(::symlink(original.c_str(), folder().c_str()), 0);
  EXPECT_FALSE(isStillTheScannedFolder(fs_, item));
  EXPECT_EQ(setAsideForDelete(fs_, item), std::nullopt);
  EXPECT_TRUE(exists(original + "/.sb-0001"));
}

// Three items differ in one respect each: a complete one, one without an identity, and one whose
// folder exists and is identified but has no UUID in its name.
TEST_F(KeptRecordingActionsTest, TheIdentityCheckNeedsAnIdentityAndAUuidName) {
  makeCapture();
  Item item = listed();
  // The same item given twice comes back twice: stillOnDisk filters and does not merge duplicates.
  EXPECT_EQ(stillOnDisk(fs_, {item, item}).size(), 2u);
  Item unidentified = item;
  unidentified.folderID = std::nullopt;
  // Without an identity there is nothing to compare, and that counts as a mismatch even though the
  // path is right.
  EXPECT_FALSE(isStillTheScannedFolder(fs_, unidentified));
  EXPECT_FALSE(finishDelete(fs_, setAsidePath(item), unidentified));
  const std::string odd = tmp_ / "klovi-quicknote-not-a-uuid";
  std::filesystem::create_directories(odd);
  const auto status = fs_.lstat(odd);
  ASSERT_TRUE(status);
  // The identity is the folder's real one, so only the name can be the reason for the refusals
  // that follow.
  const Item oddItem(odd, std::nullopt, 0, "r", FolderID{status->device, status->inode});
  EXPECT_FALSE(isStillTheScannedFolder(fs_, oddItem));
  EXPECT_EQ(setAsideForDelete(fs_, oddItem), std::nullopt);
  const std::vector<Item> kept = stillOnDisk(fs_, {oddItem, item, unidentified});
  // The first and the last item are dropped and the middle one stays, which shows that one bad
  // item does not end the filtering.
  EXPECT_EQ(kept, std::vector<Item>{item});
}

TEST_F(KeptRecordingActionsTest, TheDeleteRemovesTheFolderAndNothingItsLinksPointAt) {
  makeCapture();
  // A sentinel outside, reachable from inside through links at two depths.
  const std::string sentinelDir = tmp_ / "sentinel";
  std::filesystem::create_directories(sentinelDir);
  writeFile(sentinelDir + "/keep.txt", "keep");
  std::filesystem::create_directories(folder() + "/nested/deeper");
  writeFile(folder() + "/nested/deeper/file", "x");
  // A recursive delete that followed this link, or the one two levels down, would empty the
  // sentinel folder. The link to keep.txt covers the same for a single file.
  ASSERT_EQ(::symlink(sentinelDir.c_str(), (folder() + "/to-dir").c_str()), 0);
  ASSERT_EQ(::symlink((sentinelDir + "/keep.txt").c_str(), (folder() + "/to-file").c_str()), 0);
  ASSERT_EQ(::symlink(sentinelDir.c_str(), (folder() + "/nested/deeper/to-dir").c_str()), 0);
  // Neither a file nor a folder. Opening a fifo for reading can block until a writer comes, so a
  // delete that opened its entries that way would hang here.
  ASSERT_EQ(::mkfifo((folder() + "/fifo").c_str(), 0600), 0);
  const Item item = listed();

  const auto setAside = setAsideForDelete(fs_, item);
  // The set-aside name begins with a dot and lies in the same parent folder, so this phase is a
  // plain rename that keeps the inode, which the second phase can then check.
  ASSERT_EQ(setAside, tmp_ / (std::string(".klovi-quicknote-deleting-") + kUuid));
  EXPECT_FALSE(exists(folder()));
  // The first phase only moves: everything inside is still there until finishDelete runs.
  EXPECT_TRUE(exists(*setAside + "/nested/deeper/file"));
  // Another folder's path is refused and nothing is removed.
  EXPECT_FALSE(finishDelete(fs_, tmp_ / "sentinel", item));
  EXPECT_FALSE(finishDelete(fs_, folder(), item));
  EXPECT_TRUE(exists(*setAside + "/.sb-0001"));

  EXPECT_TRUE(finishDelete(fs_, *setAside, item));
  EXPECT_FALSE(exists(*setAside));
  EXPECT_FALSE(exists(folder()));
  EXPECT_EQ(readFile(sentinelDir + "/keep.txt"), "keep");
  // The full listing also shows that nothing was added to the sentinel folder, which reading
  // keep.txt alone would not.
  EXPECT_EQ(klovi::testing::filesBelow(sentinelDir), std::vector<std::string>{"keep.txt"});
  // Deleting again: the folder is gone.
  EXPECT_EQ(setAsideForDelete(fs_, item), std::nullopt);
  EXPECT_FALSE(deleteItem(fs_, item));
}

// Both captures share a parent folder and differ only in their UUID, so the delete has to keep to
// the one folder its item names.
TEST_F(KeptRecordingActionsTest, DeleteInOneCallLeavesTheOtherCapturesAlone) {
  makeCapture(kUuid);
  makeCapture(kOtherUuid);
  EXPECT_TRUE(deleteItem(fs_, listed(kUuid)));
  EXPECT_FALSE(exists(folder(kUuid)));
  EXPECT_TRUE(exists(recording(kOtherUuid)));
}

TEST_F(KeptRecordingActionsTest, AFailedRemovalMovesTheFolderBackUnderItsName) {
  makeCapture();
  // With this the folder holds three files, so the second unlink falls in the middle: one file is
  // already gone and the folder is not yet empty, in whatever order the files are taken.
  writeFile(folder() + "/.sb-0002", "side");
  const Item item = listed();
  platform::FaultInjectingFileSystem faulty(fs_);
  faulty.failNth(platform::FaultInjectingFileSystem::Op::unlink, EIO, 2);
  EXPECT_FALSE(deleteItem(faulty, item));
  EXPECT_FALSE(exists(setAsidePath(item)));
  ASSERT_TRUE(exists(folder()));
  // Moving a folder away and back leaves its inode alone, so the item from before the failure
  // still matches and no new listing is needed.
  EXPECT_TRUE(isStillTheScannedFolder(fs_, item));  // listed again, can be retried
  EXPECT_TRUE(deleteItem(fs_, item));
  EXPECT_FALSE(exists(folder()));
}

// The rename is the step that starts a delete. When it is refused, the capture must be untouched
// and no set-aside folder may appear.
TEST_F(KeptRecordingActionsTest, AFailedSetAsideMovesNothing) {
  makeCapture();
  const Item item = listed();
  platform::FaultInjectingFileSystem faulty(fs_);
  faulty.failNth(platform::FaultInjectingFileSystem::Op::rename, EACCES, 1);
  EXPECT_EQ(setAsideForDelete(faulty, item), std::nullopt);
  EXPECT_TRUE(exists(recording()));
  EXPECT_FALSE(exists(setAsidePath(item)));
}

// Swaps a folder for a link to elsewhere right after it has been listed:
// the moment a path-walking delete is most easily led astray.
class SwapAfterListing : public platform::FileSystemWrapper {
 public:
  // The victim is the last component of a path, not a whole path: the delete moves the capture
  // folder first, so the subfolder's full path is no longer the one it was created under.
  SwapAfterListing(platform::FileSystem& target, std::string victim, std::string elsewhere)
      : FileSystemWrapper(target), victim_(std::move(victim)), elsewhere_(std::move(elsewhere)) {}

  [[nodiscard]] std::expected<std::vector<platform::DirEntry>, platform::Error> listDirectory(
      const std::string& path) override {
    // The listing is taken before the swap, so the caller holds the real folder's entry names
    // while the path already leads elsewhere.
    auto listed = target().listDirectory(path);
    // The slash in front keeps a folder that merely ends in the same letters from matching. The
    // flag limits the swap to one, so a later listing of the same path leaves the link in place.
    if (path.ends_with("/" + victim_) && !swapped_) {
      swapped_ = true;
      // The real folder moves aside to free its name for the link and keeps its contents under the
      // new one.
      std::filesystem::rename(path, path + ".moved");
      std::filesystem::create_directory_symlink(elsewhere_, path);
    }
    return listed;
  }

 private:
  std::string victim_;
  std::string elsewhere_;
  bool swapped_ = false;
};

// After the swap, removing sub/inner by its path would go through the link and hit the sentinel's
// inner. The delete must fail instead, leaving that file as it was.
TEST_F(KeptRecordingActionsTest, ASubfolderSwappedForALinkMidDeleteLeadsNowhere) {
  makeCapture();
  const std::string sentinelDir = tmp_ / "sentinel";
  std::filesystem::create_directories(sentinelDir);
  writeFile(sentinelDir + "/inner", "keep");  // the same name as inside
  std::filesystem::create_directories(folder() + "/sub");
  writeFile(folder() + "/sub/inner", "x");
  const Item item = listed();
  SwapAfterListing swapping(fs_, "sub", sentinelDir);
  EXPECT_FALSE(deleteItem(swapping, item));
  EXPECT_EQ(readFile(sentinelDir + "/inner"), "keep");
  EXPECT_TRUE(exists(folder()));  // moved back for another try
}

// No file system is involved: the path and the identity are made up, and the row is built from the
// item's values alone. Its id is "kept-" followed by the folder's name, and its time is the
// item's.
TEST(KeptRecordingEntryTest, TheRowOfAKeptRecording) {
  const Item item(std::string("/tmp/klovi-quicknote-") + kUuid, std::nullopt, 1700000123, "r",
                  FolderID{1, 2});
  const HistoryEntry e = entry(item);
  EXPECT_EQ(e.row, (RecordingRow{.id = std::string("kept-klovi-quicknote-") + kUuid,
                                 .ts = 1700000123,
                                 .runStatus = HistoryRunStatus::failed,
                                 .summaryStatus = library::HistorySummaryStatus::skipped,
                                 .source = HistorySource::recording}));
  EXPECT_EQ(e.kept, item);
  EXPECT_FALSE(e.isInFlight());
  // These strings are shown to the user, so they are pinned word for word.
  EXPECT_EQ(title, "Quick note audio, not saved");
  EXPECT_EQ(importRefusedCaption, "Klovi couldn't import this recording. Try again in a moment.");
  EXPECT_EQ(deleteFailedCaption, "Klovi couldn't delete this recording.");
  EXPECT_EQ(deleteMessage,
            "This recording was never saved as a note, so deleting it can't be undone.");
}

// By default a finished recording without audio. The merge tests set only what decides the case at
// hand.
HistoryEntry historyRow(const std::string& id, double ts,
                        HistorySource source = HistorySource::recording,
                        HistoryRunStatus status = HistoryRunStatus::ok,
                        std::optional<std::string> audio = std::nullopt) {
  return HistoryEntry(
      RecordingRow{.id = id, .ts = ts, .runStatus = status, .audio = audio, .source = source});
}

// Nothing with this path exists on disk; merging looks only at the values.
Item keptItem(const char* uuid, double recordedAt, bool withAudio = true) {
  const std::string dir = std::string("/tmp/klovi-quicknote-") + uuid;
  return Item(dir, withAudio ? std::optional(dir + "/quicknote-" + uuid + ".m4a") : std::nullopt,
              recordedAt, "r", FolderID{1, 2});
}

// Reduces a merged list to its ids in order, so that a failed comparison shows the order at a
// glance.
std::vector<std::string> ids(const std::vector<HistoryEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id());
  return out;
}

// Rows run from newest to oldest: 400, 300, 200, 100, 50. At 200 the history row comes first, then
// B before A, the reverse of how the two were passed in. The kept items arrive unsorted, 200, 200,
// 400, 50, so the merge cannot lean on their order.
TEST(KeptRecordingMergeTest, KeptRowsGoInByTimeAndHistoryRowsComeFirstAtEqualTimes) {
  const std::vector<HistoryEntry> history = {historyRow("h300", 300), historyRow("h200", 200),
                                             historyRow("h100", 100)};
  const std::string a = "AAAAAAAA-0000-4000-8000-000000000000";
  const std::string b = "BBBBBBBB-0000-4000-8000-000000000000";
  const std::vector<Item> kept = {keptItem(a.c_str(), 200), keptItem(b.c_str(), 200),
                                  keptItem("CCCCCCCC-0000-4000-8000-000000000000", 400),
                                  keptItem("DDDDDDDD-0000-4000-8000-000000000000", 50, false)};
  EXPECT_EQ(ids(merge(history, kept)),
            (std::vector<std::string>{
                "kept-klovi-quicknote-CCCCCCCC-0000-4000-8000-000000000000", "h300", "h200",
                "kept-klovi-quicknote-" + b, "kept-klovi-quicknote-" + a, "h100",
                "kept-klovi-quicknote-DDDDDDDD-0000-4000-8000-000000000000"}));
  EXPECT_EQ(merge(history, {}), history);
  EXPECT_EQ(ids(merge({}, {keptItem(a.c_str(), 1)})),
            std::vector<std::string>{"kept-klovi-quicknote-" + a});
}

// Each step merges one history row with one kept item. A count of 2 means that the kept item is
// still listed, 1 that the import's row has taken its place.
TEST(KeptRecordingMergeTest, AKeptRecordingDisappearsOnceItsImportRunsOrSucceeded) {
  const Item item = keptItem(kUuid, 500);
  const std::string name = std::string("quicknote-") + kUuid + ".m4a";
  // An import has its own copy in another folder, so the two can only be matched by file name.
  const std::string copied = "/home/u/imports/" + name;
  const auto merged = [&](const HistoryEntry& e) { return merge({e}, {item}).size(); };

  // After a failed import the kept recording stays, so it can still be chosen again.
  EXPECT_EQ(
      merged(historyRow("i", 600, HistorySource::importAudio, HistoryRunStatus::failed, copied)),
      2u);
  EXPECT_EQ(merged(historyRow("i", 600, HistorySource::importAudio, HistoryRunStatus::ok, copied)),
            1u);
  EXPECT_EQ(
      merged(historyRow("i", 600, HistorySource::importAudio, HistoryRunStatus::queued, copied)),
      1u);
  // A recording row of the same name is no import of it.
  EXPECT_EQ(merged(historyRow("i", 600, HistorySource::recording, HistoryRunStatus::ok, copied)),
            2u);
  // In flight: the input being imported names it, even on a failed row.
  HistoryEntry running = historyRow("i", 600, HistorySource::importAudio, HistoryRunStatus::failed);
  // This row has no audio of its own and has failed, so it would count as 2 without its progress.
  // The input path in the progress is the only thing tying it to the item.
  running.progress = HistoryProgress("transcribing", 40, std::nullopt, item.audio);
  EXPECT_EQ(merged(running), 1u);
  EXPECT_EQ(importedNames({running}), std::set<std::string>{name});
  // Without a recording the item always stays.
  EXPECT_EQ(merge({running}, {keptItem(kUuid, 500, false)}).size(), 2u);
}

}  // namespace
}  // namespace klovi::app::KeptQuickNoteAudio
