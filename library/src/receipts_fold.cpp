#include "receipts_fold.h"

#include <algorithm>
#include <unordered_set>

#include "klovi/delivery/notion_id.h"
#include "klovi/json/key_table.h"
#include "klovi/json/node.h"
#include "ledger_common.h"

namespace klovi::library::internal {
namespace {

using json::Node;

enum Key : std::size_t {
  kV,
  kReceiptId,
  kArtifactId,
  kProfileId,
  kConnector,
  kStatus,
  kExternalRef,
  kFallback,
  kAttempt,
  kAttemptedAt,
  kError,
  kRecovery,
  kAck,
  kOperation,
  kTargetHint,
  kKeyCount,
};

constexpr json::KeyTable kKeys = {
    "v",      "receipt_id",   "artifact_id", "profile_id", "connector",
    "status", "external_ref", "fallback",    "attempt",    "attempted_at",
    "error",  "recovery",     "ack",         "operation",  "target_hint",
};

// A strict optional member: absent or null gives none and true; a value of
// another type gives false (the whole line fails).
bool strictString(const std::optional<Node>& node, std::optional<std::string>& out) {
  if (!node || node->isNull()) return true;
  const auto text = node->stringValue();
  if (!text) return false;
  out = std::string(*text);
  return true;
}

// A required string: present and a string, else the line fails.
bool requiredString(const Node* slots, std::uint64_t filed, Key key, std::string& out) {
  if (!((filed >> key) & 1)) return false;
  const auto text = slots[key].stringValue();
  if (!text) return false;
  out.assign(*text);
  return true;
}

std::optional<Node> slot(const Node* slots, std::uint64_t filed, Key key) {
  if (!((filed >> key) & 1)) return std::nullopt;
  return slots[key];
}

bool decodeExternalRef(const Node& node, ReceiptLine::ExternalRef& ref) {
  if (!node.isObject()) return false;
  if (!strictString(node.find("path"), ref.path) ||
      !strictString(node.find("note_id"), ref.noteId) ||
      !strictString(node.find("store_uuid"), ref.storeUUID) ||
      !strictString(node.find("folder_id"), ref.folderId) ||
      !strictString(node.find("folder_name"), ref.folderName) ||
      !strictString(node.find("account_id"), ref.accountId) ||
      !strictString(node.find("note_title"), ref.noteTitle)) {
    return false;
  }
  // Lenient members: a bad value reads as absent and the line survives.
  if (const auto page = node.find("page_id")) {
    if (const auto text = page->stringValue()) ref.pageId = std::string(*text);
  }
  if (const auto blocks = node.find("block_ids"); blocks && blocks->isArray()) {
    std::vector<std::string> ids;
    bool allStrings = true;
    for (const Node& element : blocks->elements()) {
      const auto text = element.stringValue();
      if (!text) {
        allStrings = false;
        break;
      }
      ids.emplace_back(*text);
    }
    if (allStrings) ref.blockIds = std::move(ids);
  }
  return true;
}

// What every join takes from the line that decides it.
void takeAttempt(DeliveryJoin& join, const ReceiptLine& line) {
  join.receiptId = line.receiptId;
  join.connector = line.connector;
  join.profileId = line.profileId;
  join.attemptedAt = line.attemptedAt;
}

}  // namespace

bool decodeReceiptLine(std::string_view text, json::Parser& decoder, ReceiptLine& line,
                       std::string& artifactId) {
  const auto root = decoder.parse(text);
  if (!root || !root->isObject()) return false;
  Node slots[kKeyCount];
  const std::uint64_t filed = root->fileMembers(kKeys, slots);

  const auto v = slot(slots, filed, kV);
  const auto version = v ? integer(*v) : std::nullopt;
  if (!version) return false;
  line.v = *version;
  if (!requiredString(slots, filed, kReceiptId, line.receiptId) ||
      !requiredString(slots, filed, kArtifactId, artifactId) ||
      !requiredString(slots, filed, kProfileId, line.profileId) ||
      !requiredString(slots, filed, kStatus, line.status) ||
      !strictString(slot(slots, filed, kConnector), line.connector) ||
      !strictString(slot(slots, filed, kFallback), line.fallback) ||
      !strictString(slot(slots, filed, kRecovery), line.recovery)) {
    return false;
  }
  if (const auto ref = slot(slots, filed, kExternalRef); ref && !ref->isNull()) {
    line.externalRef.emplace();
    if (!decodeExternalRef(*ref, *line.externalRef)) return false;
  }
  if (const auto attempt = slot(slots, filed, kAttempt); attempt && !attempt->isNull()) {
    if (!integer(*attempt)) return false;
  }
  if (const auto at = slot(slots, filed, kAttemptedAt); at && !at->isNull()) {
    line.attemptedAt = at->numericValue();
    if (!line.attemptedAt) return false;
  }
  if (const auto error = slot(slots, filed, kError); error && !error->isNull()) {
    if (!error->isObject() || !strictString(error->find("class"), line.errorClass)) {
      return false;
    }
    if (const auto retryable = error->find("retryable"); retryable && !retryable->isNull()) {
      if (retryable->type() != Node::Type::boolean) return false;
      line.retryable = retryable->boolean();
    }
  }
  if (const auto ack = slot(slots, filed, kAck); ack && !ack->isNull()) {
    if (ack->type() != Node::Type::boolean) return false;
    line.ack = ack->boolean();
  }
  const auto operation = slot(slots, filed, kOperation);
  const auto hint = slot(slots, filed, kTargetHint);
  if (operation && operation->stringValue() == "anchored_replace" && hint && hint->isObject()) {
    if (const auto anchor = hint->find("anchor_marker")) {
      if (const auto marker = anchor->stringValue(); marker && !marker->empty()) {
        line.anchoredMarker = std::string(*marker);
      }
    }
  }
  return true;
}

std::optional<std::string> notionPage(const ReceiptLine& line) {
  if (line.connector != "notion" || !line.externalRef || !line.externalRef->pageId) {
    return std::nullopt;
  }
  if (!delivery::NotionID::canonical(*line.externalRef->pageId)) return std::nullopt;
  return line.externalRef->pageId;
}

void ReceiptsFold::add(std::string_view text) {
  const auto chainId = [](const Chain& chain) -> std::string_view { return chain.artifactId; };
  const std::uint64_t index = index_++;
  const auto trimmed = trimSpacesAndTabs(text);
  if (trimmed.empty()) return;
  // Decoded in place: a line is a large record, and most lines are kept.
  auto made = std::make_shared<Entry>();
  ReceiptLine* decoded = &made->line;
  if (!decodeReceiptLine(trimmed, decoder_, *decoded, artifactId_) ||
      silenced_.contains(artifactId_)) {
    return;
  }
  const std::string& status = decoded->status;
  if ((decoded->v != 1 && decoded->v != 2) ||
      (status != "delivered" && status != "failed" && status != "intent")) {
    // A line this reader cannot understand could change the artifact's
    // answer, so the artifact gets none rather than a wrong one.
    if (Chain* chain = byArtifact_.find(artifactId_, chainId)) {
      Chain emptied;
      emptied.artifactId = std::move(chain->artifactId);
      emptied.silenced = true;
      *chain = std::move(emptied);
    }
    silenced_.insert(artifactId_);
    return;
  }
  made->index = index;
  const EntryRef entry = std::move(made);
  const ReceiptLine& line = entry->line;
  Chain* found = byArtifact_.find(artifactId_, chainId);
  if (found == nullptr) {
    found = &chains_.emplace_back();
    found->artifactId = artifactId_;
    byArtifact_.insert(found->artifactId, found);
  }
  Chain& chain = *found;
  chain.lines.push_back(entry);
  if (line.anchoredMarker) chain.anchors.insert(*line.anchoredMarker);
  const auto takeIfLater = [&](EntryRef& slotRef) {
    if (!slotRef || entry->laterThan(*slotRef)) slotRef = entry;
  };
  if (line.status == "delivered") {
    takeIfLater(chain.landing);
    if (line.ack) {
      chain.acked = true;
      return;
    }
    takeIfLater(chain.observed);
    const auto& ref = line.externalRef;
    const bool namesPlace = (ref && ref->path && !ref->path->empty()) ||
                            (ref && ref->noteId && !ref->noteId->empty()) ||
                            notionPage(line).has_value();
    if (namesPlace) takeIfLater(chain.witnessed);
    if (ref && ref->noteId && !ref->noteId->empty()) {
      chain.noteIds.push_back({{entry->time(), entry->index}, *ref->noteId});
    }
  } else if (line.status == "failed") {
    takeIfLater(chain.failed);
  }
}

std::map<std::string, DeliveryJoin> ReceiptsFold::joins() const {
  // Every other line the fold keeps is delivered or failed.
  const auto isIntent = [](const Entry& entry) { return entry.line.status == "intent"; };
  // The receipt ids that a delivered or failed line closed, in any chain;
  // gathered only once an open intent may decide a join, which a journal
  // of settled deliveries never needs.
  std::unordered_set<std::string_view> closed;
  bool gathered = false;
  const auto isClosed = [&](const EntryRef& intent) {
    if (!gathered) {
      std::size_t terminal = 0;
      for (const auto& chain : chains_) terminal += chain.lines.size();
      closed.reserve(terminal);
      for (const auto& chain : chains_) {
        for (const auto& entry : chain.lines) {
          if (!isIntent(*entry)) closed.insert(entry->line.receiptId);
        }
      }
      gathered = true;
    }
    return closed.contains(intent->line.receiptId);
  };
  // Made in key order, each join goes in at the map's end.
  std::vector<const Chain*> order;
  order.reserve(chains_.size());
  for (const auto& chain : chains_) {
    if (!chain.silenced) order.push_back(&chain);
  }
  std::sort(order.begin(), order.end(),
            [](const Chain* a, const Chain* b) { return a->artifactId < b->artifactId; });
  std::map<std::string, DeliveryJoin> out;
  for (const Chain* each : order) {
    const Chain& chain = *each;
    const std::string& id = chain.artifactId;
    DeliveryJoin join;
    join.artifactId = id;
    join.anchoredMarkers.assign(chain.anchors.begin(), chain.anchors.end());
    const EntryRef chosen = chain.witnessed  ? chain.witnessed
                            : chain.observed ? chain.observed
                                             : chain.landing;
    if (chosen) {
      const ReceiptLine& line = chosen->line;
      join.status = DeliveryJoinStatus::delivered;
      // An acknowledgement vouches that the note arrived, not where.
      if (!line.ack && line.externalRef) {
        const auto& ref = *line.externalRef;
        join.path = ref.path;
        join.noteId = ref.noteId;
        join.storeUUID = ref.storeUUID;
        join.folderId = ref.folderId;
        join.folderName = ref.folderName;
        join.accountId = ref.accountId;
        join.noteTitle = ref.noteTitle;
        join.notionPageId = notionPage(line);
        if (join.notionPageId && ref.blockIds && !ref.blockIds->empty()) {
          join.notionBlockId = ref.blockIds->front();
        }
      }
      takeAttempt(join, line);
      join.fallback = line.fallback;
      join.acked = chain.acked;
      auto noteIds = chain.noteIds;
      std::stable_sort(noteIds.begin(), noteIds.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      for (auto& [key, noteId] : noteIds) join.priorNoteIds.push_back(std::move(noteId));
      out.emplace_hint(out.end(), id, std::move(join));
      continue;
    }
    const auto open = std::find_if(chain.lines.rbegin(), chain.lines.rend(),
                                   [&](const auto& e) { return isIntent(*e) && !isClosed(e); });
    if (open != chain.lines.rend()) {
      const ReceiptLine& line = (*open)->line;
      join.status = DeliveryJoinStatus::interrupted;
      takeAttempt(join, line);
      out.emplace_hint(out.end(), id, std::move(join));
      continue;
    }
    if (chain.failed) {
      const ReceiptLine& line = chain.failed->line;
      join.status = DeliveryJoinStatus::failed;
      takeAttempt(join, line);
      join.fallback = line.fallback;
      join.errorClass = line.errorClass;
      join.retryable = line.retryable;
      join.indeterminate =
          DeliveryJoin::needsHumanResolution(line.recovery, line.errorClass, line.retryable);
      out.emplace_hint(out.end(), id, std::move(join));
    }
  }
  return out;
}

}  // namespace klovi::library::internal
