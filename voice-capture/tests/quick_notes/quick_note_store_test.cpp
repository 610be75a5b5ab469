// The quick-note store over a real folder under a temporary home: the
// journal's bytes, windows, torn and failed lines; month files as a person
// finds them; and the bullet removal under write faults, a concurrent edit
// and a process killed at each of its steps, whose leftover a later
// removal sweeps once it is old, and nothing else.
#include "klovi/voice/quick_notes/quick_note_store.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "klovi/platform/clock.h"
#include "klovi/platform/fault_injecting_file_system.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/child_role.h"
#include "klovi/testing/temp_dir.h"
#include "store_folder_steps.h"

namespace klovi::voice {
namespace {

using Op = platform::FaultInjectingFileSystem::Op;
using steps::RemovalStep;

// A file that is missing or cannot be opened reads as an empty string, the same as an empty file,
// so tests that care compare against text that is not empty.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
void writeAll(const std::string& path, const std::string& text) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // next read sees the whole text.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}
std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  // The iterator also gives hidden names, which is how the tests notice a temporary file left
  // behind.
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    out.push_back(e.path().filename().string());
  }
  // Directory order is unspecified, so the names are sorted by byte; a leading dot therefore comes
  // before a digit.
  std::sort(out.begin(), out.end());
  return out;
}
// 2026-12-16 at hh:mm UTC.
platform::Instant dec16(int hour, int minute) {
  // Hours may run past 23 to reach a later day: dec16(32, 0) is 08:00 on 17 December.
  return platform::Instant(std::chrono::seconds(1797379200 + hour * 3600 + minute * 60));
}

QuickNoteIndexEvent capture(std::string id) {
  // The first four values are the id, time, event and mode. The five empty ones are the target,
  // text length, capture id, delivery artifact id and connector, and none of them appears in the
  // encoded line.
  return {std::move(id), "2026-12-16T14:30:05Z", "capture",    "app",       std::nullopt,
          std::nullopt,  std::nullopt,           std::nullopt, std::nullopt};
}

class QuickNoteStoreTest : public ::testing::Test {
 protected:
  // The store works on the real disk but through faults_, so a test can make one chosen operation
  // fail. The stepped folders go through the same faults and report each removal step to the hook.
  QuickNoteStoreTest()
      : faults_(platform::FileSystem::posix()),
        root_(home_ / ".local/share/klovi/quicknotes"),
        store_(root_, platform::TimeZone::utc(), faults_, platform::Random::secure(),
               steps::steppedFolders(&faults_, [this](RemovalStep step) {
                 // The hook is looked up at the time of the step, not when the store is built, so
                 // a test may set onStep_ later; while it is empty the step just goes on.
                 if (onStep_) onStep_(step);
               })) {}

  std::string month() const { return root_ + "/2026-12.md"; }
  void seedMonth(const std::string& text) {
    // Seeding goes straight to the disk and not through faults_, so it can neither use up nor trip
    // a fault meant for the store.
    ASSERT_TRUE(platform::FileSystem::posix().createDirectories(root_));
    writeAll(month(), text);
  }

  // Order matters here: root_ is made from home_, and store_ takes root_ and faults_ and calls
  // onStep_, so it is built last and destroyed first.
  klovi::testing::TempDir home_;
  platform::FaultInjectingFileSystem faults_;
  std::string root_;
  std::function<void(RemovalStep)> onStep_;
  QuickNoteStore store_;
};

// --- the journal -----------------------------------------------------------

TEST(QuickNoteIndexTimestampTest, InstantsReadInUtcWithTheSecondsPartDropped) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  // Fractions round down, toward the past: one millisecond before 1970 is 23:59:59 of the day
  // before, not 00:00:00. The other rows stand on both sides of leap days, such as 951782400,
  // which is 2000-02-29, less one second and plus one day.
  const struct {
    platform::Instant at;
    std::string text;
  } cases[] = {
      {platform::Instant(seconds(1797379200)), "2026-12-16T00:00:00Z"},
      {platform::Instant(seconds(1797379200 + 14 * 3600 + 30 * 60 + 5) + milliseconds(999)),
       "2026-12-16T14:30:05Z"},
      {platform::Instant(seconds(951782400 - 1)), "2000-02-28T23:59:59Z"},
      {platform::Instant(seconds(951782400 + 86400)), "2000-03-01T00:00:00Z"},
      {platform::Instant(seconds(0)), "1970-01-01T00:00:00Z"},
      {platform::Instant(milliseconds(-1)), "1969-12-31T23:59:59Z"},
      {platform::Instant(seconds(1709164799)), "2024-02-28T23:59:59Z"},
      {platform::Instant(seconds(1709164800)), "2024-02-29T00:00:00Z"},
      {platform::Instant(seconds(1798963500) + milliseconds(999)), "2027-01-03T08:05:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuickNoteIndexEvent::timestamp(c.at), c.text) << c.text;
}

TEST_F(QuickNoteStoreTest, TheFirstEventCreatesTheJournalWithItsExactBytes) {
  // Neither the folder nor the journal exists yet; reading that is an empty list, not a failure.
  EXPECT_TRUE(store_.readIndex().empty());
  // The mode of a new file depends on the process's umask, so it is fixed here; with 022 the
  // journal must come out as 0644.
  const mode_t old = ::umask(022);
  QuickNoteIndexEvent bare = capture("A");
  // This event fills every optional field, with a quote, a non-ASCII letter and a line feed to
  // encode, and a text length of 0, which must be written as 0 and not taken for absent.
  QuickNoteIndexEvent full = {"B",
                              "2026-12-16T14:31:00Z",
                              "promote",
                              "apple-notes",
                              "/a/b \"q\" caf\u00e9\n",
                              0,
                              "A",
                              "chain",
                              "obsidian"};
  ASSERT_TRUE(store_.recordEvent(bare));
  ASSERT_TRUE(store_.recordEvent(full));
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(store_.indexPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(store_.indexPath(), root_ + "/quicknotes-index.jsonl");
  // Keys stand in alphabetical order and absent fields are left out. The quote and the line feed
  // are escaped, which keeps an event on one line, while the accented letter stays as plain UTF-8.
  EXPECT_EQ(
      readAll(store_.indexPath()),
      "{\"event\":\"capture\",\"id\":\"A\",\"mode\":\"app\",\"ts\":\"2026-12-16T14:30:05Z\"}\n"
      "{\"capture_id\":\"A\",\"connector\":\"obsidian\",\"delivery_artifact_id\":\"chain\","
      "\"event\":\"promote\",\"id\":\"B\",\"mode\":\"apple-notes\","
      "\"target\":\"/a/b \\\"q\\\" caf\u00e9\\n\",\"text_length\":0,"
      "\"ts\":\"2026-12-16T14:31:00Z\"}\n");
  // Reading back must give equal events, so the 0 stays a value and the absent fields stay absent.
  EXPECT_EQ(store_.readIndex(), (std::vector<QuickNoteIndexEvent>{bare, full}));
}

TEST_F(QuickNoteStoreTest, UnreadableLinesAreSkippedAndGoodOnesKeptInOrder) {
  ASSERT_TRUE(std::filesystem::create_directories(root_));
  // Three of these lines read. A missing mode, a text length given as a string, an array, a blank
  // line and plain words each cost just their own line, while an unknown key or a null target
  // costs nothing.
  writeAll(
      store_.indexPath(),
      "{\"event\":\"capture\",\"id\":\"1\",\"mode\":\"app\",\"ts\":\"t\"}\n"
      "not json\n"
      "{\"event\":\"capture\",\"id\":\"2\",\"ts\":\"t\"}\n"
      "{\"event\":\"capture\",\"id\":\"3\",\"mode\":\"app\",\"ts\":\"t\",\"text_length\":\"4\"}\n"
      "[1,2]\n"
      "\n"
      "{\"event\":\"capture\",\"id\":\"4\",\"mode\":\"app\",\"ts\":\"t\",\"target\":null,"
      "\"extra\":[1],\"text_length\":5}\n"
      "{\"event\":\"capture\",\"id\":\"5\xff\",\"mode\":\"app\",\"ts\":\"t\"}\n");
  const auto events = store_.readIndex();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].id, "1");
  EXPECT_EQ(events[1].id, "4");
  EXPECT_EQ(events[1].target, std::nullopt);
  EXPECT_EQ(events[1].text_length, 5);
  // The byte that is not UTF-8 becomes the replacement character, and the event is kept.
  EXPECT_EQ(events[2].id, "5\uFFFD");
}

