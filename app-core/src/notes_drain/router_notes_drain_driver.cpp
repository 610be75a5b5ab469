/*
 * Finds failed deliveries in the outbox and runs them again, for Apple Notes and, while its switch
 * is on, for Notion. candidates and chain turn outbox entries into a receipt id with its profile
 * id; connectorReadiness says whether a Notion chain can run now; attempt or attemptAsCreate then
 * picks a router, runs it and maps the result through classify. The profiles callback is asked
 * again on each of these runs, so an edit made after listing is seen. A refusal decided before the
 * router runs comes back in the same shape as a real attempt.
 */
#include "klovi/app/notes_drain/router_notes_drain_driver.h"

#include <utility>

#include "klovi/app/env/user_defaults.h"
#include "klovi/delivery/core/artifact_store.h"
#include "klovi/delivery/core/profile_fingerprint.h"
#include "klovi/delivery/core/receipt_store.h"
#include "klovi/delivery/files/markdown_folder_connector.h"
#include "klovi/delivery/files/obsidian_connector.h"
#include "klovi/delivery/notes/apple_notes_connector.h"
#include "klovi/delivery/notes/notes_mutation_fence.h"
#include "klovi/delivery/notion/notion_send_fence.h"
#include "klovi/platform/time_zone.h"

namespace klovi::app {

namespace {

using delivery::ConnectorType;
using delivery::DeliveryError;
using delivery::DeliveryErrorClass;
using delivery::DestinationProfile;
using delivery::DestinationProfileStore;
using Outcome = NotesDrainAttemptOutcome;

// The class of a non-retryable failure that waits on the user rather than
// failing for good: the Notion connection, or the Apple Notes permission.
DeliveryErrorClass waitsOnUser(ConnectorType connector) {
  // Whatever is not Notion falls under the Apple Notes rule, so a newly drained connector needs
  // its own case here before its failures can park correctly.
  return connector == ConnectorType::notion ? DeliveryErrorClass::auth
                                            : DeliveryErrorClass::permission;
}

// The other fields keep their defaults, receiptId included, because there is no router result to
// fill them from.
NotesDrainAttempt refusedWith(Outcome outcome) {
  NotesDrainAttempt attempt;
  attempt.outcome = std::move(outcome);
  return attempt;
}

// An absent key and a value that is not a string both give nullopt, while an empty string is
// passed through.
std::optional<std::string> stringAt(const json::JSONValue::Object& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->second.stringValue()) return std::nullopt;
  return *found->second.stringValue();
}

// Meant for ids, where an empty string locates nothing; counting it as absent keeps classify from
// building a landing out of it.
std::optional<std::string> nonEmptyStringAt(const json::JSONValue::Object& object,
                                            std::string_view key) {
  auto value = stringAt(object, key);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// Whether a terminal failure says the profile's Apple Notes folder or
// account does not exist. The router prefixes some messages with
// "profile <id>: "; the missing-folder text must start what follows.
bool namesMissingFolder(const std::string& message) {
  // With "profile p1: no Apple Notes folder called ..." the separator is found at 10, so rest
  // starts at 12, with "no Apple Notes". Without a separator the whole message is tested.
  std::string_view rest = message;
  if (rest.starts_with("profile ")) {
    const auto colon = rest.find(": ");
    rest = colon == std::string_view::npos ? rest : rest.substr(colon + 2);
  }
  // Matches the exact wording, opening quote included. If the messages are reworded where they are
  // made, settleFolderCheck stops recording folders as gone.
  return rest.starts_with("no Apple Notes folder called \"") ||
         rest.starts_with("no Apple Notes account called \"");
}

// An empty HOME counts as unset. When the system knows no home either, the result is an empty
// string rather than an error.
std::string homeOf(const std::map<std::string, std::string>& env, platform::Environment& system) {
  const auto home = env.find("HOME");
  if (home != env.end() && !home->second.empty()) return home->second;
  return system.homeDirectory().value_or(std::string());
}

// The profile fingerprint the attempt `receiptId` was made with. The router
// writes it on the attempt's intent line, not on the closing failed line,
// so the closing line alone would never show a re-pointed destination.
std::optional<std::string> attemptFingerprint(const delivery::ReceiptStore& store,
                                              const std::string& receiptId) {
  if (auto last = store.receipt(receiptId); last && last->profileFingerprint) {
    return last->profileFingerprint;
  }
  // One attempt can have several lines under the same receipt id, so lines without a fingerprint
  // are skipped and the first that has one is used.
  for (const auto& line : store.load()) {
    if (line.receiptId == receiptId && line.profileFingerprint) return line.profileFingerprint;
  }
  return std::nullopt;
}

}  // namespace

// The profiles callback built here keeps a pointer to sys, so sys must outlive the driver.
// folderCheck may be null; then no tickets are taken and nothing is settled.
RouterNotesDrainDriver::RouterNotesDrainDriver(
    std::string stateDir, std::shared_ptr<delivery::NotesAutomation> notesTransport,
    std::map<std::string, std::string> processEnvironment, const platform::Services& sys,
    NotesFolderCheck* folderCheck, const AppDeliveryConnectors::NotionServices* notionServices)
    : environment(std::move(stateDir)),
      transport(std::move(notesTransport)),
      notesFolderCheck(folderCheck),
      sys_(sys) {
  // homeOf has to read processEnvironment before the callback below moves it away; with the two
  // statements swapped, HOME would be looked up in a moved-from map.
  notion = NotionDrainAccess::live(sys.fs,
                                   UserDefaults::defaultPath(homeOf(processEnvironment, sys.env)),
                                   sys.clock, notionServices);
  const platform::Services* services = &sys;
  profiles = [services,
              env = std::move(processEnvironment)]() -> std::optional<DestinationProfileStore> {
    auto store = delivery::DestinationProfileLoader::load(env, services->fs, services->env);
    // The loader's error is dropped here. Callers get nullopt and treat a store that failed to
    // load like one that lacks the profile.
    if (!store) return std::nullopt;
    return std::move(*store);
  };
}

// processEnvironment serves only to find the home directory behind the defaults path, since the
// profiles come from the caller's reader.
RouterNotesDrainDriver::RouterNotesDrainDriver(
    std::string stateDir, std::shared_ptr<delivery::NotesAutomation> notesTransport,
    ProfilesReader profilesReader, std::map<std::string, std::string> processEnvironment,
    const platform::Services& sys)
    : environment(std::move(stateDir)),
      profiles(std::move(profilesReader)),
      transport(std::move(notesTransport)),
      sys_(sys) {
  notion = NotionDrainAccess::live(
      sys.fs, UserDefaults::defaultPath(homeOf(processEnvironment, sys.env)), sys.clock);
}

// The switch is read on each call, so two calls can differ if Notion is turned on or off between
// them.
std::vector<ConnectorType> RouterNotesDrainDriver::drained() const {
  if (notion.isEnabled()) return {ConnectorType::appleNotes, ConnectorType::notion};
  return {ConnectorType::appleNotes};
}

// Goes through drained, so with Notion off its chains drop out of candidates, chain and openIntent
// instead of being tried and failing.
bool RouterNotesDrainDriver::drains(ConnectorType connector) const {
  for (ConnectorType type : drained()) {
    if (type == connector) return true;
  }
  return false;
}

// With no connection, the list is built without a Notion transport or credentials. The gate from
// notion is preferred so that a pause noted through one router also holds for the next; ownGate_
// stands in when notion has none.
RouterNotesDrainDriver::Connectors RouterNotesDrainDriver::connectors(
    const std::optional<NotionConnection>& connection) const {
  return AppDeliveryConnectors::all(transport, connection, environment.stateDir(), sys_,
                                    notion.rateGate ? *notion.rateGate : *ownGate_);
}

// Artifacts, journal and lock all come from the one state directory, so routers over different
// connector lists still work on the same journal.
delivery::DestinationRouter RouterNotesDrainDriver::routerOver(Connectors list) const {
  return AppDeliveryConnectors::router(environment.stateDir(), std::move(list), sys_);
}

// Has no Notion connection, which is enough for reading the outbox, for Apple Notes and for
// closing intents from the journal alone.
delivery::DestinationRouter RouterNotesDrainDriver::router() const {
  return routerOver(connectors(std::nullopt));
}

std::shared_ptr<delivery::NotionConnector> RouterNotesDrainDriver::notionConnector(
    const Connectors& list) {
  for (const auto& connector : list) {
    if (auto notion = std::dynamic_pointer_cast<delivery::NotionConnector>(connector)) {
      return notion;
    }
  }
  return nullptr;
}

// A list without a Notion connector counts as prepared, so an error from here is the connector's
// own.
std::expected<void, DeliveryError> RouterNotesDrainDriver::prepareNotion(
    const Connectors& list) const {
  auto connector = notionConnector(list);
  if (!connector) return {};
  return connector->prepare(sys_.clock);
}

// Lists failures that another try may cure: the retryable ones, and those that wait on the user,
// which are marked parked. A Notion failure with retryable false and class auth is listed as
// parked, while the same error from Apple Notes is left out, because there only permission waits
// on the user.
auto RouterNotesDrainDriver::candidates() -> Result<std::vector<NotesDrainCandidate>> {
  auto outbox = router().outbox();
  if (!outbox) return std::unexpected(NotesDrainDriverError{outbox.error().message});
  std::vector<NotesDrainCandidate> out;
  for (const auto& entry : *outbox) {
    // attempt needs both the receipt id and the profile id, so an entry that lacks either has
    // nothing to retry.
    if (entry.reason != delivery::OutboxReason::failed || !entry.lastReceipt || !entry.profileId) {
      continue;
    }
    const auto& last = *entry.lastReceipt;
    if (!drains(last.connector) || !last.error) continue;
    if (!last.error->retryable && last.error->errorClass != waitsOnUser(last.connector)) continue;
    out.push_back({entry.artifactId, *entry.profileId, last.receiptId, !last.error->retryable,
                   last.connector});
  }
  return out;
}

// Looks up one pair and, unlike candidates, also returns a chain that failed for good or has no
// recorded error, with parked false. The first matching entry wins. An empty optional inside a
// successful result means the pair has no failed entry, which is different from an outbox that
// couldn't be read.
auto RouterNotesDrainDriver::chain(const std::string& artifactId, const std::string& profileId)
    -> Result<std::optional<NotesDrainCandidate>> {
  auto outbox = router().outbox();
  if (!outbox) return std::unexpected(NotesDrainDriverError{outbox.error().message});
  for (const auto& entry : *outbox) {
    if (entry.artifactId != artifactId || entry.profileId != profileId ||
        entry.reason != delivery::OutboxReason::failed || !entry.lastReceipt ||
        !drains(entry.lastReceipt->connector)) {
      continue;
    }
    const auto& last = *entry.lastReceipt;
    const bool parked = last.error && !last.error->retryable &&
                        last.error->errorClass == waitsOnUser(last.connector);
    return NotesDrainCandidate{artifactId, profileId, last.receiptId, parked, last.connector};
  }
  return std::optional<NotesDrainCandidate>();
}

// The order of checks decides the answer: the switch, then the profile, then the shared pause, and
// the stored connection last. A pause therefore hides a connection problem until it has run out.
NotesDrainReadiness RouterNotesDrainDriver::connectorReadiness(
    const NotesDrainCandidate& candidate) {
  if (candidate.connector != ConnectorType::notion) return NotesDrainReadiness::ready();
  if (!notion.isEnabled()) return NotesDrainReadiness::notConnected();
  const auto store = profiles();
  const DestinationProfile* profile = store ? store->profile(candidate.profileId) : nullptr;
  // The attempt itself then says what is wrong with the destination.
  if (!profile || profile->connector != ConnectorType::notion) return NotesDrainReadiness::ready();
  const auto now = notion.now();
  const double wait = notion.rateGate ? notion.rateGate->remainingWait(now) : 0;
  // The wait is in seconds, so 2.5 becomes an instant two and a half seconds after now. The same
  // now is used to ask for the wait and to add it, which keeps the result exact.
  if (wait > 0) {
    return NotesDrainReadiness::waitUntil(
        now + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                  std::chrono::duration<double>(wait)));
  }
  return notion.readiness(profile->credentialRef);
}

