/*
 * Keeps one small row per receipt and produces the full receipt only when asked. addLine records
 * where a line stands in the journal file, append holds the receipt itself in memory, and both end
 * in addRow, which finds or creates the chain and stores the id text. Queries choose rows by their
 * in-memory fields and then call materialise, so a query can fail with an io error when the file
 * no longer yields the recorded line. Rows stay in the order they were added, and that order
 * decides what counts as newest.
 */
#include "klovi/delivery/core/receipt_journal.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <map>
#include <utility>

#include "core/fold_index.h"
#include "core/journal_rows.h"
#include "klovi/json/utf8.h"

namespace klovi::delivery {

namespace {

using Impl = ReceiptJournal::Impl;

DeliveryError rereadFailure(const std::string& path) {
  return DeliveryError(DeliveryErrorClass::io, fmt::format("receipts: cannot read {}", path), true);
}

}  // namespace

// ---- Impl ----

Impl::Text Impl::store(std::string_view bytes) {
  // The offset is read before the append, while the arena's size is still where the new bytes will
  // start. Offsets, unlike pointers, stay valid when the arena grows and moves.
  Text t{static_cast<uint32_t>(arena.size()), static_cast<uint32_t>(bytes.size())};
  arena.append(bytes);
  return t;
}

uint32_t Impl::findChain(std::string_view artifact, std::string_view profile) const {
  if (chainSlots.empty()) return kNone;
  const uint64_t hash = internal::hashChain(artifact, profile);
  const size_t mask = chainSlots.size() - 1;
  // Open addressing with linear probing: a slot holds chain number plus one, and 0 means empty, so
  // chain 0 is stored as 1. Reaching an empty slot proves the chain absent. The mask stands in for
  // a modulo and needs a power-of-two table size.
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const uint32_t entry = chainSlots[slot];
    if (entry == 0) return kNone;
    const uint32_t chain = entry - 1;
    if (chains[chain].hash == hash && artifactId(chain) == artifact &&
        profileId(chain) == profile) {
      return chain;
    }
  }
}

// Sizes run 64, 128, 256 and so on, keeping the power of two that the masks need. With 32 chains
// in 64 slots, adding the 33rd gives 33 * 2 = 66 > 64 and doubles the table. Chains are placed
// again from their stored hashes, with no text comparison, since they are already distinct.
void Impl::growChainSlots() {
  std::vector<uint32_t> slots(std::max<size_t>(64, chainSlots.size() * 2), 0);
  const size_t mask = slots.size() - 1;
  for (uint32_t chain = 0; chain < chains.size(); ++chain) {
    size_t slot = chains[chain].hash & mask;
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = chain + 1;
  }
  chainSlots = std::move(slots);
}

uint32_t Impl::chainOf(std::string_view artifact, std::string_view profile) {
  // The lines of one attempt usually stand together (an intent, then the
  // line that closes it): the previous row's chain spares the lookup.
  if (!rows.empty()) {
    const uint32_t previous = rows.back().chain;
    if (artifactId(previous) == artifact && profileId(previous) == profile) return previous;
  }
  if (const uint32_t found = findChain(artifact, profile); found != kNone) return found;
  // Kept at most half full, so probes stay short and always end.
  if ((chains.size() + 1) * 2 > chainSlots.size()) growChainSlots();
  const auto chain = static_cast<uint32_t>(chains.size());
  const uint64_t hash = internal::hashChain(artifact, profile);
  chains.push_back(Chain{store(artifact), store(profile), hash});
  // Taken after the possible growth, because a mask for the former size would put the chain where
  // findChain does not look.
  const size_t mask = chainSlots.size() - 1;
  size_t slot = hash & mask;
  while (chainSlots[slot] != 0) slot = (slot + 1) & mask;
  chainSlots[slot] = chain + 1;
  return chain;
}

void Impl::addRow(Row row, std::string_view id, std::string_view artifact,
                  std::string_view profile) {
  // Must run before the push_back: chainOf compares with rows.back() as the previous row, and this
  // row has no chain of its own yet.
  row.chain = chainOf(artifact, profile);
  row.receiptId = store(id);
  rows.push_back(row);
  newestLanded.clear();
}

