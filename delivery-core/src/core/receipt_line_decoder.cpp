/*
 * Turns one line of JSON into a full receipt, or into just the fields a fold needs. Both entry
 * points parse the line, file the root object's members into Slots and check the schema version
 * before reading further. decode() then runs readReceipt, which fills the record through Members
 * and stops at the first failure, keeping its path. foldFields() runs foldReadable, which makes
 * the same checks but answers yes or no. The two routes share the small value readers but list the
 * fields separately, so a change to a field's rule has to be made in both.
 */
#include "core/receipt_line_decoder.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "klovi/delivery/core/delivery_error.h"
#include "klovi/delivery/core/target_hint.h"
#include "klovi/json/node.h"
#include "klovi/platform/try.h"

// This reader must agree with DeliveryReceipt::decodeInto over ObjectReader
// on every input: the same members read in the same order (so the same
// failure is the first one met), the first of a repeated key taken, a null
// optional read as absent. Only the way members are found differs: one walk
// over the object files each known key into its slot, where the general
// reader looks every field up by name.

namespace klovi::delivery::internal {
namespace {

using json::Node;
using Kind = DecodeFailure::Kind;

// The receipt's keys, in the order the record reads them.
enum Field : uint8_t {
  // Each value serves as the key's index in kFieldNames, its slot in Slots::values and its bit in
  // Slots::present. A new key must therefore take the same place in both lists.
  kV,
  kReceiptId,
  kArtifactId,
  kProfileId,
  kConnector,
  kConnectorVersion,
  kOperation,
  kStatus,
  kExternalRef,
  kTargetHint,
  kFallback,
  kDegraded,
  kAttempt,
  kPriorReceiptId,
  kAttemptedAt,
  kCompletedAt,
  kError,
  kRecovery,
  kAck,
  kAckReason,
  kProfileFingerprint,
  kChosenPath,
  kReidentified,
  // Must stay last, as it sizes the slots. It is 23 now, and the 64-bit present mask sets the
  // upper limit at 64.
  kFieldCount,
};

// The receipt's keys, in the order of Field.
constexpr json::KeyTable kFieldNames = {
    "v",
    "receipt_id",
    "artifact_id",
    "profile_id",
    "connector",
    "connector_version",
    "operation",
    "status",
    "external_ref",
    "target_hint",
    "fallback",
    "degraded",
    "attempt",
    "prior_receipt_id",
    "attempted_at",
    "completed_at",
    "error",
    "recovery",
    "ack",
    "ack_reason",
    "profile_fingerprint",
    "chosen_path",
    "reidentified",
};

// The steps are copied into the failure, outermost first, so it does not depend on the text they
// were viewed from.
DecodeFailure failureAt(Kind kind, std::initializer_list<std::string_view> path) {
  DecodeFailure failure;
  failure.kind = kind;
  for (std::string_view step : path) failure.path.emplace_back(step);
  return failure;
}

// The absent key is kept apart from the path, which names the object that lacks it. An error
// without "message" gives path {error} and key "message", while a message of the wrong type gives
// path {error, message}.
DecodeFailure missingKey(std::string_view key, std::initializer_list<std::string_view> path) {
  DecodeFailure failure = failureAt(Kind::keyNotFound, path);
  failure.key = std::string(key);
  return failure;
}

// The kind a required read of a value other than the wanted type fails with.
Kind mismatchOf(const Node& value) {
  return value.isNull() ? Kind::valueNotFound : Kind::typeMismatch;
}

// Like the other read functions here, it returns the failure kind, and nullopt means success, so a
// true result in an if is the failing case. On failure `out` is left untouched.
std::optional<Kind> readText(const Node& value, std::string_view* out) {
  if (value.isString()) {
    *out = value.string();
    return std::nullopt;
  }
  return mismatchOf(value);
}

// ValueReader::readInt64's rule.
std::optional<Kind> readInt(const Node& value, int64_t* out) {
  switch (value.type()) {
    case Node::Type::int64:
      *out = value.int64();
      return std::nullopt;
    // Refused by type alone, without looking at the value.
    case Node::Type::uint64:
      return Kind::dataCorrupted;
    case Node::Type::number:
      // A number is accepted when wholeInt64 can give an integer for it. Otherwise it counts as
      // corrupted data and not as a wrong type.
      if (std::optional<int64_t> whole = json::wholeInt64(value.number())) {
        *out = *whole;
        return std::nullopt;
      }
      return Kind::dataCorrupted;
    case Node::Type::null:
      return Kind::valueNotFound;
    default:
      return Kind::typeMismatch;
  }
}

// Accepts a JSON boolean and nothing else: 0, 1 or "true" is a typeMismatch.
std::optional<Kind> readFlag(const Node& value, bool* out) {
  if (value.type() == Node::Type::boolean) {
    *out = value.boolean();
    return std::nullopt;
  }
  return mismatchOf(value);
}

template <typename E>
std::optional<Kind> readEnum(const Node& value, std::optional<E> (*parse)(std::string_view),
                             E* out) {
  std::string_view text;
  if (auto failed = readText(value, &text)) return failed;
  std::optional<E> parsed = parse(text);
  // A string that `parse` does not know is corrupted data, whereas a value that is not a string
  // has already failed with readText's kind.
  if (!parsed) return Kind::dataCorrupted;
  *out = *parsed;
  return std::nullopt;
}

// The members of one object, filed by key; the first of a repeated key wins.
template <size_t N>
struct Slots {
  // The order of these two members matters. values must be constructed before the initialiser of
  // present runs, because that is where fileMembers writes into it.
  std::array<Node, N> values;
  uint64_t present = 0;