// nullopt means the question does not apply: Notion is off, the profile is gone, or it belongs to
// another connector. The rate pause is left out on purpose of the return value, which speaks for
// the connection alone.
std::optional<NotesDrainReadiness> RouterNotesDrainDriver::notionConnectionReadiness(
    const std::string& profileId) {
  if (!notion.isEnabled()) return std::nullopt;
  const auto store = profiles();
  const DestinationProfile* profile = store ? store->profile(profileId) : nullptr;
  if (!profile || profile->connector != ConnectorType::notion) return std::nullopt;
  return notion.readiness(profile->credentialRef);
}

bool RouterNotesDrainDriver::announcesNotices(ConnectorType connector) { return drains(connector); }

// Fills exactly one half of the pair, a router to run or a refusal to return unchanged. Callers
// must test refused before they dereference router.
RouterNotesDrainDriver::AttemptRouter RouterNotesDrainDriver::attemptRouter(
    const DestinationProfile& profile, ConnectorType chain, bool parked) const {
  // A connection is looked up only when profile and chain are both Notion's and the switch is on.
  // Other cases get the router without one, which is also the ordinary path for Apple Notes.
  if (profile.connector != ConnectorType::notion || chain != ConnectorType::notion ||
      !notion.isEnabled()) {
    return {router(), std::nullopt};
  }
  auto connection = notion.connection(profile.credentialRef);
  if (!connection) {
    return {std::nullopt, refusedWith(Outcome::permissionFailure(std::string(kNotConnected)))};
  }
  const Connectors list = connectors(connection);
  // Preparing comes before the router runs, so a retryable or terminal problem is returned without
  // retry or deliver being called. Only an auth error on a chain that is not yet parked goes on to
  // the router.
  if (auto prepared = prepareNotion(list); !prepared) {
    const DeliveryError& error = prepared.error();
    if (error.retryable)
      return {std::nullopt, refusedWith(Outcome::retryableFailure(error.message))};
    if (error.errorClass != DeliveryErrorClass::auth) {
      return {std::nullopt, refusedWith(Outcome::terminalFailure(error.message))};
    }
    // A chain already parked on auth would gain nothing but one more failed receipt, so the
    // refusal is returned at once.
    if (parked) return {std::nullopt, refusedWith(Outcome::permissionFailure(error.message))};
    // Not parked yet: let the attempt run, so its own failure is journalled
    // and the chain parks on it.
  }
  return {routerOver(list), std::nullopt};
}

