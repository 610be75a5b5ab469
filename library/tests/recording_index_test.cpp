/*
 * Builds a list of notes from ledger rows, delivery joins and a hidden-notes snapshot, and checks
 * which items come out, in what order and with which saved copy. The first tests go through a
 * local build helper with values in memory, so a rule is seen without files. The fixture tests put
 * a ledger, receipts, saved copies and a hidden list under one temporary directory, then read them
 * back through load and lookup. Id lists are compared as sequences, so they pin the order (newest
 * date first) together with the membership.
 */
#include "klovi/library/recording_index.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "klovi/delivery/core/artifact_store.h"
#include "klovi/delivery/core/delivery_receipt.h"
#include "klovi/delivery/core/receipt_store.h"
#include "klovi/library/saved_copies.h"
#include "klovi/platform/file_system.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::library {
namespace {

using Kind = RecordingIndex::Item::Kind;
using Deliveries = RecordingIndex::Deliveries;

// Two uuids in different letter case: an id of this form that has no row is what the index takes
// for a quick note, and both spellings must count.
const std::string kQuick = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
const std::string kQuickLower = "1b4e28ba-2fa1-11d2-883f-9a7e1f1f1f1f";

// Audio is not a parameter here; a test that needs a path sets it on the returned row.
RecordingRow row(const std::string& id, double ts, std::optional<std::string> target = std::nullopt,
                 HistorySource source = HistorySource::recording) {
  return RecordingRow{.id = id, .ts = ts, .target = std::move(target), .source = source};
}

// The attempt time is optional because a join without one is itself a case: a quick note gets its
// date from it.
DeliveryJoin delivered(const std::string& id, std::optional<double> at,
                       std::optional<std::string> path = std::nullopt,
                       DeliveryJoinStatus status = DeliveryJoinStatus::delivered) {
  return DeliveryJoin{
      .artifactId = id, .status = status, .path = std::move(path), .attemptedAt = at};
}

Deliveries table(const std::vector<DeliveryJoin>& joins) { return DeliveryJoins::of(joins); }

std::vector<std::string> ids(const RecordingIndex& index) {
  std::vector<std::string> out;
  for (const auto& item : index.items()) out.push_back(item.id());
  return out;
}

// The last argument answers whether an id has a saved copy. It says yes to any id but NO_COPY, so
// when another item lacks a copyId, the id rules are the cause and not the lookup.
RecordingIndex build(const std::vector<RecordingRow>& rows, const std::vector<DeliveryJoin>& joins,
                     const HiddenNotes::Snapshot& hidden = {}) {
  return RecordingIndex::build(rows, table(joins), hidden,
                               [](const std::string& id) { return id != "NO_COPY"; });
}

// The join for M attaches to the row with the same id instead of adding a second item, while the
// uuid join has no row and becomes an item of its own.
TEST(RecordingIndexBuild, ItemsFromRowsAndQuickNotes) {
  const auto index = build(
      {row("M", 100, "/vault/Weekly sync.md"), row("ts-50-1", 50),
       row("NO_COPY", 40, "/n/notes.txt")},
      {delivered("M", 101, "/vault/Weekly sync.md"), delivered(kQuick, 300, "/vault/Inbox.md")});
  // Sorted by date: the quick note's attempt time 300, then the rows at 100, 50 and 40.
  ASSERT_EQ(ids(index), (std::vector<std::string>{kQuick, "M", "ts-50-1", "NO_COPY"}));
  const auto& quick = index.items()[0];
  EXPECT_EQ(quick.kind(), Kind::quickNote);
  EXPECT_EQ(quick.date(), 300);
  // The title is the last path component without its .md ending; another ending stays, as
  // notes.txt shows below.
  EXPECT_EQ(quick.title(), "Inbox");
  EXPECT_FALSE(quick.row());
  const auto& meeting = index.items()[1];
  EXPECT_EQ(meeting.kind(), Kind::recording);
  EXPECT_EQ(meeting.title(), "Weekly sync");
  EXPECT_EQ(meeting.copyId(), "M");
  ASSERT_TRUE(meeting.delivery());
  EXPECT_EQ(meeting.notePath(), "/vault/Weekly sync.md");
  const auto& synthetic = index.items()[2];
  // A row without a target still has to show something in the list, so it gets this fixed text.
  EXPECT_EQ(synthetic.title(), "(no note)");
  // A ts- id is made up for a run that has no marker, so no copy is looked for under it, although
  // the helper's predicate would say yes.
  EXPECT_FALSE(synthetic.copyId());
  EXPECT_FALSE(synthetic.delivery());
  EXPECT_EQ(index.items()[3].title(), "notes.txt");
  EXPECT_FALSE(index.items()[3].hasSavedCopy());
}

TEST(RecordingIndexBuild, QuickNoteRulesTable) {
  struct Case {
    std::string name;
    DeliveryJoin join;
    // The first set holds hidden ids, the second hidden audio paths.
    HiddenNotes::Snapshot hidden;
    bool listed;
  };
  // To be listed, the join must be delivered, have an attempt time, carry a uuid as its id and not
  // be hidden. Each unlisted case breaks one of these.
  const std::vector<Case> cases = {
      {"delivered", delivered(kQuick, 1), {}, true},
      {"lower-case uuid", delivered(kQuickLower, 1), {}, true},
      {"failed", delivered(kQuick, 1, std::nullopt, DeliveryJoinStatus::failed), {}, false},
      {"interrupted",
       delivered(kQuick, 1, std::nullopt, DeliveryJoinStatus::interrupted),
       {},
       false},
      {"no attempt time", delivered(kQuick, std::nullopt), {}, false},
      {"not a uuid", delivered("IMPORT_1_2", 1), {}, false},
      {"hidden", delivered(kQuick, 1), {{kQuick}, {}}, false},
  };
  // With no rows, the single join is the one possible source of an item, so the count is 1 or 0.
  for (const auto& c : cases) {
    EXPECT_EQ(build({}, {c.join}, c.hidden).items().size(), c.listed ? 1u : 0u) << c.name;
  }
  // A hidden row keeps its marker out of the quick notes.
  EXPECT_TRUE(build({row(kQuick, 5)}, {delivered(kQuick, 1)}, {{kQuick}, {}}).items().empty());
  EXPECT_TRUE(build({}, {}).items().empty());
}

// C is hidden by its id and B by its audio path, though B's id is not in the snapshot. A and D
// share the date 100 with both quick notes, so the order shows that rows come first and that A
// stays ahead of D.
TEST(RecordingIndexBuild, HiddenRowsAndEqualDatesKeepBuildOrder) {
  RecordingRow withAudio = row("B", 100);
  withAudio.audio = "/rec/b.m4a";
  const auto index =
      build({row("A", 100), withAudio, row("C", 100), row("D", 100)},
            {delivered(kQuickLower, 100), delivered(kQuick, 100)}, {{"C"}, {"/rec/b.m4a"}});
  EXPECT_EQ(ids(index), (std::vector<std::string>{"A", "D", kQuickLower, kQuick}));
}

// An import row carries the marker of the note it landed in, while its delivery has an id of its
// own. The anchored marker M is what ties the two together, and the saved copy is then found under
// IMPORT_1_2, not under M.
TEST(RecordingIndexBuild, ImportRowsAtANoteMarker) {
  const auto importRow = row("M", 100, "/vault/Standup.md", HistorySource::importAudio);
  DeliveryJoin landing = delivered("IMPORT_1_2", 101, "/vault/Standup.md");
  landing.anchoredMarkers = {"M"};
  const auto with = build({importRow}, {landing});
  ASSERT_EQ(with.items().size(), 1u);
  EXPECT_EQ(with.items()[0].copyId(), "IMPORT_1_2");
  EXPECT_EQ(with.items()[0].kind(), Kind::importAudio);
  // Without the landing nothing names the import's copy. Its marker M must not be used instead,
  // even though the predicate would accept it.
  const auto without = build({importRow}, {});
  ASSERT_EQ(without.items().size(), 1u);
  EXPECT_FALSE(without.items()[0].delivery());
  EXPECT_FALSE(without.items()[0].copyId());
  // Hiding the landing's id removes the row too, although the row's own id is M.
  EXPECT_TRUE(build({importRow}, {landing}, {{"IMPORT_1_2"}, {}}).items().empty());
}

TEST(RecordingIndexBuild, MatchingIgnoresCaseOnly) {
  DeliveryJoin quick = delivered(kQuick, 300, "/vault/Inbox.md");
  quick.folderName = "Team Notes";
  // The path literal is split after the sharp s because the following e is a hex digit and would
  // be read as part of the escape.
  const auto index = build({row("M", 100, "/vault/Weekly sync.md"),
                            row("I", 90, "/vault/Call.md", HistorySource::importAudio),
                            row("S", 80,
                                "/vault/Stra\xC3\x9F"
                                "e.md")},
                           {quick});
  const auto matching = [&](std::string_view query) {
    return ids(RecordingIndex(index.matching(query)));
  };
  // A query of nothing but white space counts as no filter and keeps the list's order.
  EXPECT_EQ(matching(" \n\t"), (std::vector<std::string>{kQuick, "M", "I", "S"}));
  // Full case folding: sharp s is found by its capital spelling.
  EXPECT_EQ(matching("STRASSE"), (std::vector<std::string>{"S"}));
  // Neither title nor path of this row contains the word; it is found by its kind.
  EXPECT_EQ(matching("AUDIO"), (std::vector<std::string>{"I"}));
  EXPECT_EQ(matching("WEEKLY"), (std::vector<std::string>{"M"}));
  // Found through the delivery's folder name, which is in neither the title nor the path.
  EXPECT_EQ(matching("team"), (std::vector<std::string>{kQuick}));
  // The list does hold a quick note and plain recordings, but the names of these two kinds are not
  // searched.
  EXPECT_TRUE(matching("quick").empty());
  EXPECT_TRUE(matching("recording").empty());
}

TEST(RecordingIndexCopyPlace, RowsImportsAndQuickNotes) {
  const auto importRow = row("M", 100, "/vault/Standup.md", HistorySource::importText);
  DeliveryJoin landing = delivered("IMPORT_1_2", 101, "/vault/Standup.md");
  const std::vector<RecordingRow> rows = {row("R", 1), row("ts-1-1", 1), importRow};
  int reads = 0;
  // The table is passed as a callable so that it is produced on demand; the counter shows how
  // often that happens.
  const auto deliveries = [&] {
    ++reads;
    return table({landing});
  };
  EXPECT_EQ(RecordingIndex::copyPlace("R", rows, deliveries).copyId, "R");
  EXPECT_FALSE(RecordingIndex::copyPlace("ts-1-1", rows, deliveries).copyId);
  EXPECT_EQ(reads, 0) << "the receipts are read only for an import landing";
  EXPECT_EQ(RecordingIndex::copyPlace("M", rows, deliveries).copyId, "IMPORT_1_2");
  // The lookup also works from the landing's side: its id leads back to row M through the anchored
  // marker.
  const auto owned = RecordingIndex::copyPlace("IMPORT_1_2", rows, deliveries);
  ASSERT_TRUE(owned.row);
  EXPECT_EQ(owned.row->id, "M");
  EXPECT_EQ(owned.copyId, "IMPORT_1_2");
  // An import id that no join holds gives neither a row nor a copy.
  const auto orphan = RecordingIndex::copyPlace("IMPORT_9_9", rows, deliveries);
  EXPECT_FALSE(orphan.row);
  EXPECT_FALSE(orphan.copyId);
  // A uuid stands for itself: it is its own copy id even though no row and no join mentions it.
  const auto quick = RecordingIndex::copyPlace(kQuick, rows, deliveries);
  EXPECT_FALSE(quick.row);
  EXPECT_EQ(quick.copyId, kQuick);
}

// The helpers write to the paths under state_ that load reads, so the tests cover the agreement
// between writers and index.
class RecordingIndexStateTest : public ::testing::Test {
 protected:
  // The receipts file goes into this subdirectory, so it is made before the first append.
  RecordingIndexStateTest() { ::mkdir((state_.path() + "/delivery").c_str(), 0700); }
  void ledger(const std::string& lines) {
    klovi::testing::writeFile(state_.path() + "/usage.jsonl", lines);
  }
  // A failed assertion in this helper ends the helper but not the calling test. The path is stored
  // under the receipt's external reference and comes back as the delivery's path.
  void deliver(const std::string& artifact, std::int64_t at, const std::string& path) {
    delivery::DeliveryReceipt receipt;
    receipt.receiptId = "r-" + artifact;
    receipt.artifactId = artifact;
    receipt.profileId = "vault";
    receipt.connector = delivery::ConnectorType::obsidian;
    receipt.status = delivery::DeliveryStatus::delivered;
    receipt.attemptedAt = at;
    receipt.externalRef = delivery::JSONValue::Object{{"path", delivery::JSONValue::string(path)}};
    ASSERT_TRUE(
        delivery::ReceiptStore(state_.path() + "/delivery/receipts.jsonl", fs_).append(receipt));
  }
  void saveCopy(const std::string& id) {
    delivery::NoteArtifact artifact;
    artifact.artifactId = id;
    artifact.kind = delivery::ArtifactKind::meeting;
    artifact.createdAt = 1;
    artifact.title = "t";
    artifact.content.markdown = "# t\n";
    ASSERT_TRUE(
        delivery::ArtifactStore(SavedCopies(fs_, state_.path()).store(), fs_).save(artifact));
  }

