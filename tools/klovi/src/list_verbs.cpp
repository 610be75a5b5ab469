// The JSON verbs: destinations list, delivery open and deliveries list
// --failed. Each writes exactly one envelope (envelope.h) and takes no lock.
#include <fmt/format.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "args.h"
#include "envelope.h"
#include "klovi/delivery/core/outbox_fold.h"
#include "klovi/delivery/core/schema_codec.h"
#include "porcelain.h"
#include "session.h"
#include "usage.h"
#include "verbs.h"

namespace klovi::cli {

using delivery::DeliveryError;
using delivery::DeliveryErrorClass;
using delivery::DeliveryReceipt;
using delivery::JSONValue;
using internal::FlagSpec;

namespace {

constexpr std::array kJsonOnly = {FlagSpec{"json", FlagSpec::Kind::toggle}};
constexpr std::array kFailedJson = {FlagSpec{"failed", FlagSpec::Kind::toggle},
                                    FlagSpec{"json", FlagSpec::Kind::toggle}};

JSONValue str(std::string_view text) { return JSONValue::string(std::string(text)); }

JSONValue::Object wireError(const DeliveryError& error) {
  JSONValue::Object wire;
  wire.emplace("class", str(rawValue(error.errorClass)));
  wire.emplace("message", str(error.message));
  wire.emplace("retryable", JSONValue::boolean(error.retryable));
  return wire;
}

JSONValue::Object wireReceipt(const DeliveryReceipt& receipt) {
  JSONValue::Object wire;
  wire.emplace("receipt_id", str(receipt.receiptId));
  wire.emplace("artifact_id", str(receipt.artifactId));
  wire.emplace("profile_id", str(receipt.profileId));
  wire.emplace("connector", str(rawValue(receipt.connector)));
  if (receipt.fallback) wire.emplace("fallback", str(*receipt.fallback));
  wire.emplace("operation", str(rawValue(receipt.operation)));
  wire.emplace("status", str(rawValue(receipt.status)));
  wire.emplace("attempt", JSONValue::integer(receipt.attempt));
  wire.emplace("attempted_at", JSONValue::integer(receipt.attemptedAt));
  if (receipt.recovery) wire.emplace("recovery", str(rawValue(*receipt.recovery)));
  if (receipt.ack) wire.emplace("ack", JSONValue::boolean(*receipt.ack));
  if (receipt.error) wire.emplace("error", JSONValue::object(wireError(*receipt.error)));
  return wire;
}

// How much of each outbox entry a listing carries: everything; all but the
// latest receipt; or only the ids and the reason, which the caller needs to
// know what is owed to whom.
enum class EntryDetail { full, withoutLastReceipt, idsOnly };

JSONValue::Object wireEntry(const delivery::OutboxEntry& entry, EntryDetail detail) {
  JSONValue::Object wire;
  wire.emplace("artifact_id", str(entry.artifactId));
  wire.emplace("reason", str(rawValue(entry.reason)));
  if (entry.profileId) wire.emplace("profile_id", str(*entry.profileId));
  if (entry.lastReceipt) {
    wire.emplace("receipt_id", str(entry.lastReceipt->receiptId));
    if (detail == EntryDetail::full) {
      wire.emplace("last_receipt", JSONValue::object(wireReceipt(*entry.lastReceipt)));
    }
    if (entry.lastReceipt->error && detail != EntryDetail::idsOnly) {
      wire.emplace("error", JSONValue::object(wireError(*entry.lastReceipt->error)));
    }
  }
  return wire;
}

// The success envelope of an outbox listing at `detail`, or none when it
// does not fit the answer limit. Each entry is encoded on its own and
// spliced into the envelope's canonical text, so an answer that will not
// fit is given up as soon as its bytes pass the limit, and a fitting one is
// encoded once.
std::optional<std::string> listing(const std::vector<delivery::OutboxEntry>& entries,
                                   EntryDetail detail) {
  JSONValue::Object data;
  data.emplace("count", JSONValue::integer(static_cast<int64_t>(entries.size())));
  data.emplace("outbox", JSONValue::array({}));
  std::optional<std::string> frame = successEnvelope(std::move(data));
  // The frame holds no text, so its only "[]" is the empty outbox.
  const size_t slot = frame ? frame->find("[]") : std::string::npos;
  if (slot == std::string::npos) return std::nullopt;
  std::string line = frame->substr(0, slot + 1);
  // Room for the rest of the frame and the line feed after it.
  const size_t rest = frame->size() - slot - 1;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) line.push_back(',');
    auto entry = delivery::SchemaCodec::encodeLine(wireEntry(entries[i], detail));
    if (!entry) return std::nullopt;
    line += *entry;
    if (line.size() + rest + 1 > kMaxAnswerBytes) return std::nullopt;
  }
  line.append(*frame, slot + 1);
  return line;
}

