/*
 * Joins ledger rows, delivery joins, saved copies and the hidden list into one list of items,
 * newest first. build() does the joining in two passes: first the rows, each with the delivery
 * that belongs to it, then the delivered notes that no row claims. load() and lookup() both read
 * their inputs afresh through readInputs() and hand them to build(), so a looked-up item is made
 * by the same rules as a listed one. copyPlace() works apart from the index, on rows and
 * deliveries its caller supplies.
 */
#include "klovi/library/recording_index.h"

#include <algorithm>
#include <unordered_set>

#include "klovi/library/import_landings.h"
#include "klovi/library/receipts_fold_reader.h"
#include "klovi/library/saved_copies.h"
#include "klovi/platform/random.h"
#include "klovi/platform/unicode.h"
#include "raw_values.h"

namespace klovi::library {
namespace {

using Kind = RecordingIndex::Item::Kind;

constexpr internal::RawTable<Kind> kKinds[] = {
    {Kind::recording, "recording"},      {Kind::importText, "import"},
    {Kind::importAudio, "import-audio"}, {Kind::split, "split"},
    {Kind::quickNote, "quick-note"},
};

bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

// Row and delivery go together into one shared constant block, so copying an item need not copy
// their texts.
RecordingIndex::Item::Item(std::string id, Kind kind, double date, std::string title,
                           std::optional<RecordingRow> row, std::optional<DeliveryJoin> delivery,
                           std::optional<std::string> copyId)
    : id_(std::move(id)),
      kind_(kind),
      date_(date),
      title_(std::move(title)),
      copyId_(std::move(copyId)),
      facts_(std::make_shared<const Facts>(Facts{std::move(row), std::move(delivery)})) {}

// The place the delivery reports wins over the one the ledger row names. With a row and no
// delivered path, the row's target is returned as it stands, even when it is absent or empty.
std::optional<std::string> RecordingIndex::Item::notePath() const {
  if (delivery() && present(delivery()->path)) return delivery()->path;
  if (row()) return row()->target;
  return std::nullopt;
}

// Each text is searched on its own, so a query that spans the title and the folder name finds
// nothing. A blank query matches every item.
bool RecordingIndex::Item::matches(std::string_view query) const {
  const auto trimmed = platform::unicode::trimWhiteSpace(query);
  if (trimmed.empty()) return true;
  std::vector<std::string> texts = {title_};
  const auto& d = delivery();
  if (row()) {
    if (present(row()->target)) texts.push_back(*row()->target);
    // A plain recording adds no kind word, otherwise typing "recording" would match nearly the
    // whole list. An imported text can be found by typing "import".
    if (kind_ != Kind::recording) texts.emplace_back(rawValue(kind_));
    if (d && present(d->noteTitle)) texts.push_back(*d->noteTitle);
  } else if (const auto path = notePath()) {
    // Without a row, the delivery's noteTitle is not added: build() has already made it the title
    // when there was no path to take a name from.
    texts.push_back(*path);
  }
  if (d && present(d->folderName)) texts.push_back(*d->folderName);
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& text) {
    return platform::unicode::containsIgnoringCase(text, trimmed);
  });
}

bool operator==(const RecordingIndex::Item& a, const RecordingIndex::Item& b) {
  return a.id_ == b.id_ && a.kind_ == b.kind_ && a.date_ == b.date_ && a.title_ == b.title_ &&
         a.copyId_ == b.copyId_ && a.row() == b.row() && a.delivery() == b.delivery();
}

std::string_view RecordingIndex::rawValue(Item::Kind kind) { return internal::rawOf(kKinds, kind); }

std::optional<RecordingIndex::Item::Kind> RecordingIndex::parseKind(std::string_view raw) {
  return internal::parseRaw(kKinds, raw);
}

RecordingIndex::Item::Kind RecordingIndex::kind(HistorySource source) {
  switch (source) {
    case HistorySource::recording:
      return Kind::recording;
    case HistorySource::importText:
      return Kind::importText;
    case HistorySource::importAudio:
      return Kind::importAudio;
    case HistorySource::split:
      return Kind::split;
  }
  // Reached only by a value outside the enumeration. Quick notes do not come from here, since they
  // have no ledger row; build() gives them their kind itself.
  return Kind::recording;
}