// The journal's plain lines are read without the JSON parser; every line
// must still read as the parser reads it, whatever it holds.
TEST_F(QuickNoteStoreTest, EveryLineReadsAsTheJsonDecoderReadsIt) {
  // The required fields except the id, which each row adds for itself; rows without one test a
  // line that lacks a required field.
  const std::string base = "\"event\":\"capture\",\"mode\":\"app\",\"ts\":\"t\"";
  // The rows sit around the edges of a plain line: escapes, spaces, repeated keys, nulls, odd
  // numbers, trailing junk and cut ends. A shortcut that took or refused one of them differently
  // from the decoder would make the two lists differ.
  std::vector<std::string> lines = {
      "{" + base + ",\"id\":\"plain\",\"target\":\"/q/2026-12.md\",\"text_length\":42}",
      "{" + base + ",\"id\":\"caf\u00e9 \U0001F642\",\"capture_id\":\"\"}",
      "{" + base + ",\"id\":\"esc\\\"aped\\u0041\\/\"}",
      "{" + base + ",\"id\":\"ctl\ttab\"}",
      "{ " + base + ",\"id\":\"spaced\" }",
      "{" + base + ",\"id\":\"tail\"} ",
      "{" + base + ",\"id\":\"junk\"}x",
      "{" + base + ",\"id\":\"first\",\"id\":\"second\",\"text_length\":1,\"text_length\":2}",
      "{" + base + ",\"id\":null}",
      "{" + base + ",\"id\":\"n\",\"target\":null,\"connector\":null,\"text_length\":null}",
      "{" + base + ",\"id\":\"nul\",\"target\":nul}",
      "{" + base + ",\"id\":\"nullx\",\"target\":nullx}",
      "{" + base + ",\"id\":\"zero\",\"text_length\":0}",
      "{" + base + ",\"id\":\"lead\",\"text_length\":007}",
      "{" + base + ",\"id\":\"neg\",\"text_length\":-3}",
      "{" + base + ",\"id\":\"negzero\",\"text_length\":-0}",
      "{" + base + ",\"id\":\"frac\",\"text_length\":1.0}",
      "{" + base + ",\"id\":\"exp\",\"text_length\":1e3}",
      "{" + base + ",\"id\":\"big\",\"text_length\":123456789012345678}",
      "{" + base + ",\"id\":\"huge\",\"text_length\":99999999999999999999}",
      "{" + base + ",\"id\":\"type\",\"target\":7}",
      "{" + base + ",\"id\":\"nested\",\"target\":{\"a\":1}}",
      "{" + base + ",\"id\":\"other\",\"extra\":\"x\"}",
      "{" + base + ",\"id\":\"cut\"",
      "{" + base + "}",
      "{" + base + ",\"id\":\"comma\",}",
      "{}",
      "{\"id\":\"bare\"}",
      "{" + base + ",\"id\":\"del\x7f\"}",
      "{" + base + ",\"id\":\"open}",
  };
  // A control byte or a backslash just before the end, at every offset a
  // line's last word can leave it.
  for (const std::string tail : {"\x1f", "\\"}) {
    // Padding of 0 to 7 letters moves the byte through all eight positions of an 8-byte word. The
    // backslash escapes the closing quote, so that string never ends.
    for (std::size_t n = 0; n < 8; ++n) {
      lines.push_back("{" + base + ",\"id\":\"" + std::string(n, 'a') + tail + "\"}");
    }
  }
  ASSERT_TRUE(std::filesystem::create_directories(root_));
  std::string journal;
  std::vector<QuickNoteIndexEvent> expected;
  for (const std::string& line : lines) {
    journal += line + "\n";
    // The expected events come from the decoder itself, so the test fixes that the two readers
    // agree, not what a given odd line means.
    if (auto decoded = QuickNoteIndexEvent::decode(line)) expected.push_back(*decoded);
  }
  writeAll(store_.indexPath(), journal);
  // If the decoder refused everything, two empty lists would compare equal and prove nothing.
  ASSERT_GE(expected.size(), 8u);  // the table must hold lines that read
  EXPECT_EQ(store_.readIndex(), expected);

  QuickNoteIndexSnapshot snapshot = store_.readIndexSnapshot();
  // The move comes before the views are used, so they must not depend on where the snapshot object
  // itself lives.
  const QuickNoteIndexSnapshot moved = std::move(snapshot);
  std::vector<QuickNoteIndexEvent> viewed;
  // A view refers to text the snapshot keeps; owned() makes an event that stands by itself and can
  // be compared.
  for (const QuickNoteIndexEventView& e : moved.events) viewed.push_back(e.owned());
  EXPECT_EQ(viewed, expected);

  // Handed over one at a time, the views stay good as long as the snapshot
  // returned, moved or not.
  std::vector<QuickNoteIndexEventView> handed;
  // The callback stores views, not copies, so they are usable later only because the returned
  // snapshot is held.
  QuickNoteIndexSnapshot held =
      store_.readIndexEach([&handed](const QuickNoteIndexEventView& e) { handed.push_back(e); });
  const QuickNoteIndexSnapshot kept = std::move(held);
  // Events handed to the callback are not collected in the snapshot as well; it is kept for what
  // the views refer to.
  EXPECT_TRUE(kept.events.empty());
  viewed.clear();
  for (const QuickNoteIndexEventView& e : handed) viewed.push_back(e.owned());
  EXPECT_EQ(viewed, expected);
}

