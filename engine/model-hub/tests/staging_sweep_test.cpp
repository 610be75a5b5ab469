/*
 * Runs the sweep that deletes leftover download files on real folders, and checks what goes, what
 * stays and what is logged. A test lays out staging files and blobs, calls sweepAt with a chosen
 * time, then looks at the outcome, the disk, the collected log lines or the ledger. A file goes
 * when it is old enough by modification time, not empty, born before a blob with the same bytes,
 * and the only staging file that matches that blob. The order of writing therefore matters: where
 * a removal is expected, the blob is made after the staging file.
 */
#include "klovi/model_hub/staging_sweep.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "klovi/platform/file_system.h"
#include "klovi/testing/file_contents.h"
#include "staging_fixture.h"

namespace klovi::engine {
namespace {

namespace staging = ModelDownloadStaging;
using klovi::testing::readFile;
using klovi::testing::writeFile;
using testing::birthTime;
using testing::setModified;

TEST(StagingNameTest, PrefixSuffixAndSomethingBetween) {
  EXPECT_TRUE(staging::isStagingFileName("CFNetworkDownload_a.tmp"));
  EXPECT_TRUE(staging::isStagingFileName("CFNetworkDownload_AbC123.tmp"));
  // In turn: nothing between prefix and suffix, text after the suffix, no prefix, wrong case, no
  // suffix.
  for (const char* name : {"CFNetworkDownload_.tmp", "CFNetworkDownload_x.tmp.part", "x.tmp",
                           "cfnetworkdownload_x.tmp", "CFNetworkDownload_x"}) {
    EXPECT_FALSE(staging::isStagingFileName(name)) << name;
  }
}

// Units step by 1024 and take two decimals, as 1536 / 1024 = 1.50 KB, while plain bytes stay whole
// and 1 is singular. TB is the largest unit, so 1024 TB is not carried further.
TEST(StagingFormatBytesTest, Table) {
  struct Case {
    std::int64_t bytes;
    const char* text;
  } cases[] = {{0, "0 bytes"},
               {1, "1 byte"},
               {1023, "1023 bytes"},
               {1024, "1.00 KB"},
               {1536, "1.50 KB"},
               {1048576, "1.00 MB"},
               {1610612736, "1.50 GB"},
               {1099511627776, "1.00 TB"},
               {1125899906842624, "1024.00 TB"}};
  for (const Case& c : cases) EXPECT_EQ(staging::formatBytes(c.bytes), c.text) << c.bytes;
}

class StagingSweepTest : public ::testing::Test {
 protected:
  // A staging file whose blob is written after it (so the file is older).
  std::string stagingThenBlob(const std::string& id, const std::string& content,
                              const std::string& blobName) {
    // The staging file must exist before its birth time can be read and handed to the blob as the
    // moment to come after.
    std::string path = f_.staging(id);
    writeFile(path, content);
    f_.blob(blobName, content, birthTime(path));
    return path;
  }

  // The time is passed in, so a test can age files without waiting. Leaving out dirs means no list
  // at all, which is not the same as an empty list.
  staging::Outcome sweepAt(double now, std::optional<std::vector<std::string>> dirs = {}) {
    staging::SweepOptions options;
    options.temporaryDirectories = std::move(dirs);
    return staging::sweep(
        options, now, [this](std::string_view line) { log_.emplace_back(line); }, fs_, f_.env);
  }

  // Far enough ahead that every file just written is old enough.
  static double later() { return testing::nowSeconds() + staging::kMinimumAge + 60; }

  // Real files: birth times, links and modes are the disk's own.
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  testing::StagingFolders f_;
  std::vector<std::string> log_;
};

TEST_F(StagingSweepTest, RemovesOldCopyOfNewerBlobAndLogsIt) {
  std::string path = stagingThenBlob("one", "model bytes", "abc123");
  staging::append({path, 11, 7, 1e9}, f_.ledger(), fs_);
  // This path does not exist, so the sweep must prune its record; the record above must go because
  // its file is removed.
  staging::append({"/gone/CFNetworkDownload_z.tmp", 1, 7, 1e9}, f_.ledger(), fs_);

  staging::Outcome outcome = sweepAt(later());

  // The text "model bytes" is 11 bytes long, the amount reported as freed.
  EXPECT_EQ(outcome, (staging::Outcome{{path}, 11}));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::exists(f_.repo() + "/blobs/abc123"));  // the model stays
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "[model-staging] removed " + path + " (11 bytes, byte-identical to abc123)",
                      "[model-staging] freed 11 bytes (1 leftover model-download file)"}));
  EXPECT_TRUE(staging::readRecords(f_.ledger(), fs_).empty());
}