RecordingIndex RecordingIndex::build(const std::vector<RecordingRow>& rows,
                                     const Deliveries& deliveries,
                                     const HiddenNotes::Snapshot& hidden,
                                     const std::function<bool(const std::string&)>& hasSavedCopy) {
  // Landings are worked out over all rows, hidden ones included, so hiding one row does not change
  // which delivery another row is matched with.
  const ImportLandings landings(rows, deliveries);
  std::unordered_set<std::string> rowMarkers;
  rowMarkers.reserve(rows.size());
  std::vector<Item> items;
  items.reserve(rows.size());
  for (const auto& row : rows) {
    const auto marker = row.marker();
    // Before the skips: a hidden row still keeps its marker from the quick
    // notes.
    if (marker) rowMarkers.insert(*marker);
    // A row can be hidden by its own id or by its audio file; a third test follows once its
    // artifact id is known.
    if (hidden.artifactIds.contains(row.id)) continue;
    if (row.audio && hidden.audioPaths.contains(*row.audio)) continue;
    std::optional<std::string> artifactId;
    std::optional<DeliveryJoin> delivery;
    // For such an import the marker is not taken as the artifact id: the landing supplies both the
    // id and the delivery. Without a landing both stay empty, and the item then has no saved copy
    // to offer.
    if (isImportAtNoteMarker(row)) {
      delivery = landings.landing(row);
      if (delivery) artifactId = delivery->artifactId;
    } else if (marker) {
      // The marker is the artifact id even when the receipts hold nothing for it, so a copy saved
      // before any delivery is still found.
      artifactId = marker;
      if (const auto* found = deliveries.find(*marker)) delivery = found->value();
    }
    // An import's artifact id can differ from its row id, so hiding the delivered note must hide
    // the row as well.
    if (artifactId && hidden.artifactIds.contains(*artifactId)) continue;
    const auto noteTitle = delivery ? delivery->noteTitle : std::nullopt;
    std::optional<std::string> copyId;
    if (artifactId && hasSavedCopy(*artifactId)) copyId = artifactId;
    items.emplace_back(row.id, kind(row.source), row.ts,
                       RecordingRow::noteDisplayName(row.target, noteTitle), row,
                       std::move(delivery), std::move(copyId));
  }
  // The delivery table is ordered by artifact id already.
  for (const auto& join : deliveries.rows()) {
    if (join.status != DeliveryJoinStatus::delivered) continue;
    // Only UUIDs, in either letter case, become quick notes. Other artifact ids, such as those
    // that begin with "IMPORT_", fail this test and are not listed without a row.
    if (join.artifactId.size() != 36 ||
        !platform::isCanonicalUuid(join.artifactId, /*upperCaseOnly=*/false)) {
      continue;
    }
    std::string id(join.artifactId);
    // A row with this marker already stands for the note, or was hidden on purpose; adding it here
    // would show it twice or bring it back.
    if (rowMarkers.contains(id)) continue;
    if (hidden.artifactIds.contains(id)) continue;
    // The attempt time becomes the item's date, and without one the item has no place in the
    // order.
    if (!join.attemptedAt) continue;
    std::optional<std::string> copyId;
    if (hasSavedCopy(id)) copyId = id;
    DeliveryJoin value = join.value();
    std::string title = RecordingRow::noteDisplayName(value.path, value.noteTitle);
    items.emplace_back(std::move(id), Kind::quickNote, *join.attemptedAt, std::move(title),
                       std::nullopt, std::move(value), std::move(copyId));
  }
  // The sort is stable, so equal dates keep the order of insertion: a row dated 100 comes before a
  // quick note dated 100, and two such rows stay in ledger order.
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.date() > b.date(); });
  return RecordingIndex(std::move(items));
}

namespace {

// What an index is built from, read afresh from the state folder.
struct Inputs {
  HiddenNotes::Snapshot hidden;
  std::vector<RecordingRow> rows;
  RecordingIndex::Deliveries deliveries;
};

// Stops at the first input that fails. An unreadable hidden list is an error, because going on
// without it would show notes the user has hidden. Receipts have no error path: when they cannot
// be read, the reader gives an empty table and the rows appear without deliveries.
std::expected<Inputs, RecordingIndex::LoadError> readInputs(platform::FileSystem& fs,
                                                            const std::string& stateDir) {
  auto hidden = HiddenNotes(fs, stateDir).load();
  if (!hidden) return std::unexpected(hidden.error());
  auto rows = RecordingLedgerReader(fs, stateDir).loadWhole();
  if (!rows) return std::unexpected(rows.error());
  return Inputs{std::move(*hidden), std::move(*rows), ReceiptsFoldReader(fs, stateDir).load()};
}

}  // namespace