TEST_F(QuickNoteStoreTest, AJournalReadInRunsAtOnceGivesEveryEventOnceInOrder) {
  // About 4.5 MiB: plain lines, lines only the full decoder reads, lines
  // that do not decode, and a torn last line; runs are cut at line ends.
  ASSERT_TRUE(std::filesystem::create_directories(root_));
  std::string journal;
  for (int n = 0; journal.size() < 4'600'000; ++n) {
    // The padded number is different on each line, so an event lost, doubled or out of order shows
    // up in the comparison.
    const std::string id = fmt::format("{:07d}", n);
    // Of each four lines two are plain, one has spaces and an escape, and one lacks its closing
    // brace and gives no event. The kinds are mixed, so a run that starts anywhere meets them all.
    switch (n % 4) {
      case 0:
      case 1:
        journal += QuickNoteIndexEvent{id,           "2026-12-16T09:05:00Z", "capture",
                                       "app",        "/q/2026-12.md",        3,
                                       std::nullopt, std::nullopt,           std::nullopt}
                       .encoded();
        break;
      case 2:
        journal += "{ \"event\":\"delete\",\"mode\":\"app\",\"ts\":\"t\",\"id\":\"esc\\u0041" + id +
                   "\",\"capture_id\":\"x\" }";
        break;
      default:
        journal += "{\"event\":\"capture\",\"id\":\"" + id + "\"";
    }
    journal += '\n';
  }
  journal += "{\"event\":\"capture\",\"id\":\"torn\"";
  writeAll(store_.indexPath(), journal);
  // The ordinary reader sets the standard that the shared-out read must match.
  const std::vector<QuickNoteIndexEvent> expected = store_.readIndex();
  ASSERT_GT(expected.size(), 20'000u);

  constexpr std::size_t kParts = 4;
  // There is one list per part, made before the read starts, so callbacks for different parts
  // never add to the same list.
  std::vector<std::vector<QuickNoteIndexEventView>> runs(kParts);
  QuickNoteIndexSnapshot read = store_.readIndexInParts(
      kParts,
      [&runs](std::size_t part, const QuickNoteIndexEventView& e) { runs.at(part).push_back(e); });
  const QuickNoteIndexSnapshot kept = std::move(read);  // the views stay good
  std::vector<QuickNoteIndexEvent> viewed;
  // Joining the lists in part order must give the file's order, which holds only if each part is a
  // stretch of the journal that follows the one before.
  for (const auto& run : runs) {
    EXPECT_FALSE(run.empty());  // every run had lines to scan
    for (const QuickNoteIndexEventView& e : run) viewed.push_back(e.owned());
  }
  EXPECT_EQ(viewed, expected);

  // A journal too small to share out is one run.
  writeAll(store_.indexPath(), journal.substr(0, 1000));
  // The highest part number seen; 0 at the end means that no callback came from a second run.
  std::size_t most = 0;
  (void)store_.readIndexInParts(kParts, [&most](std::size_t part, const QuickNoteIndexEventView&) {
    most = std::max(most, part);
  });
  EXPECT_EQ(most, 0u);
}

TEST_F(QuickNoteStoreTest, AJournalThatIsNoRegularFileReadsEmptyWithoutWaiting) {
  ASSERT_TRUE(std::filesystem::create_directories(root_));
  // The link's target holds a good event, so an empty result shows that the link was not followed,
  // not that there was nothing to read.
  const std::string real = home_ / "real.jsonl";
  writeAll(real, "{\"event\":\"capture\",\"id\":\"1\",\"mode\":\"app\",\"ts\":\"t\"}\n");
  ASSERT_EQ(::symlink(real.c_str(), store_.indexPath().c_str()), 0);
  EXPECT_TRUE(store_.readIndex().empty());
  ASSERT_EQ(::unlink(store_.indexPath().c_str()), 0);
  // Opening a FIFO to read normally waits for a writer, and there is none here, so a reader that
  // simply opened the path would hang the test.
  ASSERT_EQ(::mkfifo(store_.indexPath().c_str(), 0600), 0);
  EXPECT_TRUE(store_.readIndex().empty());
  ASSERT_EQ(::unlink(store_.indexPath().c_str()), 0);
  // A directory in the journal's place is also an empty journal and no error.
  ASSERT_EQ(::mkdir(store_.indexPath().c_str(), 0700), 0);
  EXPECT_TRUE(store_.readIndex().empty());
}

TEST_F(QuickNoteStoreTest, OnlyLinesWhollyInTheLastSixteenMiBAreRead) {
  ASSERT_TRUE(std::filesystem::create_directories(root_));
  const std::size_t window = 16 * 1024 * 1024;
  // Makes a line of exactly size bytes, line feed included, by padding the time. For "before" and
  // 60 the head is 52 bytes, then come 5 letters and the 3 closing bytes. The size must be at
  // least the head plus 3, or the unsigned subtraction wraps.
  auto line = [](const std::string& id, std::size_t size) {
    std::string head = "{\"event\":\"capture\",\"id\":\"" + id + "\",\"mode\":\"app\",\"ts\":\"";
    return head + std::string(size - head.size() - 3, 't') + "\"}\n";
  };
  // Read at once in runs, the same lines (a run may hold no line's start,
  // or one line that runs on through the next runs).
  auto idsInRuns = [this] {
    // Sixteen runs share a window of 16 MiB, so a line of almost that size covers nearly all of
    // them and must still be reported once.
    std::vector<std::vector<std::string>> runs(16);
    (void)store_.readIndexInParts(16, [&runs](std::size_t part, const QuickNoteIndexEventView& e) {
      runs.at(part).emplace_back(e.id);
    });
    std::vector<std::string> ids;
    // The ids are joined in part order, so the result also shows that the runs keep the file's
    // order.
    for (const auto& run : runs) ids.insert(ids.end(), run.begin(), run.end());
    return ids;
  };
  // 10 bytes before the window: the first line straddles its edge.
  std::string cut = line("cut", 100) + line("in", window + 10 - 100);
  // The file is the window plus 10 bytes, so the window opens at byte 10, inside the first line,
  // which ends at byte 100. Its remaining part is no whole line and must be dropped.
  writeAll(store_.indexPath(), cut);
  auto events = store_.readIndex();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, "in");
  EXPECT_EQ(idsInRuns(), std::vector<std::string>{"in"});
  // The byte before the window is the first line's line feed.
  writeAll(store_.indexPath(),
           line("before", 60) + line("first", window - 100) + line("last", 100));
  // Now the file is 60 bytes longer than the window, and the window opens exactly where "first"
  // begins. Dropping everything up to the first line feed without a look at the byte before would
  // lose that event.
  events = store_.readIndex();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].id, "first");
  EXPECT_EQ(events[1].id, "last");
  EXPECT_EQ(idsInRuns(), (std::vector<std::string>{"first", "last"}));
  // A torn last line is no event in runs either.
  writeAll(store_.indexPath(), line("first", window / 2) + line("second", window / 2 - 200) +
                                   "{\"event\":\"capture\",\"id\":\"torn\"");
  // This file is shorter than the window, so both whole lines count from its very start and just
  // the unfinished end is left out.
  EXPECT_EQ(idsInRuns(), (std::vector<std::string>{"first", "second"}));
}

