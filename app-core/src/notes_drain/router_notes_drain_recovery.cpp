// Reconciling the drain's interrupted attempts: Apple Notes intents in one
// router pass over the whole journal, Notion intents workspace by
// workspace, each through a router that holds that workspace's connection.
#include <set>
#include <utility>

#include "klovi/app/notes_drain/router_notes_drain_driver.h"
#include "klovi/delivery/core/outbox_fold.h"
#include "klovi/delivery/core/profile_fingerprint.h"

namespace klovi::app {

namespace {

using delivery::ConnectorType;
using delivery::DeliveryReceipt;
using delivery::DestinationProfile;
using delivery::DestinationProfileStore;
using RecoveryReport = RouterNotesDrainDriver::RecoveryReport;

// Dereferences report.receipt, so callers must first check that it is set. The receipt id comes
// from the closing receipt and the artifact id from the intent.
NotesDrainRecovery::Closure closureOf(const RecoveryReport& report) {
  return {report.receipt->receiptId, report.intent.artifactId,
          report.receipt->status == delivery::DeliveryStatus::delivered, report.resolution};
}

NotesDrainDriverError failure(const delivery::DeliveryError& error) {
  return NotesDrainDriverError{error.message};
}

}  // namespace

// A journal that fails to load is returned as an error, so it can't be mistaken for one without
// open intents.
auto RouterNotesDrainDriver::openIntentsOf(ConnectorType connector) const
    -> Result<std::vector<DeliveryReceipt>> {
  auto journal = environment.receiptStore(sys_.fs).loadForMutation();
  if (!journal) return std::unexpected(failure(journal.error()));
  std::vector<DeliveryReceipt> out;
  for (auto& intent : delivery::OutboxFold::openIntents(*journal)) {
    if (intent.connector == connector) out.push_back(std::move(intent));
  }
  return out;
}

auto RouterNotesDrainDriver::openIntent(const std::string& artifactId, const std::string& profileId)
    -> Result<std::optional<NotesDrainOpenIntent>> {
  auto journal = environment.receiptStore(sys_.fs).loadForMutation();
  if (!journal) return std::unexpected(failure(journal.error()));
  const auto intents = delivery::OutboxFold::openIntents(*journal);
  // Walks from the back, so when the pair has several open intents the last one in the fold's
  // order is returned.
  for (auto it = intents.rbegin(); it != intents.rend(); ++it) {
    if (it->artifactId == artifactId && it->profileId == profileId && drains(it->connector)) {
      return NotesDrainOpenIntent{it->receiptId, it->connector};
    }
  }
  return std::optional<NotesDrainOpenIntent>();
}

// Covers Apple Notes only; Notion intents have their own list because settling them can need a
// workspace connection.
auto RouterNotesDrainDriver::interruptedAwaitingRecovery() -> Result<std::vector<std::string>> {
  auto intents = openIntentsOf(ConnectorType::appleNotes);
  if (!intents) return std::unexpected(intents.error());
  std::vector<std::string> ids;
  for (const auto& intent : *intents) ids.push_back(intent.receiptId);
  return ids;
}

// With Notion off the answer is empty without reading the journal, in step with
// recoverNotionIntents, which also does nothing then.
auto RouterNotesDrainDriver::notionIntentsAwaitingRecovery() -> Result<std::vector<std::string>> {
  if (!notion.isEnabled()) return std::vector<std::string>();
  auto intents = openIntentsOf(ConnectorType::notion);
  if (!intents) return std::unexpected(intents.error());
  std::vector<std::string> ids;
  for (const auto& intent : *intents) ids.push_back(intent.receiptId);
  return ids;
}

// Closures are reported for whichever connector the pass settles, but only Apple Notes intents are
// counted as left open, since recoverNotionIntents counts Notion's.
auto RouterNotesDrainDriver::recoverInterrupted() -> Result<NotesDrainRecovery> {
  const auto store = profiles();
  auto reports = router().recoverInterrupted(
      [&store](std::string_view id) -> std::optional<DestinationProfile> {
        if (!store) return std::nullopt;
        const DestinationProfile* profile = store->profile(id);
        if (!profile) return std::nullopt;
        return *profile;
      });
  if (!reports) return std::unexpected(failure(reports.error()));
  NotesDrainRecovery recovery;
  std::vector<RecoveryReport> open;
  for (const auto& report : *reports) {
    if (report.receipt) {
      recovery.closed.push_back(closureOf(report));
    } else if (report.intent.connector == ConnectorType::appleNotes) {
      open.push_back(report);
    }
  }
  recovery.leftOpen = static_cast<std::int64_t>(open.size());
  recovery.unresolved = unresolved(open, store);
  return recovery;
}

// Gives a reason for each report that is still open and carries an error. Reports without an error
// are skipped, so leftOpen can exceed this list: three open reports, one without an error, give a
// count of 3 and two entries.
std::vector<NotesDrainRecovery::Unresolved> RouterNotesDrainDriver::unresolved(
    const std::vector<RecoveryReport>& reports,
    const std::optional<DestinationProfileStore>& profiles) {
  std::vector<NotesDrainRecovery::Unresolved> out;
  for (const auto& report : reports) {
    if (report.receipt || !report.error) continue;
    const DeliveryReceipt& intent = report.intent;
    std::string reason = report.error->message;
    // A vanished or changed destination replaces the router's message. This needs a loaded store,
    // because without one nothing shows that the profile is missing.
    if (profiles) {
      const DestinationProfile* profile = profiles->profile(intent.profileId);
      if (!profile || profile->connector != intent.connector) {
        reason = missingProfileReason(intent.connector);
      }
    }
    out.push_back({intent.receiptId, intent.artifactId, intent.profileId, std::move(reason)});
  }
  return out;
}

// Closes what the journal alone can settle, groups the rest by credential reference, then runs one
// router for each group. Counts and reasons are settled only at the end, because an intent noted
// as unresolved early on must be dropped if some pass reported it closed.
auto RouterNotesDrainDriver::recoverNotionIntents() -> Result<NotesDrainRecovery> {
  if (!notion.isEnabled()) return NotesDrainRecovery{};
  const auto store = profiles();
  std::set<std::string> seen;
  NotesDrainRecovery recovery;
  std::vector<NotesDrainRecovery::Unresolved> unresolvedFound;
  // seen holds the ids of closed intents. The insert succeeds only the first time, so an intent
  // that two passes report as closed yields one closure.
  const auto keepClosures = [&](const std::vector<RecoveryReport>& reports) {
    for (const auto& report : reports) {
      if (report.receipt && seen.insert(report.intent.receiptId).second) {
        recovery.closed.push_back(closureOf(report));
      }
    }
  };

  auto first = openIntentsOf(ConnectorType::notion);
  if (!first) return std::unexpected(first.error());
  if (first->empty()) return recovery;

  // From the journal alone first: intents a later delivered receipt
  // already settled need no connection.
  auto fromJournal = router().recoverInterrupted(
      [](std::string_view) -> std::optional<DestinationProfile> { return std::nullopt; });
  if (!fromJournal) return std::unexpected(failure(fromJournal.error()));
  keepClosures(*fromJournal);

  // Read again because the journal pass may have closed some of the first list, and those need no
  // workspace.
  auto intents = openIntentsOf(ConnectorType::notion);
  if (!intents) return std::unexpected(intents.error());

  // Credential reference -> profile id -> profile. Ordered, so workspaces
  // are reconciled in ascending order of their references.
  std::map<std::string, std::map<std::string, DestinationProfile>> groups;
  for (const auto& intent : *intents) {
    // Without a store nothing can be grouped. Such intents count in leftOpen but get no reason, as
    // do the ones skipped below for lacking a credential reference or a recorded fingerprint.
    if (!store) continue;
    const DestinationProfile* profile = store->profile(intent.profileId);
    if (!profile || profile->connector != ConnectorType::notion) {
      unresolvedFound.push_back({intent.receiptId, intent.artifactId, intent.profileId,
                                 missingProfileReason(ConnectorType::notion)});
      continue;
    }
    if (!profile->credentialRef || !intent.profileFingerprint) continue;
    // A destination re-pointed since the attempt must not be probed with
    // the new configuration: the page would be looked for in the wrong
    // place.
    const auto fingerprint = delivery::ProfileFingerprint::fingerprint(*profile);
    if (!fingerprint || *fingerprint != *intent.profileFingerprint) continue;
    // Keyed by profile, not by intent, and emplace ignores repeats. Three intents on p1, p1 and p2
    // under one reference give one group of two profiles, and so one router.
    groups[*profile->credentialRef].emplace(profile->profileId, *profile);
  }

  const auto inGroup = [](const std::map<std::string, DestinationProfile>& group,
                          const std::string& profileId) { return group.contains(profileId); };
  // For problems that concern a workspace as a whole: each open intent on the group's profiles
  // gets the same reason.
  const auto allUnresolved = [&](const std::map<std::string, DestinationProfile>& group,
                                 const std::string& reason) {
    for (const auto& intent : *intents) {
      if (inGroup(group, intent.profileId)) {
        unresolvedFound.push_back({intent.receiptId, intent.artifactId, intent.profileId, reason});
      }
    }
  };

  for (const auto& [reference, group] : groups) {
    const auto connection = notion.connection(reference);
    // A workspace without a connection, or one that can't be prepared, is skipped with a reason so
    // that the others still get their turn.
    if (!connection) {
      allUnresolved(group, std::string(kNotConnected));
      continue;
    }
    const Connectors list = connectors(connection);
    // Under Notion's pause nothing may be asked; the intents simply wait.
    if (notion.rateGate && notion.rateGate->remainingWait(notion.now()) > 0) continue;
    if (auto prepared = prepareNotion(list); !prepared) {
      allUnresolved(group, prepared.error().message);
      continue;
    }
    const delivery::DestinationRouter workspaceRouter = routerOver(list);
    // Only this group's profiles are handed out, because the router's connection belongs to this
    // workspace and can't answer for intents of another.
    auto reports = workspaceRouter.recoverInterrupted(
        [&group](std::string_view id) -> std::optional<DestinationProfile> {
          const auto found = group.find(std::string(id));
          if (found == group.end()) return std::nullopt;
          return found->second;
        });
    if (!reports) return std::unexpected(failure(reports.error()));
    keepClosures(*reports);
    std::vector<RecoveryReport> mine;
    // Reports outside this group are dropped before reasons are collected; otherwise each
    // workspace could add entries for intents that another one is responsible for.
    for (const auto& report : *reports) {
      if (report.intent.connector == ConnectorType::notion &&
          inGroup(group, report.intent.profileId)) {
        mine.push_back(report);
      }
    }
    for (auto& entry : unresolved(mine, store)) unresolvedFound.push_back(std::move(entry));
  }

  // Counted against seen rather than against the reasons, so intents that merely wait are
  // included. With four intents here, two closed by workspace passes and one given a reason,
  // leftOpen is 2 and unresolved has one entry.
  for (const auto& intent : *intents) {
    if (!seen.contains(intent.receiptId)) ++recovery.leftOpen;
  }
  for (auto& entry : unresolvedFound) {
    if (!seen.contains(entry.receiptId)) recovery.unresolved.push_back(std::move(entry));
  }
  return recovery;
}

}  // namespace klovi::app
