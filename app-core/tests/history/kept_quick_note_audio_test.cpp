// Kept quick-note recordings found in a real temporary folder, laid out as
// the quick-note control leaves them: a capture folder with an AAC .m4a
// made by ffmpeg, side buffer files, and lines of the kept-audio log.
#include "klovi/app/history/kept_quick_note_audio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QThread>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "klovi/app/history/quick_note_kept_audio_log.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/testing/temp_dir.h"
#include "signal_waiter.h"

namespace klovi::app::KeptQuickNoteAudio {
namespace {

using namespace std::chrono_literals;
using testing::drainEvents;
using testing::runUntil;

constexpr const char* kUuidA = "6F1C2A9E-3B7D-4E21-9C0A-5D8E7F6A1B2C";
constexpr const char* kUuidB = "0A1B2C3D-4E5F-4061-8798-A9BACBDCEDFE";
// The opening words matter: displayReason turns them into "Klovi couldn't transcribe it.", while
// the part in brackets isn't shown to the user.
const std::string kTranscribeFailure =
    "The quick note couldn't be transcribed (klovi-engine exited with status 3)";

platform::FileSystem& fs() { return platform::FileSystem::posix(); }

// Truncates, so a test can write the same path again for its next case without old bytes showing
// behind shorter ones. A failed ASSERT leaves this helper, not the test that called it.
void writeFile(const std::string& path, std::string_view bytes) {
  auto file = fs().open(path, {.write = true, .create = true, .truncate = true});
  ASSERT_TRUE(file.has_value()) << path;
  ASSERT_TRUE((*file)->write(bytes).has_value());
}

void appendFile(const std::string& path, std::string_view bytes) {
  auto file = fs().open(path, {.write = true, .append = true, .create = true});
  ASSERT_TRUE(file.has_value()) << path;
  ASSERT_TRUE((*file)->write(bytes).has_value());
}

// Reads at most 16 MiB. A file that can't be opened or read gives an empty string rather than a
// failure.
std::string readFile(const std::string& path) {
  auto file = fs().open(path, {.read = true});
  return file ? (*file)->readAll(1 << 24).value_or("") : "";
}

std::chrono::system_clock::time_point at(double seconds) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::duration<double>(seconds)));
}

