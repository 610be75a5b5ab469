// The inbox's rows folded from index events and month-file texts given by
// a table: selection of captures, pairing of texts, promote and delete
// folds, order, zones and the per-load read limits.
#include "klovi/voice/quick_notes/quick_notes_reader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace klovi::voice {
namespace {

const std::string kFile = "/store/2026-12.md";

QuickNoteIndexEvent capture(std::string id, std::string ts, std::int64_t length,
                            std::string target = kFile, std::string mode = "app") {
  return {std::move(id), std::move(ts), "capture",    std::move(mode), std::move(target),
          length,        std::nullopt,  std::nullopt, std::nullopt};
}
QuickNoteIndexEvent about(std::string kind, std::string captureId) {
  return {"e-" + captureId, "2026-12-17T00:00:00Z", std::move(kind), "daily",     std::nullopt,
          std::nullopt,     std::move(captureId),   std::nullopt,    std::nullopt};
}

class ReaderTest : public ::testing::Test {
 protected:
  std::vector<QuickNoteDaySection> build(
      const std::vector<QuickNoteIndexEvent>& events,
      const platform::TimeZone& zone = platform::TimeZone::utc()) {
    return QuickNotesReader::buildSections(events, reader(), zone);
  }
  // The month files of the table, counting reads; safe for reads at once.
  QuickNotesReader::ReadMonthFile reader() {
    return [this](const std::string& path) -> std::optional<std::string> {
      std::lock_guard lock(readsMutex_);
      ++reads_[path];
      auto it = files_.find(path);
      if (it == files_.end()) return std::nullopt;
      return it->second;
    };
  }
  // The same, the events handed over in runs cut before each of `cuts`,
  // each run from a thread of its own, all at once.
  std::vector<QuickNoteDaySection> buildInRuns(const std::vector<QuickNoteIndexEvent>& events,
                                               const std::vector<std::size_t>& cuts) {
    std::vector<std::size_t> bounds{0};
    bounds.insert(bounds.end(), cuts.begin(), cuts.end());
    bounds.push_back(events.size());
    return QuickNotesReader::buildSectionsInParts(
        bounds.size() - 1,
        [&](const QuickNotesReader::PartSink& each) {
          std::vector<std::thread> runs;
          for (std::size_t run = 0; run + 1 < bounds.size(); ++run) {
            runs.emplace_back([&, run] {
              for (std::size_t i = bounds[run]; i < bounds[run + 1]; ++i) {
                each(run, QuickNoteIndexEventView::of(events[i]));
              }
            });
          }
          for (std::thread& run : runs) run.join();
        },
        reader(), platform::TimeZone::utc());
  }
  // id -> text of every row, in display order.
  std::vector<std::pair<std::string, std::optional<std::string>>> rows(
      const std::vector<QuickNoteDaySection>& sections) {
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    for (const auto& s : sections) {
      for (const auto& item : s.items) out.emplace_back(item.id, item.text);
    }
    return out;
  }

  std::map<std::string, std::string> files_;
  std::mutex readsMutex_;
  std::map<std::string, int> reads_;
};

using Rows = std::vector<std::pair<std::string, std::optional<std::string>>>;

TEST_F(ReaderTest, CapturesPairWithTheirBulletsUnderTheirDayNewestFirst) {
  files_[kFile] =
      "# Quick notes \u2014 2026-12\n\n## 2026-12-16\n\n- 9:05 caf\u00e9\n- 14:30 second\n"
      "\n## 2026-12-17\n\n- 08:00 next day\n";
  const auto sections =
      build({capture("A", "2026-12-16T09:05:10Z", 4), capture("B", "2026-12-16T14:30:59Z", 6),
             capture("C", "2026-12-17T08:00:00Z", 8)});
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].id, "2026-12-17");
  EXPECT_EQ(sections[1].id, "2026-12-16");
  EXPECT_EQ(rows(sections), (Rows{{"C", "next day"}, {"B", "second"}, {"A", "caf\u00e9"}}));
  const QuickNoteListItem& a = sections[1].items[1];
  EXPECT_EQ(a.capturedAt, platform::Instant(std::chrono::seconds(1797379200 + 9 * 3600 + 310)));
  EXPECT_EQ(a.mode, QuickNoteMode::app);
  EXPECT_EQ(a.textLength, 4);
  EXPECT_EQ(a.monthFile, kFile);
  EXPECT_FALSE(a.promoted);
  EXPECT_EQ(reads_[kFile], 1);
}