// A row's `source` has two meanings: an index into `appended` when inMemory is set, otherwise a
// byte offset in the file. `position` must be below rows.size().
std::expected<DeliveryReceipt, DeliveryError> Impl::materialise(uint32_t position) const {
  const Row& row = rows[position];
  if (row.inMemory) return appended[row.source];
  if (!file) return std::unexpected(rereadFailure(path));
  auto bytes = file->readAt(row.source, row.length);
  // A short read means the file ends before the recorded line does, so it is refused rather than
  // decoded in part.
  if (!bytes || bytes->size() != row.length) return std::unexpected(rereadFailure(path));
  // Read as the first reading did: invalid UTF-8 repaired, then decoded.
  std::string repaired;
  std::string_view line = *bytes;
  if (!json::isValidUtf8(line)) {
    repaired = json::repairedUtf8(line);
    line = repaired;
  }
  DeliveryReceipt receipt;
  // Decoding alone is not enough: if the file's content has changed, another complete receipt may
  // stand at this offset. The id recorded with the row exposes that.
  if (!decoder->decode(line, receipt) || receipt.receiptId != receiptId(row)) {
    return std::unexpected(rereadFailure(path));
  }
  return receipt;
}

// ---- ReceiptJournal ----

ReceiptJournal::ReceiptJournal() : ReceiptJournal(nullptr, std::string()) {}

// With a null file the journal still serves appended receipts, but a row added through addLine
// cannot be read back.
ReceiptJournal::ReceiptJournal(std::unique_ptr<platform::File> file, std::string path)
    : impl_(std::make_unique<Impl>()) {
  impl_->file = std::move(file);
  impl_->path = std::move(path);
  impl_->decoder = std::make_unique<internal::ReceiptLineDecoder>();
}

// Defaulted here, where Impl is a complete type, as its owning pointer needs in order to delete
// it.
ReceiptJournal::~ReceiptJournal() = default;
ReceiptJournal::ReceiptJournal(ReceiptJournal&&) noexcept = default;
ReceiptJournal& ReceiptJournal::operator=(ReceiptJournal&&) noexcept = default;

void ReceiptJournal::addLine(const internal::FoldFields& fields, uint64_t offset, size_t length) {
  Impl::Row row;
  row.source = offset;
  row.length = static_cast<uint32_t>(length);
  row.status = fields.status;
  row.attempt = fields.attempt;
  row.attemptedAt = fields.attemptedAt;
  impl_->addRow(row, fields.receiptId, fields.artifactId, fields.profileId);
}

size_t ReceiptJournal::size() const { return impl_->rows.size(); }

void ReceiptJournal::append(const DeliveryReceipt& receipt) {
  Impl::Row row;
  // Read before the push_back below, so it equals the index the receipt is about to take.
  row.source = impl_->appended.size();
  row.inMemory = true;
  row.status = receipt.status;
  row.attempt = receipt.attempt;
  row.attemptedAt = receipt.attemptedAt;
  impl_->appended.push_back(receipt);
  impl_->addRow(row, receipt.receiptId, receipt.artifactId, receipt.profileId);
}

// All or nothing: the first row that cannot be read fails the whole call, and the receipts
// gathered so far are dropped.
std::expected<std::vector<DeliveryReceipt>, DeliveryError> ReceiptJournal::receipts() const {
  std::vector<DeliveryReceipt> out;
  out.reserve(impl_->rows.size());
  for (uint32_t i = 0; i < impl_->rows.size(); ++i) {
    auto receipt = impl_->materialise(i);
    if (!receipt) return std::unexpected(std::move(receipt).error());
    out.push_back(std::move(*receipt));
  }
  return out;
}

std::expected<std::vector<DeliveryReceipt>, DeliveryError> ReceiptJournal::landed() const {
  std::vector<DeliveryReceipt> out;
  for (uint32_t i = 0; i < impl_->rows.size(); ++i) {
    if (impl_->rows[i].status != DeliveryStatus::delivered) continue;
    auto receipt = impl_->materialise(i);
    if (!receipt) return std::unexpected(std::move(receipt).error());
    out.push_back(std::move(*receipt));
  }
  return out;
}