TEST_F(QuickNoteStoreTest, AfterATornLastLineTheNextEventRecordsAndReads) {
  ASSERT_TRUE(store_.recordEvent(capture("1")));
  {
    std::ofstream torn(store_.indexPath(), std::ios::binary | std::ios::app);
    torn << "{\"event\":\"capture\",\"id\":\"dead";  // a writer killed in mid-line
  }
  // The torn end is no event, and it does not spoil the line before it.
  EXPECT_EQ(store_.readIndex().size(), 1u);
  // Simply appending would join the new event to the torn text and make one unreadable line,
  // losing both.
  ASSERT_TRUE(store_.recordEvent(capture("2")));
  const auto events = store_.readIndex();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].id, "2");
  // The torn bytes are gone from the file, not just skipped when it is read.
  EXPECT_EQ(readAll(store_.indexPath()).find("dead"), std::string::npos);
}

TEST_F(QuickNoteStoreTest, AFailedAppendIsReportedAndCostsTheNextEventNothing) {
  ASSERT_TRUE(store_.recordEvent(capture("1")));
  // The write breaks off partway with a full disk, which unlike a clean refusal can leave part of
  // a line in the journal.
  faults_.tearNthWrite(12, ENOSPC);
  const auto failed = store_.recordEvent(capture("2"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, QuickNoteStoreError::Kind::failed);
  // The operation names the call and its path, and the description adds the system's words for the
  // error, so both are fixed here.
  EXPECT_EQ(failed.error().operation, "write(" + store_.indexPath() + ")");
  EXPECT_EQ(failed.error().cause.kind(), platform::ErrorKind::noSpace);
  EXPECT_EQ(failed.error().description(),
            "write(" + store_.indexPath() + ") failed: No space left on device");
  // Event 3 must read back although the write before it was torn; event 2 was reported as failed
  // and must not appear.
  ASSERT_TRUE(store_.recordEvent(capture("3")));
  const auto events = store_.readIndex();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].id, "1");
  EXPECT_EQ(events[1].id, "3");

  // The folder exists by now, yet the failure still surfaces, because recording an event asks for
  // the folder each time.
  faults_.failNth(Op::createDirectories, EACCES);
  const auto refused = store_.recordEvent(capture("4"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().operation, "mkdir(" + root_ + ")");
  EXPECT_EQ(refused.error().cause.kind(), platform::ErrorKind::permission);
}

// --- month files -----------------------------------------------------------

TEST_F(QuickNoteStoreTest, NotesOfOneDayShareAHeadingAndTheNextDayOpensOne) {
  // The first note creates the folder, the month file, its title and the day's heading. The empty
  // second part of the result means there was nothing to tell about the file.
  const auto first = store_.append("first note", dec16(9, 5));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (QuickNoteAppend{month(), std::nullopt}));
  // Runs of spaces, tabs and line feeds become one space and the ends are trimmed, so a note of
  // several lines stays a single bullet.
  ASSERT_TRUE(store_.append("  second\n\n\tline two  \n", dec16(14, 30)));
  EXPECT_EQ(readAll(month()),
            "# Quick notes \u2014 2026-12\n\n## 2026-12-16\n\n- 09:05 first note\n"
            "- 14:30 second line two\n");
  // 24 + 8 hours is 08:00 on the next day, still in the same month file but under a new heading.
  // The note's own dash and hash are kept, since they follow the time and cannot start a bullet or
  // heading.
  ASSERT_TRUE(store_.append("- # as it is", dec16(24 + 8, 0)));
  EXPECT_EQ(readAll(month()),
            "# Quick notes \u2014 2026-12\n\n## 2026-12-16\n\n- 09:05 first note\n"
            "- 14:30 second line two\n\n## 2026-12-17\n\n- 08:00 - # as it is\n");
}

