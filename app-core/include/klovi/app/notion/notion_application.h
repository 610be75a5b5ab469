// app::NotionApplication: the Notion objects the application owns for the
// whole process, made once by the app shell: the secret store (the
// session's keyring where one serves, else the sealed file; chosen once
// and logged), the token store's write lock, the request budget, rate gate
// and live session every Notion request shares, the refresh coordinator
// and the sign-in session. It hands out the NotionServices the connector
// list, the drain and the re-summarize build their connections from, and
// takes the klovi://notion callback the desktop entry delivers to the
// application.
//
// Threading: every member may be called from any thread; the objects it
// hands out carry their own locking and live as long as it does. The
// calls that reach the relay, Notion or the secret store block.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "klovi/app/notion/app_delivery_connectors.h"
#include "klovi/app/notion/credential_keeping.h"
#include "klovi/app/notion/http_client_factory.h"
#include "klovi/app/notion/notion_destination_setup.h"
#include "klovi/app/notion/notion_disconnect.h"
#include "klovi/app/notion/notion_helper_client.h"
#include "klovi/app/notion/notion_live_session.h"
#include "klovi/app/notion/notion_refresh_coordinator.h"
#include "klovi/app/notion/notion_request_budget.h"
#include "klovi/app/notion/notion_setup_queue.h"
#include "klovi/app/notion/notion_sign_in_session.h"
#include "klovi/app/notion/notion_token_store.h"
#include "klovi/app/notion/notion_workspace_setup.h"
#include "klovi/delivery/notion/notion_rate_gate.h"
#include "klovi/delivery/notion/notion_request.h"
#include "klovi/platform/error.h"
#include "klovi/platform/services.h"
#include "klovi/platform/system_secret_store.h"

namespace klovi::app {

class NotionApplication {
 public:
  // What the objects stand on. Every reference must outlive the value
  // made; the functions must be callable from any thread.
  struct Seams {
    // The environment (HOME, the XDG folders, the session bus), files,
    // clock and randomness of the process.
    platform::Services sys;
    // The Notion destination switch, read afresh at every use.
    std::function<bool()> isEnabled;
    // A fresh HTTP client, for each relay exchange and each live session.
    HttpClientFactory makeClient;
    // The process's memory footprint in bytes; 0 when unknown.
    std::function<std::int64_t()> footprint;
    // Where the choice of secret store is written, one line.
    std::ostream& log;
    // The relay and the Notion API; released builds keep the defaults.
    std::string relayBaseURL = std::string(NotionHelperClient::productionBaseURL);
    std::string notionOrigin = std::string(delivery::NotionAPI::baseURL);
  };

  // Chooses the secret store (platform::SystemSecretStore::choose over the
  // standard sealed-file paths of `seams.sys.env`) and builds the rest.
  // Error notFound when the environment knows no home folder.
  [[nodiscard]] static std::expected<std::unique_ptr<NotionApplication>, platform::Error> make(
      Seams seams);

  NotionApplication(const NotionApplication&) = delete;
  NotionApplication& operator=(const NotionApplication&) = delete;

  const AppDeliveryConnectors::NotionServices& services() const { return *services_; }
  // The token store over the chosen secret store; shared with every
  // credentials value of the process.
  const std::shared_ptr<NotionTokenStore>& tokenStore() const { return tokenStore_; }
  NotionSignInSession& signIn() { return *signIn_; }
  NotionRefreshCoordinator& coordinator() { return coordinator_; }
  delivery::NotionRateGate& rateGate() { return rateGate_; }
  bool usesKeyring() const { return secrets_->usesKeyring(); }
  // Where the tokens are kept, as the Notion card and the General tab tell
  // the user (the keyring, or the sealed file at the standard paths).
  CredentialKeeping credentialKeeping() const;

  // The relay client (none while Notion is off, or for a relay base that
  // is not https with a host).
  std::optional<NotionHelperClient> relayClient() const;

  // A URL the application was opened with. None when it is not the Notion
  // sign-in callback (klovi://notion?...); a callback whose payload cannot
  // be taken out is ignored; otherwise the waiting sign-in's outcome for
  // its payload (NotionSignInSession::receive). Blocks for decryption and
  // the store's write.
  std::optional<NotionSignInSession::ReceiveOutcome> receiveCallback(std::string_view url);

  // The workspace setup over the live connection (NotionWorkspaceSetup::live).
  std::optional<NotionWorkspaceSetup> workspaceSetup(std::string_view workspaceID);

  // What the Notion destination card's model stands on: the sign-in
  // session, xdg-open for the browser, the workspace setup, the stored
  // connection's readiness, the disconnect, the destinations file (read
  // with the settings file's keys over the process environment) and
  // `queue` for the slow steps. `queue` must outlive the model.
  NotionDestinationSetup::Dependencies setupDependencies(NotionSetupQueue& queue);

  // Disconnects the workspace, waiting on the delivery lock of `stateDir`
  // (NotionDisconnect::run). Blocks.
  std::optional<NotionDisconnect::Result> disconnect(std::string_view workspaceID,
                                                     const std::string& stateDir);

 private:
  NotionApplication(Seams seams, std::unique_ptr<platform::SystemSecretStore> secrets,
                    platform::SecretStorePaths paths);

  Seams seams_;
  std::unique_ptr<platform::SystemSecretStore> secrets_;
  platform::SecretStorePaths paths_;
  std::mutex tokenWriteLock_;
  NotionRequestBudget budget_;
  delivery::NotionRateGate rateGate_;
  NotionRefreshCoordinator coordinator_;
  std::unique_ptr<NotionLiveSession> session_;
  std::unique_ptr<AppDeliveryConnectors::NotionServices> services_;
  std::shared_ptr<NotionTokenStore> tokenStore_;
  std::unique_ptr<NotionSignInSession> signIn_;
};

}  // namespace klovi::app
