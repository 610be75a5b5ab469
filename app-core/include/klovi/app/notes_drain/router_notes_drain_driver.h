// app::RouterNotesDrainDriver: the notes drain's driver over the delivery
// router. Every attempt and every reconciliation runs through a router
// built afresh over the state folder, so it is journalled under the
// cross-process delivery lock exactly like a delivery made by the engine or
// the `klovi` program. It drains apple_notes chains always, and notion
// chains while the Notion switch is on.
//
// Apple Notes goes through the automation given at construction; Notion
// through the workspace connection that `notion` gives for a profile's
// credential reference. Without one, the router's Notion connector is the
// hand-off form, which writes nothing and cannot probe: Notion intents then
// stay open.
//
// The driver keeps no state between calls: profiles, the switch, the
// journal and the outbox are read again by every operation.
//
// Threading: the drain calls it from one serial queue. attempt(),
// attemptAsCreate() and the recoveries block: the delivery lock, Apple
// Notes requests, and for Notion a rate pause of up to 30 s before the lock
// and network requests under it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "klovi/app/notes/notes_folder_check.h"
#include "klovi/app/notes_drain/notes_drain_driver.h"
#include "klovi/app/notes_drain/notion_drain_access.h"
#include "klovi/app/notion/app_delivery_connectors.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/delivery_router.h"
#include "klovi/delivery/core/destination_connector.h"
#include "klovi/delivery/core/destination_profile_store.h"
#include "klovi/delivery/core/router_result.h"
#include "klovi/delivery/notes/notes_automation.h"
#include "klovi/delivery/notion/notion_connector.h"
#include "klovi/platform/services.h"

namespace klovi::app {

class RouterNotesDrainDriver final : public NotesDrainDriver {
 public:
  using ProfilesReader = std::function<std::optional<delivery::DestinationProfileStore>()>;
  using RecoveryReport = delivery::DestinationRouter::RecoveryReport;

  // Why a Notion chain whose workspace has no connection cannot be tried.
  static constexpr std::string_view kNotConnected =
      "Notion is not connected — connect Notion again in Klovi";

  // The application's driver: profiles from the destinations file that
  // `processEnvironment` names, read at every use (a failed read is no
  // destinations); NotionDrainAccess::live over the user defaults under
  // the environment's HOME and the application's Notion services
  // (`notionServices`, whose session's gate paces every Notion request;
  // without them no workspace is connected).
  // `transport` null: the hand-off automation. The seams of `sys`,
  // `notesFolderCheck` and `notionServices` (when given) must outlive the
  // driver.
  RouterNotesDrainDriver(std::string stateDir, std::shared_ptr<delivery::NotesAutomation> transport,
                         std::map<std::string, std::string> processEnvironment,
                         const platform::Services& sys,
                         NotesFolderCheck* notesFolderCheck = nullptr,
                         const AppDeliveryConnectors::NotionServices* notionServices = nullptr);
  // The given `profiles`, NotionDrainAccess::live as above, no folder check.
  RouterNotesDrainDriver(std::string stateDir, std::shared_ptr<delivery::NotesAutomation> transport,
                         ProfilesReader profiles,
                         std::map<std::string, std::string> processEnvironment,
                         const platform::Services& sys);

  delivery::DeliveryEnvironment environment;
  ProfilesReader profiles;
  std::shared_ptr<delivery::NotesAutomation> transport;
  NotionDrainAccess notion;
  NotesFolderCheck* notesFolderCheck = nullptr;

  [[nodiscard]] Result<std::vector<NotesDrainCandidate>> candidates() override;
  [[nodiscard]] Result<std::optional<NotesDrainCandidate>> chain(
      const std::string& artifactId, const std::string& profileId) override;
  [[nodiscard]] Result<std::optional<NotesDrainOpenIntent>> openIntent(
      const std::string& artifactId, const std::string& profileId) override;
  NotesDrainAttempt attempt(const NotesDrainCandidate& candidate) override;
  NotesDrainAttempt attemptAsCreate(const NotesDrainCandidate& candidate) override;
  [[nodiscard]] Result<std::vector<std::string>> interruptedAwaitingRecovery() override;
  [[nodiscard]] Result<NotesDrainRecovery> recoverInterrupted() override;
  [[nodiscard]] Result<std::vector<std::string>> notionIntentsAwaitingRecovery() override;
  [[nodiscard]] Result<NotesDrainRecovery> recoverNotionIntents() override;
  NotesDrainReadiness connectorReadiness(const NotesDrainCandidate& candidate) override;
  bool announcesNotices(delivery::ConnectorType connector) override;

  // The readiness of the Notion connection `profileId` names; none while
  // the switch is off, the destinations cannot be read, or the profile is
  // missing or not a Notion one.
  std::optional<NotesDrainReadiness> notionConnectionReadiness(const std::string& profileId);

  // The first Notion connector of `connectors`, in list order; null when
  // there is none.
  static std::shared_ptr<delivery::NotionConnector> notionConnector(
      const std::vector<std::shared_ptr<delivery::DestinationConnector>>& connectors);
  // A router result as a drain attempt, for a profile of `connector`.
  static NotesDrainAttempt classify(const delivery::RouterResult& result,
                                    delivery::ConnectorType connector);
  // "The Notion destination this delivery names no longer exists" for
  // notion; the same with "Apple Notes" for every other connector.
  static std::string missingProfileReason(delivery::ConnectorType connector);
  // One entry per report that stayed open with an error, in order: the
  // error's message, or missingProfileReason of the intent's connector when
  // `profiles` is given and the intent's profile is gone or now names
  // another connector type.
  static std::vector<NotesDrainRecovery::Unresolved> unresolved(
      const std::vector<RecoveryReport>& reports,
      const std::optional<delivery::DestinationProfileStore>& profiles);

 private:
  using Connectors = std::vector<std::shared_ptr<delivery::DestinationConnector>>;
  // The router an attempt runs through, or the attempt to answer without
  // writing anything.
  struct AttemptRouter {
    std::optional<delivery::DestinationRouter> router;
    std::optional<NotesDrainAttempt> refused;
  };

  std::vector<delivery::ConnectorType> drained() const;
  bool drains(delivery::ConnectorType connector) const;
  Connectors connectors(const std::optional<NotionConnection>& connection) const;
  // A router over `list`, as every operation builds its own.
  delivery::DestinationRouter routerOver(Connectors list) const;
  // routerOver the list without a Notion connection (the hand-off form).
  delivery::DestinationRouter router() const;
  AttemptRouter attemptRouter(const delivery::DestinationProfile& profile,
                              delivery::ConnectorType chain, bool parked) const;
  void settleFolderCheck(const delivery::DestinationProfile& profile,
                         std::optional<std::uint64_t> ticket,
                         const NotesDrainAttempt& attempt) const;
  [[nodiscard]] Result<std::vector<delivery::DeliveryReceipt>> openIntentsOf(
      delivery::ConnectorType connector) const;
  // prepare() of the list's Notion connector, sleeping on the services'
  // clock; success when it is ready or there is no Notion connector, else
  // the error prepare() gave.
  [[nodiscard]] std::expected<void, delivery::DeliveryError> prepareNotion(
      const Connectors& list) const;

  const platform::Services& sys_;
  // Paces the connections of an access that carries no gate (one filled
  // in by hand): they honour this driver's gate then, and only theirs.
  std::unique_ptr<delivery::NotionRateGate> ownGate_ = std::make_unique<delivery::NotionRateGate>();
};

}  // namespace klovi::app