TEST_F(StagingSweepTest, MinimumAgeIsInclusive) {
  std::string path = stagingThenBlob("age", "abc", "b1");
  // A fixed modification time makes the age exact to the second. The same file is kept at one
  // second under the minimum and removed at the minimum, so age alone decides.
  setModified(path, 1800000000);
  EXPECT_EQ(sweepAt(1800000000 + staging::kMinimumAge - 1).removedCount(), 0u);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(sweepAt(1800000000 + staging::kMinimumAge).removedCount(), 1u);
}

TEST_F(StagingSweepTest, FileInTheFutureIsNeverACandidate) {
  std::string path = stagingThenBlob("future", "abc", "b1");
  // The file's age comes out negative. The 100 seconds also cover the time that passes between the
  // two calls of later(), which each read the clock.
  setModified(path, later() + 100);
  EXPECT_EQ(sweepAt(later()).removedCount(), 0u);
}

TEST_F(StagingSweepTest, CopyNewerThanItsBlobIsLeftSilently) {
  std::string blob = f_.blob("b1", "same");
  std::string path = f_.staging("newer");
  // The bytes match and the age is sufficient, but a file born after the blob cannot be what the
  // blob was copied from.
  testing::writeFileBornAfter(path, "same", birthTime(blob));
  EXPECT_EQ(sweepAt(later()).removedCount(), 0u);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(log_.empty());
}

TEST_F(StagingSweepTest, SeveralCopiesOfOneBlobAreAllLeft) {
  std::string a = f_.staging("a");
  std::string b = f_.staging("b");
  writeFile(a, "twin");
  writeFile(b, "twin");
  // The blob comes after the younger twin, so birth order rules out neither and only the double
  // match keeps them.
  f_.blob("shared", "twin", std::max(birthTime(a), birthTime(b)));
  // An unrelated single match shows that the doubt about one blob does not stop the rest of the
  // sweep.
  std::string c = stagingThenBlob("c", "other", "single");

  staging::Outcome outcome = sweepAt(later());

  EXPECT_EQ(outcome, (staging::Outcome{{c}, 5}));
  EXPECT_TRUE(std::filesystem::exists(a));
  EXPECT_TRUE(std::filesystem::exists(b));
  // The log also holds the lines about the removed file, so the message is searched for rather
  // than compared by position.
  EXPECT_NE(std::find(log_.begin(), log_.end(),
                      "[model-staging] leaving 2 files that all match shared \u2014 cannot tell "
                      "which is ours"),
            log_.end());
}