// Shared command-line checks of the JSON verbs: the flags, --json present.
[[nodiscard]] std::expected<internal::ParsedArgs, int> parseJsonVerb(
    const Invocation& io, Args args, std::span<const FlagSpec> flags, std::string_view usage) {
  bool json = wantsJson(args);
  auto parsed = internal::parseArgs(args, flags);
  if (!parsed) return std::unexpected(usageFailure(io, parsed.error().text(), usage, json));
  if (!json) return std::unexpected(usageFailure(io, "missing --json", usage, false));
  return std::move(*parsed);
}

int answerTooLarge(const Invocation& io) {
  io.err << "klovi: the answer does not fit the " << kMaxAnswerBytes << "-byte answer limit\n";
  return static_cast<int>(delivery::DeliveryExitCode::deliveryFailed);
}

// The outbox for a person: one TAB-separated line per owed note under a
// header, "-" for what an entry lacks; the ids are those `delivery ack`
// and `delivery retry` take.
void writeOutboxTable(std::ostream& out, const std::vector<delivery::OutboxEntry>& entries) {
  if (entries.empty()) {
    out << "no note is owed a delivery\n";
    return;
  }
  out << "artifact\treason\tprofile\treceipt\terror\n";
  for (const delivery::OutboxEntry& entry : entries) {
    const delivery::DeliveryReceipt* last = entry.lastReceipt ? &*entry.lastReceipt : nullptr;
    out << porcelainField(entry.artifactId) << '\t' << rawValue(entry.reason) << '\t'
        << porcelainField(entry.profileId.value_or("-")) << '\t'
        << porcelainField(last ? last->receiptId : "-") << '\t'
        << porcelainField(last && last->error ? last->error->message : "-") << '\n';
  }
}

}  // namespace

int destinationsList(const Invocation& io, Args args) {
  auto parsed = parseJsonVerb(io, args, kJsonOnly, kDestinationsListUsage);
  if (!parsed) return parsed.error();
  if (!parsed->positionals.empty()) {
    return usageFailure(io, fmt::format("unexpected argument '{}'", parsed->positionals.front()),
                        kDestinationsListUsage, true);
  }
  Session session(io);
  auto store = session.destinations();
  if (!store) return failure(io, store.error(), true);

  JSONValue::Array profiles;
  for (const delivery::DestinationProfile& profile : store->profiles) {
    JSONValue::Object wire;
    wire.emplace("profile_id", str(profile.profileId));
    wire.emplace("connector", str(rawValue(profile.connector)));
    wire.emplace("display_name", str(profile.displayName));
    if (auto unique = Session::duplicateProfile(*store, profile.profileId); !unique) {
      // Reads take the first of them, so a listing that called both usable
      // would send notes where the user may not expect.
      wire.emplace("valid", JSONValue::boolean(false));
      JSONValue::Object why;
      why.emplace("message", str(unique.error().message));
      wire.emplace("error", JSONValue::object(std::move(why)));
    } else if (std::optional<delivery::ProfileValidation> validation = session.judge(profile)) {
      wire.emplace("valid", JSONValue::boolean(validation->isValid()));
      if (const DeliveryError* error = validation->error()) {
        JSONValue::Object why;
        why.emplace("message", str(error->message));
        wire.emplace("error", JSONValue::object(std::move(why)));
      }
    }
    profiles.push_back(JSONValue::object(std::move(wire)));
  }
  JSONValue::Object defaults;
  for (const auto& [kind, profileId] : store->defaults) defaults.emplace(kind, str(profileId));

  JSONValue::Object data;
  data.emplace("source",
               str(session.destinationsDocumentExists() ? session.destinationsPath() : "default"));
  data.emplace("profiles", JSONValue::array(std::move(profiles)));
  data.emplace("defaults", JSONValue::object(std::move(defaults)));
  if (!writeEnvelope(io.out, std::move(data))) return answerTooLarge(io);
  return 0;
}

