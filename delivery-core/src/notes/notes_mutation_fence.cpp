/*
 * Keeps a JSON file of the Notes writes that were begun and not yet settled, so that a later
 * delivery can tell whether one is outstanding for its target. Each change loads the whole list,
 * edits it in memory and replaces the file. A failed load ends the change before anything is
 * written, so a record that cannot be read is never overwritten with a shorter one. Judging a list
 * is separate from changing it: the standing of a delivery is worked out from records and a time
 * the caller passes in, without touching the file.
 */
#include "klovi/delivery/notes/notes_mutation_fence.h"

#include <algorithm>
#include <limits>

#include "klovi/json/writer.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/try.h"

namespace klovi::delivery {

namespace {

// Far above any list the connector keeps; a bigger file is not ours.
constexpr size_t kMaxFenceBytes = 16 * 1024 * 1024;

// The difference of two int64_t values can need 65 bits, so it is taken in 128 and capped at the
// int64_t maximum. The result has no sign: a record dated ahead of the clock ages like one dated
// behind it, and 100 against 160 gives 60 either way round.
int64_t distance(int64_t a, int64_t b) {
  const __int128 d = static_cast<__int128>(a) - b;
  const __int128 magnitude = d < 0 ? -d : d;
  return magnitude > std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max()
                                                         : static_cast<int64_t>(magnitude);
}

// The first field that fails to decode fails the record, and with it the whole list, so a damaged
// entry makes the file unreadable and is not silently left out.
[[nodiscard]] std::expected<NotesPendingMutation, DecodeFailure> decodeRecord(
    const ObjectReader& reader) {
  NotesPendingMutation m;
  m.artifactId = KLOVI_TRY(reader.string("artifact_id"));
  m.blockDigest = KLOVI_TRY(reader.string("block_digest"));
  m.observations = KLOVI_TRY(reader.int64("observations"));
  m.openedAt = KLOVI_TRY(reader.int64("opened_at"));
  m.profileId = KLOVI_TRY(reader.string("profile_id"));
  m.sentinel = KLOVI_TRY(reader.string("sentinel"));
  m.target = KLOVI_TRY(reader.string("target"));
  return m;
}

[[nodiscard]] std::expected<std::vector<NotesPendingMutation>, DecodeFailure> decodeList(
    const ValueReader& root) {
  ArrayReader list = KLOVI_TRY(root.readArray());
  std::vector<NotesPendingMutation> records;
  for (size_t i = 0; i < list.size(); ++i) {
    ObjectReader object = KLOVI_TRY(list.at(i).readObject());
    records.push_back(KLOVI_TRY(decodeRecord(object)));
  }
  return records;
}

// Target, artifact and profile together identify a record; its digest, sentinel and times play no
// part in the match.
bool sameChainOn(const NotesPendingMutation& r, std::string_view target, std::string_view artifact,
                 std::string_view profile) {
  return r.target == target && r.belongsTo(artifact, profile);
}

}  // namespace

DeliveryError NotesMutationFence::unreadable(std::string_view reason) const {
  return DeliveryError(
      DeliveryErrorClass::io,
      "the Apple Notes pending-mutation record " + path_ + " " + std::string(reason) +
          "; refusing to write to Notes until it is readable, because it is what stops a "
          "retried delivery duplicating a note \u2014 delete it only after checking Notes for a "
          "half-written note",
      true);
}

// Only a file that is not there or is empty means nothing is pending. Other read errors are
// reported, since taking them for an empty list would let a write go ahead while an earlier one is
// still outstanding.
std::expected<std::vector<NotesPendingMutation>, DeliveryError> NotesMutationFence::load() const {
  auto bytes = platform::readFile(*fs_, path_, kMaxFenceBytes);
  if (!bytes) {
    if (bytes.error().isNotFound()) return std::vector<NotesPendingMutation>{};
    return std::unexpected(unreadable("cannot be read"));
  }
  if (bytes->empty()) return std::vector<NotesPendingMutation>{};
  json::Parser parser;
  auto records = parser.visit(*bytes, decodeList);
  // Valid JSON of the wrong shape ends here too, because decodeList fails inside the visit.
  if (!records) return std::unexpected(unreadable("is not valid JSON"));
  return std::move(*records);
}

// Takes the list by value so that sorting leaves the caller's order alone. Sorting by identity
// makes the file's order independent of the order in which records were opened.
std::string NotesMutationFence::encode(std::vector<NotesPendingMutation> records) {
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    return std::tie(a.target, a.artifactId, a.profileId) <
           std::tie(b.target, b.artifactId, b.profileId);
  });
  JSONValue::Array list;
  for (const NotesPendingMutation& m : records) {
    list.push_back(JSONValue::object({
        {"artifact_id", JSONValue::string(m.artifactId)},
        {"block_digest", JSONValue::string(m.blockDigest)},
        {"observations", JSONValue::integer(m.observations)},
        {"opened_at", JSONValue::integer(m.openedAt)},
        {"profile_id", JSONValue::string(m.profileId)},
        {"sentinel", JSONValue::string(m.sentinel)},
        {"target", JSONValue::string(m.target)},
    }));
  }
  // Integers and strings only: nothing the writer can refuse.
  return json::write(JSONValue::array(std::move(list)), json::WritePolicy::slashEscaped())
      .value_or("[]");
}