  // Files the members of `object` whose keys `names` holds.
  Slots(const Node& object, const json::KeyTable& names)
      : present(object.fileMembers(names, values.data())) {}

  // With bits 0 and 3 set, present is 9: field 3 gives 9 >> 3 = 1 and is there, field 2 gives 9 >>
  // 2 = 2, whose low bit is 0, and is not. `field` must be below 64.
  bool has(size_t field) const { return (present >> field) & 1u; }
  // Present and not null.
  bool given(size_t field) const { return has(field) && !values[field].isNull(); }
};

// The reads of one object's members, keeping the path of failures.
template <size_t N>
class Members {
 public:
  Members(const Slots<N>& slots, const json::KeyTable& names, std::string_view parent)
      : slots_(slots), names_(names), parent_(parent) {}

  // An absent member fails with keyNotFound. One that is present but null gets past has() and
  // fails in readText with valueNotFound.
  [[nodiscard]] std::expected<void, DecodeFailure> text(size_t field, std::string& out) const {
    if (!slots_.has(field)) return std::unexpected(missing(field));
    std::string_view text;
    if (auto failed = readText(slots_.values[field], &text)) return fail(*failed, field);
    // Copies the text, so the record does not depend on the parsed line staying alive.
    out.assign(text);
    return {};
  }
  // Null and absent both leave `out` unset, but a present value of the wrong type is still an
  // error. The other optional reads follow the same rule.
  [[nodiscard]] std::expected<void, DecodeFailure> optionalText(
      size_t field, std::optional<std::string>& out) const {
    if (!slots_.given(field)) return {};
    std::string_view text;
    if (auto failed = readText(slots_.values[field], &text)) return fail(*failed, field);
    out.emplace(text);
    return {};
  }
  // The value goes straight into the record's field, as readInt writes it on success alone.
  [[nodiscard]] std::expected<void, DecodeFailure> integer(size_t field, int64_t& out) const {
    if (!slots_.has(field)) return std::unexpected(missing(field));
    if (auto failed = readInt(slots_.values[field], &out)) return fail(*failed, field);
    return {};
  }
  // Missing or null leaves `out` as it is (the record's default).
  [[nodiscard]] std::expected<void, DecodeFailure> optionalInteger(size_t field,
                                                                   int64_t& out) const {
    if (!slots_.given(field)) return {};
    if (auto failed = readInt(slots_.values[field], &out)) return fail(*failed, field);
    return {};
  }
  [[nodiscard]] std::expected<void, DecodeFailure> flag(size_t field, bool& out) const {
    if (!slots_.has(field)) return std::unexpected(missing(field));
    if (auto failed = readFlag(slots_.values[field], &out)) return fail(*failed, field);
    return {};
  }
  [[nodiscard]] std::expected<void, DecodeFailure> optionalFlag(size_t field,
                                                                std::optional<bool>& out) const {
    if (!slots_.given(field)) return {};
    // Read into a local first, so `out` becomes engaged only after the value has proved to be a
    // boolean.
    bool value = false;
    if (auto failed = readFlag(slots_.values[field], &value)) return fail(*failed, field);
    out = value;
    return {};
  }
  template <typename E>
  [[nodiscard]] std::expected<void, DecodeFailure> enumeration(
      size_t field, std::optional<E> (*parse)(std::string_view), E& out) const {
    if (!slots_.has(field)) return std::unexpected(missing(field));
    if (auto failed = readEnum(slots_.values[field], parse, &out)) return fail(*failed, field);
    return {};
  }
  template <typename E>
  [[nodiscard]] std::expected<void, DecodeFailure> optionalEnumeration(
      size_t field, std::optional<E> (*parse)(std::string_view), std::optional<E>& out) const {
    if (!slots_.given(field)) return {};
    // The initial value is a placeholder: it is either overwritten by readEnum or discarded with
    // the failure.
    E value{};
    if (auto failed = readEnum(slots_.values[field], parse, &value)) return fail(*failed, field);
    out = value;
    return {};
  }

