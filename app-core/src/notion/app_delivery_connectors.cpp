/*
 * Assembles what a delivery needs: connectors, the router over them and, for Notion, a connection
 * tied to one workspace. NotionConnection::live builds the transport and credentials, all puts
 * them into a connector list, and router joins that list to the journal, artifacts and lock of a
 * state directory.
 */
#include "klovi/app/notion/app_delivery_connectors.h"

#include <utility>

#include "klovi/app/notion/keychain_notion_token_store.h"
#include "klovi/app/notion/notion_credential_ref.h"
#include "klovi/delivery/connectors/delivery_connectors.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/platform/time_zone.h"

namespace klovi::app {
namespace {

std::shared_ptr<NotionTokenStore> tokenStore(
    const AppDeliveryConnectors::NotionServices& services) {
  return std::make_shared<KeychainNotionTokenStore>(
      services.secItems, std::string(KeychainNotionTokenStore::service), services.tokenWriteLock);
}

// The workspace a reference names, when the switch is on.
std::optional<std::string> workspaceOf(const std::optional<std::string>& credentialRef,
                                       const AppDeliveryConnectors::NotionServices& services) {
  // An isEnabled that holds no function counts as off, and has to be tested before it is called.
  if (!services.isEnabled || !services.isEnabled() || !credentialRef) return std::nullopt;
  return NotionCredentialRef::workspaceID(*credentialRef);
}

}  // namespace

delivery::DestinationRouter AppDeliveryConnectors::router(
    const std::string& stateDir, Connectors connectors, const platform::Services& sys,
    std::function<std::string()> receiptIdFactory) {
  const delivery::DeliveryEnvironment paths(stateDir);
  delivery::RouterOptions options;
  options.receiptIdFactory = std::move(receiptIdFactory);
  options.timeZone = platform::TimeZone::system();
  // The lock path comes from the same state directory as the journal, so routers over one
  // directory contend for one lock.
  options.lock = delivery::DeliveryLock(paths.lockPath(), sys.fs);
  return delivery::DestinationRouter(delivery::ArtifactStore(paths.artifactsDir(), sys.fs),
                                     delivery::ReceiptStore(paths.receiptsPath(), sys.fs),
                                     std::move(connectors), sys, std::move(options));
}

AppDeliveryConnectors::Connectors AppDeliveryConnectors::all(
    std::shared_ptr<delivery::NotesAutomation> notesTransport,
    const std::optional<NotionConnection>& notion, const std::string& stateDir,
    const platform::Services& sys, delivery::NotionRateGate& rateGate) {
  delivery::DeliveryConnectors::Params params(sys, delivery::DeliveryEnvironment(stateDir));
  params.notes = std::move(notesTransport);
  // Without a connection the Notion parameters keep their defaults. The gate goes in by address,
  // so lists built with the same gate share its pause.
  if (notion) params.notion = {notion->transport, notion->credentials, &rateGate, &sys.clock};
  return delivery::DeliveryConnectors::make(params);
}

std::optional<AppDeliveryConnectors::NotionConnection>
AppDeliveryConnectors::NotionConnection::live(const std::optional<std::string>& credentialRef,
                                              const NotionServices& services) {
  std::shared_ptr<NotionTokenStore> store = tokenStore(services);
  // Gives nothing when the switch is off, the reference is absent or it names no workspace, so no
  // transport is made in those cases.
  auto workspace = workspaceOf(credentialRef, services);
  if (!workspace) return std::nullopt;
  // The switch is read again for each piece, so one turned off meanwhile
  // leaves nothing half-built that could still send.
  std::shared_ptr<delivery::NotionTransport> transport =
      NotionLiveTransport::make(services.isEnabled, services.session, services.clock);
  if (!transport) return std::nullopt;
  // Only a missing transport ends the build. The helper may be absent, and the credentials are
  // then made without one.
  std::optional<NotionHelperClient> helper =
      NotionHelperClient::live(services.isEnabled, services.makeRelayClient, services.relayBaseURL);
  NotionConnection connection;
  connection.transport = std::move(transport);
  connection.credentials = std::make_shared<NotionConnectionCredentials>(
      std::move(*workspace), std::move(store), std::move(helper), services.coordinator);
  return connection;
}

// Does not ask the switch and passes no helper, so the stored credentials can be reached while
// Notion is off. Returns null when the reference is absent or names no workspace.
std::shared_ptr<NotionConnectionCredentials> AppDeliveryConnectors::storedCredentials(
    const std::optional<std::string>& credentialRef, const NotionServices& services) {
  if (!credentialRef) return nullptr;
  auto workspace = NotionCredentialRef::workspaceID(*credentialRef);
  if (!workspace) return nullptr;
  return std::make_shared<NotionConnectionCredentials>(std::move(*workspace), tokenStore(services),
                                                       std::nullopt, services.coordinator);
}

}  // namespace klovi::app
