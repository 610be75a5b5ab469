/*
 * Checks a list, kept as one JSON record per line, of the artifact ids and audio paths whose notes
 * are to be hidden. hide appends a record, load turns the file into a Snapshot, and
 * Snapshot::hides tells whether a recording matches it. The fixture makes a new HiddenNotes for
 * each call, so what one call knows of another has passed through the file. Because separate
 * processes may append to it and be killed while doing so, much of the testing is about records
 * staying whole on their own lines.
 */
#include "klovi/library/hidden_notes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ranges>
#include <string>
#include <vector>

#include "klovi/platform/fault_injecting_file_system.h"
#include "klovi/platform/file_system.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/child_role.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::library {
namespace {

using Reason = HiddenNotes::Reason;
using Snapshot = HiddenNotes::Snapshot;
using WriteError = HiddenNotes::WriteError;

// The expected error for a record that had something to hide but did not reach the list;
// nothingToHide is the other kind, for a call with neither id nor path.
WriteError notWritten(std::string detail) {
  return WriteError{WriteError::Kind::notWritten, std::move(detail)};
}

class HiddenNotesTest : public ::testing::Test {
 protected:
  // Takes the file system as an argument so that a test can put a fault-injecting one over the
  // same folder.
  HiddenNotes list(platform::FileSystem& fs) const { return HiddenNotes(fs, state_.path()); }
  HiddenNotes list() const { return list(fs_); }
  std::string bytes() const { return klovi::testing::readFile(list().path()); }