TEST_F(QuickNoteStoreTest, WhatAPersonLeftInTheFileStaysAndDecidesTheHeading) {
  // A note joins the last section only if that is today's and ends in a bullet. Words typed after
  // the bullets, or a later heading for another day, make a second heading for today. An empty
  // file gets no title, and a missing last line feed is added first.
  const struct {
    std::string before;
    std::string after;
  } cases[] = {
      {"", "\n## 2026-12-16\n\n- 10:00 n\n"},
      {"## 2026-12-16\n- 09:00 a", "## 2026-12-16\n- 09:00 a\n- 10:00 n\n"},
      {"## 2026-12-16\n- 09:00 a\nmy own words\n",
       "## 2026-12-16\n- 09:00 a\nmy own words\n\n## 2026-12-16\n\n- 10:00 n\n"},
      {"## 2026-12-16\n- 09:00 a\n## 2026-12-15\n- 08:00 b\n",
       "## 2026-12-16\n- 09:00 a\n## 2026-12-15\n- 08:00 b\n\n## 2026-12-16\n\n- 10:00 n\n"},
  };
  for (const auto& c : cases) {
    seedMonth(c.before);
    ASSERT_TRUE(store_.append("n", dec16(10, 0)));
    EXPECT_EQ(readAll(month()), c.after) << c.before;
  }
}

TEST_F(QuickNoteStoreTest, ANoteLandsInTheMonthOfItsOwnWallClock) {
  const auto newYork = platform::TimeZone::named("America/New_York");
  ASSERT_TRUE(newYork);
  // This store has its own time zone; the month, the day and the time in the bullet must all come
  // from that zone and not from UTC.
  QuickNoteStore store(root_, *newYork, faults_, platform::Random::secure());
  // 2027-01-01T04:30Z is 23:30 on 31 December in New York.
  const auto path = store.append("late", platform::Instant(std::chrono::seconds(1798777800)));
  ASSERT_TRUE(path);
  EXPECT_EQ(path->monthFile, root_ + "/2026-12.md");
  EXPECT_EQ(readAll(path->monthFile),
            "# Quick notes \u2014 2026-12\n\n## 2026-12-31\n\n- 23:30 late\n");
}

TEST_F(QuickNoteStoreTest, AnUnreadableOrUnwritableMonthFileIsLeftWhole) {
  seedMonth("## 2026-12-16\n- 09:00 a\n");
  // A month file that cannot be read must not be taken for an empty one, or the note would replace
  // what is in it.
  faults_.failNth(Op::read, EIO);
  const auto unreadable = store_.append("n", dec16(10, 0));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().operation, "read(" + month() + ")");
  EXPECT_EQ(unreadable.error().description(), "read(" + month() + ") failed: Input/output error");
  EXPECT_EQ(readAll(month()), "## 2026-12-16\n- 09:00 a\n");

  seedMonth("## 2026-12-16\n- 09:00 a\n");
  // Here the read works and the write fails; the old text must still be whole and no second file
  // may be left in the folder.
  faults_.failNth(Op::write, ENOSPC);
  const auto full = store_.append("n", dec16(10, 0));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().operation, "write(" + month() + ")");
  EXPECT_EQ(full.error().cause.kind(), platform::ErrorKind::noSpace);
  EXPECT_EQ(readAll(month()), "## 2026-12-16\n- 09:00 a\n");
  EXPECT_EQ(names(root_), std::vector<std::string>{"2026-12.md"});
}

// A byte a person's editor left that is not UTF-8 costs no note: each note
// of the month still lands after it, the bytes stay, and the caller learns
// where the first one is, in words and never as errno 0's "Success".
TEST_F(QuickNoteStoreTest, ABadByteStaysAndEveryLaterNoteGoesAfterIt) {
  const std::string theirs = "## 2026-12-16\n- 09:00 a\n\xff\xfe typed by hand\n";
  seedMonth(theirs);
  // The heading line is 14 bytes and the bullet 10, so the first bad byte is at offset 24, counted
  // from 0.
  const MonthFileNotice notice{month(), 24};
  EXPECT_EQ(store_.append("n", dec16(10, 0)), (QuickNoteAppend{month(), notice}));
  // The second note gets the same notice, since the byte is still there. It needs no new heading,
  // because the file now ends with the bullet under the heading the first note opened.
  EXPECT_EQ(store_.append("m", dec16(10, 5)), (QuickNoteAppend{month(), notice}));
  EXPECT_EQ(readAll(month()), theirs + "\n## 2026-12-16\n\n- 10:00 n\n- 10:05 m\n");
  EXPECT_EQ(notice.sentence(), month() + " is not valid UTF-8 at byte offset 24");

  // A sequence cut off by the file's end is found where it starts.
  seedMonth("- 09:00 a \xe2\x82");
  // Ten bytes come before the two that begin a three-byte character, so the offset is 10, where
  // the sequence starts, and not the end of the file.
  EXPECT_EQ(store_.append("n", dec16(10, 0)),
            (QuickNoteAppend{month(), MonthFileNotice{month(), 10}}));
  // The text had no final line feed; one is added before the blank line and heading, so the note
  // does not run on from the broken bytes.
  EXPECT_EQ(readAll(month()), "- 09:00 a \xe2\x82\n\n## 2026-12-16\n\n- 10:00 n\n");
}

TEST_F(QuickNoteStoreTest, AFailureWithoutAnErrorNumberSaysItsCauseInWords) {
  // This error comes from a check and not from a system call, so the description must use its own
  // message.
  const QuickNoteStoreError error{
      QuickNoteStoreError::Kind::failed, "read(" + month() + ")",
      platform::Error::invalidArgument("is not valid UTF-8 at byte offset 7", month())};
  EXPECT_EQ(error.description(),
            "read(" + month() + ") failed: is not valid UTF-8 at byte offset 7");
  // With error number 0 and no message there is nothing to quote, so a fixed phrase stands in.
  const QuickNoteStoreError bare{QuickNoteStoreError::Kind::failed, "write(temp)",
                                 platform::Error::fromErrno(0, "")};
  EXPECT_EQ(bare.description(), "write(temp) failed: the system gave no reason");
}

