#include "klovi/app/delivery/delivery_answers.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "klovi/delivery/core/destination_profile_store.h"
#include "klovi/json/json_value.h"
#include "klovi/json/parser.h"
#include "klovi/platform/unicode.h"

namespace klovi::app {
namespace {

using json::JSONValue;

// One decoding step: a value of the wrong shape makes the whole answer
// unparseable.
struct Unparseable {};

template <typename T>
using Decoded = std::expected<T, Unparseable>;

// The member under `key`; none when absent or null.
const JSONValue* present(const JSONValue::Object& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || found->second.isNull()) return nullptr;
  return &found->second;
}

[[nodiscard]] Decoded<std::optional<std::string>> optionalString(const JSONValue::Object& object,
                                                                 std::string_view key) {
  const JSONValue* value = present(object, key);
  if (value == nullptr) return std::nullopt;
  if (value->stringValue() == nullptr) return std::unexpected(Unparseable{});
  return *value->stringValue();
}

[[nodiscard]] Decoded<std::optional<bool>> optionalBool(const JSONValue::Object& object,
                                                        std::string_view key) {
  const JSONValue* value = present(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->boolValue()) return std::unexpected(Unparseable{});
  return *value->boolValue();
}

[[nodiscard]] Decoded<const JSONValue::Object*> optionalObject(const JSONValue::Object& object,
                                                               std::string_view key) {
  const JSONValue* value = present(object, key);
  if (value == nullptr) return nullptr;
  if (value->objectValue() == nullptr) return std::unexpected(Unparseable{});
  return value->objectValue();
}

[[nodiscard]] Decoded<std::optional<std::int64_t>> optionalInt(const JSONValue::Object& object,
                                                               std::string_view key) {
  const JSONValue* value = present(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->intValue()) return std::unexpected(Unparseable{});
  return *value->intValue();
}

[[nodiscard]] Decoded<std::optional<double>> optionalNumber(const JSONValue::Object& object,
                                                            std::string_view key) {
  const JSONValue* value = present(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->numericValue()) return std::unexpected(Unparseable{});
  return *value->numericValue();
}

[[nodiscard]] Decoded<std::string> requiredString(const JSONValue::Object& object,
                                                  std::string_view key) {
  auto value = optionalString(object, key);
  if (!value || !*value) return std::unexpected(Unparseable{});
  return **value;
}

[[nodiscard]] Decoded<DestinationProfileSummary> profile(const JSONValue& value) {
  if (value.objectValue() == nullptr) return std::unexpected(Unparseable{});
  const JSONValue::Object& object = *value.objectValue();
  DestinationProfileSummary summary;
  auto id = requiredString(object, "profile_id");
  auto connector = requiredString(object, "connector");
  auto name = optionalString(object, "display_name");
  auto valid = optionalBool(object, "valid");
  auto error = optionalObject(object, "error");
  if (!id || !connector || !name || !valid || !error) return std::unexpected(Unparseable{});
  summary.profileId = *id;
  summary.connector = *connector;
  summary.displayName = *name;
  summary.valid = *valid;
  if (*error != nullptr) {
    auto message = optionalString(**error, "message");
    if (!message) return std::unexpected(Unparseable{});
    summary.errorMessage = *message;
  }
  return summary;
}

[[nodiscard]] Decoded<DestinationsListing> listing(const JSONValue::Object& data) {
  DestinationsListing result;
  auto source = optionalString(data, "source");
  if (!source) return std::unexpected(Unparseable{});
  result.source = *source;
  if (const JSONValue* profiles = present(data, "profiles")) {
    if (profiles->arrayValue() == nullptr) return std::unexpected(Unparseable{});
    for (const JSONValue& entry : *profiles->arrayValue()) {
      auto summary = profile(entry);
      if (!summary) return std::unexpected(Unparseable{});
      result.profiles.push_back(std::move(*summary));
    }
  }
  auto defaults = optionalObject(data, "defaults");
  if (!defaults) return std::unexpected(Unparseable{});
  if (*defaults != nullptr) {
    for (const auto& [route, id] : **defaults) {
      if (id.stringValue() == nullptr) return std::unexpected(Unparseable{});
      result.defaults.emplace(route, *id.stringValue());
    }
  }
  return result;
}

[[nodiscard]] Decoded<DeliveryOpenAction> openRecord(const JSONValue::Object& data) {
  auto url = requiredString(data, "url");
  auto reveal = optionalString(data, "reveal_path");
  auto launched = optionalBool(data, "launched");
  if (!url || !reveal || !launched) return std::unexpected(Unparseable{});
  return DeliveryOpenAction{*url, *reveal, *launched};
}

[[nodiscard]] Decoded<std::optional<OutboxWireEntry::WireError>> wireError(
    const JSONValue::Object& object) {
  auto found = optionalObject(object, "error");
  if (!found) return std::unexpected(Unparseable{});
  if (*found == nullptr) return std::nullopt;
  auto cls = optionalString(**found, "class");
  auto message = optionalString(**found, "message");
  auto retryable = optionalBool(**found, "retryable");
  if (!cls || !message || !retryable) return std::unexpected(Unparseable{});
  return OutboxWireEntry::WireError{*cls, *message, *retryable};
}

[[nodiscard]] Decoded<OutboxWireEntry::WireReceipt> wireReceipt(const JSONValue::Object& object) {
  OutboxWireEntry::WireReceipt receipt;
  auto receiptId = optionalString(object, "receipt_id");
  auto artifactId = optionalString(object, "artifact_id");
  auto profileId = optionalString(object, "profile_id");
  auto connector = optionalString(object, "connector");
  auto fallback = optionalString(object, "fallback");
  auto operation = optionalString(object, "operation");
  auto attempt = optionalInt(object, "attempt");
  auto attemptedAt = optionalNumber(object, "attempted_at");
  auto recovery = optionalString(object, "recovery");
  auto ack = optionalBool(object, "ack");
  auto error = wireError(object);
  if (!receiptId || !artifactId || !profileId || !connector || !fallback || !operation ||
      !attempt || !attemptedAt || !recovery || !ack || !error) {
    return std::unexpected(Unparseable{});
  }
  return OutboxWireEntry::WireReceipt{*receiptId, *artifactId, *profileId, *connector,
                                      *fallback,  *operation,  *attempt,   *attemptedAt,
                                      *recovery,  *ack,        *error};
}

[[nodiscard]] Decoded<OutboxWireEntry> outboxEntry(const JSONValue& value) {
  if (value.objectValue() == nullptr) return std::unexpected(Unparseable{});
  const JSONValue::Object& object = *value.objectValue();
  auto artifactId = requiredString(object, "artifact_id");
  auto reason = requiredString(object, "reason");
  auto profileId = optionalString(object, "profile_id");
  auto receiptId = optionalString(object, "receipt_id");
  auto last = optionalObject(object, "last_receipt");
  auto error = wireError(object);
  if (!artifactId || !reason || !profileId || !receiptId || !last || !error) {
    return std::unexpected(Unparseable{});
  }
  OutboxWireEntry entry{*artifactId, *reason, *profileId, *receiptId, std::nullopt, *error};
  if (*last != nullptr) {
    auto receipt = wireReceipt(**last);
    if (!receipt) return std::unexpected(Unparseable{});
    entry.lastReceipt = std::move(*receipt);
  }
  return entry;
}

// The data record of `deliveries list --failed`, before the listing rule.
struct OutboxWireData {
  std::optional<std::vector<OutboxWireEntry>> outbox;
  std::optional<std::int64_t> count;
};

[[nodiscard]] Decoded<OutboxWireData> outboxData(const JSONValue::Object& data) {
  OutboxWireData result;
  if (const JSONValue* outbox = present(data, "outbox")) {
    if (outbox->arrayValue() == nullptr) return std::unexpected(Unparseable{});
    result.outbox.emplace();
    for (const JSONValue& value : *outbox->arrayValue()) {
      auto entry = outboxEntry(value);
      if (!entry) return std::unexpected(Unparseable{});
      result.outbox->push_back(std::move(*entry));
    }
  }
  auto count = optionalInt(data, "count");
  if (!count) return std::unexpected(Unparseable{});
  result.count = *count;
  return result;
}

DeliveryClientError refusal(std::string message) {
  return DeliveryClientError::failed("other", 0, std::move(message));
}

std::string orNone(const std::string& text) { return text.empty() ? "(none)" : text; }

// `text`, followed by ": " and the program's own words when it wrote any.
std::string withWords(std::string text, std::string_view error) {
  if (!error.empty()) {
    text += ": ";
    text += error;
  }
  return text;
}

template <typename T>
[[nodiscard]] std::expected<T, DeliveryClientError> envelope(
    std::int32_t status, std::string_view output, std::string_view error,
    const std::function<Decoded<T>(const JSONValue::Object&)>& decodeData) {
  const auto unparseable = [&] {
    // A program that failed before it could answer (a usage error, a file
    // it cannot read) says why on its standard error.
    std::string message = status != 0 && !error.empty()
                              ? std::string(error)
                              : withWords("the CLI returned no parseable JSON envelope", error);
    return std::unexpected(DeliveryClientError::failed(
        std::string(DeliveryAnswers::exitStatusClass(status)), status, std::move(message)));
  };
  auto parsed = json::parseValue(output);
  if (!parsed || parsed->objectValue() == nullptr) return unparseable();
  const JSONValue::Object& root = *parsed->objectValue();

  const JSONValue* version = present(root, "v");
  if (version != nullptr && !version->intValue()) return unparseable();
  auto ok = optionalBool(root, "ok");
  auto dataObject = optionalObject(root, "data");
  auto errorObject = optionalObject(root, "error");
  if (!ok || !dataObject || !errorObject) return unparseable();
  std::optional<T> data;
  if (*dataObject != nullptr) {
    auto decoded = decodeData(**dataObject);
    if (!decoded) return unparseable();
    data = std::move(*decoded);
  }
  std::optional<std::string> errorClass;
  std::optional<std::string> errorMessage;
  if (*errorObject != nullptr) {
    auto cls = optionalString(**errorObject, "class");
    auto message = optionalString(**errorObject, "message");
    if (!cls || !message) return unparseable();
    errorClass = *cls;
    errorMessage = *message;
  }

  if (version == nullptr) {
    return std::unexpected(DeliveryClientError::failed(
        "other", status, "the CLI answered with an unversioned envelope"));
  }
  if (*version->intValue() != 1) {
    return std::unexpected(DeliveryClientError::failed(
        "other", status,
        fmt::format("the CLI answered with envelope version {}, which this app does not understand",
                    *version->intValue())));
  }
  if (status == 0 && ok->value_or(false) && data) return std::move(*data);
  std::string fallback =
      error.empty() ? fmt::format("klovi exited {}", status) : std::string(error);
  return std::unexpected(DeliveryClientError::failed(
      errorClass.value_or(std::string(DeliveryAnswers::exitStatusClass(status))), status,
      errorMessage.value_or(std::move(fallback))));
}

bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

std::string_view withoutLineBreaks(std::string_view text) {
  while (!text.empty() && isLineBreak(text.front())) text.remove_prefix(1);
  while (!text.empty() && isLineBreak(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

DeliveryClientError DeliveryClientError::unavailable(std::string path) {
  return {Kind::unavailable, std::move(path), {}, 0, {}};
}
DeliveryClientError DeliveryClientError::failed(std::string errorClass, std::int32_t exitCode,
                                                std::string message) {
  return {Kind::failed, {}, std::move(errorClass), exitCode, std::move(message)};
}
DeliveryClientError DeliveryClientError::timedOut() { return {Kind::timedOut, {}, {}, 0, {}}; }

const DestinationProfileSummary* DestinationsListing::meetingProfile() const {
  const auto route = defaults.find("meeting");
  if (route == defaults.end()) return nullptr;
  for (const DestinationProfileSummary& profile : profiles) {
    if (profile.profileId == route->second) return &profile;
  }
  return nullptr;
}

std::string_view DeliveryAnswers::exitStatusClass(std::int32_t status) {
  switch (status) {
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

std::expected<DestinationsListing, DeliveryClientError> DeliveryAnswers::destinations(
    std::int32_t status, std::string_view output, std::string_view error) {
  return envelope<DestinationsListing>(status, output, error, listing);
}

std::expected<DeliveryOpenAction, DeliveryClientError> DeliveryAnswers::openAction(
    std::int32_t status, std::string_view output, std::string_view error) {
  return envelope<DeliveryOpenAction>(status, output, error, openRecord);
}

std::expected<OutboxListing, DeliveryClientError> DeliveryAnswers::outboxListing(
    std::int32_t status, std::string_view output, std::string_view error) {
  auto data = envelope<OutboxWireData>(status, output, error, outboxData);
  if (!data) return std::unexpected(data.error());
  if (!data->outbox) {
    return std::unexpected(refusal(
        "the CLI's listing carried no outbox array \u2014 refusing to read that as an empty "
        "outbox"));
  }
  if (!data->count) {
    return std::unexpected(refusal(
        "the CLI's listing carried no count \u2014 refusing a reply outside the frozen shape"));
  }
  if (*data->count < 0 || static_cast<std::uint64_t>(*data->count) != data->outbox->size()) {
    return std::unexpected(
        refusal(fmt::format("the CLI's listing count ({}) disagrees with its {} outbox entries",
                            *data->count, data->outbox->size())));
  }
  return OutboxListing{std::move(*data->outbox)};
}

std::expected<void, DeliveryClientError> DeliveryAnswers::createdId(std::string_view output,
                                                                    std::string_view id,
                                                                    std::string_view error) {
  constexpr std::size_t kQuotedCharacters = 80;
  const std::string_view answer = withoutLineBreaks(output);
  if (answer == id) return {};
  // Only the start of the answer is quoted (it may be 64 KiB of anything);
  // an ellipsis says that more followed.
  const std::string_view firstLine = answer.substr(0, answer.find_first_of("\r\n"));
  std::string quoted = platform::unicode::firstGraphemes(firstLine, kQuotedCharacters);
  if (quoted.size() < answer.size()) quoted += "\u2026";
  return std::unexpected(refusal(withWords(
      fmt::format("the CLI exited 0 with id '{}', not '{}'", orNone(quoted), id), error)));
}

std::expected<std::set<std::string>, DeliveryClientError> DeliveryAnswers::outboxProfileIds(
    const OutboxListing& listing) {
  std::set<std::string> ids;
  for (const OutboxWireEntry& entry : listing.entries) {
    if (entry.profileId) {
      if (!delivery::DestinationProfileStore::isValidProfileId(*entry.profileId)) {
        return std::unexpected(
            refusal("an outbox entry named a profile id this build cannot match against the store "
                    "\u2014 refusing to read it as work owed to nobody"));
      }
      ids.insert(*entry.profileId);
    } else if (entry.reason != "never_attempted") {
      return std::unexpected(
          refusal("an outbox entry with reason '" + entry.reason +
                  "' named no profile \u2014 refusing to read that as work owed to nobody"));
    }
  }
  return ids;
}

DeliveryPorcelain DeliveryPorcelain::parse(std::string_view text) {
  while (!text.empty() && (text.front() == '\n' || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  DeliveryPorcelain line;
  if (text.empty()) return line;
  std::vector<std::string> fields;
  for (;;) {
    const auto tab = text.find('\t');
    fields.emplace_back(text.substr(0, tab));
    if (tab == std::string_view::npos) break;
    text.remove_prefix(tab + 1);
  }
  line.fieldCount = static_cast<int>(fields.size());
  fields.resize(std::max<std::size_t>(fields.size(), 6));
  line.status = fields[0];
  line.operation = fields[1];
  line.path = fields[2];
  line.rawDeduped = fields[3];
  line.errorClass = fields[4];
  line.fallback = fields[5];
  line.deduped = line.rawDeduped == "true";
  return line;
}

bool DeliveryPorcelain::isWellFormed() const {
  return fieldCount >= kMinimumFields && (rawDeduped == "true" || rawDeduped == "false");
}

std::expected<DeliveryPorcelain, DeliveryClientError> DeliveryAnswers::delivered(
    const DeliveryPorcelain& line, std::string_view operation, std::string_view artifactId,
    bool acceptDeduped) {
  if (!line.isWellFormed()) {
    return std::unexpected(
        refusal(fmt::format("the CLI returned a malformed porcelain line ({} field(s), "
                            "deduped='{}')",
                            line.fieldCount, line.rawDeduped)));
  }
  if (line.status != "delivered") {
    return std::unexpected(DeliveryClientError::failed(
        line.errorClass.empty() ? "other" : line.errorClass, 0,
        "the CLI exited 0 with status '" + orNone(line.status) + "', not 'delivered'"));
  }
  if (line.operation != operation) {
    return std::unexpected(refusal("the CLI reported operation '" + orNone(line.operation) +
                                   "' for a " + std::string(operation) + " request"));
  }
  if (line.deduped && !acceptDeduped) {
    return std::unexpected(DeliveryClientError::failed(
        "conflict", 0,
        "the delivery was suppressed as a duplicate of artifact " + std::string(artifactId) +
            ", so this call's content was not written"));
  }
  return line;
}

}  // namespace klovi::app
