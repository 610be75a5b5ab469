/*
 * Builds a read-only table of delivery joins, one row per artifact id, sorted by id. The source
 * joins, the per-row view lists and the details live in one shared Values block, and the rows hold
 * only views and pointers into it, so the table carries that block along with them. Building sorts
 * first, then takes views, because moving the joins afterwards would invalidate them. Lookup is a
 * binary search over the sorted rows, and a row can be turned back into a join that owns its
 * texts.
 */
#include "klovi/library/delivery_joins.h"

#include <algorithm>

namespace klovi::library {
namespace {

std::optional<std::string> text(std::optional<std::string_view> view) {
  if (!view) return std::nullopt;
  return std::string(*view);
}

std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// What a table made of values keeps: the values, and the lists of views
// their rows point at.
struct Values {
  std::vector<DeliveryJoin> joins;
  std::vector<std::vector<std::string_view>> priorNoteIds, anchoredMarkers;
  std::vector<DeliveryJoins::Details> details;
};

}  // namespace

// Copies each viewed text into an owning string, so the result stays usable after the table is
// gone.
DeliveryJoin DeliveryJoins::Row::value() const {
  DeliveryJoin join;
  join.artifactId = std::string(artifactId);
  join.status = status;
  join.receiptId = std::string(receiptId);
  join.path = text(path);
  // Without details, these optional fields keep the defaults of a new join.
  if (details != nullptr) {
    join.noteId = text(details->noteId);
    join.storeUUID = text(details->storeUUID);
    join.folderId = text(details->folderId);
    join.folderName = text(details->folderName);
    join.accountId = text(details->accountId);
    join.noteTitle = text(details->noteTitle);
    join.notionPageId = text(details->notionPageId);
    join.notionBlockId = text(details->notionBlockId);
    join.fallback = text(details->fallback);
    join.errorClass = text(details->errorClass);
  }
  join.priorNoteIds.assign(priorNoteIds.begin(), priorNoteIds.end());
  join.connector = text(connector);
  join.profileId = text(profileId);
  join.attemptedAt = attemptedAt;
  join.indeterminate = indeterminate;
  join.acked = acked;
  join.retryable = retryable;
  join.anchoredMarkers.assign(anchoredMarkers.begin(), anchoredMarkers.end());
  return join;
}

DeliveryJoins DeliveryJoins::of(std::vector<DeliveryJoin> joins) {
  auto values = std::make_shared<Values>();
  // The joins move into the shared block before any view is taken, so the views refer to strings
  // that stay put.
  values->joins = std::move(joins);
  // Stable, so that of one id's joins the first stays first.
  std::stable_sort(
      values->joins.begin(), values->joins.end(),
      [](const DeliveryJoin& a, const DeliveryJoin& b) { return a.artifactId < b.artifactId; });
  const auto views = [](const std::vector<std::string>& texts) {
    return std::vector<std::string_view>(texts.begin(), texts.end());
  };
  std::vector<Row> rows;
  // Reserved, so that what the rows view stays where it is.
  values->priorNoteIds.reserve(values->joins.size());
  values->anchoredMarkers.reserve(values->joins.size());
  values->details.reserve(values->joins.size());
  for (const DeliveryJoin& join : values->joins) {
    // Equal ids are adjacent after the sort, so comparing with the last kept row is enough. For
    // ids b, a, a the sorted order is a, a, b, and the second a is skipped.
    if (!rows.empty() && rows.back().artifactId == join.artifactId) continue;
    // The row stores the address of this element. At most one is added per join, so the reserved
    // capacity is never exceeded and the address stays valid.
    const auto& details =
        values->details.emplace_back(Details{.noteId = view(join.noteId),
                                             .storeUUID = view(join.storeUUID),
                                             .folderId = view(join.folderId),
                                             .folderName = view(join.folderName),
                                             .accountId = view(join.accountId),
                                             .noteTitle = view(join.noteTitle),
                                             .notionPageId = view(join.notionPageId),
                                             .notionBlockId = view(join.notionBlockId),
                                             .fallback = view(join.fallback),
                                             .errorClass = view(join.errorClass)});
    rows.push_back(
        Row{.artifactId = join.artifactId,
            .status = join.status,
            .indeterminate = join.indeterminate,
            .acked = join.acked,
            .retryable = join.retryable,
            .receiptId = join.receiptId,
            .path = view(join.path),
            .connector = view(join.connector),
            .profileId = view(join.profileId),
            .attemptedAt = join.attemptedAt,
            .priorNoteIds = values->priorNoteIds.emplace_back(views(join.priorNoteIds)),
            .anchoredMarkers = values->anchoredMarkers.emplace_back(views(join.anchoredMarkers)),
            .details = &details});
  }
  // Moving the shared pointer leaves the block where it is, so the views in the rows still hold.
  return DeliveryJoins(std::move(rows), std::move(values));
}

// Returns null when the id is absent. The pointer refers to an element of this table's rows, so it
// must not be used after the table is destroyed.
const DeliveryJoins::Row* DeliveryJoins::find(std::string_view artifactId) const {
  const auto at =
      std::lower_bound(rows_.begin(), rows_.end(), artifactId,
                       [](const Row& row, std::string_view id) { return row.artifactId < id; });
  // The lower bound is the first row not less than the id, which may be a later id, hence the
  // equality test. Looking up b among a and c lands on c and gives null.
  return at != rows_.end() && at->artifactId == artifactId ? &*at : nullptr;
}

std::map<std::string, DeliveryJoin> DeliveryJoins::toMap() const {
  std::map<std::string, DeliveryJoin> out;
  // Rows come in ascending order without duplicates, so the end is the right hint for each
  // insertion.
  for (const Row& row : rows_) out.emplace_hint(out.end(), row.artifactId, row.value());
  return out;
}

}  // namespace klovi::library