// Records only what the attempt proves: a missing-folder failure means gone, a delivery means
// present. After any other outcome, such as a retryable failure, the earlier verdict stands.
void RouterNotesDrainDriver::settleFolderCheck(const DestinationProfile& profile,
                                               std::optional<std::uint64_t> ticket,
                                               const NotesDrainAttempt& attempt) const {
  if (!notesFolderCheck || !ticket) return;
  if (attempt.outcome.kind == Outcome::Kind::terminalFailure &&
      namesMissingFolder(attempt.outcome.message)) {
    notesFolderCheck->settle(profile.profileId, true, *ticket);
  } else if (attempt.outcome.kind == Outcome::Kind::delivered) {
    notesFolderCheck->settle(profile.profileId, false, *ticket);
  }
}

// Retries the receipt the candidate names, against the profile as it is now rather than as it was
// when the candidate was listed.
NotesDrainAttempt RouterNotesDrainDriver::attempt(const NotesDrainCandidate& candidate) {
  const auto store = profiles();
  const DestinationProfile* found = store ? store->profile(candidate.profileId) : nullptr;
  if (!found)
    return refusedWith(Outcome::terminalFailure(missingProfileReason(candidate.connector)));
  const DestinationProfile profile = *found;
  AttemptRouter chosen = attemptRouter(profile, candidate.connector, candidate.parked);
  if (chosen.refused) return *chosen.refused;
  // Taken before the router runs, so a folder lookup that starts meanwhile outdates this ticket
  // and the attempt's answer is dropped. Refused attempts return above and so do not invalidate a
  // lookup in progress.
  const auto ticket = notesFolderCheck ? notesFolderCheck->ticket(profile) : std::nullopt;
  const auto result = chosen.router->retry(candidate.receiptId, profile, false);
  NotesDrainAttempt out = classify(result, profile.connector);
  settleFolderCheck(profile, ticket, out);
  return out;
}