std::expected<std::optional<DeliveryReceipt>, DeliveryError> ReceiptJournal::newest(
    std::string_view id) const {
  const Impl& d = *impl_;
  // Ids are compared in memory from the last row back, so the file is read at most once, for the
  // match. An unknown id gives an empty result, not an error.
  for (size_t i = d.rows.size(); i-- > 0;) {
    if (d.receiptId(d.rows[i]) != id) continue;
    auto receipt = d.materialise(static_cast<uint32_t>(i));
    if (!receipt) return std::unexpected(std::move(receipt).error());
    return std::move(*receipt);
  }
  return std::nullopt;
}

std::expected<std::vector<DeliveryReceipt>, DeliveryError> ReceiptJournal::newestPerProfile(
    std::string_view artifactId) const {
  const Impl& d = *impl_;
  // Later rows overwrite earlier ones, leaving each profile's last position. The map also sorts
  // the result by profile id, not by time. Its keys are views into journal storage, which this
  // const call does not change.
  std::map<std::string_view, uint32_t> newest;
  for (uint32_t i = 0; i < d.rows.size(); ++i) {
    const uint32_t chain = d.rows[i].chain;
    if (d.artifactId(chain) == artifactId) newest[d.profileId(chain)] = i;
  }
  std::vector<DeliveryReceipt> out;
  out.reserve(newest.size());
  for (const auto& [profile, position] : newest) {
    auto receipt = d.materialise(position);
    if (!receipt) return std::unexpected(std::move(receipt).error());
    out.push_back(std::move(*receipt));
  }
  return out;
}

// Counts rows, not distinct attempts: an intent and its closing line for attempt 1 give a count of
// 2 and a highestAttempt of 1. lastReceiptId comes from the last row added, which need not carry
// the highest attempt. An unknown chain returns the defaults.
ReceiptJournal::ChainAttempts ReceiptJournal::chainAttempts(std::string_view artifactId,
                                                            std::string_view profileId) const {
  const Impl& d = *impl_;
  ChainAttempts out;
  const uint32_t chain = d.findChain(artifactId, profileId);
  if (chain == Impl::kNone) return out;
  const Impl::Row* last = nullptr;
  for (const Impl::Row& row : d.rows) {
    if (row.chain != chain) continue;
    ++out.count;
    out.highestAttempt = std::max(out.highestAttempt, row.attempt);
    last = &row;
  }
  if (last != nullptr) out.lastReceiptId = std::string(d.receiptId(*last));
  return out;
}

namespace {

// Picks the last delivered row by position, the same rule the fold over plain lists uses. Chain,
// status and attempt are tested on the row, so at most one receipt is read. Empty means no such
// landing, while an error means one exists but could not be read back.
[[nodiscard]] std::expected<std::optional<DeliveryReceipt>, DeliveryError> findDelivered(
    const Impl& d, std::string_view artifactId, std::string_view profileId,
    std::optional<int64_t> notBefore) {
  const uint32_t chain = d.findChain(artifactId, profileId);
  if (chain == Impl::kNone) return std::nullopt;
  for (size_t i = d.rows.size(); i-- > 0;) {
    const Impl::Row& row = d.rows[i];
    if (row.chain != chain || row.status != DeliveryStatus::delivered) continue;
    if (notBefore && row.attempt < *notBefore) continue;
    auto receipt = d.materialise(static_cast<uint32_t>(i));
    if (!receipt) return std::unexpected(std::move(receipt).error());
    return std::move(*receipt);
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::optional<DeliveryReceipt>, DeliveryError> ReceiptJournal::deliveredReceipt(
    std::string_view artifactId, std::string_view profileId) const {
  return findDelivered(*impl_, artifactId, profileId, std::nullopt);
}

std::expected<std::optional<DeliveryReceipt>, DeliveryError> ReceiptJournal::deliveredReceipt(
    std::string_view artifactId, std::string_view profileId, int64_t notBefore) const {
  return findDelivered(*impl_, artifactId, profileId, notBefore);
}

}  // namespace klovi::delivery