int deliveryOpen(const Invocation& io, Args args) {
  // A receipt id that looks like a flag is refused as such, not read as an
  // unknown flag, so a caller passing an id straight through learns why.
  if (!args.empty() && args.front() != "--json" &&
      (args.front().empty() || args.front().starts_with("-"))) {
    return usageFailure(io, fmt::format("refusing a flag-shaped receipt id: '{}'", args.front()),
                        kDeliveryOpenUsage, wantsJson(args));
  }
  auto parsed = parseJsonVerb(io, args, kJsonOnly, kDeliveryOpenUsage);
  if (!parsed) return parsed.error();
  if (parsed->positionals.size() != 1) {
    return usageFailure(
        io, parsed->positionals.empty() ? "missing receipt id" : "more than one receipt id given",
        kDeliveryOpenUsage, true);
  }
  const std::string& receiptId = parsed->positionals.front();
  Session session(io);
  auto receipt = session.receipts().receipt(receiptId);
  if (!receipt) {
    return failure(io, CliError::of(DeliveryErrorClass::notFound, "no receipt " + receiptId), true);
  }
  auto store = session.destinations();
  if (!store) return failure(io, store.error(), true);
  const delivery::DestinationProfile* profile = store->profile(receipt->profileId);
  if (!profile) {
    return failure(io,
                   CliError::of(DeliveryErrorClass::config,
                                fmt::format("receipt {} belongs to profile {}, which no longer "
                                            "exists",
                                            receiptId, receipt->profileId)),
                   true);
  }
  auto action = session.router().openTarget(receiptId, *profile);
  if (!action) return failure(io, CliError::from(action.error()), true);

  JSONValue::Object data;
  data.emplace("url", str(action->url));
  if (action->revealPath) data.emplace("reveal_path", str(*action->revealPath));
  if (!writeEnvelope(io.out, std::move(data))) return answerTooLarge(io);
  return 0;
}

int deliveriesList(const Invocation& io, Args args) {
  const bool json = wantsJson(args);
  auto parsed = internal::parseArgs(args, kFailedJson);
  if (!parsed) return usageFailure(io, parsed.error().text(), kDeliveriesListUsage, json);
  if (!parsed->has("failed")) {
    return usageFailure(io, "missing --failed", kDeliveriesListUsage, json);
  }
  if (!parsed->positionals.empty()) {
    return usageFailure(io, fmt::format("unexpected argument '{}'", parsed->positionals.front()),
                        kDeliveriesListUsage, json);
  }
  Session session(io);
  // The router reads strictly: a listing from a partial view would hide
  // owed notes.
  auto entries = session.router().outbox();
  if (!entries) return failure(io, CliError::from(entries.error()), json);
  if (!json) {
    writeOutboxTable(io.out, *entries);
    return 0;
  }

  // The caller keeps only the first 65536 bytes of an answer, and a cut
  // listing would not parse at all: a long outbox is listed with less
  // detail per entry, and one too long even with ids only is refused.
  for (EntryDetail detail :
       {EntryDetail::full, EntryDetail::withoutLastReceipt, EntryDetail::idsOnly}) {
    if (auto line = listing(*entries, detail)) {
      io.out << *line << '\n';
      return 0;
    }
  }
  return failure(io,
                 CliError::of(DeliveryErrorClass::other,
                              fmt::format("the outbox holds {} notes, too many to list within the "
                                          "{}-byte answer limit",
                                          entries->size(), kMaxAnswerBytes)),
                 true);
}

}  // namespace klovi::cli
