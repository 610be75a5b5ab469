/*
 * Reduces a journal of delivery receipt lines to at most one row per artifact that tells how its
 * delivery stands. A line is decoded into text views, the views are moved into an arena, and the
 * line is then filed in its artifact's chain. Lines may be decoded by the fold itself or
 * beforehand by a separate work object, whose texts the fold then adopts. Both ways advance the
 * same line counter, so lines must be added in journal order, blank and unreadable ones included.
 * Building the table comes last: it picks the deciding entry of each chain and keeps the fold
 * alive behind the rows.
 */
#include "receipts_fold.h"

#include <algorithm>
#include <tuple>
#include <unordered_set>

#include "klovi/delivery/core/notion_id.h"
#include "klovi/json/key_table.h"
#include "klovi/json/node.h"
#include "ledger_common.h"

namespace klovi::library::internal {
namespace {

using json::Node;

// Each enumerator is both the slot index and the bit position of its word in kKeys, so the two
// lists must keep the same order. A new key goes at the same place in both, before kKeyCount,
// which sizes the slot array. The bits live in one 64-bit mask, which limits the number of keys.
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

constexpr json::KeyTable kRefKeys = {
    "path",       "note_id",    "store_uuid", "folder_id", "folder_name",
    "account_id", "note_title", "page_id",    "block_ids",
};

// Paired by position with kRefKeys, in the same way as Key with kKeys.
enum RefKey : std::size_t {
  kPath,
  kNoteId,
  kStoreUUID,
  kFolderId,
  kFolderName,
  kAccountId,
  kNoteTitle,
  kPageId,
  kBlockIds,
};

// A strict optional member: absent or null gives none and true; a value of
// another type gives false (the whole line fails).
bool strictString(const std::optional<Node>& node, std::optional<std::string_view>& out) {
  if (!node || node->isNull()) return true;
  out = node->stringValue();
  return out.has_value();
}

// A required string: present and a string, else the line fails.
bool requiredString(const Node* slots, std::uint64_t filed, Key key, std::string_view& out) {
  // The bit tells whether the line had this member; without it the slot holds nothing that was
  // read from the line.
  if (!((filed >> key) & 1)) return false;
  const auto text = slots[key].stringValue();
  if (!text) return false;
  out = *text;
  return true;
}

// Templated so that both key enumerations can index their own slots. An absent member becomes
// none, which strictString accepts.
template <typename Keys>
std::optional<Node> slot(const Node* slots, std::uint64_t filed, Keys key) {
  if (!((filed >> key) & 1)) return std::nullopt;
  return slots[key];
}

// Members come in two grades. A wrong type in one of the seven strict texts fails the whole
// receipt line, while a bad page id or block list is only dropped.
bool decodeExternalRef(const Node& node, ReceiptLine::ExternalRef& ref) {
  if (!node.isObject()) return false;
  Node slots[kRefKeys.size()];
  const std::uint64_t filed = node.fileMembers(kRefKeys, slots);
  if (!strictString(slot(slots, filed, kPath), ref.path) ||
      !strictString(slot(slots, filed, kNoteId), ref.noteId) ||
      !strictString(slot(slots, filed, kStoreUUID), ref.storeUUID) ||
      !strictString(slot(slots, filed, kFolderId), ref.folderId) ||
      !strictString(slot(slots, filed, kFolderName), ref.folderName) ||
      !strictString(slot(slots, filed, kAccountId), ref.accountId) ||
      !strictString(slot(slots, filed, kNoteTitle), ref.noteTitle)) {
    return false;
  }
  // Lenient members: a bad value reads as absent and the line survives.
  if (const auto page = slot(slots, filed, kPageId)) ref.pageId = page->stringValue();
  if (const auto blocks = slot(slots, filed, kBlockIds); blocks && blocks->isArray()) {
    // One element that is not a string discards the whole list: ["a","b"] gives "a", while ["a",3]
    // gives none, as does an empty array.
    std::optional<std::string_view> first;
    bool allStrings = true;
    for (const Node& element : blocks->elements()) {
      const auto text = element.stringValue();
      if (!text) {
        allStrings = false;
        break;
      }
      if (!first) first = text;
    }
    if (allStrings) ref.firstBlockId = first;
  }
  return true;
}

}  // namespace

// On false the line may be partly filled and must be dropped. Absent members leave their fields as
// they were, so the caller should pass a fresh line. The views in it last only until the decoder's
// next parse, hence keepTexts right after.
bool decodeReceiptLine(std::string_view text, json::Parser& decoder, ReceiptLine& line) {
  const auto root = decoder.parse(text);
  if (!root || !root->isObject()) return false;
  Node slots[kKeyCount];
  const std::uint64_t filed = root->fileMembers(kKeys, slots);

  const auto v = slot(slots, filed, kV);
  // Only the type is checked here. A line with v 3 still decodes, so that take can see it and
  // silence the artifact; failing it here would let the older lines decide.
  const auto version = v ? integer(*v) : std::nullopt;
  if (!version) return false;
  line.v = *version;
  if (!requiredString(slots, filed, kReceiptId, line.receiptId) ||
      !requiredString(slots, filed, kArtifactId, line.artifactId) ||
      !requiredString(slots, filed, kProfileId, line.profileId) ||
      !requiredString(slots, filed, kStatus, line.status) ||
      !strictString(slot(slots, filed, kConnector), line.connector) ||
      !strictString(slot(slots, filed, kFallback), line.fallback) ||
      !strictString(slot(slots, filed, kRecovery), line.recovery)) {
    return false;
  }
  if (const auto ref = slot(slots, filed, kExternalRef); ref && !ref->isNull()) {
    // Made before its members are read, so an empty object still counts as a reference that is
    // present.
    line.externalRef.emplace();
    if (!decodeExternalRef(*ref, *line.externalRef)) return false;
  }
  if (const auto attempt = slot(slots, filed, kAttempt); attempt && !attempt->isNull()) {
    // The attempt number is checked for its type but not stored.
    if (!integer(*attempt)) return false;
  }
  if (const auto at = slot(slots, filed, kAttemptedAt); at && !at->isNull()) {
    line.attemptedAt = at->numericValue();
    if (!line.attemptedAt) return false;
  }
  if (const auto error = slot(slots, filed, kError); error && !error->isNull()) {
    // The class follows the strict rule: absent or null is fine, another type fails the line.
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
  // This part is lenient: another operation, a missing hint or an empty marker just leaves no
  // anchored marker, and the line stays valid.
  if (operation && operation->stringValue() == "anchored_replace" && hint && hint->isObject()) {
    if (const auto anchor = hint->find("anchor_marker")) {
      if (const auto marker = anchor->stringValue(); marker && !marker->empty()) {
        line.anchoredMarker = marker;
      }
    }
  }
  return true;
}

// Gives the page id only for the "notion" connector and only if NotionID accepts it. The text
// returned is the one from the line, not a canonical form.
std::optional<std::string_view> notionPage(const ReceiptLine& line) {
  if (line.connector != "notion" || !line.externalRef || !line.externalRef->pageId) {
    return std::nullopt;
  }
  if (!delivery::NotionID::canonical(*line.externalRef->pageId)) return std::nullopt;
  return line.externalRef->pageId;
}

// Points each text of the line at a copy in the arena. A text field added to ReceiptLine must be
// added here too, or it would keep pointing into the parser's memory, which the next line
// overwrites.
void keepTexts(ReceiptLine& line, TextArena& texts) {
  const auto keep = [&](std::optional<std::string_view>& text) {
    if (text) text = texts.keep(*text);
  };
  line.receiptId = texts.keep(line.receiptId);
  line.artifactId = texts.keep(line.artifactId);
  line.profileId = texts.keep(line.profileId);
  line.status = texts.keep(line.status);
  keep(line.connector);
  keep(line.fallback);
  keep(line.errorClass);
  keep(line.recovery);
  keep(line.anchoredMarker);
  if (auto& ref = line.externalRef) {
    for (auto* text : {&ref->path, &ref->noteId, &ref->storeUUID, &ref->folderId, &ref->folderName,
                       &ref->accountId, &ref->noteTitle, &ref->pageId, &ref->firstBlockId}) {
      keep(*text);
    }
  }
}

void ReceiptLineWork::decode(std::string_view raw, Record& record) {
  withRepairedUtf8(raw, [&](std::string_view text) {
    const auto trimmed = trimSpacesAndTabs(text);
    // A blank line returns before the record is touched, so its decoded flag stays as it was.
    if (trimmed.empty()) return;
    record.decoded = decodeReceiptLine(trimmed, decoder_, record.line);
    // The views point into the parser, which the next line reuses.
    if (record.decoded) keepTexts(record.line, texts_);
  });
}

void ReceiptsFold::add(std::string_view text) {
  // The index advances before the early returns, so a skipped line still uses up its number and
  // positions agree with the overload for decoded lines.
  const std::uint64_t index = index_++;
  const auto trimmed = trimSpacesAndTabs(text);
  if (trimmed.empty()) return;
  ReceiptLine line;
  if (!decodeReceiptLine(trimmed, decoder_, line)) return;
  keepTexts(line, texts_);
  take(line, index);
}

void ReceiptsFold::add(const DecodedReceiptLine& decoded) {
  const std::uint64_t index = index_++;
  // Entries copy the views, not the characters, so the work object's texts must be handed over
  // through adoptTexts to outlive it.
  if (decoded.decoded) take(decoded.line, index);
}

void ReceiptsFold::adoptTexts(ReceiptLineWork& work) { work.handTextsTo(texts_); }

// Files one line in its artifact's chain and updates the chain's best candidates. Pointers to
// chains, entries, outcomes, landings and places are held while more are appended, so those stores
// must never move their elements.
void ReceiptsFold::take(const ReceiptLine& line, std::uint64_t index) {
  const auto chainId = [](const Chain& chain) -> std::string_view { return chain.artifactId; };
  // An attempt's closing line mostly follows its intent, so the chain of
  // the line before is tried first, without a lookup in the index.
  Chain* chain = recent_;
  if (chain == nullptr || chain->artifactId != line.artifactId) {
    chain = &byArtifact_.findOrAdd(line.artifactId, chainId, [&] {
      Chain& made = chains_.emplace_back();
      made.artifactId = line.artifactId;
      return &made;
    });
  }
  // Once silenced, a chain ignores all later lines, even ones that could be understood.
  if (chain->silenced) return;
  recent_ = chain;
  std::optional<Status> status;
  if (line.status == "delivered") {
    status = Status::delivered;
  } else if (line.status == "failed") {
    status = Status::failed;
  } else if (line.status == "intent") {
    status = Status::intent;
  }
  // A line with v 3, or with a status word outside the three above, silences its artifact.
  if ((line.v != 1 && line.v != 2) || !status) {
    // A line this reader cannot understand could change the artifact's
    // answer, so the artifact gets none rather than a wrong one. Its chain
    // stays, emptied, to drop the artifact's later lines.
    const std::string_view id = chain->artifactId;
    *chain = Chain{};
    // The id must be put back after the reset, because the index reads it from the chain to match
    // later lines.
    chain->artifactId = id;
    chain->silenced = true;
    return;
  }
  Entry& entry = entries_.emplace_back();
  entry.index = index;
  entry.status = *status;
  entry.ack = line.ack;
  entry.retryable = line.retryable;
  entry.attemptedAt = line.attemptedAt;
  entry.receiptId = line.receiptId;
  entry.profileId = line.profileId;
  entry.connector = line.connector;
  // Made only when there is something to hold; otherwise the entry has no outcome and readers must
  // check for that.
  if (line.fallback || line.errorClass || line.recovery) {
    Outcome& outcome = outcomes_.emplace_back();
    outcome.fallback = line.fallback;
    outcome.errorClass = line.errorClass;
    outcome.recovery = line.recovery;
    entry.outcome = &outcome;
  }
  // Links backwards, so a walk from chain->last meets the newest line first.
  entry.previous = chain->last;
  chain->last = &entry;
  // Markers are gathered from intents and failures as well as deliveries, so this stands before
  // the branches on status and the early return for acknowledgements.
  if (line.anchoredMarker) chain->anchors.push_back(*line.anchoredMarker);
  // Keeps the latest candidate as laterThan judges it, not simply the last one added.
  const auto takeIfLater = [&](const Entry*& slotRef) {
    if (slotRef == nullptr || entry.laterThan(*slotRef)) slotRef = &entry;
  };
  // Delivered lines feed three ever narrower candidates: landing takes each one, observed leaves
  // out acknowledgements, and witnessed also needs a named place. The table later prefers them in
  // the reverse order.
  if (*status == Status::delivered) {
    takeIfLater(chain->landing);
    if (line.ack) {
      chain->acked = true;
      // Leaving here keeps acknowledgements out of the observed and witnessed candidates and out
      // of the note ids.
      return;
    }
    takeIfLater(chain->observed);
    const auto& ref = line.externalRef;
    const auto notion = notionPage(line);
    // A non-empty path, a non-empty note id or an accepted Notion page is enough to name a place;
    // a folder or title alone is not.
    const bool namesPlace = (ref && ref->path && !ref->path->empty()) ||
                            (ref && ref->noteId && !ref->noteId->empty()) || notion.has_value();
    if (namesPlace) takeIfLater(chain->witnessed);
    if (ref) {
      Landing& landing = landings_.emplace_back();
      landing.path = ref->path;
      landing.noteId = ref->noteId;
      // The rarer members get their own record only when the line has at least one, so a plain
      // file delivery carries just its landing.
      if (ref->storeUUID || ref->folderId || ref->folderName || ref->accountId || ref->noteTitle ||
          notion || ref->firstBlockId) {
        Place& place = places_.emplace_back();
        place.storeUUID = ref->storeUUID;
        place.folderId = ref->folderId;
        place.folderName = ref->folderName;
        place.accountId = ref->accountId;
        place.noteTitle = ref->noteTitle;
        place.notionPageId = notion;
        place.firstBlockId = ref->firstBlockId;
        landing.place = &place;
      }
      entry.landing = &landing;
      if (landing.noteId && !landing.noteId->empty()) {
        // Stored with time and line index, so that fillRow can order the ids by time and settle
        // equal times by journal position.
        chain->noteIds.push_back({{entry.time(), entry.index}, *landing.noteId});
      }
    }
  } else if (*status == Status::failed) {
    takeIfLater(chain->failed);
  }
}

void ReceiptsFold::takeAttempt(DeliveryJoins::Row& row, const Entry& entry) {
  row.receiptId = entry.receiptId;
  row.connector = entry.connector;
  row.profileId = entry.profileId;
  row.attemptedAt = entry.attemptedAt;
}

// Fills the row from the first that exists: the chosen delivery, the open intent, the latest
// failure. With the first two null, chain.failed must be set, which the table checks before
// calling. Call it once per chain, since it appends to the chain's prior note ids and a second
// call would list them twice.
void ReceiptsFold::fillRow(DeliveryJoins::Row& row, Chain& chain, const Entry* chosen,
                           const Entry* open) {
  row.artifactId = chain.artifactId;
  if (!chain.anchors.empty()) {
    // Sorted first because unique drops only neighbouring duplicates: b, a, b becomes a, b.
    std::sort(chain.anchors.begin(), chain.anchors.end());
    chain.anchors.erase(std::unique(chain.anchors.begin(), chain.anchors.end()),
                        chain.anchors.end());
    row.anchoredMarkers = chain.anchors;
  }
  // The row's rarer texts, made when it has any.
  DeliveryJoins::Details* more = nullptr;
  const auto details = [&]() -> DeliveryJoins::Details& {
    // The first use creates the record and links it to the row; later uses return the same one, so
    // a row without rare texts has no details.
    if (more == nullptr) row.details = more = &details_.emplace_back();
    return *more;
  };
  if (chosen != nullptr) {
    row.status = DeliveryJoinStatus::delivered;
    // An acknowledgement vouches that the note arrived, not where.
    if (!chosen->ack && chosen->landing != nullptr) {
      const Landing& landing = *chosen->landing;
      row.path = landing.path;
      if (landing.noteId) details().noteId = landing.noteId;
      if (const Place* place = landing.place) {
        DeliveryJoins::Details& at = details();
        at.storeUUID = place->storeUUID;
        at.folderId = place->folderId;
        at.folderName = place->folderName;
        at.accountId = place->accountId;
        at.noteTitle = place->noteTitle;
        at.notionPageId = place->notionPageId;
        // The block id is passed on only along with an accepted page id.
        if (place->notionPageId && place->firstBlockId) at.notionBlockId = place->firstBlockId;
      }
    }
    takeAttempt(row, *chosen);
    if (const auto fallback = chosen->fallback()) details().fallback = fallback;
    // Taken from the chain, not the chosen entry: an acknowledgement on another line of the
    // artifact counts too.
    row.acked = chain.acked;
    if (!chain.noteIds.empty()) {
      auto& noteIds = chain.noteIds;
      std::stable_sort(noteIds.begin(), noteIds.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      // The list runs from oldest to newest and includes the chosen delivery's own id if it has
      // one. Repeated ids are kept.
      for (const auto& [key, noteId] : noteIds) chain.priorNoteIds.push_back(noteId);
      row.priorNoteIds = chain.priorNoteIds;
    }
  } else if (open != nullptr) {
    // An intent with no closing line means the attempt began but its end was never recorded.
    row.status = DeliveryJoinStatus::interrupted;
    takeAttempt(row, *open);
  } else {
    const Entry& line = *chain.failed;
    row.status = DeliveryJoinStatus::failed;
    takeAttempt(row, line);
    if (line.outcome != nullptr) {
      // An outcome may hold only a recovery word; the details are then made with both of these
      // empty.
      details().fallback = line.fallback();
      details().errorClass = line.errorClass();
    }
    row.retryable = line.retryable;
    row.indeterminate =
        DeliveryJoin::needsHumanResolution(line.recovery(), line.errorClass(), line.retryable);
  }
}

// Takes shared ownership because the rows view texts and lists inside the fold; the finished joins
// hold the pointer so that those views stay valid.
DeliveryJoins ReceiptsFold::table(std::shared_ptr<ReceiptsFold> fold) {
  ReceiptsFold& self = *fold;
  // The receipt ids that a delivered or failed line closed, in any chain;
  // gathered only once an open intent may decide a join, which a journal
  // of settled deliveries never needs.
  std::unordered_set<std::string_view> closed;
  bool gathered = false;
  const auto isClosed = [&](const Entry& intent) {
    if (!gathered) {
      closed.reserve(self.entries_.size());
      self.chains_.forEach([&](const Chain& chain) {
        if (chain.silenced) return;
        for (const Entry* e = chain.last; e != nullptr; e = e->previous) {
          // Ids are pooled over all chains, so an intent filed under one artifact counts as closed
          // by a line with the same receipt id under another.
          if (e->status != Status::intent) closed.insert(e->receiptId);
        }
      });
      gathered = true;
    }
    return closed.contains(intent.receiptId);
  };
  std::vector<DeliveryJoins::Row> rows;
  rows.reserve(self.chains_.size());
  self.chains_.forEach([&](Chain& chain) {
    if (chain.silenced) return;
    // Evidence outranks recency: an older delivery that named its place is chosen over a newer one
    // that is only acknowledged.
    const Entry* chosen = chain.witnessed  ? chain.witnessed
                          : chain.observed ? chain.observed
                                           : chain.landing;
    const Entry* open = nullptr;
    // Open intents matter only without a delivery. For intent r1, failed r1, intent r2, the walk
    // back stops at r2 and the row reads interrupted despite the failure. Without the last line it
    // finds none, and the failure decides.
    if (chosen == nullptr) {
      open = chain.last;
      while (open != nullptr && (open->status != Status::intent || isClosed(*open))) {
        open = open->previous;
      }
    }
    // Only intents that were closed elsewhere: no join.
    if (chosen == nullptr && open == nullptr && chain.failed == nullptr) return;
    self.fillRow(rows.emplace_back(), chain, chosen, open);
  });
  // Chains come in journal order, which for ids that begin with their time
  // is id order already.
  const auto byId = [](const DeliveryJoins::Row& a, const DeliveryJoins::Row& b) {
    return a.artifactId < b.artifactId;
  };
  if (!std::is_sorted(rows.begin(), rows.end(), byId)) std::sort(rows.begin(), rows.end(), byId);
  return DeliveryJoins(std::move(rows), std::move(fold));
}

}  // namespace klovi::library::internal
