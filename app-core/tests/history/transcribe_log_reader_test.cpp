// Excerpts of a real transcribe.log in a temporary state folder: the
// subject's keys, the byte budget and the cut first line, line endings,
// the line limits, warnings, and what stands in place of a log (a link, a
// folder, a pipe), which is never read or replaced.
#include "klovi/app/history/transcribe_log_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "klovi/platform/fault_injecting_file_system.h"
#include "klovi/platform/file_system.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

using klovi::testing::readFile;
using klovi::testing::writeFile;

// Ids and warning flags are left out here, so tests that depend on them compare whole lines or
// check the fields themselves.
std::vector<std::string> texts(const TranscribeLogExcerpt& excerpt) {
  std::vector<std::string> out;
  for (const TranscribeLogLine& line : excerpt.lines) out.push_back(line.text);
  return out;
}

TEST(TranscribeLogSubjectTest, KeysAreTrimmedLongEnoughAndUnique) {
  const TranscribeLogSubject subject{
      "Standup", "ab", std::nullopt, "/n/Standup.md", {"  /n/Standup.md \n", "r-42", "x"}};
  // "ab" and "x" are too short, and the padded path trims to the note path already present, so it
  // is not added twice.
  EXPECT_EQ(subject.keys(), (std::vector<std::string>{"/n/Standup.md", "r-42"}));
  // The id joins the keys with the byte 0x1f. The escape ends there because the "r" after it is
  // not a hexadecimal digit; a key starting with a to f or a digit would need a split literal.
  EXPECT_EQ(subject.id(), "/n/Standup.md\x1fr-42");

  const TranscribeLogSubject full{"T", " M-1 ", "/rec/a b.m4a", "/n/a.md", {"a b.m4a"}};
  // The audio path gives only its file name, while the note path is used whole. The extra key
  // repeats that file name and is dropped, and the keys keep the order marker, audio, note.
  EXPECT_EQ(full.keys(), (std::vector<std::string>{"M-1", "a b.m4a", "/n/a.md"}));

  // Characters, not bytes: three accented letters are long enough.
  const TranscribeLogSubject accents{"T", "\u00e9\u00e9\u00e9", std::nullopt, std::nullopt, {}};
  EXPECT_EQ(accents.keys(), (std::vector<std::string>{"\u00e9\u00e9\u00e9"}));

  // Nothing here yields a key: the marker is short, the audio path ends in a slash and the extra
  // key trims to one letter. The id then falls back to the title.
  const TranscribeLogSubject none{"Weekly", "ab", "/x/", std::nullopt, {" q "}};
  EXPECT_TRUE(none.keys().empty());
  EXPECT_EQ(none.id(), "title:Weekly");
}

TEST(TranscribeLogSubjectTest, OutboxRowsNameTheirRunMarkerOrTheirArtifact) {
  EXPECT_EQ(TranscribeLogSubject::outbox({"TRANSCRIPT_PENDING_12_34", "r-1", "Weekly"}),
            (TranscribeLogSubject{
                "Weekly", "TRANSCRIPT_PENDING_12_34", std::nullopt, std::nullopt, {"r-1"}}));
  // Each id breaks the marker form in one way: a missing or empty second number, a letter among
  // the digits, text in front, or a third number. Such an id becomes an extra key instead, and
  // also the title when the row has none.
  for (const char* id :
       {"TRANSCRIPT_PENDING_12", "TRANSCRIPT_PENDING_12_", "TRANSCRIPT_PENDING_1a_2",
        "xTRANSCRIPT_PENDING_1_2", "TRANSCRIPT_PENDING_1_2_3"}) {
    EXPECT_EQ(TranscribeLogSubject::outbox({id, std::nullopt, ""}),
              (TranscribeLogSubject{id, std::nullopt, std::nullopt, std::nullopt, {id}}))
        << id;
  }
}