  klovi::testing::TempDir state_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
};

// The line feed at the end matters, as the ledger loaders leave out a last line without one.
// Marker and target go in unescaped, so they must not contain quotes or backslashes.
std::string runLine(const std::string& marker, long long ts, const std::string& target) {
  return "{\"ts\":" + std::to_string(ts) +
         ",\"dur_sec\":60.0,\"words\":10,\"words_me\":5,\"words_others\":5,\"talk_sec_me\":1.0,"
         "\"talk_sec_others\":1.0,\"segments\":2,\"has_speakers\":true,\"status\":\"ok\","
         "\"summary\":\"ok\",\"target\":\"" +
         target + "\",\"marker\":\"" + marker + "\"}\n";
}

TEST_F(RecordingIndexStateTest, LoadAndLookupFromTheRealWriters) {
  auto empty = RecordingIndex::load(fs_, state_.path());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->items().empty());

  // The run at 100 gets a receipt and a real copy, the one at 200 a linked copy, and the one at
  // 300 is hidden.
  ledger(runLine("TRANSCRIPT_PENDING_100_1", 100, "/vault/A.md") +
         runLine("TRANSCRIPT_PENDING_200_2", 200, "/vault/B.md") +
         runLine("TRANSCRIPT_PENDING_300_3", 300, "/vault/C.md"));
  deliver("TRANSCRIPT_PENDING_100_1", 101, "/vault/A.md");
  deliver(kQuick, 400, "/vault/Inbox.md");
  saveCopy("TRANSCRIPT_PENDING_100_1");
  saveCopy("real");
  // The link leads to a file that exists, so the missing copyId below is not due to a dangling
  // link.
  ASSERT_EQ(
      ::symlink(
          (SavedCopies(fs_, state_.path()).store() + "/real.json").c_str(),
          (SavedCopies(fs_, state_.path()).store() + "/TRANSCRIPT_PENDING_200_2.json").c_str()),
      0);
  ASSERT_TRUE(HiddenNotes(fs_, state_.path())
                  .hide("TRANSCRIPT_PENDING_300_3", std::nullopt,
                        HiddenNotes::Reason::transcriptRemoved, 1));

