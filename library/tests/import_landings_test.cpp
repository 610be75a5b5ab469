/*
 * Checks how a ledger row for an imported text or audio file is matched to the artifact that was
 * delivered for it. ImportLandings takes all rows and a table of deliveries, and landing then
 * answers for one row. A delivery that names the row's marker is preferred, and one that names no
 * marker but has the row's path is the fallback. Whenever more than one answer is possible there
 * is none, so a row is not tied to another import's artifact.
 */
#include "klovi/library/import_landings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "klovi/library/receipts_fold_reader.h"
#include "klovi/library/recording_ledger_reader.h"

namespace klovi::library {
namespace {

using Deliveries = ImportLandings::Deliveries;

// The default path on both sides, so a row and a delivery agree on it unless a case says
// otherwise.
const std::string kNote = "/vault/Meetings/Standup.md";

// The marker becomes the row's id, which is what a delivery's anchored markers are compared with.
RecordingRow importRow(const std::string& marker, const std::string& target = kNote,
                       HistorySource source = HistorySource::importText) {
  return RecordingRow{.id = marker, .target = target, .source = source};
}

DeliveryJoin landed(const std::string& id, std::vector<std::string> anchors,
                    const std::string& path = kNote,
                    DeliveryJoinStatus status = DeliveryJoinStatus::delivered) {
  return DeliveryJoin{
      .artifactId = id, .status = status, .path = path, .anchoredMarkers = std::move(anchors)};
}

Deliveries table(const std::vector<DeliveryJoin>& joins) { return DeliveryJoins::of(joins); }

// The artifact id landing for the first row, or "" when none.
std::string landingOf(const std::vector<RecordingRow>& rows,
                      const std::vector<DeliveryJoin>& joins) {
  // Only the first row is asked about. Further rows in a case are there to compete with it, since
  // ImportLandings weighs all rows together.
  const auto landing = ImportLandings(rows, table(joins)).landing(rows.front());
  return landing ? landing->artifactId : "";
}

TEST(ImportLandings, JoinRulesTable) {
  struct Case {
    std::string name;
    std::vector<RecordingRow> rows;
    std::vector<DeliveryJoin> joins;
    std::string expected;
  };
  // One anchored delivery wins over unanchored ones, as in "anchored beats unanchored". Two
  // anchored ones cancel out, and the unanchored IMPORT_1_4 is then not used either. A delivery
  // anchored to some other marker is no candidate at all, which leaves IMPORT_1_3 as the single
  // fallback. The path has to match even when the marker does. Two rows with an equal claim on one
  // artifact both go without, and so does a row whose artifact id is already the id of another
  // row.
  const std::vector<Case> cases = {
      {"anchored", {importRow("M")}, {landed("IMPORT_1_2", {"M"})}, "IMPORT_1_2"},
      {"unanchored", {importRow("M")}, {landed("IMPORT_1_2", {})}, "IMPORT_1_2"},
      {"anchored beats unanchored",
       {importRow("M")},
       {landed("IMPORT_1_2", {"M"}), landed("IMPORT_1_3", {})},
       "IMPORT_1_2"},
      {"two anchored, no fallback",
       {importRow("M")},
       {landed("IMPORT_1_2", {"M"}), landed("IMPORT_1_3", {"M", "X"}), landed("IMPORT_1_4", {})},
       ""},
      {"anchored elsewhere falls back",
       {importRow("M")},
       {landed("IMPORT_1_2", {"OTHER"}), landed("IMPORT_1_3", {})},
       "IMPORT_1_3"},
      {"artifact named after a row",
       {importRow("M"), RecordingRow{.id = "IMPORT_1_2"}},
       {landed("IMPORT_1_2", {"M"})},
       ""},
      {"failed",
       {importRow("M")},
       {landed("IMPORT_1_2", {"M"}, kNote, DeliveryJoinStatus::failed)},
       ""},
      {"interrupted",
       {importRow("M")},
       {landed("IMPORT_1_2", {"M"}, kNote, DeliveryJoinStatus::interrupted)},
       ""},
      {"not an import artifact", {importRow("M")}, {landed("TRANSCRIPT_PENDING_1_2", {"M"})}, ""},
      {"sibling artifact", {importRow("M")}, {landed("IMPORT_1-summary-0123456789abcdef", {})}, ""},
      {"other path", {importRow("M")}, {landed("IMPORT_1_2", {"M"}, "/vault/Other.md")}, ""},
      {"two rows claim one artifact",
       {importRow("M"), importRow("N")},
       {landed("IMPORT_1_2", {})},
       ""},
      {"one marker on two rows",
       {importRow("M"), importRow("M")},
       {landed("IMPORT_1_2", {"M"})},
       ""},
      {"own import marker", {importRow("IMPORT_5_6")}, {landed("IMPORT_1_2", {"IMPORT_5_6"})}, ""},
      {"sibling marker",
       {importRow("IMPORT_5-summary-0123456789abcdef")},
       {landed("IMPORT_1_2", {"IMPORT_5-summary-0123456789abcdef"})},
       "IMPORT_1_2"},
      {"audio import",
       {importRow("M", kNote, HistorySource::importAudio)},
       {landed("IMPORT_1_2", {})},
       "IMPORT_1_2"},
      {"recording row",
       {importRow("M", kNote, HistorySource::recording)},
       {landed("IMPORT_1_2", {})},
       ""},
      {"split row", {importRow("M", kNote, HistorySource::split)}, {landed("IMPORT_1_2", {})}, ""},
      {"no target", {importRow("M", "")}, {landed("IMPORT_1_2", {})}, ""},
      {"synthetic id", {importRow("ts-1700-3")}, {landed("IMPORT_1_2", {"ts-1700-3"})}, ""},
  };
  // A row takes part only if it is an import with a target and its id is neither synthetic, like
  // "ts-1700-3", nor itself of the form IMPORT_5_6. A delivery takes part only if it was delivered
  // and its id has that form; the longer "-summary-" form does not count as an artifact here, yet
  // is accepted as a row's marker.
  for (const auto& c : cases) {
    EXPECT_EQ(landingOf(c.rows, c.joins), c.expected) << c.name;
  }
  EXPECT_TRUE(ImportLandings({}, {}).byMarker().empty());
}

TEST(ImportLandings, FromTheLedgerAndReceiptsFolds) {
  // Goes through the real folds, so the field names in the JSON are tested too: the row's "marker"
  // and "target" have to equal the receipt's "anchor_marker" and the "path" in its "external_ref".
  const auto rows = RecordingLedgerReader::fold({
      "{\"ts\":1700000000,\"dur_sec\":0.0,\"words\":10,\"words_me\":0,\"words_others\":10,"
      "\"talk_sec_me\":0.0,\"talk_sec_others\":0.0,\"segments\":1,\"has_speakers\":false,"
      "\"status\":\"ok\",\"summary\":\"ok\",\"target\":\"/vault/Meetings/Standup.md\","
      "\"marker\":\"TRANSCRIPT_PENDING_1699990000_1\",\"source\":\"import\"}",
  });
  // Built from a fold's joins that are gone before the landing is asked for.
  const ImportLandings landings(
      rows, ReceiptsFoldReader::fold({
                "{\"v\":2,\"receipt_id\":\"r1\",\"artifact_id\":\"IMPORT_1700000000_4\","
                "\"profile_id\":\"vault\",\"connector\":\"obsidian\",\"status\":\"delivered\","
                "\"operation\":\"anchored_replace\",\"target_hint\":{\"anchor_marker\":"
                "\"TRANSCRIPT_PENDING_1699990000_1\"},\"external_ref\":{\"path\":"
                "\"/vault/Meetings/Standup.md\"},\"attempted_at\":1700000005}",
            }));
  const auto landing = landings.landing(rows.front());
  ASSERT_TRUE(landing);
  EXPECT_EQ(landing->artifactId, "IMPORT_1700000000_4");
  // The time comes from the receipt, five seconds after the ledger's own 1700000000.
  EXPECT_EQ(landing->attemptedAt, 1700000005);
}

}  // namespace
}  // namespace klovi::library