TEST(TranscribeLogSubjectTest, HistoryRowsNameTheirMarkerAudioAndNote) {
  // With no title passed in, the title comes from the note's file name without its extension.
  const HistoryEntry entry(library::RecordingRow{
      .id = "TRANSCRIPT_PENDING_1_2", .target = "/n/Standup.md", .audio = "/r/a.m4a"});
  EXPECT_EQ(
      TranscribeLogSubject::history(entry, std::nullopt),
      (TranscribeLogSubject{"Standup", "TRANSCRIPT_PENDING_1_2", "/r/a.m4a", "/n/Standup.md", {}}));
  const HistoryEntry unmarked(library::RecordingRow{.id = "ts-1700000000-3"});
  // Unlike an outbox row, a history row whose id is not a marker does not offer that id as a key,
  // so this subject has none.
  EXPECT_EQ(TranscribeLogSubject::history(unmarked, "Notes title"),
            (TranscribeLogSubject{"Notes title", std::nullopt, std::nullopt, std::nullopt, {}}));
}

class TranscribeLogReaderTest : public ::testing::Test {
 protected:
  TranscribeLogReaderTest() { std::filesystem::create_directories(stateDir()); }

  std::string stateDir() const { return dir_ / "state"; }
  std::string logPath() const { return dir_ / "state/transcribe.log"; }
  void log(const std::string& bytes) { writeFile(logPath(), bytes); }

  // The defaults are the reader's own limits, so a test that names none runs with the real ones.
  TranscribeLogExcerpt read(const std::optional<TranscribeLogSubject>& subject,
                            long long budget = TranscribeLogReader::kDefaultTailBytes,
                            int tailLines = TranscribeLogReader::kTailLineCount,
                            int maxLines = TranscribeLogReader::kMaxLines) {
    return TranscribeLogReader::read(fs_, stateDir(), subject, budget, tailLines, maxLines);
  }

  // The marker is the only possible source of a key, so a marker that is too short makes the
  // reading unfiltered.
  static TranscribeLogSubject subject(std::string marker) {
    return {"Standup", std::move(marker), std::nullopt, std::nullopt, {}};
  }

  klovi::testing::TempDir dir_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
};

TEST_F(TranscribeLogReaderTest, ASubjectsLinesAreKeptByteForByte) {
  log("[1] start M-100\n"
      "[2] other run M-200\n"
      "\n"
      "[3] m-100 in lower case\n"
      "[4] \xff\xfe bad bytes M-100 warning: low level\r\n"
      "[5] done M-100");
  const TranscribeLogExcerpt excerpt = read(subject("M-100"));
  EXPECT_TRUE(excerpt.logExists);
  EXPECT_TRUE(excerpt.filtered);
  EXPECT_FALSE(excerpt.droppedOlderBytes);
  EXPECT_EQ(excerpt.omittedLines, 0);
  EXPECT_EQ(excerpt.logPath, logPath());
  // The lower-case "m-100" does not match. Each invalid byte becomes one replacement character,
  // the carriage return goes, and the last line counts without a newline. Ids number the kept
  // lines, so "[4]" has id 1.
  EXPECT_EQ(excerpt.lines, (std::vector<TranscribeLogLine>{
                               {0, "[1] start M-100", false},
                               {1, "[4] \ufffd\ufffd bad bytes M-100 warning: low level", true},
                               {2, "[5] done M-100", false},
                           }));
  EXPECT_EQ(excerpt.text(),
            "[1] start M-100\n[4] \ufffd\ufffd bad bytes M-100 warning: low level\n[5] done M-100");
}