// --- removing a bullet -----------------------------------------------------

const std::string kMonth =
    "# Quick notes \u2014 2026-12\n\n## 2026-12-16\n\n- 09:05 keep me\n- 14:30 drop me\n"
    "my hand-written line\n";
// The same text without the 14:30 line: no blank line is left in its place, and the handwritten
// line after it moves up.
const std::string kWithout =
    "# Quick notes \u2014 2026-12\n\n## 2026-12-16\n\n- 09:05 keep me\nmy hand-written line\n";

TEST_F(QuickNoteStoreTest, OnlyAMonthFileDirectlyInTheFolderIsEverChanged) {
  seedMonth(kMonth);
  ASSERT_TRUE(std::filesystem::create_directories(root_ + "/sub"));
  writeAll(root_ + "/sub/2026-12.md", kMonth);
  writeAll(home_ / "2026-12.md", kMonth);
  writeAll(root_ + "/2026-13.md", kMonth);
  writeAll(root_ + "/notes.md", kMonth);
  // The link has a valid month name and leads to the real month file with the matching bullet, so
  // following it would change that file.
  ASSERT_EQ(::symlink("2026-12.md", (root_ + "/2026-11.md").c_str()), 0);
  // Each path fails one rule: it is in another folder, has an impossible month, has no month name,
  // or is a link. All are answered with false and not an error, just like a bullet that is not
  // there.
  for (const std::string& path :
       {root_ + "/sub/2026-12.md", home_ / "2026-12.md", root_ + "/2026-13.md", root_ + "/notes.md",
        root_ + "/2026-11.md", root_ + "/sub/../../2026-12.md"}) {
    const auto removed = store_.removeBullet(path, "2026-12-16", "14:30", "drop me");
    ASSERT_TRUE(removed) << path;
    EXPECT_FALSE(*removed) << path;
  }
  EXPECT_EQ(readAll(month()), kMonth);
  EXPECT_EQ(readAll(root_ + "/sub/2026-12.md"), kMonth);
  EXPECT_EQ(readAll(home_ / "2026-12.md"), kMonth);
  EXPECT_EQ(readAll(root_ + "/2026-13.md"), kMonth);

  // A good path with no matching bullet also gives false.
  const auto twice = store_.removeBullet(month(), "2026-12-16", "09:07", "nothing");
  ASSERT_TRUE(twice);
  EXPECT_FALSE(*twice);
  // The spelling does not matter, only where the path leads: after the dots are resolved this is
  // the month file directly in the folder.
  const auto spelled =
      store_.removeBullet(root_ + "/./sub/../2026-12.md", "2026-12-16", "14:30", "drop me");
  ASSERT_TRUE(spelled);
  EXPECT_TRUE(*spelled);
  EXPECT_EQ(readAll(month()), kWithout);
}