  klovi::testing::TempDir state_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
};

TEST_F(HiddenNotesTest, FirstHideCreatesAPrivateListWithOneRecordBetweenLineFeeds) {
  ASSERT_TRUE(list().load()->isEmpty());
  // The time loses its fraction. The record is written with a line feed on both sides, and the one
  // in front ends any unfinished line an earlier writer left behind.
  ASSERT_TRUE(list().hide(std::nullopt, "/rec/a.m4a", Reason::audioDeleted, 1700000000.9));
  EXPECT_EQ(
      bytes(),
      "\n{\"at\":1700000000,\"audio\":\"/rec/a.m4a\",\"reason\":\"audio-deleted\",\"v\":1}\n");
  struct stat st;
  ASSERT_EQ(::stat(list().path().c_str(), &st), 0);
  // The mask takes in the set-id and sticky bits too, so the mode must be exactly 0600: read and
  // write for the owner alone.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // An empty audio path counts as absent, so the record has no "audio" key. The time is cut
  // towards zero: -1.5 becomes -1, where rounding down would give -2.
  ASSERT_TRUE(list().hide("TRANSCRIPT_PENDING_1_2", "", Reason::transcriptExpired, -1.5));
  EXPECT_TRUE(bytes().ends_with(
      "\n{\"artifact_id\":\"TRANSCRIPT_PENDING_1_2\",\"at\":-1,\"reason\":\"transcript-expired\","
      "\"v\":1}\n"));
  // NaN has no integer value, and converting it to one is undefined in C++, so the record gets 0
  // instead.
  ASSERT_TRUE(list().hide("x", std::nullopt, Reason::transcriptRemoved, NAN));
  EXPECT_TRUE(bytes().ends_with(",\"at\":0,\"reason\":\"transcript-removed\",\"v\":1}\n"));

  const auto snapshot = list().load();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(*snapshot, (Snapshot{{"TRANSCRIPT_PENDING_1_2", "x"}, {"/rec/a.m4a"}}));
}

TEST_F(HiddenNotesTest, RefusedHidesWriteNothing) {
  const std::string longId(4097, 'i');
  struct Case {
    std::optional<std::string> id;
    std::optional<std::string> audio;
    WriteError error;
  };
  // One bad field refuses the whole record: "id" alone would be fine, but a relative or overlong
  // audio path beside it stops the write. The long id and the long path are both 4097 bytes, the
  // path's slash included.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, WriteError{WriteError::Kind::nothingToHide, ""}},
      {"", "", WriteError{WriteError::Kind::nothingToHide, ""}},
      {longId, std::nullopt, notWritten("id too long")},
      {"id", "rec/a.m4a", notWritten("audio path is not an absolute path Klovi wrote")},
      {"id", "/" + std::string(4096, 'a'),
       notWritten("audio path is not an absolute path Klovi wrote")},
  };
  for (const auto& c : cases) {
    const auto result = list().hide(c.id, c.audio, Reason::audioDeleted, 1);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
  // The arguments are checked before the list is opened, so a refused hide does not even create
  // the file.
  EXPECT_EQ(::access(list().path().c_str(), F_OK), -1);
  EXPECT_EQ((WriteError{WriteError::Kind::nothingToHide, ""}).description(),
            "a hidden-notes record needs an artifact id or an audio path");
  EXPECT_EQ(notWritten("write failed").description(),
            "the hidden-notes record was not written (write failed)");
}

TEST_F(HiddenNotesTest, FoldSkipsWhatItCannotUse) {
  // A missing "v" or a higher number is accepted, but a "v" that is a string is not. A null audio
  // counts as absent, while a number there drops the record along with its good id "E". "reason"
  // and "at" have no say in hiding, so wrong types in them do no harm. Lines that are not complete
  // JSON objects are passed over.
  const auto snapshot = HiddenNotes::fold({
      "{\"v\":2,\"artifact_id\":\"A\"}",
      "  {\"artifact_id\":\"B\",\"audio\":null}\r",
      "{\"v\":\"1\",\"artifact_id\":\"C\"}",
      "[\"D\"]",
      "{\"artifact_id\":\"E\",\"audio\":5}",
      "{\"artifact_id\":\"\",\"audio\":\"rel/path.m4a\"}",
      "{\"artifact_id\":\"" + std::string(4097, 'x') + "\"}",
      "{\"audio\":\"/ok.m4a\",\"reason\":42,\"at\":\"never\"}",
      "{\"artifact_id\":\"F\"",
      "",
  });
  EXPECT_EQ(snapshot, (Snapshot{{"A", "B"}, {"/ok.m4a"}}));
  // Any one match is enough: the row's own id, its artifact id or its audio path.
  EXPECT_TRUE(snapshot.hides("Z", "A", std::nullopt));
  EXPECT_TRUE(snapshot.hides("Z", std::nullopt, "/ok.m4a"));
  // Paths are compared as plain text, so a slash at the end makes a different path.
  EXPECT_FALSE(snapshot.hides("Z", "Y", "/ok.m4a/"));
  // The row's own id is looked up among the hidden artifact ids, so a record can hide a row that
  // has no separate artifact id.
  EXPECT_TRUE(snapshot.hides(RecordingRow{.id = "B"}));
  EXPECT_TRUE(snapshot.hides(RecordingRow{.id = "Q", .audio = "/ok.m4a"}));
  EXPECT_FALSE(snapshot.hides(RecordingRow{.id = "Q"}));
}

TEST_F(HiddenNotesTest, LinksFoldersAndFifosAreRefused) {
  klovi::testing::writeFile(state_.path() + "/elsewhere", "{\"artifact_id\":\"A\"}\n");
  // The link points at a valid list, so the refusal is about the link itself. ELOOP is what open
  // gives for a link it was told not to follow.
  ASSERT_EQ(::symlink((state_.path() + "/elsewhere").c_str(), list().path().c_str()), 0);
  const std::string linked = "open failed, errno " + std::to_string(ELOOP);
  EXPECT_EQ(list().load().error().detail, linked);
  EXPECT_EQ(list().hide("A", std::nullopt, Reason::audioDeleted, 1).error(), notWritten(linked));
  EXPECT_EQ(list().load().error().description(),
            "the hidden-notes list could not be read (" + linked + ")");
  ASSERT_EQ(::unlink(list().path().c_str()), 0);

  ASSERT_EQ(::mkfifo(list().path().c_str(), 0600), 0);
  // Opened without blocking, a FIFO can be opened for reading with no writer present, so here it
  // is the check of the file type that refuses it.
  EXPECT_EQ(list().load().error().detail, "not a regular file");
  // A FIFO nobody reads cannot even be opened for writing without blocking.
  EXPECT_EQ(list().hide("A", std::nullopt, Reason::audioDeleted, 1).error(),
            notWritten("open failed, errno " + std::to_string(ENXIO)));
  ASSERT_EQ(::unlink(list().path().c_str()), 0);

  ASSERT_EQ(::mkdir(list().path().c_str(), 0700), 0);
  // A folder can be opened for reading, so load gets as far as the type check, while opening it
  // for writing already fails with EISDIR.
  EXPECT_EQ(list().load().error().detail, "not a regular file");
  EXPECT_EQ(list().hide("A", std::nullopt, Reason::audioDeleted, 1).error(),
            notWritten("open failed, errno " + std::to_string(EISDIR)));
}

TEST_F(HiddenNotesTest, SixteenMebibytesAtTheCapAndOneByteOver) {
  const std::string record = "{\"artifact_id\":\"A\"}\n";
  // Line feeds fill the file to exactly the cap. They are empty lines to the fold, so the list
  // still holds one id.
  std::string bytes = record + std::string(HiddenNotes::kReadCap - record.size(), '\n');
  klovi::testing::writeFile(list().path(), bytes);
  EXPECT_EQ(list().load()->artifactIds.size(), 1u);
  // Any record would take the full list past the cap.
  EXPECT_EQ(list().hide("B", std::nullopt, Reason::audioDeleted, 1).error(),
            notWritten("the list is full"));
  // The size is checked before anything is written, so the refused record leaves no part of itself
  // behind.
  EXPECT_EQ(klovi::testing::readFile(list().path()).size(), HiddenNotes::kReadCap);
  // One byte past the cap makes load fail outright. It does not return the part that fits, which
  // would bring hidden notes back into view.
  klovi::testing::writeFile(list().path(), bytes + "\n");
  EXPECT_EQ(list().load().error().detail, "larger than 16777216 bytes");
}

TEST_F(HiddenNotesTest, FailedFlushesAreReportedWithTheirErrno) {
  platform::FaultInjectingFileSystem faulty(fs_);
  // The first sync of a new list is its folder's.
  faulty.failNth(platform::FaultInjectingFileSystem::Op::sync, EIO, 1);
  EXPECT_EQ(list(faulty).hide("A", std::nullopt, Reason::audioDeleted, 1).error(),
            notWritten("could not sync the folder, errno " + std::to_string(EIO)));
  EXPECT_EQ(bytes(), "") << "the created list stays, empty";

  // fsync gives EINVAL for files that do not support it, so that error does not fail the hide,
  // where EIO does.
  faulty.failNth(platform::FaultInjectingFileSystem::Op::sync, EINVAL, 1);
  ASSERT_TRUE(list(faulty).hide("A", std::nullopt, Reason::audioDeleted, 1));

  // The list exists by now, so there is no folder to sync and the first sync is that of the list
  // itself.
  faulty.failNth(platform::FaultInjectingFileSystem::Op::sync, EIO, 1);
  EXPECT_EQ(list(faulty).hide("B", std::nullopt, Reason::audioDeleted, 1).error(),
            notWritten("fsync failed, errno " + std::to_string(EIO)));

  faulty.failNth(platform::FaultInjectingFileSystem::Op::write, ENOSPC, 1);
  EXPECT_EQ(list(faulty).hide("C", std::nullopt, Reason::audioDeleted, 1).error(),
            notWritten("write failed"));
  EXPECT_FALSE(list().load()->artifactIds.contains("C"));
}

// Appends `count` records named <prefix>-<i>, printing "ok" after each.
const bool kRoles = klovi::testing::addChildRoles({
    {"hidden-appender",
     [](const std::vector<std::string>& args) {
       const HiddenNotes list(platform::FileSystem::posix(), args.at(0));
       const int count = std::stoi(args.at(2));
       // A negative count appends until the process is killed.
       for (int i = 0; count < 0 || i < count; ++i) {
         if (!list.hide(args.at(1) + "-" + std::to_string(i), std::nullopt, Reason::audioDeleted,
                        i)) {
           return 1;
         }
         std::puts("ok");
         // Standard output is buffered when it is a pipe, so without the flush the parent would
         // wait for lines that sit in the child. Each "ok" the parent reads stands for a hide that
         // has already returned.
         std::fflush(stdout);
       }
       return 0;
     }},
});

TEST_F(HiddenNotesTest, TwoProcessesAppendingAtOnceLeaveWholeRecords) {
  constexpr int kEach = 300;
  // The output is discarded because the parent does not read it here; a child could block on a
  // full pipe.
  klovi::testing::ChildProcess first = klovi::testing::ChildProcess::inRole(
      "hidden-appender", {state_.path(), "first", std::to_string(kEach)},
      {.out = klovi::testing::Stdio::discard()});
  klovi::testing::ChildProcess second = klovi::testing::ChildProcess::inRole(
      "hidden-appender", {state_.path(), "second", std::to_string(kEach)},
      {.out = klovi::testing::Stdio::discard()});
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(second.wait(), 0);
  const auto snapshot = list().load();
  ASSERT_TRUE(snapshot);
  // The prefixes keep the ids apart, so 300 from each process must give 600 in the set; a lost or
  // garbled record would leave fewer.
  EXPECT_EQ(snapshot->artifactIds.size(), 2u * kEach);
  // Every record stands whole on its own line.
  std::size_t records = 0;
  // The line feed in front of each record leaves empty pieces between records, which are skipped.
  for (const auto& line : klovi::testing::readFile(list().path()) | std::views::split('\n')) {
    const std::string text(line.begin(), line.end());
    if (text.empty()) continue;
    ++records;
    EXPECT_TRUE(text.starts_with("{\"artifact_id\":\"") && text.ends_with(",\"v\":1}")) << text;
  }
  EXPECT_EQ(records, 2u * kEach);
}

TEST_F(HiddenNotesTest, AppenderKilledMidwayLeavesAListThatLoads) {
  klovi::testing::ChildProcess appender =
      klovi::testing::ChildProcess::inRole("hidden-appender", {state_.path(), "k", "-1"});
  // Fifty acknowledged records have to survive the kill. The child runs on while these lines are
  // read, so more may be there, hence the lower bound below.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(appender.readLine(), "ok\n");
  appender.kill(SIGKILL);
  // Waits until the child is gone, so that nothing is appended while the list is loaded.
  appender.wait();
  const auto snapshot = list().load();
  ASSERT_TRUE(snapshot);
  EXPECT_GE(snapshot->artifactIds.size(), 50u);
  // A torn last record never glues onto the next one.
  ASSERT_TRUE(list().hide("after", std::nullopt, Reason::audioDeleted, 1));
  EXPECT_TRUE(list().load()->artifactIds.contains("after"));
}

TEST_F(HiddenNotesTest, RecordAfterATornLineStartsOnItsOwnLine) {
  // The last line has neither its closing quote nor a line feed. The line feed in front of the
  // next record ends it, so the fragment is skipped as broken JSON and "whole" is read by itself.
  klovi::testing::writeFile(list().path(), "\n{\"artifact_id\":\"torn");
  ASSERT_TRUE(list().hide("whole", std::nullopt, Reason::audioDeleted, 1));
  EXPECT_EQ(list().load()->artifactIds, (std::unordered_set<std::string>{"whole"}));
}

}  // namespace
}  // namespace klovi::library