TEST_F(TranscribeLogReaderTest, WithoutUsableKeysTheLastLinesAreShownEmptyOnesIncluded) {
  log("a\r\n\r\nb\nc\n");
  // No subject and a subject whose only key is too short must behave alike. The empty line in the
  // middle is kept, but the final newline does not add another.
  for (const std::optional<TranscribeLogSubject>& who :
       {std::optional<TranscribeLogSubject>{}, std::optional(subject("ab"))}) {
    const TranscribeLogExcerpt excerpt = read(who);
    EXPECT_FALSE(excerpt.filtered);
    EXPECT_EQ(texts(excerpt), (std::vector<std::string>{"a", "", "b", "c"}));
  }
  std::string many;
  for (int i = 0; i < 500; ++i) many += "line " + std::to_string(i) + "\n";
  log(many);
  const TranscribeLogExcerpt tail = read(std::nullopt);
  ASSERT_EQ(tail.lines.size(), 200u);
  EXPECT_EQ(tail.lines.front().text, "line 300");
  EXPECT_EQ(tail.lines.back().text, "line 499");
  EXPECT_EQ(tail.lines.back().id, 199);
  // The 300 earlier lines are not reported as omitted in an unfiltered tail; compare the filtered
  // reading below, which counts what it leaves out.
  EXPECT_EQ(tail.omittedLines, 0);
  // A limit below 1 still shows a line.
  EXPECT_EQ(texts(read(std::nullopt, 1 << 20, 0)), (std::vector<std::string>{"line 499"}));
}

TEST_F(TranscribeLogReaderTest, FilteredReadingKeepsTheNewestMatchesAndCountsTheRest) {
  std::string text;
  // Every second line is noise, so the limit and the omitted count are shown to apply to matches:
  // 2500 matches less the 2000 kept leaves 500, and the first one kept is step 500.
  for (int i = 0; i < 2500; ++i) text += "M-7 step " + std::to_string(i) + "\nnoise\n";
  log(text);
  const TranscribeLogExcerpt excerpt = read(subject("M-7"));
  ASSERT_EQ(excerpt.lines.size(), 2000u);
  EXPECT_EQ(excerpt.omittedLines, 500);
  EXPECT_EQ(excerpt.lines.front().text, "M-7 step 500");
  EXPECT_EQ(excerpt.lines.back().text, "M-7 step 2499");
}

TEST_F(TranscribeLogReaderTest, TheBudgetCutsTheOldestBytesAndTheLineTheyEndIn) {
  const std::string text = "first line\nsecond\nthird\n";
  log(text);
  const auto exact = read(std::nullopt, static_cast<long long>(text.size()));
  EXPECT_FALSE(exact.droppedOlderBytes);
  EXPECT_EQ(texts(exact), (std::vector<std::string>{"first line", "second", "third"}));
  // One byte less makes the reading start inside "first line". The rest of that line is dropped,
  // so a partial line is never shown as a whole one.
  const auto cut = read(std::nullopt, static_cast<long long>(text.size() - 1));
  EXPECT_TRUE(cut.droppedOlderBytes);
  EXPECT_EQ(texts(cut), (std::vector<std::string>{"second", "third"}));

  log(std::string(100, 'x'));
  // The last 50 bytes hold no line start, so nothing can be shown, though the log exists and older
  // bytes were dropped.
  const auto oneLong = read(std::nullopt, 50);
  EXPECT_TRUE(oneLong.logExists);
  EXPECT_TRUE(oneLong.droppedOlderBytes);
  EXPECT_TRUE(oneLong.isEmpty());

  // A budget beyond the upper bound is held to it; a negative one reads
  // nothing.
  EXPECT_EQ(TranscribeLogReader::effectiveTailBytes(1LL << 40), TranscribeLogReader::kMaxTailBytes);
  EXPECT_EQ(TranscribeLogReader::effectiveTailBytes(-5), 0);
  const auto none = read(std::nullopt, -5);
  EXPECT_TRUE(none.droppedOlderBytes);
  EXPECT_TRUE(none.isEmpty());
}

TEST_F(TranscribeLogReaderTest, WarningMarkersAreMatchedByCase) {
  log("a ok\nb Warning: soft\nc FAILED hard\nd Failed soft\ne error_class=io\nf \u2717 x\n"
      "g \u26a0 y\nh FATAL\ni Error: z\nj error: w\nk failed\n");
  // The flags are compared by position, from line a to line k. "Warning:" and "Failed" do not
  // count, while "FAILED", "failed", "Error:" and "error:" do.
  std::vector<bool> warnings;
  for (const auto& line : read(std::nullopt).lines) warnings.push_back(line.isWarning);
  EXPECT_EQ(warnings, (std::vector<bool>{false, false, true, false, true, true, true, true, true,
                                         true, true}));
}