  // The value of a member that is present and not null.
  const Node* presentValue(size_t field) const {
    // Lets readReceipt skip absent and null members alike and hand the rest to a reader for nested
    // objects. The pointer is good as long as the slots are.
    return slots_.given(field) ? &slots_.values[field] : nullptr;
  }
  DecodeFailure failure(Kind kind, size_t field) const {
    // An empty parent stands for the root object, whose failures carry a single step. A nested one
    // gives two, such as {target_hint, folder}.
    if (parent_.empty()) return failureAt(kind, {names_.name(field)});
    return failureAt(kind, {parent_, names_.name(field)});
  }

 private:
  DecodeFailure missing(size_t field) const {
    if (parent_.empty()) return missingKey(names_.name(field), {});
    return missingKey(names_.name(field), {parent_});
  }
  std::unexpected<DecodeFailure> fail(Kind kind, size_t field) const {
    return std::unexpected(failure(kind, field));
  }

  // Slots and names are held by reference, so both must outlive this object. The callers keep them
  // as locals or constants beside it.
  const Slots<N>& slots_;
  const json::KeyTable& names_;
  std::string_view parent_;
};

// readHint and readError use bare indexes 0 to 2 into these two tables, so reordering the names
// would read one member as another.
constexpr json::KeyTable kHintNames = {"note_path", "anchor_marker", "folder"};
constexpr json::KeyTable kErrorNames = {"class", "message", "retryable"};

// TargetHint::decode over the member "target_hint".
[[nodiscard]] std::expected<void, DecodeFailure> readHint(const Node& value,
                                                          std::optional<TargetHint>& out) {
  if (!value.isObject()) return std::unexpected(failureAt(Kind::typeMismatch, {"target_hint"}));
  const Slots<3> slots(value, kHintNames);
  const Members<3> members(slots, kHintNames, "target_hint");
  // Built apart and moved into `out` once its three reads have succeeded, so a failure leaves no
  // half-filled hint. An empty object still gives a hint that is present, with its fields unset.
  TargetHint hint;
  KLOVI_TRY(members.optionalText(0, hint.notePath));
  KLOVI_TRY(members.optionalText(1, hint.anchorMarker));
  KLOVI_TRY(members.optionalText(2, hint.folder));
  out = std::move(hint);
  return {};
}

// DeliveryError::decode over the member "error".
[[nodiscard]] std::expected<void, DecodeFailure> readError(const Node& value,
                                                           std::optional<DeliveryError>& out) {
  // No Members exists yet at this point, so the path is spelled out by hand.
  if (!value.isObject()) return std::unexpected(failureAt(Kind::typeMismatch, {"error"}));
  const Slots<3> slots(value, kErrorNames);
  const Members<3> members(slots, kErrorNames, "error");
  // Not a fallback for a missing class: the read below either replaces it or returns a failure.
  DeliveryErrorClass errorClass = DeliveryErrorClass::other;
  KLOVI_TRY(members.enumeration(0, &parseDeliveryErrorClass, errorClass));
  std::string message;
  KLOVI_TRY(members.text(1, message));
  bool retryable = false;
  KLOVI_TRY(members.flag(2, retryable));
  out = DeliveryError::stored(errorClass, std::move(message), retryable);
  return {};
}

// ObjectReader::optionalValueMap over the member "external_ref".
[[nodiscard]] std::expected<void, DecodeFailure> readValueMap(
    const Node& value, std::optional<JSONValue::Object>& out) {
  if (!value.isObject()) return std::unexpected(failureAt(Kind::typeMismatch, {"external_ref"}));
  // Engaged before the loop, so an empty object gives a map that is present but empty, unlike a
  // null or absent member.
  JSONValue::Object& members = out.emplace();
  for (const json::Member& member : value.members()) {
    // The first of a repeated key stays, as with every other reader.
    if (members.find(member.key) != members.end()) continue;
    // The end position is just a hint for speed; keys that arrive in another order are still
    // stored properly. Key and value are both copied out of the parse.
    members.emplace_hint(members.end(), std::string(member.key), member.value.toValue());
  }
  return {};
}

// The order of the reads is part of the result, because the first failure ends the function. If
// receipt_id is missing and status is unknown, the missing receipt_id is what gets reported.
[[nodiscard]] std::expected<void, DecodeFailure> readReceipt(const Slots<kFieldCount>& slots,
                                                             DeliveryReceipt& r) {
  // The empty parent marks these members as belonging to the root object.
  const Members<kFieldCount> m(slots, kFieldNames, {});
  KLOVI_TRY(m.integer(kV, r.v));
  KLOVI_TRY(m.text(kReceiptId, r.receiptId));
  KLOVI_TRY(m.text(kArtifactId, r.artifactId));
  KLOVI_TRY(m.text(kProfileId, r.profileId));
  KLOVI_TRY(m.enumeration(kConnector, &parseConnectorType, r.connector));
  // optionalInteger keeps the record's default when the member is absent or null, so this field
  // and attempt need no presence flag of their own.
  KLOVI_TRY(m.optionalInteger(kConnectorVersion, r.connectorVersion));
  KLOVI_TRY(m.enumeration(kOperation, &parseDeliveryOperation, r.operation));
  KLOVI_TRY(m.enumeration(kStatus, &parseDeliveryStatus, r.status));
  // The presence test sits here because readValueMap, readHint and readError take null for a wrong
  // type, while a null member must count as absent.
  if (const Node* ref = m.presentValue(kExternalRef)) KLOVI_TRY(readValueMap(*ref, r.externalRef));
  if (const Node* hint = m.presentValue(kTargetHint)) KLOVI_TRY(readHint(*hint, r.targetHint));
  KLOVI_TRY(m.optionalText(kFallback, r.fallback));
  KLOVI_TRY(m.optionalText(kDegraded, r.degraded));
  KLOVI_TRY(m.optionalInteger(kAttempt, r.attempt));
  KLOVI_TRY(m.optionalText(kPriorReceiptId, r.priorReceiptId));
  KLOVI_TRY(m.integer(kAttemptedAt, r.attemptedAt));
  KLOVI_TRY(m.integer(kCompletedAt, r.completedAt));
  if (const Node* error = m.presentValue(kError)) KLOVI_TRY(readError(*error, r.error));
  KLOVI_TRY(m.optionalEnumeration(kRecovery, &parseRecoveryResolution, r.recovery));
  KLOVI_TRY(m.optionalFlag(kAck, r.ack));
  KLOVI_TRY(m.optionalText(kAckReason, r.ackReason));
  KLOVI_TRY(m.optionalText(kProfileFingerprint, r.profileFingerprint));
  KLOVI_TRY(m.optionalText(kChosenPath, r.chosenPath));
  KLOVI_TRY(m.optionalFlag(kReidentified, r.reidentified));
  return {};
}

// The checks of readHint, readError and readValueMap, building nothing.
bool hintReadable(const Node& value) {
  if (!value.isObject()) return false;
  const Slots<3> slots(value, kHintNames);
  std::string_view text;
  for (size_t i = 0; i < kHintNames.size(); ++i) {
    // A result from readText means failure, so one hint member that is present, not null and not a
    // string makes the whole hint unreadable.
    if (slots.given(i) && readText(slots.values[i], &text)) return false;
  }
  return true;
}

bool errorReadable(const Node& value) {
  if (!value.isObject()) return false;
  const Slots<3> slots(value, kErrorNames);
  DeliveryErrorClass errorClass = DeliveryErrorClass::other;
  std::string_view message;
  bool retryable = false;
  // All three members are required, and a null fails inside the read functions. has() comes before
  // each read because an unfilled slot holds no member of the line.
  return slots.has(0) && !readEnum(slots.values[0], &parseDeliveryErrorClass, &errorClass) &&
         slots.has(1) && !readText(slots.values[1], &message) && slots.has(2) &&
         !readFlag(slots.values[2], &retryable);
}

// Whether readReceipt succeeds over `slots`, reading only the fold fields.
// Every member readReceipt reads is checked by the same rule; the order does
// not matter here, since only success is reported.
bool foldReadable(const Slots<kFieldCount>& s, FoldFields& f) {
  // text, number and flag are scratch targets: the values written there are thrown away and only
  // the success of the read counts.
  std::string_view text;
  int64_t number = 0;
  bool flag = false;
  auto required = [&](Field field) { return s.has(field); };
  auto optionalText = [&](Field field) {
    // Passes when the member is absent or null, or when the read reports no failure.
    return !s.given(field) || !readText(s.values[field], &text);
  };
  auto optionalInt = [&](Field field, int64_t* out) {
    return !s.given(field) || !readInt(s.values[field], out);
  };
  auto optionalFlag = [&](Field field) {
    return !s.given(field) || !readFlag(s.values[field], &flag);
  };
  ConnectorType connector{};
  DeliveryOperation operation{};
  RecoveryResolution recovery{};
  if (!required(kV) || readInt(s.values[kV], &number)) return false;
  // f.receiptId and the other two ids are written as views into the parse, without a copy. A later
  // check can still fail, so `f` may be partly filled when this returns false.
  if (!required(kReceiptId) || readText(s.values[kReceiptId], &f.receiptId)) return false;
  if (!required(kArtifactId) || readText(s.values[kArtifactId], &f.artifactId)) return false;
  if (!required(kProfileId) || readText(s.values[kProfileId], &f.profileId)) return false;
  if (!required(kConnector) || readEnum(s.values[kConnector], &parseConnectorType, &connector)) {
    return false;
  }
  if (!optionalInt(kConnectorVersion, &number)) return false;
  if (!required(kOperation) ||
      readEnum(s.values[kOperation], &parseDeliveryOperation, &operation)) {
    return false;
  }
  if (!required(kStatus) || readEnum(s.values[kStatus], &parseDeliveryStatus, &f.status)) {
    return false;
  }
  // The object test is enough, since readValueMap has no other way to fail.
  if (s.given(kExternalRef) && !s.values[kExternalRef].isObject()) return false;
  if (s.given(kTargetHint) && !hintReadable(s.values[kTargetHint])) return false;
  if (!optionalText(kFallback) || !optionalText(kDegraded)) return false;
  // Reset here because a caller may pass the same FoldFields for one line after another, and the
  // optional read below leaves it alone when the line has no attempt.
  f.attempt = DeliveryReceipt{}.attempt;
  if (!optionalInt(kAttempt, &f.attempt)) return false;
  if (!optionalText(kPriorReceiptId)) return false;
  if (!required(kAttemptedAt) || readInt(s.values[kAttemptedAt], &f.attemptedAt)) return false;
  if (!required(kCompletedAt) || readInt(s.values[kCompletedAt], &number)) return false;
  if (s.given(kError) && !errorReadable(s.values[kError])) return false;
  // The parsed resolution is not kept, but an unknown one must still be refused, because
  // readReceipt would fail on it.
  if (s.given(kRecovery) && readEnum(s.values[kRecovery], &parseRecoveryResolution, &recovery)) {
    return false;
  }
  return optionalFlag(kAck) && optionalText(kAckReason) && optionalText(kProfileFingerprint) &&
         optionalText(kChosenPath) && optionalFlag(kReidentified);
}

}  // namespace

std::expected<void, SchemaError> ReceiptLineDecoder::decode(std::string_view line,
                                                            DeliveryReceipt& out) {
  // Every failure in this function except an unsupported version goes out through this wrapper, so
  // all of them carry the receipt's entity name.
  auto malformed = [](std::string detail) {
    return std::unexpected(
        SchemaError::malformed(std::string(DeliveryReceipt::entityName), std::move(detail)));
  };
  auto root = parser_.parse(line);
  // A line that parses to an array or a bare value gets the same text as one that does not parse
  // at all.
  if (!root || !root->isObject()) return malformed("not valid JSON");
  const Slots<kFieldCount> slots(*root, kFieldNames);

  // The version probe of SchemaCodec::decode.
  if (!slots.given(kV)) return malformed("missing required key \"v\"");
  int64_t v = 0;
  // The text stays "not valid JSON" even though the line did parse: a string in this place ends
  // here as well.
  if (readInt(slots.values[kV], &v)) return malformed("not valid JSON");
  if (v < 1) return malformed(fmt::format("invalid schema version {}", v));
  // Checked before the other fields, so a line with a higher version is reported as unsupported
  // and not as malformed over some field that differs. It is a separate error case, which lets
  // callers tell the two apart.
  if (v > DeliveryReceipt::schemaVersion) {
    return std::unexpected(SchemaError::unsupportedVersion(std::string(DeliveryReceipt::entityName),
                                                           v, DeliveryReceipt::schemaVersion));
  }

  // Reads all the fields from the slots filled above, so the line is parsed once. The failure's
  // description, with its path, becomes the detail of the error.
  auto read = readReceipt(slots, out);
  if (!read) return malformed(read.error().describe());
  return {};
}

bool ReceiptLineDecoder::foldFields(std::string_view line, FoldFields& out) {
  auto root = parser_.parse(line);
  if (!root || !root->isObject()) return false;
  const Slots<kFieldCount> slots(*root, kFieldNames);
  // The version probe of decode(): only a version this build reads passes.
  int64_t v = 0;
  // The same tests as in decode(), folded into a plain false, since this call reports no reason.
  if (!slots.given(kV) || readInt(slots.values[kV], &v)) return false;
  if (v < 1 || v > DeliveryReceipt::schemaVersion) return false;
  // A line without receipt_id passes the version checks above but is refused here, just as
  // decode() would refuse it.
  return foldReadable(slots, out);
}

}  // namespace klovi::delivery::internal