// Runs the scan over folders made with the control's own naming functions. The encoded recording
// is shared by the whole suite, while each test has its own temporary root and state folder.
class KeptQuickNoteAudioTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    recordingDir_ = new klovi::testing::TempDir();
    const std::string out = recordingDir_->path() + "/capture.m4a";
    QProcess ffmpeg;
    // Encodes a tone of 0.4 seconds. -nostdin keeps ffmpeg from reading the terminal, and the wait
    // has no time limit, so it returns false when the program can't be started rather than when it
    // is slow.
    ffmpeg.start("ffmpeg",
                 {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                  "sine=frequency=440:duration=0.4", "-c:a", "aac", QString::fromStdString(out)});
    ASSERT_TRUE(ffmpeg.waitForFinished(-1));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    recording_ = new std::string(readFile(out));
  }
  static void TearDownTestSuite() {
    delete recording_;
    delete recordingDir_;
  }

  // EXPECT is used because an ASSERT can't return from a constructor. Both paths are already set,
  // since members are initialized before the body runs.
  KeptQuickNoteAudioTest() {
    EXPECT_TRUE(fs().createDirectory(tempRoot).has_value());
    EXPECT_TRUE(fs().createDirectory(stateDir).has_value());
  }

  // A capture folder as the control makes it, with its recording unless
  // `recordingBytes` is none.
  std::string captureFolder(const std::string& uuid,
                            std::optional<std::string> recordingBytes = *recording_) {
    const std::string folder = tempRoot + "/" + internal::quickNoteCaptureFolderName(uuid);
    // Mode 0700 leaves the folder to its owner alone.
    EXPECT_TRUE(fs().createDirectory(folder, 0700).has_value());
    if (recordingBytes) {
      writeFile(folder + "/" + internal::quickNoteRecordingName(uuid), *recordingBytes);
    }
    return folder;
  }
  std::string recordingOf(const std::string& folder, const std::string& uuid) {
    return folder + "/" + internal::quickNoteRecordingName(uuid);
  }

  // The line comes from the function that formats the kept-audio log, so these tests also cover
  // that its output can be read back.
  void logKept(const std::string& keptPath, const std::string& reason) {
    appendFile(stateDir + "/" + std::string(kLogFileName),
               internal::keptAudioLogLine(std::chrono::system_clock::now(), keptPath, reason));
  }

  // lstat doesn't follow a link, so the identity is that of the entry at this path.
  FolderID idOf(const std::string& folder) { return folderID(fs().lstat(folder).value()); }

  // Seconds of the folder's birth time.
  double bornAt(const std::string& folder) {
    // A birth time can't be set the way a modification time can, so the tests read it and move the
    // launch time around it.
    auto status = fs().lstat(folder);
    EXPECT_TRUE(status && status->created);
    return std::chrono::duration<double>(status->created->time_since_epoch()).count();
  }

  // Without a launch time a folder that no record names isn't listed, so by default the records
  // alone decide the result. Passing a launch time brings the orphans in.
  std::vector<Item> listWithRecords(const std::vector<Record>& records,
                                    std::optional<double> launchedAt = std::nullopt,
                                    const std::set<std::string>& created = {}) {
    return scan(fs(), tempRoot, records, launchedAt, created);
  }

  static klovi::testing::TempDir* recordingDir_;
  static std::string* recording_;

  // Has to stay above the two paths, which are built from it in declaration order.
  klovi::testing::TempDir dir;
  std::string tempRoot = dir.path() + "/tmp";
  std::string stateDir = dir.path() + "/state";
};

klovi::testing::TempDir* KeptQuickNoteAudioTest::recordingDir_ = nullptr;
std::string* KeptQuickNoteAudioTest::recording_ = nullptr;