TEST_F(ReaderTest, OnlyAppCapturesWithTextATargetAndAWholeSecondTimeBecomeRows) {
  files_[kFile] = "## 2026-12-16\n- 09:05 abc\n";
  const auto sections = build({
      capture("zero", "2026-12-16T09:05:00Z", 0),
      capture("notarget", "2026-12-16T09:05:00Z", 3, ""),
      capture("note", "2026-12-16T09:05:00Z", 3, kFile, "note"),
      capture("fraction", "2026-12-16T09:05:00.5Z", 3),
      capture("nozone", "2026-12-16T09:05:00", 3),
      capture("A", "2026-12-16T09:05:00+00:00", 3),
      capture("A", "2026-12-16T10:00:00Z", 3),
      {"P", "2026-12-16T09:05:00Z", "delivery-pending", "app", kFile, 3, std::nullopt, std::nullopt,
       std::nullopt},
  });
  EXPECT_EQ(rows(sections), (Rows{{"A", "abc"}}));
}

TEST_F(ReaderTest, ADeleteHidesItsCaptureWhereverItStands) {
  files_[kFile] = "## 2026-12-16\n- 09:05 abc\n- 09:06 def\n";
  const auto sections = build({about("delete", "B"), capture("A", "2026-12-16T09:05:00Z", 3),
                               capture("B", "2026-12-16T09:06:00Z", 3), about("delete", "A")});
  EXPECT_TRUE(sections.empty());
  EXPECT_TRUE(build({}).empty());
}

TEST_F(ReaderTest, AnAmbiguousOrEditedPairingLeavesTheRowWithoutText) {
  files_[kFile] =
      "## 2026-12-16\n- 09:05 abc\n- 09:05 xyz\n- 10:00 edited by hand\nprose\n- 11:00 ghi\n";
  const auto sections = build(
      {capture("same1", "2026-12-16T09:05:01Z", 3), capture("same2", "2026-12-16T09:05:30Z", 3),
       capture("same3", "2026-12-16T09:05:40Z", 3), capture("edited", "2026-12-16T10:00:00Z", 6),
       capture("underprose", "2026-12-16T11:00:00Z", 3),
       capture("nofile", "2026-12-16T12:00:00Z", 3, "/store/2026-11.md")});
  // Three captures of one minute and length but two such bullets: a note is
  // gone or was added by hand, and no text can be told to be whose.
  EXPECT_EQ(rows(sections), (Rows{{"nofile", std::nullopt},
                                  {"underprose", std::nullopt},
                                  {"edited", std::nullopt},
                                  {"same3", std::nullopt},
                                  {"same2", std::nullopt},
                                  {"same1", std::nullopt}}));
}

// Notes of one minute and one length are written in the order they were
// captured: the k-th capture of a key takes the k-th bullet of it, whether
// the index comes in one run or in several read at once.
TEST_F(ReaderTest, NotesOfOneMinuteAndLengthPairInOrder) {
  files_[kFile] =
      "## 2026-12-16\n- 09:05 abc\n- 09:05 xyz\n- 09:06 solo\n- 09:05 def\n"
      "\n## 2026-12-17\n\n- 09:05 nop\n";
  const std::vector<QuickNoteIndexEvent> events = {
      capture("first", "2026-12-16T09:05:01Z", 3), capture("solo", "2026-12-16T09:06:00Z", 4),
      capture("second", "2026-12-16T09:05:30Z", 3), capture("third", "2026-12-16T09:05:30Z", 3),
      capture("next day", "2026-12-17T09:05:00Z", 3)};
  const Rows expected{
      {"next day", "nop"}, {"solo", "solo"}, {"third", "def"}, {"second", "xyz"}, {"first", "abc"}};
  EXPECT_EQ(rows(build(events)), expected);
  EXPECT_EQ(rows(buildInRuns(events, {1, 3})), expected);
}