// Sends the stored note through a fresh create request instead of retrying the old receipt. Since
// this makes a new delivery, it first refuses a profile that is gone or now has another connector,
// a fingerprint that differs from the recorded one, and an artifact that can't be loaded.
NotesDrainAttempt RouterNotesDrainDriver::attemptAsCreate(const NotesDrainCandidate& candidate) {
  const auto store = profiles();
  const DestinationProfile* found = store ? store->profile(candidate.profileId) : nullptr;
  if (!found || found->connector != candidate.connector) {
    return refusedWith(Outcome::terminalFailure(missingProfileReason(candidate.connector)));
  }
  const DestinationProfile profile = *found;
  // A destination re-pointed since the attempt must not get the note.
  const auto then = attemptFingerprint(environment.receiptStore(sys_.fs), candidate.receiptId);
  if (then) {
    const auto now = delivery::ProfileFingerprint::fingerprint(profile);
    if (now && *now != *then) {
      return refusedWith(Outcome::terminalFailure(missingProfileReason(candidate.connector)));
    }
  }
  auto artifact = environment.artifactStore(sys_.fs).load(candidate.artifactId);
  if (!artifact) {
    // Only a DeliveryError of class notFound shows that the note is gone. Any other kind of load
    // error gets the second message, so a failed read is not reported as a removed note.
    const auto* error = std::get_if<DeliveryError>(&artifact.error());
    if (error && error->errorClass == DeliveryErrorClass::notFound) {
      return refusedWith(
          Outcome::terminalFailure("The note this delivery carried is no longer in the outbox"));
    }
    return refusedWith(Outcome::terminalFailure(
        "The note this delivery carried couldn't be read from the outbox"));
  }
  AttemptRouter chosen = attemptRouter(profile, profile.connector, candidate.parked);
  if (chosen.refused) return *chosen.refused;
  const auto ticket = notesFolderCheck ? notesFolderCheck->ticket(profile) : std::nullopt;
  delivery::DeliveryRequest request;
  request.operation = delivery::DeliveryOperation::create;
  const auto result = chosen.router->deliver(*artifact, profile, request);
  NotesDrainAttempt out = classify(result, profile.connector);
  settleFolderCheck(profile, ticket, out);
  return out;
}

