/*
 * Checks a table of delivery joins: the order of its rows, lookup by artifact id, the way back to
 * whole values, and how long its texts live. The first test builds the table from values made by
 * full(); the second folds a journal line and reads a copy after the folded table is gone.
 */
#include "klovi/library/delivery_joins.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "klovi/library/receipts_fold_reader.h"

namespace klovi::library {
namespace {

// A join with every member set, so that a lost member shows.
DeliveryJoin full(const std::string& id) {
  // Several texts are built from the id, so a value mixed up between two rows shows as well as a
  // lost one.
  return DeliveryJoin{.artifactId = id,
                      .status = DeliveryJoinStatus::failed,
                      .receiptId = "R-" + id,
                      .path = "/notes/" + id + ".md",
                      .noteId = "N-" + id,
                      .storeUUID = "S",
                      .folderId = "F",
                      .folderName = "Meetings",
                      .accountId = "A",
                      .noteTitle = "Title of " + id,
                      .priorNoteIds = {"N0", "N-" + id},
                      .notionPageId = "P",
                      .notionBlockId = "B",
                      .fallback = "folder",
                      .connector = "apple_notes",
                      .profileId = "notes",
                      .attemptedAt = 1700000000.5,
                      .errorClass = "conflict",
                      .indeterminate = true,
                      .acked = true,
                      .retryable = false,
                      .anchoredMarkers = {"M1", "M2"}};
}

TEST(DeliveryJoins, ValuesComeBackWholeInIdOrderFirstOfAnIdKept) {
  // Differs from full("B") only in its receipt id, so the comparison with full("B") below tells
  // which of the two was kept.
  DeliveryJoin second = full("B");
  second.receiptId = "R-B-again";
  // Five values give four rows, since B comes twice. The default join has an empty id, which is a
  // key like the others and sorts first.
  const auto table = DeliveryJoins::of({full("C"), full("B"), second, full("A"), DeliveryJoin{}});
  ASSERT_EQ(table.size(), 4u);
  std::vector<std::string> ids;
  for (const auto& row : table.rows()) ids.emplace_back(row.artifactId);
  EXPECT_EQ(ids, (std::vector<std::string>{"", "A", "B", "C"}));
  ASSERT_NE(table.find("B"), nullptr);
  EXPECT_EQ(table.find("B")->value(), full("B"));
  // Comparing addresses shows that find() points at the row inside the table, not at a copy.
  EXPECT_EQ(table.find(""), &table.rows().front());
  EXPECT_EQ(table.find("D"), nullptr);
  // "B" is a prefix of this key, so a lookup that compared only the shorter length would wrongly
  // find a row.
  EXPECT_EQ(table.find("B "), nullptr);
  const auto map = table.toMap();
  ASSERT_EQ(map.size(), 4u);
  EXPECT_EQ(map.at("C"), full("C"));
  EXPECT_EQ(map.at(""), DeliveryJoin{});
  // A table that was never filled must answer lookups too, with null.
  EXPECT_TRUE(DeliveryJoins().empty());
  EXPECT_EQ(DeliveryJoins().find("A"), nullptr);
}

TEST(DeliveryJoins, ACopyOutlivesTheFoldItViews) {
  // The folded table is destroyed at the end of the inner block, so the reads after it hold only
  // if the copy keeps the viewed texts alive by itself.
  DeliveryJoins kept;
  {
    const auto table = ReceiptsFoldReader::fold({
        "{\"v\":2,\"receipt_id\":\"r1\",\"artifact_id\":\"MEETING_1\",\"profile_id\":\"vault\","
        "\"connector\":\"obsidian\",\"status\":\"delivered\",\"external_ref\":{\"path\":"
        "\"/vault/Meetings/A rather long note name, past any short-text buffer.md\"},"
        "\"attempted_at\":1700000005}",
    });
    kept = table;
  }
  ASSERT_EQ(kept.size(), 1u);
  const auto* row = kept.find("MEETING_1");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->path, "/vault/Meetings/A rather long note name, past any short-text buffer.md");
  EXPECT_EQ(row->value().receiptId, "r1");
  EXPECT_EQ(row->details, nullptr) << "a file landing carries no rarer texts";
}

}  // namespace
}  // namespace klovi::library