TEST_F(ReaderTest, TheLastPromoteEventNamesWhereTheNoteWent) {
  files_[kFile] = "## 2026-12-16\n- 09:05 abc\n- 09:06 def\n";
  QuickNoteIndexEvent first = about("promote", "A");
  first.target = "Vault/Daily.md";
  first.connector = "obsidian";
  QuickNoteIndexEvent second = about("promote", "A");
  second.mode = "notion";
  second.target = "Inbox page";
  second.delivery_artifact_id = "chain-1";
  second.connector = "";
  QuickNoteIndexEvent bare = about("promote", "B");
  bare.target = "";
  const auto sections = build({capture("A", "2026-12-16T09:05:00Z", 3), first, second,
                               capture("B", "2026-12-16T09:06:00Z", 3), bare});
  ASSERT_EQ(sections.size(), 1u);
  const QuickNoteListItem& b = sections[0].items[0];
  const QuickNoteListItem& a = sections[0].items[1];
  EXPECT_TRUE(a.promoted);
  EXPECT_EQ(a.promotedTarget, "Inbox page");
  EXPECT_EQ(a.promotedMode, "notion");
  EXPECT_EQ(a.promotedChainId, "chain-1");
  EXPECT_EQ(a.promotedConnector, std::nullopt);
  EXPECT_TRUE(b.promoted);
  EXPECT_EQ(b.promotedTarget, std::nullopt);
  EXPECT_EQ(b.promotedMode, "daily");
  EXPECT_EQ(b.text, "def");
}

TEST_F(ReaderTest, EveryRowShowsTheFieldsOfItsOwnPromoteEvent) {
  // Many promote events, their fields of varied lengths and some left
  // empty, each naming one capture: no row shows another's fields, however
  // many came before it.
  files_[kFile] = "## 2026-12-16\n";
  std::vector<QuickNoteIndexEvent> events;
  for (int n = 0; n < 60; ++n) {
    const std::string id = fmt::format("cap-{:02d}", n);
    files_[kFile] += fmt::format("- 09:{:02d} note{:02d}\n", n, n);
    events.push_back(capture(id, fmt::format("2026-12-16T09:{:02d}:00Z", n), 6));
    QuickNoteIndexEvent promote = about("promote", id);
    promote.mode = std::string(n % 7 + 1, 'm');
    promote.target = n % 3 == 0 ? "" : fmt::format("target of {} {}", id, std::string(n, 't'));
    promote.delivery_artifact_id = fmt::format("chain-{}", n);
    if (n % 2 == 0) promote.connector = fmt::format("connector-{}", n);
    events.push_back(promote);
  }
  const auto sections = build(events);
  ASSERT_EQ(sections.size(), 1u);
  ASSERT_EQ(sections[0].items.size(), 60u);
  for (const QuickNoteListItem& row : sections[0].items) {
    const int n = std::stoi(std::string(row.id.view().substr(4)));
    EXPECT_TRUE(row.promoted) << row.id;
    EXPECT_EQ(row.promotedMode, std::string(n % 7 + 1, 'm')) << row.id;
    EXPECT_EQ(row.promotedTarget, n % 3 == 0
                                      ? std::nullopt
                                      : std::optional(fmt::format("target of {} {}", row.id.view(),
                                                                  std::string(n, 't'))))
        << row.id;
    EXPECT_EQ(row.promotedChainId, fmt::format("chain-{}", n)) << row.id;
    EXPECT_EQ(row.promotedConnector,
              n % 2 == 0 ? std::optional(fmt::format("connector-{}", n)) : std::nullopt)
        << row.id;
    EXPECT_EQ(row.text, fmt::format("note{:02d}", n)) << row.id;
  }
}

