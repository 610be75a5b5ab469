// The recordings list's status filter, search and paging over merged
// history rows; the search's note titles and folder names come from a real
// receipts journal as the screen looks them up.
#include "klovi/app/history/history_browse.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "klovi/app/history/history_in_flight.h"
#include "klovi/platform/file_system.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app {
namespace {

using library::HistorySource;
using library::HistorySummaryStatus;
using library::RecordingRow;
using Filter = HistoryBrowse::StatusFilter;

// The timestamp is fixed and no audio is set, so rows differ just by the arguments a test passes.
HistoryEntry row(const std::string& id, HistorySource source = HistorySource::recording,
                 std::optional<std::string> target = std::nullopt,
                 HistorySummaryStatus summary = HistorySummaryStatus::ok) {
  RecordingRow r;
  r.id = id;
  r.ts = 1700000000;
  r.source = source;
  r.target = std::move(target);
  r.summaryStatus = summary;
  return HistoryEntry(std::move(r));
}

// Keeps the order of the entries, so comparing ids checks the order of the rows along with their
// selection.
std::vector<std::string> ids(const std::vector<HistoryEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id());
  return out;
}

// The ids run from R0 to R(count - 1), so a row's id tells its position and the ends of a page can
// be checked by name.
std::vector<HistoryEntry> numbered(int count) {
  std::vector<HistoryEntry> out;
  for (int i = 0; i < count; ++i) out.push_back(row("R" + std::to_string(i)));
  return out;
}

// Stands in for both the folder and the title lookup where a test wants rows found by their own
// texts.
const HistoryBrowse::Lookup kNone = [](const HistoryEntry&) -> std::optional<std::string> {
  return std::nullopt;
};

std::vector<std::string> search(const std::vector<HistoryEntry>& entries, std::string_view query,
                                Filter filter = Filter::all) {
  // The const reference selects the overload that leaves the entries alone. The explicit copy
  // below is a temporary, so it selects the one that takes them over, and the caller's vector
  // stays usable.
  const std::vector<std::string> found =
      ids(HistoryBrowse::filter(entries, query, filter, kNone, kNone));
  // The filter that takes the entries over shows the same rows.
  EXPECT_EQ(
      ids(HistoryBrowse::filter(std::vector<HistoryEntry>(entries), query, filter, kNone, kNone)),
      found);
  return found;
}

TEST(HistoryBrowseTest, StatusFiltersHaveTheirRawValuesAndLabelsInOrder) {
  struct Case {
    Filter filter;
    std::string raw;
    std::string label;
  };
  const Case cases[] = {{Filter::all, "all", "All"},
                        {Filter::failedSummary, "failedSummary", "Failed summary"},
                        {Filter::imports, "imports", "Imports"}};
  // Stops the test on a different count, since the loop below indexes kStatusFilters by the
  // positions of the expected cases.
  ASSERT_EQ(HistoryBrowse::kStatusFilters.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(HistoryBrowse::kStatusFilters[i], cases[i].filter);
    EXPECT_EQ(HistoryBrowse::rawValue(cases[i].filter), cases[i].raw);
    EXPECT_EQ(HistoryBrowse::label(cases[i].filter), cases[i].label);
    // Goes back from the raw text to the filter, so the two conversions must stay inverse to each
    // other.
    EXPECT_EQ(HistoryBrowse::statusFilter(cases[i].raw), cases[i].filter);
  }
  // Raw values are matched exactly: another letter case, a hyphen, a leading space or an empty
  // text gives no filter rather than falling back to "all".
  for (const char* unknown : {"Imports", "ALL", "failed-summary", " all", ""})
    EXPECT_EQ(HistoryBrowse::statusFilter(unknown), std::nullopt) << unknown;
}

TEST(HistoryBrowseTest, StatusFiltersKeepTheirRowsInOrder) {
  HistoryEntry retrying =
      row("retrying", HistorySource::recording, std::nullopt, HistorySummaryStatus::failed);
  // The row keeps its failed status while progress is set. The failedSummary filter must leave it
  // out, as its summary is being worked on again.
  retrying.progress = HistoryProgress("summarizing", std::nullopt, "summarizing", std::nullopt);
  const std::vector<HistoryEntry> entries = {
      row("rec"),
      row("text", HistorySource::importText),
      row("failed", HistorySource::recording, std::nullopt, HistorySummaryStatus::failed),
      row("audio", HistorySource::importAudio, std::nullopt, HistorySummaryStatus::failed),
      row("split", HistorySource::split),
      retrying,
      row("skipped", HistorySource::recording, std::nullopt, HistorySummaryStatus::skipped),
  };
  EXPECT_EQ(search(entries, "", Filter::all), ids(entries));
  // The filter goes by status, whatever the source, so the imported "audio" row belongs here too,
  // while a skipped summary does not count as failed.
  EXPECT_EQ(search(entries, "", Filter::failedSummary),
            (std::vector<std::string>{"failed", "audio"}));
  // A split piece is not an import. The "audio" row passes both this filter and the previous one,
  // as the two test separate fields.
  EXPECT_EQ(search(entries, "", Filter::imports), (std::vector<std::string>{"text", "audio"}));
}

