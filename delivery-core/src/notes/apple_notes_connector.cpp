/*
 * Answers the questions around an Apple Notes write: what the connector can do, whether a profile
 * is usable, which link opens a delivered note, and what to tell the user when this process cannot
 * send Apple events. parseConfig turns a profile into a Config or the first configuration error;
 * validate keeps only that verdict, while delivery uses the values. Whether the transport is
 * authoritative decides both the capability set and whether a retry may run in this process. The
 * fence's records of sent events are touched here only to drop those that have landed.
 */
#include "klovi/delivery/notes/apple_notes_connector.h"

#include <fmt/format.h>

#include "core/notes_text.h"
#include "klovi/platform/clock.h"
#include "notes/apple_notes_parts.h"

namespace klovi::delivery {

namespace {

constexpr std::string_view kUnreserved =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";

DeliveryError configError(const DestinationProfile& profile, std::string_view reason) {
  // Not retryable: the same profile would fail the same way until it is changed.
  return DeliveryError(DeliveryErrorClass::config,
                       fmt::format("profile {}: {}", profile.profileId, reason), false);
}

// A configuration string: trimmed of horizontal space; absent when missing,
// of another type or blank.
std::optional<std::string> configString(const DestinationProfile& profile, std::string_view key) {
  const std::optional<std::string> text = profile.configString(key);
  if (!text) return std::nullopt;
  const std::string_view trimmed = notes::trimHorizontal(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string percentEncoded(std::string_view text) {
  std::string out;
  for (char c : text) {
    // These are the unreserved characters of RFC 3986. Others are escaped, so an "&" or "=" inside
    // an id cannot end or split a query parameter of the link.
    if (kUnreserved.find(c) != std::string_view::npos) {
      out += c;
    } else {
      // Escaping works byte by byte, so "é" (C3 A9) becomes "%C3%A9". The cast keeps bytes above
      // 7F from being formatted as negative numbers.
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

}  // namespace

namespace apple_notes {

JSONValue::Object externalRef(const NotesNoteRef& note, bool folderShared) {
  JSONValue::Object ref = {
      {"note_id", JSONValue::string(note.id)},
      {"store_uuid", JSONValue::string(note.storeUUID)},
      {"account_id", JSONValue::string(note.accountId)},
      {"folder_id", JSONValue::string(note.folderId)},
      {"folder_name", JSONValue::string(note.folderName)},
      {"note_title", JSONValue::string(note.title)},
  };
  // A note counts as shared through its folder even when its own flag is unset. The key is written
  // only when true, so readers must take its absence as not shared.
  if (note.shared || folderShared) ref.emplace("shared", JSONValue::boolean(true));
  if (note.createdAt) ref.emplace("created_at", JSONValue::integer(*note.createdAt));
  return ref;
}

DeliveryOutcome failed(DeliveryErrorClass errorClass, std::string_view message, bool retryable) {
  return DeliveryOutcome::failed(DeliveryError(errorClass, message, retryable));
}

}  // namespace apple_notes

AppleNotesConnector::AppleNotesConnector(std::shared_ptr<NotesAutomation> transport,
                                         NotesMutationFence fence,
                                         NotesSentinelSurvival sentinelSurvival)
    : transport_(std::move(transport)),
      fence_(std::move(fence)),
      sentinelSurvival_(sentinelSurvival) {}

CapabilitySet AppleNotesConnector::handoffCapabilities() {
  return {DeliveryCapability::create, DeliveryCapability::append, DeliveryCapability::openReveal,
          DeliveryCapability::offline};
}

// Built on the handoff set, so an operation offered without Apple events is offered with them too.
CapabilitySet AppleNotesConnector::liveCapabilities() {
  CapabilitySet set = handoffCapabilities();
  set.insert(DeliveryCapability::targetedUpdate);
  return set;
}

CapabilitySet AppleNotesConnector::capabilities() const {
  // deliver checks this set before it looks at the transport. An operation missing from it
  // therefore fails as unsupported, while one in the handoff set goes on to the handoff failure.
  return transport_->isAuthoritative() ? liveCapabilities() : handoffCapabilities();
}

std::expected<AppleNotesConnector::Config, DeliveryError> AppleNotesConnector::parseConfig(
    const DestinationProfile& profile) {
  Config config;
  config.accountId = configString(profile, "account_id");
  config.accountName = configString(profile, "account_name");
  // Either the id or the name is enough, and both are handed to the transport when present. The
  // account is checked before the folder, so a profile lacking both reports only the account.
  if (!config.accountId && !config.accountName) {
    return std::unexpected(configError(profile,
                                       "needs config.account_id or config.account_name \u2014 "
                                       "re-run the Apple Notes destination picker"));
  }
  config.folderId = configString(profile, "folder_id");
  config.folderName = configString(profile, "folder_name");
  if (!config.folderId && !config.folderName) {
    return std::unexpected(configError(profile,
                                       "needs config.folder_id or config.folder_name \u2014 "
                                       "re-run the Apple Notes destination picker"));
  }
  const std::optional<std::string> mode = configString(profile, "append_mode");
  // A missing or blank mode, like "note", leaves the default of Config in place. The comparison is
  // exact, so "Periodic" is refused.
  if (mode && *mode == "periodic") {
    config.appendMode = Config::AppendMode::periodic;
  } else if (mode && *mode != "note") {
    return std::unexpected(configError(profile, "append_mode must be \"note\" or \"periodic\""));
  }
  // Both may be absent here. Such a profile passes validation, and resolveAppendTarget refuses it
  // only when an append names no note either.
  config.appendNoteId = configString(profile, "append_note_id");
  config.appendNoteTitle = configString(profile, "append_note_title");
  return config;
}

ProfileValidation AppleNotesConnector::validate(const DestinationProfile& profile) const {
  auto config = parseConfig(profile);
  if (!config) return ProfileValidation::invalid(std::move(config).error());
  return ProfileValidation::valid();
}

// Returned when the fence says to observe and the search found no copy. It is retryable because a
// later attempt may find the note or see the record expire.
DeliveryError AppleNotesConnector::unsettledFailure() {
  return DeliveryError(DeliveryErrorClass::timeout,
                       "an earlier Apple Event for this delivery has not settled; looking again "
                       "before writing, so the note cannot be written twice",
                       true);
}

std::expected<OpenAction, DeliveryError> AppleNotesConnector::openTarget(
    const DeliveryReceipt& receipt, const DestinationProfile&) const {
  const JSONValue* noteId = nullptr;
  const JSONValue* storeUUID = nullptr;
  if (receipt.externalRef) {
    if (auto found = receipt.externalRef->find("note_id"); found != receipt.externalRef->end()) {
      noteId = &found->second;
    }
    if (auto found = receipt.externalRef->find("store_uuid"); found != receipt.externalRef->end()) {
      storeUUID = &found->second;
    }
  }
  // A missing key, a value that is not a string and an empty string all mean that there is no note
  // to open.
  if (noteId == nullptr || noteId->stringValue() == nullptr || noteId->stringValue()->empty()) {
    return std::unexpected(
        DeliveryError(DeliveryErrorClass::notFound,
                      fmt::format("receipt {} has no Apple Notes id", receipt.receiptId), false));
  }
  // The store is optional: without it the link still names the note and ends in an empty
  // store_uuid parameter.
  const std::string store =
      storeUUID != nullptr && storeUUID->stringValue() != nullptr ? *storeUUID->stringValue() : "";
  return OpenAction{"klovi-applenotes://show?note_id=" + percentEncoded(*noteId->stringValue()) +
                        "&store_uuid=" + percentEncoded(store),
                    std::nullopt};
}

std::optional<std::string> AppleNotesConnector::failureFallback(const DeliveryError& error) const {
  // Class, retryability and text must all match, so other permission errors get no fallback. The
  // constant is sanitized before comparing; compared raw, it could differ from the message in the
  // error.
  if (error.errorClass == DeliveryErrorClass::permission && error.retryable &&
      error.message == DeliveryError::sanitize(HandoffNotesAutomation::message)) {
    return std::string(HandoffNotesAutomation::fallbackValue);
  }
  return std::nullopt;
}

std::optional<DeliveryError> AppleNotesConnector::retryHandoff() const {
  // An empty result means that this process can send the events itself, so the retry need not be
  // handed over.
  if (transport_->isAuthoritative()) return std::nullopt;
  return DeliveryError(DeliveryErrorClass::permission,
                       "this process cannot send Apple events \u2014 open Klovi to finish this "
                       "delivery: queued work lands on its own, and a failure that needs fixing "
                       "first can be retried from its Recordings row there",
                       true);
}

void AppleNotesConnector::releaseLandedChains(std::chrono::system_clock::time_point now,
                                              const HasLanded& hasLanded) {
  // A record that stays only keeps later writes to its target looking first.
  (void)fence_.dropLanded(platform::unixSeconds(now), hasLanded);
}

}  // namespace klovi::delivery