TEST_F(ReaderTest, AnIndexReadInRunsGivesTheRowsOfOneReading) {
  // Wherever the runs are cut: a delete before its capture, the last of two
  // promotes, a repeated capture id (only the first makes a row, so only it
  // asks for a bullet: B keeps its text).
  files_[kFile] = "## 2026-12-16\n- 09:05 abc\n- 09:06 def\n- 09:07 ghi\n";
  QuickNoteIndexEvent first = about("promote", "A");
  first.target = "Vault/Daily.md";
  QuickNoteIndexEvent second = about("promote", "A");
  second.mode = "notion";
  second.target = "Inbox page";
  const std::vector<QuickNoteIndexEvent> events = {about("delete", "C"),
                                                   capture("A", "2026-12-16T09:05:00Z", 3),
                                                   first,
                                                   capture("B", "2026-12-16T09:06:00Z", 3),
                                                   capture("C", "2026-12-16T09:07:00Z", 3),
                                                   second,
                                                   capture("A", "2026-12-16T09:06:00Z", 3),
                                                   about("promote", "B")};
  const auto whole = build(events);
  ASSERT_EQ(rows(whole), (Rows{{"B", "def"}, {"A", "abc"}}));
  ASSERT_EQ(whole[0].items[1].promotedTarget, "Inbox page");
  for (std::size_t one = 0; one <= events.size(); ++one) {
    for (std::size_t two = one; two <= events.size(); ++two) {
      EXPECT_EQ(buildInRuns(events, {one, two}), whole) << one << ", " << two;
    }
  }
}

TEST_F(ReaderTest, IdsAreComparedWholeWhateverTheirLength) {
  // Ids of every length around a UUID's 36 bytes, each pair alike but for
  // its last byte: a delete or promote names exactly its own capture.
  files_[kFile] = "## 2026-12-16\n";
  std::vector<QuickNoteIndexEvent> events;
  Rows expected;
  int minute = 0;
  for (std::size_t length : {1u, 35u, 36u, 37u, 80u}) {
    const std::string kept = std::string(length - 1, 'C') + "1";
    const std::string gone = std::string(length - 1, 'C') + "2";
    for (const std::string& id : {kept, gone}) {
      const std::string text = fmt::format("n{:03d}", minute);
      files_[kFile] += fmt::format("- 09:{:02d} {}\n", minute, text);
      events.push_back(capture(id, fmt::format("2026-12-16T09:{:02d}:00Z", minute), 4));
      if (id == kept) expected.insert(expected.begin(), {id, text});
      ++minute;
    }
    events.push_back(about("delete", gone));
    events.push_back(about("promote", kept));
  }
  const auto sections = build(events);
  EXPECT_EQ(rows(sections), expected);
  for (const auto& item : sections.at(0).items) EXPECT_TRUE(item.promoted) << item.id;
}

TEST_F(ReaderTest, RowsOfOneInstantKeepTheLaterCaptureFirst) {
  files_["/store/2026-11.md"] = "## 2026-11-02\n- 09:05 abc\n";
  files_[kFile] = "## 2026-12-16\n- 09:05 abcd\n";
  const auto sections = build({capture("A", "2026-12-16T09:05:00Z", 3, "/store/2026-11.md"),
                               capture("B", "2026-12-16T09:05:00Z", 4)});
  EXPECT_EQ(rows(sections), (Rows{{"B", "abcd"}, {"A", std::nullopt}}));
}

TEST_F(ReaderTest, AnotherZoneMovesDaysAndMinutes) {
  files_[kFile] = "## 2026-12-16\n- 23:30 late\n";
  const std::vector<QuickNoteIndexEvent> events = {capture("A", "2026-12-16T23:30:00Z", 4)};
  EXPECT_EQ(rows(build(events)), (Rows{{"A", "late"}}));
  const auto tokyo = platform::TimeZone::named("Asia/Tokyo");
  ASSERT_TRUE(tokyo);
  const auto moved = build(events, *tokyo);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].id, "2026-12-17");
  EXPECT_EQ(rows(moved), (Rows{{"A", std::nullopt}}));
}

TEST_F(ReaderTest, MinutesFollowTheZoneAcrossADaylightSavingChange) {
  // Berlin went from 02:00 to 03:00 on 29 March 2026 (01:00Z).
  const std::string file = "/store/2026-03.md";
  files_[file] = "## 2026-03-28\n- 23:59 a\n## 2026-03-29\n- 01:30 b\n- 03:30 c\n- 23:00 d\n";
  const auto berlin = platform::TimeZone::named("Europe/Berlin");
  ASSERT_TRUE(berlin);
  const auto sections = build(
      {capture("A", "2026-03-28T22:59:00Z", 1, file), capture("B", "2026-03-29T00:30:00Z", 1, file),
       capture("C", "2026-03-29T01:30:00Z", 1, file),
       capture("D", "2026-03-29T21:00:00Z", 1, file)},
      *berlin);
  EXPECT_EQ(rows(sections), (Rows{{"D", "d"}, {"C", "c"}, {"B", "b"}, {"A", "a"}}));
}