TEST(HistoryBrowseTest, TheQueryIsOneTextFoundInAnyDisplayTextLetterCaseAside) {
  // Built through HistoryInFlight from a pipeline run, not through row(), so its id is the run's
  // marker and its display name comes from the input file. The lambda is called on the spot to
  // fill in the run.
  HistoryEntry importing = HistoryInFlight::entry([] {
    library::PipelineInflightRun run;
    run.marker = "IMPORT_1700000000_1";
    run.phase = "queued";
    run.recordedAt = 1700000000;
    run.source = HistorySource::importAudio;
    run.input = "/tmp/calls/Budget Review.m4a";
    return run;
  }());
  const std::vector<HistoryEntry> entries = {
      row("team", HistorySource::recording, "/vault/Meetings/team sync.md"),
      row("audio", HistorySource::importAudio, "/vault/Imports/call.md"),
      row("text", HistorySource::importText, "/vault/Imports/notes.md"),
      row("pieces", HistorySource::split, "/vault/Meetings/Part 2.md"),
      importing,
  };
  struct Case {
    std::string query;
    std::vector<std::string> ids;
  };
  // Whitespace around the query is trimmed, so the first query becomes empty and keeps every row.
  // "sync team" finds nothing although both words occur in "team sync.md", because the query is
  // searched as one piece. "import" is part of both import source texts, so it finds all three
  // imported rows but not the split one.
  const Case cases[] = {
      {" \n\t ", {"team", "audio", "text", "pieces", "IMPORT_1700000000_1"}},
      {"Team", {"team"}},
      {"  TEAM SYNC\n", {"team"}},
      {"sync team", {}},
      {"import-audio", {"audio", "IMPORT_1700000000_1"}},
      {"import", {"audio", "text", "IMPORT_1700000000_1"}},
      {"split", {"pieces"}},
      {"budget review", {"IMPORT_1700000000_1"}},  // the in-flight row's display name
      {"/vault/meetings/", {"team", "pieces"}},    // the whole target is searched
      {"nowhere", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(search(entries, c.query), c.ids) << c.query;
  EXPECT_TRUE(search({}, "x").empty());
}

TEST(HistoryBrowseTest, LookupsAreAskedOncePerAcceptedEntryTitleFirst) {
  const std::vector<HistoryEntry> entries = {
      row("rec"),
      row("text", HistorySource::importText),
      row("audio", HistorySource::importAudio),
  };
  // Both lookups append to this log, so it records how often they were asked and in which order.
  std::vector<std::string> asked;
  const HistoryBrowse::Lookup title = [&](const HistoryEntry& e) -> std::optional<std::string> {
    asked.push_back("title " + e.id());
    return e.id() == "audio" ? std::optional<std::string>("Quarterly Plan") : std::nullopt;
  };
  const HistoryBrowse::Lookup folder = [&](const HistoryEntry& e) -> std::optional<std::string> {
    asked.push_back("folder " + e.id());
    return e.id() == "text" ? std::optional<std::string>("Finance") : std::nullopt;
  };
  // The query is empty, yet the lookups are still expected for the two imports. "rec" fails the
  // status filter first, so neither lookup is asked about it.
  EXPECT_EQ(ids(HistoryBrowse::filter(entries, "", Filter::imports, folder, title)),
            (std::vector<std::string>{"text", "audio"}));
  // Checked before the later searches, which add their own calls to the same log. Comparing the
  // whole vector also rules out a repeated call.
  EXPECT_EQ(asked,
            (std::vector<std::string>{"title text", "folder text", "title audio", "folder audio"}));
  // "finance" occurs just in the folder lookup's answer for "text", so this row is found through
  // the folder; the next search does the same for the title.
  EXPECT_EQ(ids(HistoryBrowse::filter(entries, "finance", Filter::all, folder, title)),
            (std::vector<std::string>{"text"}));
  EXPECT_EQ(ids(HistoryBrowse::filter(entries, "quarterly", Filter::all, folder, title)),
            (std::vector<std::string>{"audio"}));
}

TEST(HistoryBrowseTest, PagesGrowByFiftyUntilNothingIsLeft) {
  const auto entries = numbered(120);
  EXPECT_EQ(HistoryBrowse::kPageSize, 50);
  struct Case {
    int visible;
    std::size_t shown;
    bool more;
  };
  // The visible count is clamped to the rows there are: -3 shows none of the 120 with more to
  // come, and 150 shows all 120 with nothing left. At 119 one row is still missing, at 120 none.
  const Case cases[] = {{-3, 0, true},    {0, 0, true},     {1, 1, true},      {50, 50, true},
                        {100, 100, true}, {119, 119, true}, {120, 120, false}, {150, 120, false}};
  for (const Case& c : cases) {
    const auto page = HistoryBrowse::page(entries, c.visible);
    // Must stop the test on a wrong size, because the checks below read the first and last rows
    // and compute an index from the expected size.
    ASSERT_EQ(page.size(), c.shown) << c.visible;
    // An empty page has no front or back to read, and with shown at 0 the unsigned "shown - 1"
    // would wrap around.
    if (!page.empty()) {
      EXPECT_EQ(page.front().id(), "R0");
      EXPECT_EQ(page.back().id(), "R" + std::to_string(c.shown - 1));
    }
    EXPECT_EQ(HistoryBrowse::hasMore(entries, c.visible), c.more) << c.visible;
  }
  EXPECT_TRUE(HistoryBrowse::page({}, 50).empty());
  EXPECT_FALSE(HistoryBrowse::hasMore({}, 0));
  // A negative count has to be treated as zero: comparing 0 rows with -1 directly would claim
  // there are more.
  EXPECT_FALSE(HistoryBrowse::hasMore({}, -1));
  // The opposite trap: -1 converted to an unsigned size would be larger than the one row and hide
  // that it is still to be shown.
  EXPECT_TRUE(HistoryBrowse::hasMore(numbered(1), -1));
}

// An Apple Notes delivery as the router journals it, landed in `folder`.
std::string appleNotesReceipt(const std::string& artifact, const std::string& folder,
                              const std::string& title) {
  // Yields one journal line with its newline, so results can be joined into a file. The arguments
  // go into the JSON unescaped and must not contain quotes or backslashes.
  return "{\"v\":2,\"receipt_id\":\"r-" + artifact + "\",\"artifact_id\":\"" + artifact +
         "\",\"profile_id\":\"notes\",\"connector\":\"apple_notes\",\"connector_version\":1,"
         "\"status\":\"delivered\",\"external_ref\":{\"note_id\":\"x-coredata://"
         "8C1D2E3F-0000-4000-8000-000000000001/ICNote/p12\",\"folder_name\":\"" +
         folder + "\",\"note_title\":\"" + title +
         "\"},\"attempted_at\":1700000100,\"operation\":\"create\",\"attempt\":1}\n";
}

TEST(HistoryBrowseTest, RowsAreFoundByTheFolderAndTitleTheirReceiptsRecorded) {
  klovi::testing::TempDir dir;
  std::filesystem::create_directories(dir / "state/delivery");
  // The broken line stands between the two receipts, so the reader has to skip it and carry on to
  // reach M2.
  klovi::testing::writeFile(dir / "state/delivery/receipts.jsonl",
                            appleNotesReceipt("M1", "Clients", "Acme kickoff") + "{broken\n" +
                                appleNotesReceipt("M2", "Team", "Weekly standup"));
  const AppEnvironment env(dir / "share", dir / "state", dir / "home");
  const auto joins = receiptsFoldReader(platform::FileSystem::posix(), env).loadJoins();
  // One join for each readable receipt; the broken line adds none and does not empty the result.
  ASSERT_EQ(joins.size(), 2u);

  // M3 has no receipt, so the lookup uses find and answers nullopt where at() would throw.
  const HistoryBrowse::Lookup folder = [&](const HistoryEntry& e) -> std::optional<std::string> {
    const auto join = joins.find(e.id());
    return join == joins.end() ? std::nullopt : join->second.folderName;
  };
  const HistoryBrowse::Lookup title = [&](const HistoryEntry& e) -> std::optional<std::string> {
    const auto join = joins.find(e.id());
    return join == joins.end() ? std::nullopt : join->second.noteTitle;
  };
  // None of the rows has a target, so the folder and title queries below can match only through
  // the lookups.
  const std::vector<HistoryEntry> entries = {row("M1"), row("M2"), row("M3")};
  EXPECT_EQ(ids(HistoryBrowse::filter(entries, "clients", Filter::all, folder, title)),
            (std::vector<std::string>{"M1"}));
  EXPECT_EQ(ids(HistoryBrowse::filter(entries, "STANDUP", Filter::all, folder, title)),
            (std::vector<std::string>{"M2"}));
  EXPECT_EQ(ids(HistoryBrowse::filter(entries, "no note", Filter::all, folder, title)),
            (std::vector<std::string>{"M3"}));  // named "(no note)", having no title
}

}  // namespace
}  // namespace klovi::app