TEST_F(StagingSweepTest, OneDifferingByteInTheLastMebibyteKeepsTheFile) {
  std::string content(1536 * 1024, 'm');
  std::string path = f_.staging("big");
  writeFile(path, content);
  // The sizes stay equal and the changed byte lies beyond the first 1 MiB of 1.5 MiB, so a
  // comparison of size or of the first mebibyte alone would delete the file.
  content[content.size() - 3] = 'X';
  f_.blob("big", content, birthTime(path));
  EXPECT_EQ(sweepAt(later()).removedCount(), 0u);
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(StagingSweepTest, OnlyRegularFilesWithStagingNamesCount) {
  std::string target = f_.userTemp() + "/CFNetworkDownload_target.tmp.keep";
  writeFile(target, "abc");
  std::filesystem::create_symlink(target, f_.staging("link"));
  std::filesystem::create_directory(f_.staging("folder"));
  writeFile(f_.userTemp() + "/CFNetworkDownload_.tmp", "abc");
  writeFile(f_.userTemp() + "/CFNetworkDownload_x.tmp.part", "abc");
  // The blob has the same bytes as the link's target and the misnamed files, so it is their type
  // or name that keeps them.
  f_.blob("b", "abc", birthTime(target));
  EXPECT_TRUE(staging::stagingFiles(fs_, f_.userTemp()).empty());
  EXPECT_EQ(sweepAt(later()).removedCount(), 0u);
  EXPECT_TRUE(std::filesystem::is_symlink(f_.staging("link")));
}

TEST_F(StagingSweepTest, EmptyFilesAreNeverRemoved) {
  // Any two empty files are byte-identical, so a match would prove nothing.
  std::string path = stagingThenBlob("empty", "", "emptyblob");
  EXPECT_EQ(sweepAt(later()).removedCount(), 0u);
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(StagingSweepTest, LinkedRepositoryOrBlobsFolderIsNotRead) {
  std::string content = "linked";
  std::string path = f_.staging("l");
  writeFile(path, content);
  std::string elsewhere = f_.root() + "/elsewhere";
  std::filesystem::create_directories(elsewhere + "/blobs");
  // This blob would justify the removal if either link below were followed.
  testing::writeFileBornAfter(elsewhere + "/blobs/b", content, birthTime(path));
  // First case: the repository folder itself is a link. The second, below, is a real repository
  // whose blobs folder is a link.
  std::filesystem::create_symlink(elsewhere, f_.repo("models--linked--repo"));
  std::filesystem::create_directories(f_.repo("models--linked--blobs"));
  std::filesystem::create_symlink(elsewhere + "/blobs",
                                  f_.repo("models--linked--blobs") + "/blobs");
  EXPECT_EQ(sweepAt(later()).removedCount(), 0u);
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(StagingSweepTest, OnlyTheUserTemporaryFolderAndItsSubfoldersAreListed) {
  std::string outside = f_.root() + "/outside";
  std::filesystem::create_directories(outside);
  std::string outsideFile = outside + "/CFNetworkDownload_o.tmp";
  writeFile(outsideFile, "out");
  std::string sub = f_.userTemp() + "/sub";
  std::filesystem::create_directories(sub);
  std::string subFile = sub + "/CFNetworkDownload_s.tmp";
  writeFile(subFile, "sub");
  f_.blob("o", "out", birthTime(outsideFile));
  f_.blob("s", "sub", birthTime(subFile));

  // Both files have a newer matching blob, so only their place decides. The detour through ".."
  // must resolve to the plain folder, as the removed path is expected in its short form.
  staging::Outcome outcome = sweepAt(later(), std::vector<std::string>{outside, sub + "/../sub"});

  EXPECT_EQ(outcome.removedPaths, std::vector<std::string>{subFile});
  EXPECT_TRUE(std::filesystem::exists(outsideFile));
}

TEST_F(StagingSweepTest, UntrustedUserFolderMeansNothingIsListed) {
  std::string path = stagingThenBlob("t", "abc", "b");
  ::chmod(f_.userTemp().c_str(), 0777);
  // Mode 0777 lets every account write to the folder, so it is refused as a place to delete from.
  EXPECT_EQ(staging::userTemporaryDirectory(fs_, f_.env), std::nullopt);
  EXPECT_EQ(sweepAt(later()).removedCount(), 0u);
  EXPECT_TRUE(std::filesystem::exists(path));
  ::chmod(f_.userTemp().c_str(), 0700);
  // Accepting the folder again at 0700 shows that its mode was the cause.
  EXPECT_NE(staging::userTemporaryDirectory(fs_, f_.env), std::nullopt);
}

TEST_F(StagingSweepTest, LedgerKeepsRecordsOfExistingFilesAndIsTrimmed) {
  std::string young = f_.staging("young");
  writeFile(young, "still downloading");
  for (int i = 0; i < 600; ++i) staging::append({young, 1, 5, 1e9 + i}, f_.ledger(), fs_);
  staging::append({f_.staging("gone"), 1, 5, 2e9}, f_.ledger(), fs_);

  // At the present time the file is too young to remove, so its records must stay.
  EXPECT_EQ(sweepAt(testing::nowSeconds()).removedCount(), 0u);

  std::vector<staging::Record> records = staging::readRecords(f_.ledger(), fs_);
  // Of 601 records, the missing file's is pruned and the other 600 are trimmed to 512. Records
  // that share a path are not merged.
  ASSERT_EQ(records.size(), 512u);
  // The missing file's record was appended last, so it would be at the end if pruning had failed.
  EXPECT_EQ(records.back().path, young);
  EXPECT_TRUE(log_.empty());
}

TEST_F(StagingSweepTest, WithoutStagingFilesOnlyPrunesAndTrims) {
  // The root folder exists, so its records survive pruning although it is no staging file; what
  // shortens the ledger is the trim.
  for (int i = 0; i < 600; ++i) staging::append({f_.root(), 1, 5, 1e9 + i}, f_.ledger(), fs_);
  EXPECT_EQ(sweepAt(later()), staging::Outcome{});
  EXPECT_EQ(staging::readRecords(f_.ledger(), fs_).size(), 512u);
}

}  // namespace
}  // namespace klovi::engine
