// The recordings list as the screens keep it: rows merged over a kept
// ledger without copying it, and the search over them that reuses the
// texts it gathered. Both must list exactly what the plain merges and the
// plain filter list for the same values, with each row's own join.
#include "klovi/app/history/history_rows.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "klovi/app/history/history_browse.h"
#include "klovi/app/history/history_in_flight.h"
#include "klovi/app/history/history_ledger.h"
#include "klovi/app/history/history_search.h"
#include "klovi/app/history/kept_recording_actions.h"

namespace klovi::app {
namespace {

using library::DeliveryJoin;
using library::HistorySource;
using library::PipelineInflightRun;
using library::RecordingRow;
using Status = HistoryBrowse::StatusFilter;
using KeptItem = KeptQuickNoteAudio::Item;

// A row without a target carries no note path, so in the snapshot its title or folder can come
// only from its delivery join.
HistoryEntry ledgerRow(const std::string& id, double ts, std::optional<std::string> target,
                       HistorySource source = HistorySource::recording,
                       std::optional<std::string> audio = std::nullopt) {
  RecordingRow row;
  row.id = id;
  row.ts = ts;
  row.target = std::move(target);
  row.source = source;
  row.audio = std::move(audio);
  return HistoryEntry(std::move(row));
}

PipelineInflightRun run(const std::string& marker, double recordedAt) {
  PipelineInflightRun r;
  r.marker = marker;
  r.pid = 42;
  r.phase = "transcribing";
  r.startedAt = recordedAt + 5;
  // startedAt is set five seconds later than recordedAt so that the two times are never equal and
  // cannot be swapped unnoticed.
  r.recordedAt = recordedAt;
  return r;
}

DeliveryJoin joinTitled(std::optional<std::string> title, std::optional<std::string> folder) {
  DeliveryJoin join;
  join.noteTitle = std::move(title);
  join.folderName = std::move(folder);
  return join;
}

// A ledger read of seven rows, newest first: one row twice (a ledger may
// hold an id twice), an audio import, a note title the platform's search
// must decide (a sharp s), a folder name found only through the join.
HistoryLedgerSnapshot snapshot() {
  HistoryLedgerSnapshot s;
  // Positions in this list matter to the tests below: M700 is at 0, M600 at 1, and M400 at both 3
  // and 5.
  s.entries = {
      ledgerRow("M700", 700, "/v/Meetings/Standup Monday.md"),
      ledgerRow("M600", 600, std::nullopt),
      ledgerRow("IMPORT_500", 500, "/v/Imports/call.md", HistorySource::importAudio,
                "/state/audio/kept.m4a"),
      ledgerRow("M400", 400, "/v/Meetings/Retro.md"),
      ledgerRow("M300", 300, std::nullopt),
      ledgerRow("M400", 250, "/v/Meetings/Retro again.md"),
      ledgerRow("M200", 200, "/v/Meetings/Planning.md"),
  };
  // The first title is split after \x9F because a hex escape takes in every hex digit that
  // follows, and "enbahn" begins with one. M700, M400 and the import have no entry here, which
  // covers rows without a join.
  s.deliveries = {
      {"M600", joinTitled("Stra\xC3\x9F"
                          "enbahn standup",
                          "Transit")},
      {"M300", joinTitled(std::nullopt, "Standups")},
      {"M200", joinTitled("Planning", std::nullopt)},
  };
  return s;
}

std::vector<std::string> ids(const std::vector<HistoryEntry>& entries) {
  std::vector<std::string> out;
  for (const HistoryEntry& entry : entries) out.push_back(entry.id());
  return out;
}

TEST(HistoryRowsTest, TheRowsAreThoseOfTheListMergesEachWithItsOwnJoin) {
  const HistoryLedgerSnapshot read = snapshot();
  const auto ledger = HistoryLedger::make(read);
  // M300 is the held row: the second case lists it among those being delivered, next to M600,
  // which has no hold.
  const std::map<std::string, DeliveryHold> holds = {{"M300", {DeliveryHold::Kind::paused, 2}}};
  struct Case {
    const char* what;
    std::vector<PipelineInflightRun> live;
    std::vector<PipelineInflightRun> finishing;
    std::unordered_set<std::string> delivering;
    std::vector<KeptItem> kept;
    std::unordered_set<std::string> stopped = {};
  };
  // The live M400 run at 350 falls between that id's ledger rows at 400 and 250. M200 is finishing
  // but already in the ledger, while UNREAD is not yet there. In the kept case, the first item
  // shares the file name kept.m4a with the audio of IMPORT_500 and is the one left out.
  const std::vector<Case> cases = {
      {"the ledger alone", {}, {}, {}, {}},
      {"delivering rows, one held", {}, {}, {"M600", "M300", "NOT_LISTED"}, {}},
      {"a live run over its own older row, a new run, a read finishing run",
       {run("M400", 350), run("NEW", 800)},
       {run("M200", 200), run("UNREAD", 450)},
       {"M700"},
       {}},
      {"kept recordings by time, the imported one left out",
       {run("NEW", 800)},
       {},
       {},
       {KeptItem("/tmp/klovi-quicknote-a", "/tmp/klovi-quicknote-a/kept.m4a", 650, "r", {}),
        KeptItem("/tmp/klovi-quicknote-b", "/tmp/klovi-quicknote-b/fresh.m4a", 300, "r", {}),
        KeptItem("/tmp/klovi-quicknote-c", std::nullopt, 100, "r", {})}},
      {"a stopped finishing run, and a stop named for a live run",
       {run("NEW", 800)},
       {run("UNREAD", 450)},
       {},
       {},
       {"UNREAD", "NEW"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The plain merges, run one after the other over copied entries, give the reference list that
    // the single merge must reproduce in content and order.
    const std::vector<HistoryEntry> expected = KeptQuickNoteAudio::merge(
        HistoryInFlight::merge(read.entries, c.live, c.finishing, c.delivering, holds, c.stopped),
        c.kept);
    const HistoryRows rows =
        HistoryRows::merge(ledger, c.live, c.finishing, c.delivering, holds, c.kept, c.stopped);
    // These two checks are fatal so that the loop never indexes rows when the lists already
    // disagree.
    ASSERT_EQ(static_cast<std::vector<HistoryEntry>>(rows), expected);
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows.join(i), ledger->joinOf(rows[i].id())) << rows[i].id();
      // A row that shows as the ledger holds it is the ledger's own.
      if (const auto place = rows.ledgerPlace(i)) {
        // Comparing addresses and not values proves that the row was not copied. Rows without a
        // ledger place must be in flight or kept, since those are built for the list.
        EXPECT_EQ(&ledger->entries()[*place], &rows[i]);
      } else {
        EXPECT_TRUE(rows[i].isInFlight() || rows[i].kept) << rows[i].id();
      }
    }
  }
}

TEST(HistoryRowsTest, AnIdIsFoundAtEveryPlaceTheLedgerHoldsIt) {
  const auto ledger = HistoryLedger::make(snapshot());
  const auto places = [&](const std::string& id) {
    const auto found = ledger->positionsOf(id);
    return std::vector<std::uint32_t>(found.begin(), found.end());
  };
  EXPECT_EQ(places("M400"), (std::vector<std::uint32_t>{3, 5}));
  EXPECT_EQ(places("M700"), (std::vector<std::uint32_t>{0}));
  // "M4" is a beginning of a listed id and "M4000" extends one, so a lookup that matched prefixes
  // would fail here.
  EXPECT_TRUE(places("M4").empty());
  EXPECT_TRUE(places("M4000").empty());
  // joinAt takes a place in the ledger: place 1 is M600, which has a join, and place 0 is M700,
  // which has none and gives null.
  EXPECT_EQ(ledger->joinAt(1), ledger->joinOf("M600"));
  EXPECT_EQ(ledger->joinAt(0), nullptr);
}

TEST(HistorySearchTest, EachQueryKeepsWhatThePlainFilterKeepsAsTheQueryGrowsAndShrinks) {
  const HistoryLedgerSnapshot read = snapshot();
  const auto ledger = HistoryLedger::make(read);
  const std::vector<KeptItem> kept = {
      KeptItem("/tmp/klovi-quicknote-b", "/tmp/klovi-quicknote-b/fresh.m4a", 300, "r", {})};
  // The list mixes every kind of row: a new live run, a delivering ledger row, plain ledger rows
  // and a kept recording.
  const HistoryRows rows = HistoryRows::merge(ledger, {run("NEW", 800)}, {}, {"M600"}, {}, kept);
  const std::vector<HistoryEntry> listed = rows;
  const auto lookup = [&](auto field) {
    // field is captured by value because it is a parameter of the outer lambda and is gone once
    // that returns; the ledger outlives both and can be taken by reference.
    return [&, field](const HistoryEntry& entry) -> std::optional<std::string> {
      const DeliveryJoin* join = ledger->joinOf(entry.id());
      return join ? join->*field : std::nullopt;
    };
  };
  // One search object serves all the steps, so each query starts from whatever the earlier ones
  // left behind. A new object for each step would not test that reuse.
  HistorySearch search(rows);
  // Typed on letter by letter (the narrowing road), widened again, the
  // filter changed under the same query, and a text only the platform's
  // search folds ("\u00DF" for "ss") reached by narrowing.
  const std::vector<std::pair<std::string, Status>> steps = {
      {"s", Status::all},       {"st", Status::all},      {"sta", Status::all},
      {"stan", Status::all},    {" stand ", Status::all}, {"stands", Status::all},
      {"stand", Status::all},   {"", Status::all},        {"e", Status::all},
      {"e", Status::imports},   {"ei", Status::imports},  {"e", Status::all},
      {"stras", Status::all},   {"strass", Status::all},  {"STRASSE", Status::all},
      {"quick", Status::all},   {"quick n", Status::all}, {"import", Status::all},
      {"   ", Status::imports}, {"m", Status::all},       {"mx", Status::all},
  };
  // "stands" occurs in none of the snapshot's titles or folders, so going back to "stand" must
  // bring rows back that the last result no longer held.
  for (const auto& [query, status] : steps) {
    const std::vector<HistoryEntry> expected = HistoryBrowse::filter(
        listed, query, status, lookup(&DeliveryJoin::folderName), lookup(&DeliveryJoin::noteTitle));
    std::vector<HistoryEntry> found;
    // The search returns positions in rows, not entries, so they are turned back into entries
    // before the ids are compared in order.
    for (const std::size_t i : search.filter(query, status)) found.push_back(rows[i]);
    EXPECT_EQ(ids(found), ids(expected))
        << "\"" << query << "\" with " << HistoryBrowse::rawValue(status);
  }
}

}  // namespace
}  // namespace klovi::app