// Maps a router result to an outcome for either connector. The receipt id is copied before the
// result is judged, so a failed attempt carries it too.
NotesDrainAttempt RouterNotesDrainDriver::classify(const delivery::RouterResult& result,
                                                   ConnectorType connector) {
  NotesDrainAttempt out;
  if (result.receipt) out.receiptId = result.receipt->receiptId;
  if (result.ok) {
    out.outcome = Outcome::delivered();
    // Still counts as delivered; there is just no title, landing or folder to report.
    if (!result.receipt || !result.receipt->externalRef) return out;
    const auto& ref = *result.receipt->externalRef;
    out.noteTitle = stringAt(ref, "note_title");
    if (connector == ConnectorType::notion) {
      // The page id is required and the block is optional. With block_ids of b1 and b2 the landing
      // names the page and b1; when the list is missing, empty or starts with a non-string, it
      // names the page alone.
      if (auto page = nonEmptyStringAt(ref, "page_id")) {
        std::optional<std::string> block;
        const auto blocks = ref.find("block_ids");
        if (blocks != ref.end() && blocks->second.arrayValue() &&
            !blocks->second.arrayValue()->empty() &&
            blocks->second.arrayValue()->front().stringValue()) {
          block = *blocks->second.arrayValue()->front().stringValue();
        }
        out.landing = NotesLandingRef::notion(std::move(*page), std::move(block));
      }
    } else {
      auto noteId = nonEmptyStringAt(ref, "note_id");
      auto storeUUID = nonEmptyStringAt(ref, "store_uuid");
      // Both ids are needed to point at a note, so with only one of them the landing stays unset.
      if (noteId && storeUUID)
        out.landing = NotesLandingRef(std::move(*noteId), std::move(*storeUUID));
    }
    const auto shared = ref.find("shared");
    // A missing value or one that is not a boolean counts as not shared.
    out.sharedTarget = shared != ref.end() && shared->second.boolValue().value_or(false);
    out.folderName = stringAt(ref, "folder_name");
    return out;
  }
  // The result's own error wins over the receipt's. With neither, the failure is terminal under a
  // general message, since nothing indicates that a retry would help.
  std::optional<DeliveryError> error = result.error;
  if (!error && result.receipt) error = result.receipt->error;
  if (!error) {
    out.outcome = Outcome::terminalFailure(
        "The " + std::string(connector == ConnectorType::notion ? "Notion" : "Apple Notes") +
        " delivery failed");
    return out;
  }
  // retryable is tested before the class. A retryable auth error on Notion is thus an ordinary
  // retryable failure, and the same error with retryable false becomes a permission failure. A
  // conflict gets its own outcome only when retryable; otherwise it ends as terminal.
  if (error->retryable) {
    out.outcome = error->errorClass == DeliveryErrorClass::conflict
                      ? Outcome::conflictFailure(error->message)
                      : Outcome::retryableFailure(error->message);
  } else if (error->errorClass == waitsOnUser(connector)) {
    out.outcome = Outcome::permissionFailure(error->message);
  } else {
    out.outcome = Outcome::terminalFailure(error->message);
  }
  return out;
}

// Also used when the profile still exists but has another connector or a changed destination,
// because the place the delivery was meant for is gone in those cases too.
std::string RouterNotesDrainDriver::missingProfileReason(ConnectorType connector) {
  return "The " + std::string(connector == ConnectorType::notion ? "Notion" : "Apple Notes") +
         " destination this delivery names no longer exists";
}

}  // namespace klovi::app
