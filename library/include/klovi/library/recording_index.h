// library::RecordingIndex: the list of notes the library shows, newest
// first: the usage ledger's rows (recordings, imports, splits) joined with
// each note's delivery state, without the hidden notes, with whether a saved
// copy exists, plus the quick notes that exist only as delivered artifacts.
// It keeps nothing between calls and writes nothing.
//
// Threading: a value; the loaders read the state folder afresh on the
// caller's thread and may run on any thread at once.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "klovi/library/delivery_joins.h"
#include "klovi/library/hidden_notes.h"
#include "klovi/library/note_load_error.h"
#include "klovi/library/recording_ledger_reader.h"
#include "klovi/library/recording_row.h"
#include "klovi/platform/file_system.h"

namespace klovi::library {

class RecordingIndex {
 public:
  using Deliveries = DeliveryJoins;

  class Item {
   public:
    enum class Kind { recording, importText, importAudio, split, quickNote };

    Item(std::string id, Kind kind, double date, std::string title, std::optional<RecordingRow> row,
         std::optional<DeliveryJoin> delivery, std::optional<std::string> copyId);

    const std::string& id() const { return id_; }
    Kind kind() const { return kind_; }
    double date() const { return date_; }  // seconds since 1970
    const std::string& title() const { return title_; }
    const std::optional<std::string>& copyId() const { return copyId_; }
    bool hasSavedCopy() const { return copyId_.has_value(); }
    // Shared by every copy of the item; absent for a quick note's row, or
    // when no delivery was joined.
    const std::optional<RecordingRow>& row() const { return facts_->row; }
    const std::optional<DeliveryJoin>& delivery() const { return facts_->delivery; }
    // The delivery's non-empty path, else the row's target, else none.
    std::optional<std::string> notePath() const;

    // The query, trimmed of white space and line breaks, occurs in one of
    // the item's texts (title, target, kind word, note title, folder name)
    // regardless of letter case; an empty query matches every item.
    bool matches(std::string_view query) const;

    friend bool operator==(const Item& a, const Item& b);

   private:
    struct Facts {
      std::optional<RecordingRow> row;
      std::optional<DeliveryJoin> delivery;
    };
    std::string id_;
    Kind kind_;
    double date_;
    std::string title_;
    std::optional<std::string> copyId_;
    std::shared_ptr<const Facts> facts_;
  };

  // Why the index could not be loaded: the hidden-notes list or the usage
  // ledger could not be read.
  using LoadError = std::variant<HiddenNotes::ReadError, RecordingLedgerReader::ReadError>;
  // ... or, for a lookup, the item is hidden or no item has the id.
  using LookupError =
      std::variant<HiddenNotes::ReadError, RecordingLedgerReader::ReadError, NoteLoadError>;

  struct CopyPlace {
    std::optional<RecordingRow> row;
    std::optional<std::string> copyId;
  };

  explicit RecordingIndex(std::vector<Item> items) : items_(std::move(items)) {}

  const std::vector<Item>& items() const { return items_; }

  // "recording", "import", "import-audio", "split", "quick-note".
  static std::string_view rawValue(Item::Kind kind);
  static std::optional<Item::Kind> parseKind(std::string_view raw);
  static Item::Kind kind(HistorySource source);

  // The index of `stateDir`: hidden list, whole ledger, receipts, copies.
  [[nodiscard]] static std::expected<RecordingIndex, LoadError> load(platform::FileSystem& fs,
                                                                     const std::string& stateDir);

  // The item with exactly `id`; NoteLoadError hidden when only the hidden
  // list keeps it out, notFound when no item has it.
  [[nodiscard]] static std::expected<Item, LookupError> lookup(platform::FileSystem& fs,
                                                               std::string_view id,
                                                               const std::string& stateDir);

  // The index of these inputs; `hasSavedCopy` tells whether an artifact id
  // has a saved copy. Never fails.
  static RecordingIndex build(const std::vector<RecordingRow>& rows, const Deliveries& deliveries,
                              const HiddenNotes::Snapshot& hidden,
                              const std::function<bool(const std::string&)>& hasSavedCopy);

  // The items, in index order, that match `query`.
  std::vector<Item> matching(std::string_view query) const;

  // Where the saved copy of the item `id` lies, and its row. `deliveries`
  // is called only when an import landing must be resolved.
  static CopyPlace copyPlace(std::string_view id, const std::vector<RecordingRow>& rows,
                             const std::function<Deliveries()>& deliveries);

  friend bool operator==(const RecordingIndex&, const RecordingIndex&) = default;

 private:
  std::vector<Item> items_;
};

}  // namespace klovi::library
