// library::DeliveryJoins: the delivery joins of a receipts journal as one
// read-only table, a row per artifact id in id order. A row views its texts
// where the table keeps them (for a folded journal, the fold's own copies
// of the lines' texts), so a table of tens of thousands of joins costs no
// allocation per join; value() makes the DeliveryJoin a caller keeps.
//
// Threading: an immutable value; copies share the texts. Use from any
// thread.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/library/delivery_join.h"

namespace klovi::library {

class DeliveryJoins {
 public:
  // What only some joins carry: where an Apple Notes or Notion delivery
  // landed, a fallback, a failure's class.
  struct Details {
    std::optional<std::string_view> noteId, storeUUID, folderId, folderName, accountId, noteTitle,
        notionPageId, notionBlockId, fallback, errorClass;
  };
  // One join, as DeliveryJoin has it, in views valid while a table that
  // holds the row (or a copy of that table) lives.
  struct Row {
    std::string_view artifactId;
    DeliveryJoinStatus status = DeliveryJoinStatus::delivered;
    bool indeterminate = false;
    bool acked = false;
    std::optional<bool> retryable;
    std::string_view receiptId;
    std::optional<std::string_view> path, connector, profileId;
    std::optional<double> attemptedAt;
    std::span<const std::string_view> priorNoteIds;     // oldest first
    std::span<const std::string_view> anchoredMarkers;  // sorted ascending
    const Details* details = nullptr;                   // none when all of it is absent

    DeliveryJoin value() const;
  };

  DeliveryJoins() = default;
  // Requires: `rows` in ascending artifact id order, no id twice, their
  // views into what `storage` keeps alive.
  DeliveryJoins(std::vector<Row> rows, std::shared_ptr<const void> storage)
      : rows_(std::move(rows)), storage_(std::move(storage)) {}

  // A table of copies of `joins`, keyed by their artifact ids; of joins with
  // one id the first is kept.
  static DeliveryJoins of(std::vector<DeliveryJoin> joins);

  // The row of `artifactId`, or null.
  const Row* find(std::string_view artifactId) const;
  // Every row, in ascending artifact id order.
  const std::vector<Row>& rows() const { return rows_; }
  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }

  // The joins as values, keyed by artifact id.
  std::map<std::string, DeliveryJoin> toMap() const;

 private:
  std::vector<Row> rows_;
  std::shared_ptr<const void> storage_;
};

}  // namespace klovi::library
