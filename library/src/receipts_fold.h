// The fold of receipts-journal lines into one DeliveryJoin per artifact:
// each artifact's chain of intents, outcomes and acknowledgements, then the
// join its lines decide. Private to the library; ReceiptsFoldReader is its
// face.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "klovi/json/parser.h"
#include "klovi/library/delivery_join.h"
#include "text_index.h"

namespace klovi::library::internal {

struct ReceiptLine {
  std::int64_t v = 0;
  std::string receiptId;
  std::string profileId;
  std::optional<std::string> connector;
  std::string status;
  struct ExternalRef {
    std::optional<std::string> path, noteId, storeUUID, folderId, folderName, accountId, noteTitle,
        pageId;
    std::optional<std::vector<std::string>> blockIds;
  };
  std::optional<ExternalRef> externalRef;
  std::optional<std::string> fallback;
  std::optional<double> attemptedAt;
  std::optional<std::string> errorClass;
  std::optional<bool> retryable;
  std::optional<std::string> recovery;
  bool ack = false;
  std::optional<std::string> anchoredMarker;
};

// Decodes the line by the journal's key rules into `line`, which must be
// fresh, and its artifact id into `artifactId` (whose storage is reused);
// false when it does not decode, and both then hold a part of it.
bool decodeReceiptLine(std::string_view text, json::Parser& decoder, ReceiptLine& line,
                       std::string& artifactId);

class ReceiptsFold {
 public:
  // Adds one line (without its line feed, valid UTF-8); every call takes an
  // ordinal.
  void add(std::string_view line);
  std::map<std::string, DeliveryJoin> joins() const;

 private:
  struct Entry {
    ReceiptLine line;
    std::uint64_t index = 0;
    double time() const { return line.attemptedAt.value_or(0); }
    bool laterThan(const Entry& other) const {
      return time() > other.time() || (time() == other.time() && index > other.index);
    }
  };
  using EntryRef = std::shared_ptr<const Entry>;
  struct Chain {
    std::string artifactId;
    bool silenced = false;  // a line this reader cannot understand came
    std::set<std::string> anchors;
    EntryRef witnessed, observed, landing;
    bool acked = false;
    std::vector<std::pair<std::pair<double, std::uint64_t>, std::string>> noteIds;
    // Every line of the chain in journal order: intents, and the delivered
    // and failed lines that close an attempt.
    std::vector<EntryRef> lines;
    EntryRef failed;
  };

  json::Parser decoder_;
  std::string artifactId_;  // the current line's, kept only by its chain
  std::uint64_t index_ = 0;
  // A deque keeps each chain in place, so the index can view its id.
  std::deque<Chain> chains_;
  TextIndex<Chain> byArtifact_;
  std::unordered_set<std::string> silenced_;
};

// The line's page_id when its connector is "notion" and NotionID accepts
// it, as written.
std::optional<std::string> notionPage(const ReceiptLine& line);

}  // namespace klovi::library::internal
