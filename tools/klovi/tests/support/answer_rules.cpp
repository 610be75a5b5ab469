/*
 * Turns the program's raw output into typed answers or a refusal, working from shape to meaning.
 * `envelopeRule` parses the JSON, has the small predicates check the key types of the envelope and
 * of the requested record, and then weighs version, exit status and `ok`. `outboxProfileIds` takes
 * the record that comes out and applies the listing rules, dereferencing values without checking
 * types again, so it has to run after `envelopeRule` with `failedDeliveries`. `Porcelain::parse`
 * is independent of both and splits the tab-separated line.
 */
#include "support/answer_rules.h"

#include <string>

#include "klovi/delivery/core/destination_profile_store.h"
#include "klovi/delivery/core/schema_codec.h"

namespace klovi::cli::testing {

using delivery::JSONValue;
using Kind = JSONValue::Kind;

namespace {

// A key whose value is null counts as absent.
const JSONValue* member(const JSONValue::Object& object, std::string_view key) {
  // The pointer returned leads into `object`, so it must not outlive it.
  auto it = object.find(key);
  if (it == object.end() || it->second.isNull()) return nullptr;
  return &it->second;
}

bool typed(const JSONValue& value, Kind kind) {
  // A whole number also satisfies `number`: 1766000090 and 1766000090.5 both pass for
  // `attempted_at`. The reverse does not hold, as a value of kind `number` fails where `integer`
  // is asked for.
  if (kind == Kind::number) return value.kind() == Kind::number || value.kind() == Kind::integer;
  return value.kind() == kind;
}

// Optional when `required` is false; a present key must have its type.
bool key(const JSONValue::Object& object, std::string_view name, Kind kind, bool required) {
  // Because null reads as absent, `"url":null` fails where `url` is required, while a null
  // optional key passes.
  const JSONValue* value = member(object, name);
  if (!value) return !required;
  return typed(*value, kind);
}

// Without `withRetryable` a `retryable` of the wrong type goes unnoticed, which is how envelope
// and profile errors are read; receipts and outbox entries do have it checked.
bool wireErrorOk(const JSONValue::Object& error, bool withRetryable) {
  return key(error, "class", Kind::string, false) && key(error, "message", Kind::string, false) &&
         (!withRetryable || key(error, "retryable", Kind::boolean, false));
}

bool optionalErrorOk(const JSONValue::Object& object, bool withRetryable) {
  const JSONValue* error = member(object, "error");
  if (!error) return true;
  return error->objectValue() && wireErrorOk(*error->objectValue(), withRetryable);
}

// No key is required, so an empty object passes. Keys outside this table are ignored.
bool receiptOk(const JSONValue::Object& receipt) {
  for (std::string_view name : {"receipt_id", "artifact_id", "profile_id", "connector", "fallback",
                                "operation", "recovery"}) {
    if (!key(receipt, name, Kind::string, false)) return false;
  }
  return key(receipt, "attempt", Kind::integer, false) &&
         key(receipt, "attempted_at", Kind::number, false) &&
         key(receipt, "ack", Kind::boolean, false) && optionalErrorOk(receipt, true);
}

bool entryOk(const JSONValue& value) {
  const JSONValue::Object* entry = value.objectValue();
  if (!entry) return false;
  // `outboxProfileIds` dereferences `reason` without a null check and relies on its being required
  // here.
  if (!key(*entry, "artifact_id", Kind::string, true) ||
      !key(*entry, "reason", Kind::string, true) ||
      !key(*entry, "profile_id", Kind::string, false) ||
      !key(*entry, "receipt_id", Kind::string, false) || !optionalErrorOk(*entry, true)) {
    return false;
  }
  const JSONValue* last = member(*entry, "last_receipt");
  return !last || (last->objectValue() && receiptOk(*last->objectValue()));
}

bool profileOk(const JSONValue& value) {
  const JSONValue::Object* profile = value.objectValue();
  return profile && key(*profile, "profile_id", Kind::string, true) &&
         key(*profile, "connector", Kind::string, true) &&
         key(*profile, "display_name", Kind::string, false) &&
         key(*profile, "valid", Kind::boolean, false) && optionalErrorOk(*profile, false);
}

bool recordOk(const JSONValue::Object& data, DataRecord record) {
  switch (record) {
    case DataRecord::deliveryOpen:
      return key(data, "url", Kind::string, true) &&
             key(data, "reveal_path", Kind::string, false) &&
             key(data, "launched", Kind::boolean, false);
    case DataRecord::failedDeliveries: {
      // The type checks come before the loop because the loop dereferences `arrayValue()`. Whether
      // `count` matches the entries is left to `outboxProfileIds`.
      if (!key(data, "outbox", Kind::array, false) || !key(data, "count", Kind::integer, false)) {
        return false;
      }
      if (const JSONValue* outbox = member(data, "outbox")) {
        for (const JSONValue& entry : *outbox->arrayValue()) {
          if (!entryOk(entry)) return false;
        }
      }
      return true;
    }
    case DataRecord::destinations: {
      if (!key(data, "source", Kind::string, false) || !key(data, "profiles", Kind::array, false) ||
          !key(data, "defaults", Kind::object, false)) {
        return false;
      }
      if (const JSONValue* profiles = member(data, "profiles")) {
        for (const JSONValue& profile : *profiles->arrayValue()) {
          if (!profileOk(profile)) return false;
        }
      }
      if (const JSONValue* defaults = member(data, "defaults")) {
        for (const auto& [name, id] : *defaults->objectValue()) {
          // Uses `typed` directly, not `key`, so a null default is refused here instead of
          // counting as absent.
          if (!typed(id, Kind::string)) return false;
        }
      }
      return true;
    }
  }
  return false;
}

}  // namespace

// Strips line breaks at both ends but keeps tabs, since an empty field carries meaning:
// `delivered\tcreate\t/notes/a.md\tfalse\t\t` gives six fields, the last two empty.
Porcelain Porcelain::parse(std::string_view text) {
  auto isBreak = [](char c) { return c == '\n' || c == '\r'; };
  while (!text.empty() && isBreak(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBreak(text.back())) text.remove_suffix(1);
  Porcelain line;
  // Blank output keeps `fieldCount` at 0, so `isWellFormed` is false.
  if (text.empty()) return line;
  // The order here is the order of the fields on the line; changing it would assign values to the
  // wrong members.
  std::string* fields[] = {&line.status,     &line.operation,  &line.path,
                           &line.rawDeduped, &line.errorClass, &line.fallback};
  size_t start = 0;
  while (true) {
    size_t tab = text.find('\t', start);
    std::string_view field = text.substr(start, tab == std::string_view::npos ? tab : tab - start);
    // Fields past the sixth are counted but dropped. The bound keeps the index inside the array
    // while `fieldCount` still shows how many arrived.
    if (line.fieldCount < 6) *fields[line.fieldCount] = std::string(field);
    ++line.fieldCount;
    if (tab == std::string_view::npos) break;
    // After a trailing tab `start` equals the text's length, which `substr` accepts, yielding the
    // final empty field.
    start = tab + 1;
  }
  return line;
}

std::string exitStatusClass(int exitStatus) {
  switch (exitStatus) {
    case 1:
      return "io";
    case 2:
    case 4:
      return "config";
    case 3:
      return "not_found";
    default:
      return "other";
  }
}

std::expected<JSONValue::Object, ClientFailure> envelopeRule(int exitStatus,
                                                             std::string_view stdoutText,
                                                             DataRecord record) {
  // Shared by the shape refusals below. Its class comes from the exit status, so garbage after
  // exit 4 is reported as `config` and after exit 0 as `other`.
  ClientFailure unparseable{exitStatusClass(exitStatus), exitStatus,
                            "the CLI returned no parseable JSON envelope"};
  auto parsed = delivery::SchemaCodec::parseValue(stdoutText);
  if (!parsed || !parsed->objectValue()) return std::unexpected(unparseable);
  const JSONValue::Object& envelope = *parsed->objectValue();
  // Wrong types are refused before anything is dereferenced. The keys are optional at this stage,
  // so a missing `v` gets past here and receives its own message further down.
  if (!key(envelope, "v", Kind::integer, false) || !key(envelope, "ok", Kind::boolean, false) ||
      !key(envelope, "data", Kind::object, false) || !key(envelope, "error", Kind::object, false)) {
    return std::unexpected(unparseable);
  }
  const JSONValue* data = member(envelope, "data");
  // The record is checked even when the run failed, so malformed `data` hides the error the
  // envelope names.
  if (data && !recordOk(*data->objectValue(), record)) return std::unexpected(unparseable);
  const JSONValue* error = member(envelope, "error");
  if (error && !wireErrorOk(*error->objectValue(), false)) return std::unexpected(unparseable);
  const JSONValue* version = member(envelope, "v");
  if (!version) {
    return std::unexpected(
        ClientFailure{"other", exitStatus, "the CLI answered with an unversioned envelope"});
  }
  if (*version->intValue() != 1) {
    return std::unexpected(ClientFailure{"other", exitStatus, "unsupported envelope version"});
  }
  const JSONValue* ok = member(envelope, "ok");
  // Success needs exit 0, a true `ok` and a `data` object together. Exit 0 with `ok` false falls
  // through and becomes a failure of class `other`, unless the envelope names another.
  if (exitStatus == 0 && ok && *ok->boolValue() && data) return *data->objectValue();
  ClientFailure failure{exitStatusClass(exitStatus), exitStatus,
                        "klovi exited " + std::to_string(exitStatus)};
  // Class and message are replaced independently: exit 4 with an error holding just the class
  // `permission` gives `permission` and "klovi exited 4".
  if (error) {
    if (const JSONValue* errorClass = member(*error->objectValue(), "class")) {
      failure.errorClass = *errorClass->stringValue();
    }
    if (const JSONValue* message = member(*error->objectValue(), "message")) {
      failure.message = *message->stringValue();
    }
  }
  return std::unexpected(failure);
}

std::expected<std::set<std::string>, ClientFailure> outboxProfileIds(
    const JSONValue::Object& data) {
  const JSONValue* outbox = member(data, "outbox");
  // The exit code is 0 in these refusals because `envelopeRule` hands out a record only after a
  // run that exited 0.
  if (!outbox) return std::unexpected(ClientFailure{"other", 0, "no outbox array"});
  const JSONValue* count = member(data, "count");
  if (!count) return std::unexpected(ClientFailure{"other", 0, "no count"});
  const JSONValue::Array& entries = *outbox->arrayValue();
  // A count of 3 beside two entries refuses the whole listing instead of trusting either number.
  if (*count->intValue() != static_cast<int64_t>(entries.size())) {
    return std::unexpected(ClientFailure{"other", 0, "count disagrees with the entries"});
  }
  // Several entries owed to one profile collapse into a single id, so the set can be smaller than
  // `count`.
  std::set<std::string> ids;
  for (const JSONValue& value : entries) {
    const JSONValue::Object& entry = *value.objectValue();
    if (const JSONValue* profileId = member(entry, "profile_id")) {
      // One invalid id discards the ids gathered so far and fails the listing.
      if (!delivery::DestinationProfileStore::isValidProfileId(*profileId->stringValue())) {
        return std::unexpected(ClientFailure{"other", 0, "unmatchable profile id"});
      }
      ids.insert(*profileId->stringValue());
    } else if (*member(entry, "reason")->stringValue() != "never_attempted") {
      // An entry without a profile id is accepted if its reason is `never_attempted`, and then
      // adds nothing to the set. With another reason it ends the listing here.
      return std::unexpected(ClientFailure{"other", 0, "owed to nobody"});
    }
  }
  return ids;
}

}  // namespace klovi::cli::testing