std::expected<void, DeliveryError> NotesMutationFence::write(
    const std::vector<NotesPendingMutation>& records) {
  const DeliveryError failure(
      DeliveryErrorClass::io,
      "cannot record the Apple Notes pending-mutation state at " + path_ +
          "; refusing to write to Notes without it, because it is what stops a retried "
          "delivery duplicating a note",
      true);
  // The folder must exist before the file can be written in it; mode 0700 gives access to its
  // owner alone.
  if (!fs_->createDirectories(platform::parentPath(path_), 0700)) {
    return std::unexpected(failure);
  }
  // The temporary file is flushed before it is renamed over the record and
  // the folder after, so a record that open() reported survives a crash.
  if (!platform::writeFileAtomically(*fs_, path_, encode(records))) {
    return std::unexpected(failure);
  }
  return {};
}

// Replaces an earlier record of the same identity, so its observation count gives way to the one
// in `mutation`. Records of others are dropped once their opening time is
// tombstoneRetentionSeconds or more from this one's; no clock is read here.
std::expected<void, DeliveryError> NotesMutationFence::open(const NotesPendingMutation& mutation) {
  std::vector<NotesPendingMutation> records = KLOVI_TRY(load());
  std::erase_if(records, [&](const NotesPendingMutation& r) {
    return sameChainOn(r, mutation.target, mutation.artifactId, mutation.profileId) ||
           distance(r.openedAt, mutation.openedAt) >= tombstoneRetentionSeconds;
  });
  records.push_back(mutation);
  return write(records);
}

// Closing something that has no record is not an error: the list is written back with the same
// records.
std::expected<void, DeliveryError> NotesMutationFence::close(std::string_view target,
                                                             std::string_view artifactId,
                                                             std::string_view profileId) {
  std::vector<NotesPendingMutation> records = KLOVI_TRY(load());
  std::erase_if(records, [&](const NotesPendingMutation& r) {
    return sameChainOn(r, target, artifactId, profileId);
  });
  return write(records);
}

std::expected<void, DeliveryError> NotesMutationFence::noteObservation(std::string_view target,
                                                                       std::string_view artifactId,
                                                                       std::string_view profileId) {
  std::vector<NotesPendingMutation> records = KLOVI_TRY(load());
  for (NotesPendingMutation& r : records) {
    // A count at the maximum stays there, since incrementing it would be signed overflow.
    if (sameChainOn(r, target, artifactId, profileId) &&
        r.observations < std::numeric_limits<int64_t>::max()) {
      ++r.observations;
    }
  }
  return write(records);
}

// Both conditions must hold. An expired record whose write has not landed stays, and `hasLanded`
// is asked only about expired records because the age is tested first.
std::expected<void, DeliveryError> NotesMutationFence::dropLanded(int64_t now,
                                                                  const HasLanded& hasLanded) {
  std::vector<NotesPendingMutation> records = KLOVI_TRY(load());
  const size_t before = records.size();
  std::erase_if(records, [&](const NotesPendingMutation& r) {
    return expired(r, now) && hasLanded(r.artifactId, r.profileId);
  });
  // Records are only ever removed here, so an equal size means an unchanged list and the file is
  // left alone.
  if (records.size() == before) return {};
  return write(records);
}

// The caller's own record is reported even when expired, with a flag saying so, while another's
// counts only as long as it is live. If several records qualify, the last in the list is the one
// returned.
NotesMutationFence::Standing NotesMutationFence::standing(
    const std::vector<NotesPendingMutation>& records, std::string_view target,
    std::string_view artifactId, std::string_view profileId, int64_t now) {
  Standing standing;
  for (const NotesPendingMutation& r : records) {
    if (r.target != target) continue;
    if (r.belongsTo(artifactId, profileId)) {
      standing.mine = r;
      standing.mineIsExpired = expired(r, now);
    } else if (!expired(r, now)) {
      standing.liveForeign = r;
    }
  }
  return standing;
}

// The limit is inclusive: at openedAt + settleHorizonSeconds the record is already expired. As the
// distance has no sign, one dated that far in the future is expired as well.
bool NotesMutationFence::expired(const NotesPendingMutation& record, int64_t now) {
  return distance(now, record.openedAt) >= settleHorizonSeconds;
}

}  // namespace klovi::delivery