TEST_F(ReaderTest, ALoadReadsAtMost240FilesEachOnce) {
  std::vector<QuickNoteIndexEvent> events;
  for (int i = 0; i < 250; ++i) {
    const std::string path = "/store/f" + std::to_string(i) + "/2026-12.md";
    files_[path] = "## 2026-12-16\n- 09:05 abc\n";
    events.push_back(capture("A" + std::to_string(i), "2026-12-16T09:05:00Z", 3, path));
    events.push_back(capture("B" + std::to_string(i), "2026-12-16T09:05:00Z", 3, path));
    events.push_back(capture("C" + std::to_string(i), "2026-12-16T09:05:00Z", 3, path));
  }
  // Three captures per file share one key that one bullet carries: each
  // file is read once, and no row can take its text.
  for (const auto& section : build(events)) {
    for (const auto& item : section.items) EXPECT_EQ(item.text, std::nullopt) << item.id;
  }
  EXPECT_EQ(reads_.size(), 240u);
  for (const auto& [path, count] : reads_) EXPECT_EQ(count, 1) << path;
  events.clear();
  for (int i = 0; i < 250; ++i) {
    events.push_back(capture("A" + std::to_string(i), "2026-12-16T09:05:00Z", 3,
                             "/store/f" + std::to_string(i) + "/2026-12.md"));
  }
  // Alone and in runs read at once: the same 240 files, each once.
  for (const std::vector<std::size_t>& cuts : {std::vector<std::size_t>{}, {70, 140, 200}}) {
    reads_.clear();
    const auto sections = cuts.empty() ? build(events) : buildInRuns(events, cuts);
    int withText = 0;
    for (const auto& item : sections.at(0).items) withText += item.text.has_value();
    EXPECT_EQ(withText, 240);
    EXPECT_EQ(reads_.size(), 240u);
    for (const auto& [path, count] : reads_) EXPECT_EQ(count, 1) << path;
  }
}

// A note saved is a note shown: no amount of text read before a month file
// keeps it from being read.
TEST_F(ReaderTest, EveryMonthFileIsReadWhateverCameBeforeAloneOrAtOnce) {
  // Fourteen files of 5 MiB, met in index order: 70 MiB in all.
  std::vector<QuickNoteIndexEvent> events;
  for (int i = 0; i < 14; ++i) {
    const std::string path = "/store/f" + std::to_string(i) + "/2026-12.md";
    std::string text = "## 2026-12-16\n- 09:05 abc\n";
    text.resize(5 * 1024 * 1024, '\n');
    files_[path] = std::move(text);
    events.push_back(capture("A" + std::to_string(i), "2026-12-16T09:05:00Z", 3, path));
  }
  for (const std::vector<std::size_t>& cuts : {std::vector<std::size_t>{}, {3, 5, 9}}) {
    reads_.clear();
    const auto sections = cuts.empty() ? build(events) : buildInRuns(events, cuts);
    std::set<std::string> withText;
    for (const auto& item : sections.at(0).items) {
      if (item.text) withText.insert(item.id.str());
    }
    EXPECT_EQ(withText.size(), 14u);
    EXPECT_EQ(reads_.size(), 14u);
  }
}