std::expected<RecordingIndex, RecordingIndex::LoadError> RecordingIndex::load(
    platform::FileSystem& fs, const std::string& stateDir) {
  const auto inputs = readInputs(fs, stateDir);
  if (!inputs) return std::unexpected(inputs.error());
  const SavedCopies copies(fs, stateDir);
  return build(inputs->rows, inputs->deliveries, inputs->hidden,
               [&](const std::string& id) { return copies.exists(id); });
}

std::expected<RecordingIndex::Item, RecordingIndex::LookupError> RecordingIndex::lookup(
    platform::FileSystem& fs, std::string_view id, const std::string& stateDir) {
  const auto inputs = readInputs(fs, stateDir);
  if (!inputs) {
    // The two error types are different variants, so the held alternative is taken out and put
    // into the wider one that can also say hidden or not found.
    return std::unexpected(
        std::visit([](const auto& error) { return LookupError(error); }, inputs.error()));
  }
  const SavedCopies copies(fs, stateDir);
  const auto hasCopy = [&](const std::string& artifact) { return copies.exists(artifact); };
  const auto find = [&](const RecordingIndex& index) -> const Item* {
    for (const auto& item : index.items()) {
      if (item.id() == id) return &item;
    }
    return nullptr;
  };
  const auto index = build(inputs->rows, inputs->deliveries, inputs->hidden, hasCopy);
  if (const Item* item = find(index)) return *item;
  // Built again without the hidden list, only to tell hidden from unknown.
  const auto unhidden = build(inputs->rows, inputs->deliveries, HiddenNotes::Snapshot{}, hasCopy);
  // An id that turns up only in the second build was removed by the hidden list; one in neither
  // build is unknown.
  return std::unexpected(NoteLoadError{find(unhidden) != nullptr ? NoteLoadError::Kind::hidden
                                                                 : NoteLoadError::Kind::notFound});
}

std::vector<RecordingIndex::Item> RecordingIndex::matching(std::string_view query) const {
  std::vector<Item> out;
  for (const auto& item : items_) {
    if (item.matches(query)) out.push_back(item);
  }
  return out;
}

// Finds the row and the artifact id under which a copy of `id` would be stored, without checking
// that the copy exists. `deliveries` is a function so that the receipts are read only in the two
// branches that need landings.
RecordingIndex::CopyPlace RecordingIndex::copyPlace(std::string_view id,
                                                    const std::vector<RecordingRow>& rows,
                                                    const std::function<Deliveries()>& deliveries) {
  const auto row = std::find_if(rows.begin(), rows.end(),
                                [&](const RecordingRow& candidate) { return candidate.id == id; });
  if (row != rows.end()) {
    if (isImportAtNoteMarker(*row)) {
      const auto landing = ImportLandings(rows, deliveries()).landing(*row);
      return {*row, landing ? std::optional<std::string>(landing->artifactId) : std::nullopt};
    }
    return {*row, row->marker()};
  }
  // Such an id names a landed import rather than a row. ".json" is added because isSiblingName()
  // judges file names; a summary such as "IMPORT_x-summary-0123456789abcdef" is left to the last
  // return.
  if (id.starts_with("IMPORT_") && !SavedCopies::isSiblingName(std::string(id) + ".json")) {
    const ImportLandings landings(rows, deliveries());
    const RecordingRow* owner = nullptr;
    int owners = 0;
    for (const auto& candidate : rows) {
      if (!candidate.marker()) continue;
      const auto landing = landings.landing(candidate);
      if (landing && landing->artifactId == id) {
        owner = &candidate;
        ++owners;
      }
    }
    // The row is named only when exactly one lands on this artifact. With two owners there is no
    // telling which is meant, so neither a row nor an id is returned, the same as with none.
    if (owners == 1) return {*owner, std::string(id)};
    return {};
  }
  return {std::nullopt, std::string(id)};
}

}  // namespace klovi::library
