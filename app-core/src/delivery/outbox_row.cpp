/*
 * Builds the outbox rows that are shown from several sources: the wire entries, facts read from
 * stored artifacts, the destinations listing, the drain cadence and the drain's ownership.
 * OutboxRow::rows joins them by artifact id, profile id or the key made of both, settles which
 * actions and states apply to each row, and sorts the result. Missing side data leaves fields
 * unset and does not drop the row. Only OutboxArtifactFacts::read touches the file system.
 */
#include "klovi/app/delivery/outbox_row.h"

#include <algorithm>
#include <cmath>

#include "klovi/app/delivery/delivery_settledness.h"
#include "klovi/delivery/core/artifact_store.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/delivery_error.h"
#include "klovi/json/json_value.h"
#include "klovi/json/parser.h"
#include "klovi/library/delivery_join.h"
#include "klovi/platform/unicode.h"

namespace klovi::app {
namespace {

using json::JSONValue;

constexpr std::size_t kArtifactReadCap = delivery::ArtifactStore::maxArtifactBytes;

// The first `count` user-perceived characters of `text`.
std::string firstCharacters(const std::string& text, std::size_t count) {
  // A character takes at least one byte, so a text of no more than count bytes is short enough
  // without being split.
  if (text.size() <= count) return text;
  const std::vector<std::size_t> ends = platform::unicode::graphemeEnds(text);
  if (ends.size() <= count) return text;
  // ends holds byte offsets, so the cut falls between whole characters. With count 3 it is made at
  // ends[2], the end of the third. count must be at least 1.
  return text.substr(0, ends[count - 1]);
}

// The entry's own error goes before the one in its last receipt. The pointer leads into entry and
// is good only as long as that lives.
const OutboxWireEntry::WireError* effectiveError(const OutboxWireEntry& entry) {
  if (entry.error) return &*entry.error;
  if (entry.lastReceipt && entry.lastReceipt->error) return &*entry.lastReceipt->error;
  return nullptr;
}

const DestinationProfileSummary* findProfile(const DestinationsListing& listing,
                                             const std::string& profileId) {
  for (const DestinationProfileSummary& profile : listing.profiles) {
    if (profile.profileId == profileId) return &profile;
  }
  return nullptr;
}

}  // namespace

OutboxCadence OutboxCadence::from(const NotesDrainCadence::Entry& entry) {
  OutboxCadence cadence;
  cadence.awaitingSetup = entry.awaitingSetup;
  cadence.automaticAttempts = entry.automaticAttempts;
  cadence.manualRetries = entry.manualRetries;
  // Zero or less means no known time, so the field stays unset instead of showing a moment at the
  // start of the epoch.
  if (entry.nextEligibleAt >= 1) cadence.nextEligibleAt = static_cast<double>(entry.nextEligibleAt);
  // The same limit as in NotesDrainOwnership: 7 attempts still run on, 8 are paused. The two must
  // change together, or a row would be paused here and still be awaited there.
  cadence.paused = entry.automaticAttempts > 7;
  return cadence;
}

// Gives no facts at all when the file cannot be opened, is too large or is not a JSON object. A
// missing key only leaves its field unset, but one of the wrong type discards everything, so facts
// are not taken from a malformed artifact.
std::optional<OutboxArtifactFacts> OutboxArtifactFacts::read(platform::FileSystem& fs,
                                                             const std::string& stateDir,
                                                             const std::string& artifactId) {
  const delivery::ArtifactStore store(delivery::DeliveryEnvironment(stateDir).artifactsDir(), fs);
  auto path = store.path(artifactId);
  if (!path) return std::nullopt;
  // noFollow refuses a link, and nonBlocking keeps a pipe in the file's place from hanging the
  // open; isRegular then rejects it.
  auto file = fs.open(*path, {.read = true, .noFollow = true, .nonBlocking = true});
  if (!file) return std::nullopt;
  const auto status = (*file)->stat();
  if (!status || !status->isRegular() || status->size > kArtifactReadCap) return std::nullopt;
  // One byte past the cap tells a file that grew while read.
  auto bytes = (*file)->readAll(kArtifactReadCap + 1);
  if (!bytes || bytes->size() > kArtifactReadCap) return std::nullopt;
  auto parsed = json::parseValue(*bytes);
  if (!parsed || parsed->objectValue() == nullptr) return std::nullopt;
  const JSONValue::Object& object = *parsed->objectValue();
  OutboxArtifactFacts facts;
  // Each key is paired with the field it fills, so both texts go through the same check; the two
  // times below work alike.
  for (const auto& [key, target] :
       {std::pair{"kind", &facts.kind}, std::pair{"title", &facts.title}}) {
    const auto found = object.find(key);
    if (found == object.end()) continue;
    if (found->second.stringValue() == nullptr) return std::nullopt;
    *target = *found->second.stringValue();
  }
  for (const auto& [key, target] :
       {std::pair{"captured_at", &facts.capturedAt}, std::pair{"created_at", &facts.createdAt}}) {
    const auto found = object.find(key);
    if (found == object.end()) continue;
    if (!found->second.intValue()) return std::nullopt;
    *target = *found->second.intValue();
  }
  return facts;
}

// Identifies a row in the cadence map and in the model's busy, failed and outcome state. Artifact
// a1 with profile p1 gives "a1|p1"; without a profile it gives "a1|", the same as for an empty
// profile id.
std::string OutboxRow::key(const std::string& artifactId,
                           const std::optional<std::string>& profileId) {
  return artifactId + "|" + profileId.value_or("");
}

std::string OutboxRow::id() const { return key(artifactId, profileId); }

const std::set<std::string>& OutboxRow::retryableKinds() {
  static const std::set<std::string> kinds = {"meeting", "import-text", "import-audio"};
  return kinds;
}

const std::set<std::string>& OutboxRow::reroutableOperations() {
  static const std::set<std::string> operations = {"create", "append", "anchored_replace"};
  return operations;
}

// Tells whether the entry and its last receipt contradict each other. With no receipt only a
// failed or interrupted entry is a contradiction, since those reasons imply an attempt. With one,
// all three ids must be present on both sides and equal, so an entry that has a receipt but no
// profile id is inconsistent too.
bool OutboxRow::inconsistent(const OutboxWireEntry& entry) {
  if (!entry.lastReceipt) return entry.reason == "failed" || entry.reason == "interrupted";
  const OutboxWireEntry::WireReceipt& receipt = *entry.lastReceipt;
  const bool matches = receipt.receiptId && entry.receiptId &&
                       *receipt.receiptId == *entry.receiptId && receipt.artifactId &&
                       *receipt.artifactId == entry.artifactId && receipt.profileId &&
                       entry.profileId && *receipt.profileId == *entry.profileId;
  return !matches;
}

// Finds where a new capture of this kind would go today. Both import kinds share the "import"
// route. An unknown kind, a route with no default, or a default naming an unlisted profile gives
// no route, and rerouting has no target then.
std::optional<OutboxRow::CaptureRoute> OutboxRow::currentRouteFor(
    const std::optional<std::string>& kind,
    const std::optional<DestinationsListing>& destinations) {
  if (!kind || !destinations) return std::nullopt;
  std::string route;
  if (*kind == "meeting" || *kind == "quick-note") {
    route = *kind;
  } else if (*kind == "import-text" || *kind == "import-audio") {
    route = "import";
  } else {
    return std::nullopt;
  }
  const auto named = destinations->defaults.find(route);
  if (named == destinations->defaults.end()) return std::nullopt;
  const DestinationProfileSummary* profile = findProfile(*destinations, named->second);
  if (profile == nullptr) return std::nullopt;
  return CaptureRoute{profile->profileId, profile->displayName.value_or(profile->profileId)};
}

bool OutboxRow::isNotionConnectionPark(const std::optional<std::string>& receiptConnector,
                                       const std::optional<std::string>& errorClass,
                                       std::optional<bool> retryable) {
  // A missing connector compares unequal to "notion" and so ends here as well. An unknown
  // retryable flag is not taken for a no: the park needs an explicit false.
  if (receiptConnector != "notion" || !errorClass || !retryable) return false;
  const auto known = delivery::parseDeliveryErrorClass(*errorClass);
  return known == delivery::DeliveryErrorClass::auth && !*retryable;
}

// Makes one row for each distinct key, in two passes: the first counts the keys, the second builds
// the rows. now must be on the same clock and in the same unit as the receipts' attempt times,
// since the two are subtracted.
std::vector<OutboxRow> OutboxRow::rows(const std::vector<OutboxWireEntry>& entries,
                                       const std::map<std::string, OutboxArtifactFacts>& facts,
                                       const std::optional<DestinationsListing>& destinations,
                                       const std::map<std::string, OutboxCadence>& cadence,
                                       const NotesDrainOwnership& ownership, double now,
                                       bool notionEnabled) {
  // Counted up front, so the first entry of a repeated key is already known to be a duplicate when
  // its row is built.
  std::map<std::string, int> keyCounts;
  for (const OutboxWireEntry& entry : entries) ++keyCounts[key(entry.artifactId, entry.profileId)];

  std::optional<std::set<std::string>> defaultProfiles;
  std::optional<std::string> notionProfile;
  if (destinations) {
    std::set<std::string> named;
    for (const auto& [route, profileId] : destinations->defaults) named.insert(profileId);
    // Left unset when no route has a default; an empty set would mark each row with a profile as
    // left behind.
    if (!named.empty()) defaultProfiles = std::move(named);
    const DestinationProfileSummary* meeting = destinations->meetingProfile();
    // Validity that is not stated counts as invalid here.
    if (meeting != nullptr && meeting->connector == "notion" && meeting->valid.value_or(false)) {
      notionProfile = meeting->profileId;
    }
  }

  std::vector<OutboxRow> rows;
  std::set<std::string> seen;
  for (const OutboxWireEntry& entry : entries) {
    const std::string rowKey = key(entry.artifactId, entry.profileId);
    // Only the first entry of a repeated key becomes a row. Which entry is right cannot be told,
    // so that row has its actions withheld below.
    if (!seen.insert(rowKey).second) continue;
    OutboxRow row;
    row.artifactId = entry.artifactId;
    row.reason = entry.reason;
    row.profileId = entry.profileId;
    row.receiptId = entry.receiptId;

    const auto fact = facts.find(entry.artifactId);
    const OutboxArtifactFacts* artifact = fact == facts.end() ? nullptr : &fact->second;
    if (artifact != nullptr) {
      row.title = artifact->title;
      row.kind = artifact->kind;
    }

    if (entry.profileId) {
      const DestinationProfileSummary* profile =
          destinations ? findProfile(*destinations, *entry.profileId) : nullptr;
      if (profile != nullptr) {
        row.destinationName = profile->displayName.value_or(*entry.profileId);
        row.connector = profile->connector;
        // Unlike destinationName, this does not fall back to the profile id, so it stays unset
        // when no display name is known.
        row.resolvedDestinationName = profile->displayName;
      } else {
        row.destinationName = *entry.profileId;
      }
    }

    const OutboxWireEntry::WireError* error = effectiveError(entry);
    if (error != nullptr) {
      row.errorClass = error->errorClass;
      if (error->message)
        row.errorMessage = firstCharacters(*error->message, kErrorMessageCharacters);
    }
    // Taken from the same error as the class above, so a class from the entry is not combined with
    // a flag from the receipt.
    const std::optional<bool> retryable = error ? error->retryable : std::nullopt;
    const OutboxWireEntry::WireReceipt* receipt = entry.lastReceipt ? &*entry.lastReceipt : nullptr;
    // These views point into entry and row.errorClass, so neither string may change before
    // needsHumanResolution has returned.
    std::optional<std::string_view> recovery;
    if (receipt != nullptr && receipt->recovery) recovery = *receipt->recovery;
    std::optional<std::string_view> errorClass;
    if (row.errorClass) errorClass = *row.errorClass;
    row.indeterminate =
        library::DeliveryJoin::needsHumanResolution(recovery, errorClass, retryable);
    row.actionsWithheld = keyCounts[rowKey] > 1 || inconsistent(entry);

    const std::optional<double> attemptedAt = receipt ? receipt->attemptedAt : std::nullopt;
    // The time of the last attempt comes first, then capture, then creation. With none of them
    // when stays unset and the row sorts to the end.
    if (attemptedAt) {
      row.when = attemptedAt;
    } else if (artifact != nullptr && artifact->capturedAt) {
      row.when = static_cast<double>(*artifact->capturedAt);
    } else if (artifact != nullptr && artifact->createdAt) {
      row.when = static_cast<double>(*artifact->createdAt);
    }
    if (receipt != nullptr) {
      row.operation = receipt->operation;
      row.receiptConnector = receipt->connector;
    }
    if (const auto found = cadence.find(rowKey); found != cadence.end())
      row.cadence = found->second;
    // True when the profile is not the default of any route. Without a profile or known defaults
    // it stays false, as nothing can be compared.
    row.leftBehind =
        entry.profileId && defaultProfiles && !defaultProfiles->contains(*entry.profileId);
    row.currentRoute = currentRouteFor(row.kind, destinations);

    // A row whose entries contradict each other gets neither state, because its receipt may belong
    // to another chain.
    if (!row.actionsWithheld) {
      // Covers a recent interrupted attempt on a paused chain. When ownership comes from the same
      // cadence, 8 attempts also park the chain, so isAwaitingDrain says no and this flag alone
      // shows that work may be going on. It takes the time distance both ways, so a clock set back
      // does not hide the attempt.
      row.attemptRunning = !row.indeterminate && row.reason == "interrupted" && row.cadence &&
                           row.cadence->paused && attemptedAt &&
                           std::fabs(*attemptedAt - now) <= DeliverySettledness::kWindowSeconds;
      row.isAwaitingDrain = DeliverySettledness::isAwaitingDrain(
          row.reason, row.errorClass, receipt ? receipt->fallback : std::nullopt,
          row.receiptConnector, attemptedAt, row.indeterminate,
          ownership.mayStillAct(row.artifactId, row.profileId),
          ownership.drainClaimed(row.artifactId, row.profileId), now, notionEnabled);
    }
    // Needs Notion to be enabled and the reason to be a failure; an interrupted entry with the
    // same error is not parked.
    row.notionConnectionParked =
        notionEnabled && row.reason == "failed" &&
        isNotionConnectionPark(row.receiptConnector, row.errorClass, retryable);
    row.isConfiguredNotionDestination =
        entry.profileId && notionProfile && *entry.profileId == *notionProfile;
    row.notionEnabled = notionEnabled;
    rows.push_back(std::move(row));
  }

  std::stable_sort(rows.begin(), rows.end(), [](const OutboxRow& a, const OutboxRow& b) {
    // Rows with a time come before those without, then newest first: times 100, none and 200 come
    // out as 200, 100, none.
    if (a.when.has_value() != b.when.has_value()) return a.when.has_value();
    if (a.when && *a.when != *b.when) return *a.when > *b.when;
    // Ids are unique here because repeated keys were skipped, so rows with equal times keep a
    // fixed order from one read to the next and the list does not jump.
    return a.id() < b.id();
  });
  return rows;
}

}  // namespace klovi::app