// A month file read a piece at a time, cut anywhere: the texts are those of
// the whole file, bytes that are not UTF-8 shown and counted as U+FFFD,
// and a read that fails part-way pairs nothing.
TEST_F(ReaderTest, MonthFilesReadInPiecesPairAsWholeOnes) {
  const std::string text = "## 2026-12-16\n- 09:05 abc\n- 09:06 " + std::string(5000, 'l') +
                           "\n\xff\xfe prose\n"
                           "## 2026-12-16\n- 09:07 a\xff"
                           "b\n- 09:08 caf\u00e9\n";
  const std::vector<QuickNoteIndexEvent> events = {
      capture("A", "2026-12-16T09:05:00Z", 3), capture("B", "2026-12-16T09:06:00Z", 5000),
      capture("C", "2026-12-16T09:07:00Z", 3), capture("D", "2026-12-16T09:08:00Z", 4)};
  const Rows expected{
      {"D", "caf\u00e9"}, {"C", "a\uFFFDb"}, {"B", std::string(5000, 'l')}, {"A", "abc"}};
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, text.size()}) {
    SCOPED_TRACE(piece);
    const QuickNotesReader::StreamMonthFile inPieces =
        [&](const std::string& path, const QuickNotesReader::MonthFilePiece& each) {
          if (path != kFile) return false;
          for (std::size_t at = 0; at < text.size(); at += piece) {
            each(std::string_view(text).substr(at, piece));
          }
          return true;
        };
    EXPECT_EQ(rows(QuickNotesReader::buildSectionsInParts(
                  1,
                  [&](const QuickNotesReader::PartSink& each) {
                    for (const auto& e : events) each(0, QuickNoteIndexEventView::of(e));
                  },
                  inPieces, platform::TimeZone::utc())),
              expected);
  }
  const QuickNotesReader::StreamMonthFile failsPartWay =
      [&](const std::string&, const QuickNotesReader::MonthFilePiece& each) {
        each(std::string_view(text).substr(0, 40));
        return false;
      };
  const auto failed = rows(QuickNotesReader::buildSectionsInParts(
      1,
      [&](const QuickNotesReader::PartSink& each) {
        for (const auto& e : events) each(0, QuickNoteIndexEventView::of(e));
      },
      failsPartWay, platform::TimeZone::utc()));
  for (const auto& [id, shown] : failed) EXPECT_EQ(shown, std::nullopt) << id;
}

TEST(ReaderTimestampTest, InternetDateTimes) {
  const platform::Instant base(std::chrono::seconds(1797379200));
  const struct {
    std::string text;
    std::optional<platform::Instant> at;
  } cases[] = {
      {"2026-12-16T00:00:00Z", base},
      {"2026-12-16T01:30:00+01:30", base},
      {"2026-12-15T23:00:00-01:00", base},
      {"2026-12-16T00:00:00.000Z", std::nullopt},
      {"2026-12-16 00:00:00Z", std::nullopt},
      {"2026-02-30T00:00:00Z", std::nullopt},
      {"2026-12-16T24:00:00Z", std::nullopt},
      {"2026-12-16T00:00:00", std::nullopt},
      {"2026-12-16T00:00:00+0100", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(QuickNotesReader::parseTimestamp(c.text), c.at) << c.text;
}

// The clock counts nanoseconds in 64 bits, so it spans only 1677-09-21 to
// 2262-04-11: a four-digit year beyond that must read as none, not wrap into
// some other date.
TEST(ReaderTimestampTest, YearsBeyondTheClockReadAsNone) {
  const auto at = [](std::int64_t seconds) {
    return std::optional(platform::Instant(std::chrono::seconds(seconds)));
  };
  const struct {
    std::string text;
    std::optional<platform::Instant> at;
  } cases[] = {
      {"0000-01-01T00:00:00Z", std::nullopt},
      {"1677-01-01T00:00:00Z", std::nullopt},
      {"1677-09-21T00:12:43Z", std::nullopt},
      {"1677-09-21T00:12:44Z", at(-9223372036)},       // the clock's first whole second
      {"1677-09-20T23:12:44-01:00", at(-9223372036)},  // the same, by its offset
      {"1678-01-01T00:00:00Z", at(-9214560000)},
      {"2262-01-01T00:00:00Z", at(9214646400)},
      {"2262-04-11T23:47:16Z", at(9223372036)},       // the clock's last whole second
      {"2262-04-12T00:47:16+01:00", at(9223372036)},  // the same, by its offset
      {"2262-04-11T23:47:17Z", std::nullopt},
      {"2263-01-01T00:00:00Z", std::nullopt},
      {"9999-12-31T23:59:59Z", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(QuickNotesReader::parseTimestamp(c.text), c.at) << c.text;
}

}  // namespace
}  // namespace klovi::voice