TEST_F(QuickNoteStoreTest, ARemovalKeepsModeAttributesAndEveryOtherLine) {
  seedMonth(kMonth);
  ASSERT_EQ(::chmod(month().c_str(), 0640), 0);
  // Some file systems take no user attributes, so the attribute is checked later only if it could
  // be set here.
  const bool xattrs = ::setxattr(month().c_str(), "user.klovi", "kept", 4, 0) == 0;
  // The removal puts a new file in place of the old one, so the mode and attributes survive only
  // if they are carried over to it.
  const auto removed = store_.removeBullet(month(), "2026-12-16", "14:30", "drop me");
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_EQ(readAll(month()), kWithout);
  struct stat st {};
  ASSERT_EQ(::stat(month().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (xattrs) {
    // The buffer is zeroed and longer than the value, so the four bytes read end in a null and can
    // be compared as a string.
    char value[8] = {};
    EXPECT_EQ(::getxattr(month().c_str(), "user.klovi", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
  }
  EXPECT_EQ(names(root_), std::vector<std::string>{"2026-12.md"});
}

TEST_F(QuickNoteStoreTest, AFileTheUserChangedDuringTheRemovalIsLeftAlone) {
  seedMonth(kMonth);
  const std::string theirs = kMonth + "- 15:00 typed meanwhile\n";
  onStep_ = [&](RemovalStep step) {
    // The hook runs just before the step, when the new text is already in the temporary file, so
    // the edit lands at the last moment at which the removal can still notice it.
    if (step == RemovalStep::recheck) writeAll(month(), theirs);
  };
  const auto removed = store_.removeBullet(month(), "2026-12-16", "14:30", "drop me");
  ASSERT_TRUE(removed);
  // Giving way to the edit is no failure: the answer is false, the bullet stays, and the temporary
  // file is cleaned up.
  EXPECT_FALSE(*removed);
  EXPECT_EQ(readAll(month()), theirs);
  EXPECT_EQ(names(root_), std::vector<std::string>{"2026-12.md"});
}

// Every note the inbox shows can be removed: a file past 8 MiB, or one
// holding bytes that are not UTF-8, loses the one line and keeps every
// other byte.
TEST_F(QuickNoteStoreTest, ABulletLeavesAFileOfAnySizeAndItsBadBytesStay) {
  std::string large = "## 2026-12-16\n\xff\xfe by hand\n" + std::string(9 * 1024 * 1024, 'x') +
                      "\n\n## 2026-12-17\n\n- 08:00 keep me\n";
  // Copied before the last bullet is added, so this is exactly what must remain, bad bytes
  // included.
  const std::string kept = large;
  large += "- 08:01 drop me\n";
  seedMonth(large);
  const auto removed = store_.removeBullet(month(), "2026-12-17", "08:01", "drop me");
  ASSERT_TRUE(removed) << removed.error().description();
  EXPECT_TRUE(*removed);
  // Compared whole, not by gtest's diff, which megabytes would swamp.
  const std::string left = readAll(month());
  EXPECT_TRUE(left == kept) << left.size() << " of " << kept.size() << " bytes";
}

TEST_F(QuickNoteStoreTest, AFailedStepLeavesTheMonthFileAndNoTemporary) {
  // Each row fails one operation on the way to the new file: opening, writing, setting the mode,
  // flushing and renaming. A write that reports 0 bytes is a failure as well, with error number 0
  // and its own wording.
  const struct {
    Op op;
    int err;
    std::string operation;  // "" : starts with "openat(" / "renameat("
  } cases[] = {
      {Op::open, EACCES, "openat"},          {Op::write, ENOSPC, "write(temp)"},
      {Op::write, 0, "write(temp) wrote 0"}, {Op::setMode, EPERM, "fchmod(temp)"},
      {Op::sync, EIO, "fsync(temp)"},        {Op::rename, EXDEV, "renameat"},
  };
  for (const auto& c : cases) {
    seedMonth(kMonth);
    faults_.failNth(c.op, c.err);
    const auto removed = store_.removeBullet(month(), "2026-12-16", "14:30", "drop me");
    // Cleared before the checks, so a fault that was not used cannot strike in the next round.
    faults_.clear();
    ASSERT_FALSE(removed) << c.operation;
    EXPECT_EQ(removed.error().kind, QuickNoteStoreError::Kind::failed);
    EXPECT_EQ(removed.error().cause.code(), c.err) << c.operation;
    // "Success" is the system's text for error number 0, which the zero-byte write carries; it
    // must not reach the message of a failure.
    EXPECT_EQ(removed.error().description().find("Success"), std::string::npos)
        << removed.error().description();
    if (c.operation == "openat" || c.operation == "renameat") {
      // The temporary name has a part that changes with each removal, so just its fixed beginning
      // is compared.
      EXPECT_TRUE(removed.error().operation.starts_with(c.operation + "(.2026-12.md.klovi-"))
          << removed.error().operation;
    } else {
      EXPECT_EQ(removed.error().operation, c.operation);
    }
    EXPECT_EQ(readAll(month()), kMonth) << c.operation;
    EXPECT_EQ(names(root_), std::vector<std::string>{"2026-12.md"}) << c.operation;
  }
  // After all the failures the same store still removes the bullet, so none of them left it in a
  // bad state.
  EXPECT_TRUE(store_.removeBullet(month(), "2026-12-16", "14:30", "drop me").value_or(false));
}

TEST_F(QuickNoteStoreTest, AFailedFolderFlushSaysTheRemovalMayNotBeDurable) {
  seedMonth(kMonth);
  // Flushing the folder comes after the rename, so by the time it fails the bullet is already gone
  // from the file.
  faults_.failNth(Op::syncDirectory, EIO);
  const auto removed = store_.removeBullet(month(), "2026-12-16", "14:30", "drop me");
  ASSERT_FALSE(removed);
  // A kind of its own tells the caller that the text did change; reporting a plain failure would
  // suggest that the bullet is still there.
  EXPECT_EQ(removed.error().kind, QuickNoteStoreError::Kind::bulletRemovedButNotDurable);
  EXPECT_EQ(readAll(month()), kWithout);
}

// The child removes the bullet and is killed just before step `argv[1]`.
const bool kRoles = klovi::testing::addChildRoles({
    {"qnstore-remove-killed",
     [](const std::vector<std::string>& args) {
       // The first argument is the notes folder and the second the step number. A number that
       // matches no step, such as -1, lets the removal run to its end.
       const int killAt = std::stoi(args.at(1));
       QuickNoteStore store(args.at(0), platform::TimeZone::utc(), platform::FileSystem::posix(),
                            platform::Random::secure(),
                            steps::steppedFolders(nullptr, [killAt](RemovalStep step) {
                              // SIGKILL cannot be caught, so no destructor or clean-up code runs,
                              // as in a real sudden death.
                              if (static_cast<int>(step) == killAt) ::kill(::getpid(), SIGKILL);
                            }));
       const auto removed =
           store.removeBullet(args.at(0) + "/2026-12.md", "2026-12-16", "14:30", "drop me");
       // Exit code 0 means that the bullet was found and removed; an error and a bullet not found
       // both give 1.
       return removed && *removed ? 0 : 1;
     }},
});

TEST_F(QuickNoteStoreTest, ARemovalKilledAtAnyStepLeavesTheOldOrTheNewFileWhole) {
  for (int step = 0; step < steps::kRemovalSteps; ++step) {
    // Seeded afresh in each round, because a round killed after the rename leaves the bullet
    // already removed.
    seedMonth(kMonth);
    auto child = klovi::testing::ChildProcess::inRole(
        "qnstore-remove-killed", {root_, std::to_string(step)},
        {.in = klovi::testing::Stdio::discard(), .out = klovi::testing::Stdio::discard()});
    // Death by a signal is reported as 128 plus its number, 137 for SIGKILL. Any other value would
    // mean that the child never reached the step.
    EXPECT_EQ(child.wait(), 128 + SIGKILL) << step;
    const std::string after = readAll(month());
    // The child dies before the step runs, so a kill at the rename itself still leaves the old
    // file; only later steps find the new one.
    const bool renamed = step > static_cast<int>(RemovalStep::rename);
    EXPECT_EQ(after, renamed ? kWithout : kMonth) << "killed before step " << step;
    // A killed removal may leave its hidden temporary file, never a visible one.
    for (const std::string& name : names(root_)) {
      EXPECT_TRUE(name == "2026-12.md" || name.starts_with(".2026-12.md.klovi-")) << name;
    }
    // Leftovers are cleared so that each round is judged on its own files.
    for (const std::string& name : names(root_)) {
      if (name != "2026-12.md") std::filesystem::remove(root_ + "/" + name);
    }
  }
  // With no kill the same child must finish and remove the bullet, which shows that the rounds
  // above were stopped by the signal and not by a child that cannot do the work.
  seedMonth(kMonth);
  auto child = klovi::testing::ChildProcess::inRole(
      "qnstore-remove-killed", {root_, "-1"},
      {.in = klovi::testing::Stdio::discard(), .out = klovi::testing::Stdio::discard()});
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(readAll(month()), kWithout);
}

// The modification time of `path` itself (a link is not followed), and
// setting it to `seconds` since 1970.
std::int64_t modified(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mtim.tv_sec;
}
void setModified(const std::string& path, std::int64_t seconds) {
  // The two entries are the access time and the modification time; both are set.
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST_F(QuickNoteStoreTest, ALeftoverOfAKilledRemovalIsSweptOnceItIsAnHourOld) {
  seedMonth(kMonth);
  // Each child leaves its temporary file: one written in full, one empty.
  std::vector<std::string> leftovers;
  // Killed before the recheck, the file already holds the new text; killed before the write, it
  // has just been created.
  for (RemovalStep step : {RemovalStep::recheck, RemovalStep::write}) {
    auto child = klovi::testing::ChildProcess::inRole(
        "qnstore-remove-killed", {root_, std::to_string(static_cast<int>(step))},
        {.in = klovi::testing::Stdio::discard(), .out = klovi::testing::Stdio::discard()});
    ASSERT_EQ(child.wait(), 128 + SIGKILL);
    for (const std::string& name : names(root_)) {
      // Names seen in the first round are skipped, so the list keeps the order in which the
      // children ran: index 0 is the recheck one.
      if (name != "2026-12.md" &&
          std::find(leftovers.begin(), leftovers.end(), name) == leftovers.end()) {
        leftovers.push_back(name);
      }
    }
    ASSERT_EQ(leftovers.size(), step == RemovalStep::write ? 2u : 1u);
  }
  EXPECT_EQ(readAll(month()), kMonth);
  // The first removal was killed over an hour ago; the second may be one
  // still under way in another process.
  const std::string old = root_ + "/" + leftovers[0];
  // One second more than an hour, just past the limit; the other leftover keeps its true age of
  // moments.
  setModified(old, modified(old) - 3601);

  const auto removed = store_.removeBullet(month(), "2026-12-16", "14:30", "drop me");
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_EQ(readAll(month()), kWithout);
  // The recent leftover stays, and the removal's own temporary file is gone.
  EXPECT_EQ(names(root_), (std::vector<std::string>{leftovers[1], "2026-12.md"}));
}

TEST_F(QuickNoteStoreTest, TheSweepTouchesNothingButRegularLeftoversOfTheRemovalsOwnName) {
  seedMonth(kMonth);
  // The letters are capitals, as in the names the removal makes; one entry below has the same
  // digits in small letters and must be spared.
  const std::string uuid = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
  // It belongs to October while the removal works on December, so the sweep covers leftovers of
  // other month files in the folder too.
  const std::string leftover = ".2026-10.md.klovi-" + uuid + ".tmp";
  writeAll(root_ + "/" + leftover, "a killed removal's text");
  writeAll(home_ / "outside.md", "someone else's file");
  ASSERT_TRUE(std::filesystem::create_directory(root_ + "/sub"));
  enum class Kind { file, link, folder, fifo };
  // Each entry misses the rule in one way: a longer ending, small letters, month 13, no leading
  // dot, an extra part, no identifier, another folder, or a right name on something that is not a
  // regular file.
  const struct Entry {
    std::string name;
    Kind kind;
  } entries[] = {
      {"notes.txt", Kind::file},
      {".2026-12.md.klovi-" + uuid + ".tmp.keep", Kind::file},
      {".2026-12.md.klovi-3f2504e0-4f89-41d3-9a0c-0305e82c3301.tmp", Kind::file},
      {".2026-13.md.klovi-" + uuid + ".tmp", Kind::file},
      {"2026-12.md.klovi-" + uuid + ".tmp", Kind::file},
      {".2026-12.md.klovi-" + uuid + "-0.tmp", Kind::file},
      {".2026-12.md.tmp", Kind::file},
      {".2026-12.md.klovi-" + uuid + ".tmp", Kind::link},
      {".2027-01.md.klovi-" + uuid + ".tmp", Kind::folder},
      {".2025-01.md.klovi-" + uuid + ".tmp", Kind::fifo},
      {"sub/.2026-11.md.klovi-" + uuid + ".tmp", Kind::file},
  };
  for (const Entry& e : entries) {
    const std::string path = root_ + "/" + e.name;
    switch (e.kind) {
      case Kind::file:
        writeAll(path, "hand-made");
        break;
      case Kind::link:
        // The link's name is exactly right, so only its type protects it, and its target lies
        // outside the folder.
        std::filesystem::create_symlink(home_ / "outside.md", path);
        break;
      case Kind::folder:
        std::filesystem::create_directory(path);
        break;
      case Kind::fifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
    }
  }
  // All of them as old as the leftover that goes.
  constexpr std::int64_t kYear2000 = 946684800;
  // With everything equally old, age cannot be what spares an entry; the name, the type or the
  // place must.
  setModified(root_ + "/" + leftover, kYear2000);
  setModified(home_ / "outside.md", kYear2000);
  for (const Entry& e : entries) setModified(root_ + "/" + e.name, kYear2000);

  // An error counts as false here, so the test goes on only after a removal that really happened
  // and had its chance to sweep.
  ASSERT_TRUE(store_.removeBullet(month(), "2026-12-16", "14:30", "drop me").value_or(false));
  EXPECT_FALSE(std::filesystem::exists(root_ + "/" + leftover));
  for (const Entry& e : entries) {
    const std::string path = root_ + "/" + e.name;
    // The status is that of the entry itself, so a link is reported as a link and not as the file
    // it leads to.
    const auto status = std::filesystem::symlink_status(path);
    switch (e.kind) {
      case Kind::file:
        // Comparing the text also catches a deleted file, which would read as empty.
        EXPECT_EQ(readAll(path), "hand-made") << e.name;
        break;
      case Kind::link:
        EXPECT_TRUE(std::filesystem::is_symlink(status)) << e.name;
        break;
      case Kind::folder:
        EXPECT_TRUE(std::filesystem::is_directory(status)) << e.name;
        break;
      case Kind::fifo:
        EXPECT_TRUE(std::filesystem::is_fifo(status)) << e.name;
        break;
    }
  }
  // Neither the sweep nor the removal may reach through the link and change or empty the file
  // behind it.
  EXPECT_EQ(readAll(home_ / "outside.md"), "someone else's file");
}

}  // namespace
}  // namespace klovi::voice