TEST_F(KeptQuickNoteAudioTest, AKeptRecordingIsImportableAndAKeptFolderIsNot) {
  const std::string named = captureFolder(kUuidA);
  const std::string unfinished = captureFolder(kUuidB);
  // The times are set by hand because two folders made in quick succession might tie. The later
  // one, ending in 200, has to come first.
  ASSERT_TRUE(fs().setModified(recordingOf(named, kUuidA), at(1'800'000'200)).has_value());
  ASSERT_TRUE(fs().setModified(recordingOf(unfinished, kUuidB), at(1'800'000'100)).has_value());
  logKept(recordingOf(named, kUuidA), kTranscribeFailure);
  // This record names the folder, not the file inside. The item therefore has no audio to import
  // and gets the folder reason, yet its date is still the recording's time, 1'800'000'100.
  logKept(unfinished, kTranscribeFailure);

  const auto items = scan(fs(), stateDir, tempRoot, Registry(), std::nullopt);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], Item(named, recordingOf(named, kUuidA), 1'800'000'200,
                           "Klovi couldn't transcribe it.", idOf(named)));
  EXPECT_EQ(items[1], Item(unfinished, std::nullopt, 1'800'000'100, std::string(kFolderReason),
                           idOf(unfinished)));
}

TEST_F(KeptQuickNoteAudioTest, ThisRunsReportsWinOverTheLog) {
  const std::string folder = captureFolder(kUuidA);
  logKept(folder, kTranscribeFailure);
  Registry registry;
  // The log names the folder, which alone would make it not importable. The registry names the
  // recording for the same folder, and both the audio and the reason must come from that.
  registry.note(recordingOf(folder, kUuidA), "quit while the note was being finished");

  const auto items = scan(fs(), stateDir, tempRoot, registry, std::nullopt);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].audio, recordingOf(folder, kUuidA));
  EXPECT_EQ(items[0].reason, "Klovi quit before the note was finished.");
}

TEST_F(KeptQuickNoteAudioTest, OnlyRealCaptureFoldersOfThisUserAreListed) {
  const std::string kept = captureFolder(kUuidA);
  std::vector<Record> records{{recordingOf(kept, kUuidA), kTranscribeFailure}};
  // Named like a capture folder, but not one: each is reported kept.
  const std::vector<std::string> impostors{"klovi-quicknote-not-a-uuid",
                                           "klovi-quicknote-6F1C2A9E-3B7D-4E21-9C0A-5D8E7F6A1B2",
                                           "klovi-quicknote-6F1C2A9E3B7D4E219C0A5D8E7F6A1B2C0000"};
  // The names are no UUID at all, a UUID one digit short, and 36 characters without hyphens. Mode,
  // recording and record are all in order, so the name has to be what rules them out.
  for (const std::string& name : impostors) {
    ASSERT_TRUE(fs().createDirectory(tempRoot + "/" + name, 0700).has_value());
    writeFile(tempRoot + "/" + name + "/quicknote-x.m4a", *recording_);
    records.push_back({tempRoot + "/" + name, kTranscribeFailure});
  }
  // The link has a valid name and leads to a real capture folder. Following it would list that
  // folder a second time under another path.
  const std::string link = tempRoot + "/klovi-quicknote-" + std::string(kUuidB);
  ASSERT_TRUE(fs().symlink(kept, link).has_value());
  records.push_back({link, kTranscribeFailure});
  const std::string file = tempRoot + "/klovi-quicknote-11111111-2222-4333-8444-555555555555";
  writeFile(file, *recording_);
  records.push_back({file, kTranscribeFailure});
  const std::string others = captureFolder("99999999-8888-4777-8666-555555555555", *recording_);
  records.push_back({others, kTranscribeFailure});
  // Only root can give a folder to another user. In any other run the folder stays this user's own
  // and is rightly listed, so the expected list depends on the user id.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(others.c_str(), 4242, 4242), 0);
  }

  const auto items = listWithRecords(records);
  std::vector<std::string> listed;
  for (const Item& item : items) listed.push_back(item.directory);
  std::vector<std::string> expected{kept};
  // It goes in front because its recording was written later, and if the times tie, the greater
  // folder comes first: 9 sorts after 6.
  if (::geteuid() != 0) expected.insert(expected.begin(), others);  // cannot give it away
  EXPECT_EQ(listed, expected);
}

// An orphan is a capture folder that no record mentions. It is listed when its birth lies strictly
// before the launch and its name isn't among those made in this run; an unknown launch time lists
// none.
TEST_F(KeptQuickNoteAudioTest, AnOrphanIsListedOnlyWhenItWasBornBeforeThisRun) {
  const std::string folder = captureFolder(kUuidA);
  const std::string name = internal::quickNoteCaptureFolderName(kUuidA);
  const double born = bornAt(folder);
  struct Case {
    const char* what;
    std::optional<double> launchedAt;
    std::set<std::string> created;
    bool listed;
  };
  const std::vector<Case> cases{
      {"an earlier run's", born + 100, {}, true},
      {"made this run", born + 100, {name}, false},
      {"launch time unknown", std::nullopt, {}, false},
      {"born after the launch", born - 100, {}, false},
      {"born at the launch", born, {}, false},
  };
  // The folder stays the same throughout. With birth at B, a launch at B + 100 lists it, while
  // launches at B and at B - 100 don't.
  for (const Case& c : cases) {
    const auto items = listWithRecords({}, c.launchedAt, c.created);
    ASSERT_EQ(items.size(), c.listed ? 1u : 0u) << c.what;
    if (c.listed) {
      EXPECT_EQ(items[0].audio, recordingOf(folder, kUuidA)) << "no side buffer: importable";
      EXPECT_EQ(items[0].reason, kGenericReason);
    }
  }
}

// A file counts from 45 bytes on, both for recordings and for side buffers. A side buffer that
// counts makes the folder not importable, unless a record names the recording itself.
TEST_F(KeptQuickNoteAudioTest, EmptyRecordingsAndSideBuffersDecideWhatIsListed) {
  struct Case {
    const char* what;
    std::size_t recordingBytes;  // 0: no recording file
    std::optional<std::size_t> sideBufferBytes;
    bool reportNamesRecording;
    std::optional<bool> importable;  // none: not listed
  };
  const std::vector<Case> cases{
      {"44-byte recording", 44, std::nullopt, false, std::nullopt},
      {"45-byte recording", 45, std::nullopt, false, true},
      {"44-byte side buffer is no side buffer", 45, 44, false, true},
      {"45-byte side buffer", 45, 45, false, false},
      {"side buffer alone", 0, 45, false, false},
      {"report names the recording", 45, 45, true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The running number fills the last digit, so the UUID keeps its 36 characters for up to ten
    // cases.
    const std::string uuid = "00000000-0000-4000-8000-00000000000" + std::to_string(n++);
    const std::string folder = captureFolder(
        uuid, c.recordingBytes == 0
                  ? std::nullopt
                  : std::optional<std::string>(recording_->substr(0, c.recordingBytes)));
    if (c.sideBufferBytes)
      writeFile(folder + "/.sb-0001", recording_->substr(0, *c.sideBufferBytes));
    std::vector<Record> records;
    if (c.reportNamesRecording) records.push_back({recordingOf(folder, uuid), kTranscribeFailure});
    // The launch lies 100 seconds after the birth, so a case without a record is still listed, as
    // an orphan.
    const auto items = listWithRecords(records, bornAt(folder) + 100);
    if (!c.importable) {
      EXPECT_TRUE(items.empty()) << c.what;
    } else {
      ASSERT_EQ(items.size(), 1u) << c.what;
      EXPECT_EQ(items[0].isImportable(), *c.importable) << c.what;
      if (!*c.importable) {
        EXPECT_EQ(items[0].reason, kFolderReason) << c.what;
      }
    }
    // Removed so that the next case doesn't find this folder as well and spoil its count.
    std::filesystem::remove_all(folder);
  }
}

TEST_F(KeptQuickNoteAudioTest, AFolderWithoutARecordingIsDatedByItsNewestSideBuffer) {
  const std::string folder = captureFolder(kUuidA, std::nullopt);
  writeFile(folder + "/.sb-0001", recording_->substr(0, 100));
  writeFile(folder + "/.sb-0002", recording_->substr(0, 100));
  ASSERT_TRUE(fs().setModified(folder + "/.sb-0001", at(1'800'000'500)).has_value());
  ASSERT_TRUE(fs().setModified(folder + "/.sb-0002", at(1'800'000'300)).has_value());
  // Set after the files are made, because creating a file in a folder updates the folder's own
  // time. The newest side buffer is the first by name, so taking the last name would give 300
  // instead of 500.
  ASSERT_TRUE(fs().setModified(folder, at(1'800'000'000)).has_value());
  const auto items = listWithRecords({{folder, "nothing heard — audio kept for diagnosis"}});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].recordedAt, 1'800'000'500);
  EXPECT_FALSE(items[0].isImportable());
}

TEST_F(KeptQuickNoteAudioTest, NewestFirstTiesByTheGreaterFolderAndAtMostAHundred) {
  std::vector<Record> records;
  for (int i = 0; i < 150; ++i) {
    // Room for the 36 characters of a UUID and the closing zero.
    char uuid[37];
    std::snprintf(uuid, sizeof uuid, "%08X-0000-4000-8000-000000000000", i);
    // 64 bytes are over the 44 that would count as empty, and they keep 150 copies small.
    const std::string folder = captureFolder(uuid, recording_->substr(0, 64));
    // Pairs share a time, so ties are ordered by the folder.
    ASSERT_TRUE(fs().setModified(recordingOf(folder, uuid), at(1'800'000'000 + i / 2)).has_value());
    records.push_back({recordingOf(folder, uuid), kTranscribeFailure});
  }
  const auto items = listWithRecords(records);
  ASSERT_EQ(items.size(), kMaxItems);
  // Folders 148 and 149 share the time 1'800'000'074, so the greater name leads: 149 is hex 95 and
  // 148 is hex 94. The hundredth item is then number 50, hex 32, and the 50 oldest are dropped.
  EXPECT_EQ(items[0].directory, tempRoot + "/klovi-quicknote-00000095-0000-4000-8000-000000000000");
  EXPECT_EQ(items[1].directory, tempRoot + "/klovi-quicknote-00000094-0000-4000-8000-000000000000");
  EXPECT_EQ(items[99].directory,
            tempRoot + "/klovi-quicknote-00000032-0000-4000-8000-000000000000");
  for (std::size_t i = 1; i < items.size(); ++i) {
    EXPECT_GE(items[i - 1].recordedAt, items[i].recordedAt);
  }
}

TEST_F(KeptQuickNoteAudioTest, AFolderReplacedAfterListingHasAnotherIdentity) {
  const std::string folder = captureFolder(kUuidA);
  const std::vector<Record> records{{recordingOf(folder, kUuidA), kTranscribeFailure}};
  const auto before = listWithRecords(records);
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(before[0].folderID, idOf(folder));

  // Moved aside, not deleted: while the old folder exists, the file system can't give its inode to
  // the new one, so the two identities are sure to differ.
  ASSERT_TRUE(fs().rename(folder, dir.path() + "/set-aside").has_value());
  captureFolder(kUuidA);
  const auto after = listWithRecords(records);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].directory, before[0].directory);
  EXPECT_NE(after[0].folderID, before[0].folderID);
  EXPECT_EQ(after[0].folderID, idOf(folder));
}

// When the log is longer than the cap, only its end is read, and a first line that was cut is
// dropped. A line that begins exactly at the cut is whole and must be kept.
TEST_F(KeptQuickNoteAudioTest, TheLogTailIsReadWithinItsCap) {
  const std::string log = stateDir + "/" + std::string(kLogFileName);
  const std::string line = "2026-12-18T10:00:00Z\t/tmp/a\tr\n";  // 31 bytes
  struct Case {
    const char* what;
    std::string bytes;
    long long cap;
    std::vector<std::string> lines;
  };
  std::string exact(kMaxLogBytes - line.size(), 'x');
  // One x gives way to the closing line feed, so the total is exactly the cap and nothing is cut.
  exact = line + exact.substr(1) + "\n";
  ASSERT_EQ(exact.size(), kMaxLogBytes);
  // The one byte over the cap is the leading line feed. The tail starts right after it, so the
  // line of y characters is complete although the file was cut.
  const std::string cutAtLineFeed = "\n" + std::string(kMaxLogBytes - line.size(), 'y') + line;
  ASSERT_EQ(cutAtLineFeed.size(), kMaxLogBytes + 1);
  const std::vector<Case> cases{
      {"exactly the cap: whole",
       exact,
       static_cast<long long>(kMaxLogBytes),
       {line.substr(0, line.size() - 1), std::string(kMaxLogBytes - line.size() - 1, 'x')}},
      {"cap + 1 starting with a line feed",
       cutAtLineFeed,
       static_cast<long long>(kMaxLogBytes),
       {std::string(kMaxLogBytes - line.size(), 'y') + line.substr(0, line.size() - 1)}},
      {"cut without a line feed",
       std::string(kMaxLogBytes + 10, 'z'),
       static_cast<long long>(kMaxLogBytes),
       {}},
      {"cut keeps a line starting at the cap", "aaaa\nbb\ncc\n", 6, {"bb", "cc"}},
      {"negative cap", "a\nb\n", -5, {}},
      {"empty lines dropped, last line kept", "a\n\n\nb", 100, {"a", "b"}},
      {"invalid UTF-8 repaired",
       "a\xff"
       "b\n",
       100,
       {"a\uFFFDb"}},
  };
  // In the case with a cap of 6, the file has 11 bytes and the tail starts at offset 5, just after
  // the line feed that ends aaaa, so bb survives.
  for (const Case& c : cases) {
    writeFile(log, c.bytes);
    EXPECT_EQ(readLogLines(fs(), log, c.cap), c.lines) << c.what;
  }
}

TEST_F(KeptQuickNoteAudioTest, ALogThatIsNoRegularFileGivesNoLines) {
  const std::string real = dir.path() + "/elsewhere.log";
  writeFile(real, "t\t/tmp/klovi-quicknote-" + std::string(kUuidA) + "\tr\n");
  const std::string link = stateDir + "/link.log";
  ASSERT_TRUE(fs().symlink(real, link).has_value());
  const std::string fifo = stateDir + "/fifo.log";
  ASSERT_TRUE(fs().createFifo(fifo).has_value());
  // Reading the target directly gives its line, so the empty result for the link comes from the
  // link and not from the content.
  EXPECT_EQ(readLogLines(fs(), real, 100).size(), 1u);
  EXPECT_TRUE(readLogLines(fs(), link, 100).empty());
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so a plain
  // open would hang the test.
  EXPECT_TRUE(readLogLines(fs(), fifo, 100).empty()) << "and does not block";
  EXPECT_TRUE(readLogLines(fs(), stateDir, 100).empty());
  EXPECT_TRUE(readLogLines(fs(), stateDir + "/missing.log", 100).empty());
}

TEST(KeptQuickNoteAudioParseTest, LinesNeedThreeFieldsAndAPath) {
  const std::vector<std::string> lines{
      "t\t/tmp/a\treason one",
      "t\t/tmp/b",                // two fields
      "t\t\treason",              // empty path
      "\t/tmp/c\t",               // empty time and reason are fine
      "t\t/tmp/d\twith\ttabs\t",  // the reason keeps them
      "no tabs at all",
  };
  // Only the first two tabs separate fields. An empty path drops the line, while an empty time or
  // reason doesn't.
  EXPECT_EQ(
      parseLog(lines),
      (std::vector<Record>{{"/tmp/a", "reason one"}, {"/tmp/c", ""}, {"/tmp/d", "with\ttabs\t"}}));
}

// A record counts when its last path component is a capture folder name or when the file's direct
// parent is one. The flag tells whether it named a file inside, and a later record replaces an
// earlier one, so "first" gives way to "second".
TEST(KeptQuickNoteAudioParseTest, EvidenceComesFromTheLastRecordNamingTheFolder) {
  const std::string name = "klovi-quicknote-" + std::string(kUuidA);
  const auto map = evidence({
      {"/tmp/" + name, "first"},
      {"/tmp/" + name + "/quicknote-" + kUuidA + ".m4a", "second"},
      {"/tmp/unrelated/file.m4a", "ignored"},
      {"/tmp/" + name + "/deeper/file.m4a", "ignored too"},
      {"/tmp/klovi-quicknote-B/", "trailing slash"},
  });
  // The name ending in B is no UUID and still gets evidence: names are judged strictly by the
  // scan, not here.
  EXPECT_EQ(map, (std::map<std::string, Evidence>{
                     {name, {true, "second"}}, {"klovi-quicknote-B", {false, "trailing slash"}}}));
}

// A folder that isn't importable gets the folder reason whatever was recorded. Otherwise the
// reason is matched without regard to case and with either apostrophe, and unknown, empty or
// absent text gives the generic one.
TEST(KeptQuickNoteAudioParseTest, DisplayReasons) {
  const std::vector<std::tuple<std::optional<std::string>, bool, std::string>> cases{
      {"The quick note couldn't be transcribed (exit 3)", false, std::string(kFolderReason)},
      {std::nullopt, true, std::string(kGenericReason)},
      {"The quick note couldn't be transcribed (exit 3)", true, "Klovi couldn't transcribe it."},
      {"The quick note couldn\u2019t be saved (disk full)", true,
       "Klovi couldn't save it as a note."},
      {"THE QUICK NOTE COULDN'T BE SAVED", true, "Klovi couldn't save it as a note."},
      {"nothing heard \u2014 audio kept for diagnosis", true, "Klovi didn't hear any words in it."},
      {"quit while finishing the note", true, "Klovi quit before the note was finished."},
      {"the app quit while finishing", true, std::string(kGenericReason)},
      {"", true, std::string(kGenericReason)},
  };
  for (const auto& [reason, importable, text] : cases) {
    EXPECT_EQ(displayReason(reason, importable), text) << reason.value_or("(none)");
  }
}

TEST(KeptQuickNoteAudioLogLineTest, TheControlsLineParsesBackWithItsFieldsCleanedAndCut) {
  const std::string longReason = std::string(508, 'r') + "\u00e9\u00e9";  // 512 bytes: kept
  const std::string tooLong = std::string(508, 'r') + "\u00e9\u00e9!";    // 513: cut
  // The tab and the line feed in the path have to become spaces, or they would split the record
  // into more fields or lines than parseLog expects.
  const auto line = internal::keptAudioLogLine(at(1'797'655'286), "/tmp/a\tb\nc", tooLong);
  ASSERT_TRUE(line.ends_with("\n"));
  EXPECT_TRUE(line.starts_with("2026-12-19T04:41:26Z\t"));
  const auto records = parseLog({line.substr(0, line.size() - 1)});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].path, "/tmp/a b c");
  // 509 bytes left: "é" would need 510, so the cut ends before it.
  EXPECT_EQ(records[0].reason, std::string(508, 'r') + "\u2026");
  // Exactly 512 bytes fit and stay untouched. The ellipsis takes 3 bytes of the limit, so a cut to
  // 1024 keeps 1021 bytes of text.
  EXPECT_EQ(internal::cutForKeptLog(longReason, 512), longReason);
  EXPECT_EQ(internal::cutForKeptLog(std::string(2000, 'p'), 1024).size(), 1021u + 3u);
}

TEST(KeptQuickNoteRegistryTest, KeepsTheNewestTenThousandAndEachFolderNameOnce) {
  Registry registry;
  // The loop notes 10,001 paths, one more than the registry holds, so k0 is pushed out and k1
  // becomes the oldest.
  for (int i = 0; i <= 10'000; ++i) registry.note("/tmp/k" + std::to_string(i), "r");
  const auto records = registry.snapshot();
  ASSERT_EQ(records.size(), Registry::kMaxEntries);
  EXPECT_EQ(records.front().path, "/tmp/k1");
  EXPECT_EQ(records.back().path, "/tmp/k10000");

  registry.noteCreated("/tmp/klovi-quicknote-A");
  // The same folder name under another parent is counted once, since created folders are kept by
  // their last component.
  registry.noteCreated("/var/tmp/klovi-quicknote-A");
  EXPECT_EQ(registry.createdNames(), (std::set<std::string>{"klovi-quicknote-A"}));
  // With the earlier name these make 10,001 distinct names, so exactly one has to go.
  for (int i = 0; i < 10'000; ++i) registry.noteCreated("/tmp/c" + std::to_string(i));
  const auto names = registry.createdNames();
  EXPECT_EQ(names.size(), Registry::kMaxEntries);
  EXPECT_FALSE(names.contains("klovi-quicknote-A")) << "the oldest goes first";
  EXPECT_TRUE(names.contains("c9999"));
}

TEST(KeptQuickNoteRegistryTest, ObserversAreToldLaterOnTheMainThreadAndMayCallBackIn) {
  Registry registry;
  int calls = 0;
  std::size_t seen = 0;
  const QUuid token = registry.addObserver([&] {
    EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
    ++calls;
    // The observer calls back into the registry, which would deadlock if observers were run while
    // a plain lock was held.
    seen = registry.snapshot().size();
  });
  const QUuid other = registry.addObserver([&] { ++calls; });
  std::thread reporter([&] { registry.note("/tmp/klovi-quicknote-A", "r"); });
  reporter.join();
  // join doesn't run the main thread's event loop, so both calls are still waiting in its queue at
  // this point.
  EXPECT_EQ(calls, 0) << "never inside note()";
  ASSERT_TRUE(runUntil([&] { return calls == 2; }));
  EXPECT_EQ(seen, 1u);

  registry.removeObserver(token);
  // Removing an unknown token must do nothing, and the other observer must stay registered.
  registry.removeObserver(QUuid::createUuid());
  // noteCreated doesn't notify anyone. The one new call comes from the note() after it, which
  // takes the count from 2 to 3.
  registry.noteCreated("/tmp/klovi-quicknote-B");
  registry.note("/tmp/klovi-quicknote-B", "r");
  ASSERT_TRUE(runUntil([&] { return calls == 3; }));
  // Runs what is still queued, so that a surplus call would show in the next check.
  drainEvents();
  EXPECT_EQ(calls, 3);
  registry.removeObserver(other);
}

TEST(KeptQuickNoteLaunchTest, TheRunningProcessHasALaunchTimeInThePast) {
  const auto launched = processLaunchedAt();
  ASSERT_TRUE(launched.has_value());
  // The bound tells seconds since the epoch from seconds since boot, which would be far smaller.
  EXPECT_GT(*launched, 1'600'000'000);
  EXPECT_EQ(processLaunchedAt(), launched);
  // Process id 0 has no launch time to report, and the answer is none rather than zero.
  EXPECT_EQ(launchTime(platform::ProcessTable::system(), 0), std::nullopt);
}

}  // namespace
}  // namespace klovi::app::KeptQuickNoteAudio

namespace klovi::app {
namespace {

// Capture folders outlive a reboot unless the user names a temporary
// folder: /tmp is emptied at boot.
TEST(KeptQuickNoteAudioRootTest, ANamedTemporaryFolderElseOneThatOutlivesAReboot) {
  // A TMPDIR that isn't empty wins, with its trailing slashes removed. Next comes XDG_STATE_HOME,
  // which counts only as an absolute path, and then the state folder under the home folder.
  struct Case {
    std::map<std::string, std::string> variables;
    std::string root;
  } cases[] = {
      {{{"TMPDIR", "/var/scratch//"}, {"HOME", "/home/ann"}}, "/var/scratch"},
      {{{"TMPDIR", ""}, {"HOME", "/home/ann"}}, "/home/ann/.local/state/klovi/tmp"},
      {{{"HOME", "/home/ann/"}}, "/home/ann/.local/state/klovi/tmp"},
      {{{"XDG_STATE_HOME", "/srv/state/"}, {"HOME", "/home/ann"}}, "/srv/state/klovi/tmp"},
      {{{"XDG_STATE_HOME", "relative"}, {"HOME", "/home/ann"}}, "/home/ann/.local/state/klovi/tmp"},
      // No HOME: the user database's home folder.
      {{}, "/home/db/.local/state/klovi/tmp"},
  };
  for (const Case& c : cases) {
    // The second argument stands for the user database's home folder, and HOME takes precedence
    // over it when set.
    platform::FixedEnvironment env(c.variables, "/home/db");
    EXPECT_EQ(KeptQuickNoteAudio::captureRoot(env), c.root);
  }
}

}  // namespace
}  // namespace klovi::app