  const auto index = RecordingIndex::load(fs_, state_.path());
  ASSERT_TRUE(index);
  ASSERT_EQ(ids(*index), (std::vector<std::string>{kQuick, "TRANSCRIPT_PENDING_200_2",
                                                   "TRANSCRIPT_PENDING_100_1"}));
  EXPECT_EQ(index->items()[2].copyId(), "TRANSCRIPT_PENDING_100_1");
  EXPECT_EQ(index->items()[2].delivery()->path, "/vault/A.md");
  EXPECT_FALSE(index->items()[1].copyId()) << "a linked copy is no copy";

  EXPECT_EQ(RecordingIndex::lookup(fs_, "TRANSCRIPT_PENDING_100_1", state_.path())->title(), "A");
  // A hidden note is reported apart from an unknown one, so the caller can tell the user why it is
  // gone.
  const auto hidden = RecordingIndex::lookup(fs_, "TRANSCRIPT_PENDING_300_3", state_.path());
  ASSERT_FALSE(hidden);
  EXPECT_EQ(std::get<NoteLoadError>(hidden.error()).kind, NoteLoadError::Kind::hidden);
  EXPECT_EQ(std::get<NoteLoadError>(hidden.error()).description(),
            "the note is hidden (its audio or transcript was deleted in Klovi)");
  // Lookup compares ids with their letter case, unlike matching: the lower-case form of an
  // existing marker is not found.
  const auto unknown = RecordingIndex::lookup(fs_, "transcript_pending_100_1", state_.path());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(std::get<NoteLoadError>(unknown.error()).kind, NoteLoadError::Kind::notFound);
}

