// The fold of receipts-journal lines into one DeliveryJoin per artifact:
// each artifact's chain of intents, outcomes and acknowledgements, then the
// join its lines decide. Private to the library; ReceiptsFoldReader is its
// face.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batched_decoder.h"
#include "fold_storage.h"
#include "klovi/json/parser.h"
#include "klovi/library/delivery_joins.h"
#include "text_index.h"

namespace klovi::library::internal {

// One journal line as this reader decodes it. The texts are views into the
// decoder that read it, valid until that decoder parses again.
struct ReceiptLine {
  std::int64_t v = 0;
  std::string_view receiptId;
  std::string_view artifactId;
  std::string_view profileId;
  std::optional<std::string_view> connector;
  std::string_view status;
  struct ExternalRef {
    std::optional<std::string_view> path, noteId, storeUUID, folderId, folderName, accountId,
        noteTitle, pageId;
    // The first of `block_ids` when it is a list of strings, not empty.
    std::optional<std::string_view> firstBlockId;
  };
  std::optional<ExternalRef> externalRef;
  std::optional<std::string_view> fallback;
  std::optional<double> attemptedAt;
  std::optional<std::string_view> errorClass;
  std::optional<bool> retryable;
  std::optional<std::string_view> recovery;
  bool ack = false;
  std::optional<std::string_view> anchoredMarker;
};

// Decodes the line by the journal's key rules into `line`, which must be
// fresh; false when it does not decode, and `line` then holds a part of it.
bool decodeReceiptLine(std::string_view text, json::Parser& decoder, ReceiptLine& line);

// The line's page_id when its connector is "notion" and NotionID accepts
// it, as written.
std::optional<std::string_view> notionPage(const ReceiptLine& line);

// Copies every text of `line` into `texts` and points the line at the
// copies.
void keepTexts(ReceiptLine& line, TextArena& texts);

// One journal line decoded apart from the fold (on a helper thread of a
// BatchedDecoder), its texts in the work's arena.
struct DecodedReceiptLine {
  bool decoded = false;  // false: blank or not a line this reader can use
  ReceiptLine line;
};

// Repairs, trims and decodes lines as ReceiptsFold::add does.
class ReceiptLineWork : public JsonLineWork {
 public:
  using Record = DecodedReceiptLine;
  // `line` without its line feed, in any bytes.
  void decode(std::string_view line, Record& record);
};

class ReceiptsFold {
 public:
  // Adds one line (without its line feed, valid UTF-8); every call takes an
  // ordinal.
  void add(std::string_view line);
  // Adds one line decoded apart: the same as add() of the line it came from.
  // Its texts must stay where they are while the fold lives: in `work`,
  // handed over with adoptTexts(work) before `work` decodes again.
  void add(const DecodedReceiptLine& decoded);
  // Keeps the texts of the lines `work` decoded for the fold's lifetime.
  void adoptTexts(ReceiptLineWork& work);
  // The joins of what `fold` was given, as a table that keeps `fold`
  // alive and views its texts. Called once, after the last line.
  static DeliveryJoins table(std::shared_ptr<ReceiptsFold> fold);

 private:
  enum class Status : std::uint8_t { intent, delivered, failed };
  // The rest of where an Apple Notes or Notion delivery landed; kept apart
  // so that a file-system landing carries none of it.
  struct Place {
    std::optional<std::string_view> storeUUID, folderId, folderName, accountId, noteTitle;
    std::optional<std::string_view> notionPageId;  // validated, as written
    std::optional<std::string_view> firstBlockId;
  };
  // Where a plain delivered line says the note landed.
  struct Landing {
    std::optional<std::string_view> path, noteId;
    const Place* place = nullptr;  // none when the line names none of it
  };
  // What only a failure or a fallback delivery carries.
  struct Outcome {
    std::optional<std::string_view> fallback, errorClass, recovery;
  };
  // What a join may take from one line, its texts in the fold's arena. One
  // entry may sit in several slots of a chain at once.
  struct Entry {
    std::uint64_t index = 0;
    std::optional<double> attemptedAt;
    std::string_view receiptId;
    std::string_view profileId;
    std::optional<std::string_view> connector;
    const Outcome* outcome = nullptr;  // none when the line has none of it
    const Landing* landing = nullptr;  // plain delivered lines with external_ref only
    const Entry* previous = nullptr;   // the chain's line before this one
    Status status = Status::intent;
    bool ack = false;
    std::optional<bool> retryable;
    double time() const { return attemptedAt.value_or(0); }
    bool laterThan(const Entry& other) const {
      return time() > other.time() || (time() == other.time() && index > other.index);
    }
    std::optional<std::string_view> fallback() const {
      return outcome ? outcome->fallback : std::nullopt;
    }
    std::optional<std::string_view> errorClass() const {
      return outcome ? outcome->errorClass : std::nullopt;
    }
    std::optional<std::string_view> recovery() const {
      return outcome ? outcome->recovery : std::nullopt;
    }
  };
  struct Chain {
    std::string_view artifactId;
    bool silenced = false;  // a line this reader cannot understand came
    bool acked = false;
    std::vector<std::string_view> anchors;  // as they came; sorted and deduplicated when joined
    const Entry* witnessed = nullptr;
    const Entry* observed = nullptr;
    const Entry* landing = nullptr;
    const Entry* failed = nullptr;
    // The chain's latest line; with `previous` the chain's lines in reverse
    // journal order: intents, and the delivered and failed lines that close
    // an attempt.
    const Entry* last = nullptr;
    std::vector<std::pair<std::pair<double, std::uint64_t>, std::string_view>> noteIds;
    std::vector<std::string_view> priorNoteIds;  // noteIds oldest first, once joined
  };

  // Folds a decoded line that took the ordinal `index`.
  void take(const ReceiptLine& line, std::uint64_t index);

  // Steps of table(). The join row of `chain`, decided by `chosen` (the
  // delivered line it shows) or else `open` (its interrupted intent) or
  // else its failed line; its rarer texts go to details_.
  void fillRow(DeliveryJoins::Row& row, Chain& chain, const Entry* chosen, const Entry* open);
  // The attempt's own fields of `entry` on `row`.
  static void takeAttempt(DeliveryJoins::Row& row, const Entry& entry);

  json::Parser decoder_;
  std::uint64_t index_ = 0;
  TextArena texts_;
  ChunkedList<Entry> entries_;
  ChunkedList<Landing> landings_;
  ChunkedList<Place> places_;
  ChunkedList<Outcome> outcomes_;
  ChunkedList<DeliveryJoins::Details> details_;  // of the rows table() makes
  ChunkedList<Chain> chains_;
  TextIndex<Chain> byArtifact_;
  Chain* recent_ = nullptr;  // the chain of the last line added
};

}  // namespace klovi::library::internal