TEST_F(TranscribeLogReaderTest, ALinkFolderOrPipeInPlaceOfTheLogIsNoLog) {
  const std::string real = dir_ / "real.log";
  // The target holds a line that matches the subject, so an empty excerpt can only mean that the
  // link was not followed.
  writeFile(real, "M-100 secret\n");
  ASSERT_EQ(::symlink(real.c_str(), logPath().c_str()), 0);
  const auto linked = read(subject("M-100"));
  EXPECT_FALSE(linked.logExists);
  // The filtered flag follows from the subject's keys, not from whether a log could be read.
  EXPECT_TRUE(linked.filtered);
  EXPECT_TRUE(linked.isEmpty());
  EXPECT_EQ(TranscribeLogReader::prepareForOpen(fs_, stateDir()), std::nullopt);
  // The link must still be there and its target unchanged: preparing neither replaces the link nor
  // writes through it.
  EXPECT_TRUE(std::filesystem::is_symlink(logPath()));
  EXPECT_EQ(readFile(real), "M-100 secret\n");
  // The path has to be cleared between the parts, because the folder and then the pipe take the
  // same name.
  std::filesystem::remove(logPath());

  std::filesystem::create_directories(logPath());
  EXPECT_FALSE(read(std::nullopt).logExists);
  EXPECT_EQ(TranscribeLogReader::prepareForOpen(fs_, stateDir()), std::nullopt);
  std::filesystem::remove(logPath());

  // Opening a pipe without a writer must not hang the reader.
  ASSERT_EQ(::mkfifo(logPath().c_str(), 0600), 0);
  EXPECT_FALSE(read(std::nullopt).logExists);
  EXPECT_EQ(TranscribeLogReader::prepareForOpen(fs_, stateDir()), std::nullopt);

  std::filesystem::remove(logPath());
  EXPECT_FALSE(read(std::nullopt).logExists);
}

TEST_F(TranscribeLogReaderTest, AFailedReadShowsAnExistingLogWithNoLines) {
  log("M-100 one\nM-100 two\n");
  platform::FaultInjectingFileSystem faulty(fs_);
  // The fault hits one read only, so the second call through the same object succeeds and shows
  // that the empty excerpt came from the failure, not from the log.
  faulty.failNth(platform::FaultInjectingFileSystem::Op::read, EIO);
  const auto excerpt = TranscribeLogReader::read(faulty, stateDir(), subject("M-100"));
  EXPECT_TRUE(excerpt.logExists);
  EXPECT_TRUE(excerpt.isEmpty());
  EXPECT_EQ(texts(TranscribeLogReader::read(faulty, stateDir(), subject("M-100"))),
            (std::vector<std::string>{"M-100 one", "M-100 two"}));
}

TEST_F(TranscribeLogReaderTest, PreparingForOpenMakesAnEmptyOwnerOnlyLog) {
  // Neither "fresh" nor the folder inside it exists yet, so preparing has to create both. The
  // space in the name shows that the URL is percent-encoded.
  const std::string state = dir_ / "fresh/state dir";
  const auto url = TranscribeLogReader::prepareForOpen(fs_, state);
  EXPECT_EQ(url, "file://" + dir_.path() + "/fresh/state%20dir/transcribe.log");
  struct stat st {};
  // lstat does not follow links, so the check for a regular file would fail if a link stood here.
  ASSERT_EQ(::lstat((state + "/transcribe.log").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  ASSERT_EQ(::stat(state.c_str(), &st), 0);
  // Only the group and other bits are checked for the folder, while the log's own mode must be
  // exactly 0600.
  EXPECT_EQ(st.st_mode & 077, 0u);

  // An existing log is offered as it is.
  writeFile(state + "/transcribe.log", "kept\n");
  // The second call must return the same URL without emptying the file, so preparing can be
  // repeated on a log in use.
  EXPECT_EQ(TranscribeLogReader::prepareForOpen(fs_, state), url);
  EXPECT_EQ(readFile(state + "/transcribe.log"), "kept\n");
}

}  // namespace
}  // namespace klovi::app