// A directory in place of either file makes the read fail. The load then fails as a whole, because
// a list built without the hidden ids would show notes again that were hidden.
TEST_F(RecordingIndexStateTest, UnreadableHiddenListOrLedgerFailsTheLoad) {
  ASSERT_EQ(::mkdir((state_.path() + "/hidden-notes.jsonl").c_str(), 0700), 0);
  const auto hidden = RecordingIndex::load(fs_, state_.path());
  ASSERT_FALSE(hidden);
  EXPECT_EQ(std::get<HiddenNotes::ReadError>(hidden.error()).detail, "not a regular file");
  // Removed first, so the next error can come from the ledger alone.
  ASSERT_EQ(::rmdir((state_.path() + "/hidden-notes.jsonl").c_str()), 0);
  ASSERT_EQ(::mkdir((state_.path() + "/usage.jsonl").c_str(), 0700), 0);
  // The ledger error wins over notFound: with the ledger unread, nothing can be said about the id
  // x.
  const auto ledgerError = RecordingIndex::lookup(fs_, "x", state_.path());
  ASSERT_FALSE(ledgerError);
  EXPECT_EQ(std::get<RecordingLedgerReader::ReadError>(ledgerError.error()).reason,
            "not a regular file");
}

TEST(RecordingIndexKinds, RawValuesTable) {
  for (const auto kind :
       {Kind::recording, Kind::importText, Kind::importAudio, Kind::split, Kind::quickNote}) {
    EXPECT_EQ(RecordingIndex::parseKind(RecordingIndex::rawValue(kind)), kind);
  }
  // These spellings are fixed by hand because a round trip alone would still pass if both
  // directions changed together.
  EXPECT_EQ(RecordingIndex::rawValue(Kind::quickNote), "quick-note");
  EXPECT_EQ(RecordingIndex::rawValue(Kind::importText), "import");
  EXPECT_FALSE(RecordingIndex::parseKind("Recording"));
}

}  // namespace
}  // namespace klovi::library
