/*
 * Builds the Notion parts of the app and wires them together: the secret store, the live session,
 * the delivery services, the token store and the sign-in. make resolves the paths and picks the
 * secret store, then the constructor builds the rest in order of need. The parts share one
 * coordinator, one write lock and one set of seams. Callback links go through receiveCallback to
 * the sign-in, and setupDependencies hands the setup flow its actions as functions bound to this
 * object.
 */
#include "klovi/app/notion/notion_application.h"

#include "klovi/app/env/destinations_config.h"
#include "klovi/app/notion/keychain_notion_token_store.h"
#include "klovi/app/notion/notion_credential_ref.h"
#include "klovi/app/notion/notion_sealed_result.h"
#include "klovi/delivery/core/destination_profile_store.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/sec_item_api.h"
#include "klovi/platform/secret_store.h"
#include "klovi/platform/url_opener.h"

namespace klovi::app {

std::expected<std::unique_ptr<NotionApplication>, platform::Error> NotionApplication::make(
    Seams seams) {
  auto paths = platform::SecretStore::standardPaths(seams.sys.env);
  // Choosing a secret store needs the paths, so their error ends make before anything is built.
  if (!paths) return std::unexpected(paths.error());
  auto secrets = platform::SystemSecretStore::choose(seams.sys.env, seams.sys.fs, seams.sys.clock,
                                                     seams.sys.random, *paths, seams.log);
  return std::unique_ptr<NotionApplication>(
      new NotionApplication(std::move(seams), std::move(secrets), *paths));
}

// The parameter seams is moved from first, so everything after it reads the member seams_. Members
// are initialised in the order of their declaration, so seams_ has to be declared before
// coordinator_.
NotionApplication::NotionApplication(Seams seams,
                                     std::unique_ptr<platform::SystemSecretStore> secrets,
                                     platform::SecretStorePaths paths)
    : seams_(std::move(seams)),
      secrets_(std::move(secrets)),
      paths_(std::move(paths)),
      coordinator_(seams_.sys.clock) {
  // The session must exist before the services below, which take a reference to it.
  session_ = std::make_unique<NotionLiveSession>(
      NotionLiveSession::Services{seams_.isEnabled, budget_, rateGate_, seams_.footprint,
                                  seams_.sys.clock, seams_.makeClient},
      NotionLiveSession::Policy{}, seams_.notionOrigin);
  services_ =
      std::make_unique<AppDeliveryConnectors::NotionServices>(AppDeliveryConnectors::NotionServices{
          seams_.isEnabled, platform::SecItemAPI::over(*secrets_), tokenWriteLock_, *session_,
          coordinator_, seams_.sys.clock, seams_.makeClient, seams_.relayBaseURL});
  // The store gets the same item API and the same write lock as the services, so writers on both
  // sides can take turns on one item.
  tokenStore_ = std::make_shared<KeychainNotionTokenStore>(
      services_->secItems, std::string(KeychainNotionTokenStore::service), tokenWriteLock_);
  // The relay client is made anew on each call of the function and not kept. The lambda holds
  // this, so the sign-in must not be used after the application is gone.
  signIn_ = std::make_unique<NotionSignInSession>([this] { return relayClient(); }, tokenStore_,
                                                  coordinator_, seams_.isEnabled);
}

CredentialKeeping NotionApplication::credentialKeeping() const {
  return secrets_->usesKeyring() ? CredentialKeeping::keyring()
                                 : CredentialKeeping::sealedFile(paths_);
}

std::optional<NotionHelperClient> NotionApplication::relayClient() const {
  return NotionHelperClient::live(seams_.isEnabled, seams_.makeClient, seams_.relayBaseURL);
}

// nullopt says the link is for someone else, so the caller can offer it elsewhere. A link of this
// kind that is malformed is taken but ignored, and only a sealed one reaches the sign-in.
std::optional<NotionSignInSession::ReceiveOutcome> NotionApplication::receiveCallback(
    std::string_view url) {
  const NotionSealedResult::LinkVerdict verdict = NotionSealedResult::classify(url);
  switch (verdict.kind) {
    case NotionSealedResult::LinkVerdict::Kind::notThisVerb:
      return std::nullopt;
    case NotionSealedResult::LinkVerdict::Kind::malformed:
      return NotionSignInSession::ReceiveOutcome::of(
          NotionSignInSession::ReceiveOutcome::Kind::ignored);
    case NotionSealedResult::LinkVerdict::Kind::sealed:
      break;
  }
  return signIn_->receive(verdict.payload);
}

std::optional<NotionWorkspaceSetup> NotionApplication::workspaceSetup(
    std::string_view workspaceID) {
  return NotionWorkspaceSetup::live(workspaceID, *services_, rateGate_);
}

// The functions capture this, and work also holds the queue by reference, so both the application
// and the queue must outlive the returned value.
NotionDestinationSetup::Dependencies NotionApplication::setupDependencies(NotionSetupQueue& queue) {
  NotionDestinationSetup::Dependencies deps;
  deps.isEnabled = seams_.isEnabled;
  deps.start = [this](const std::function<bool(const std::string&)>& open) {
    return signIn_->start(open);
  };
  deps.cancel = [this] { signIn_->cancel(); };
  deps.openURL = [this](const std::string& url) {
    return platform::openURL(url, "/usr/bin/xdg-open", seams_.sys.clock);
  };
  deps.setup = [this](const std::string& workspace) { return workspaceSetup(workspace); };
  deps.readiness = [this](const std::string& workspace) {
    // The credentials are looked up by a reference made of the prefix and the workspace id. If
    // none come back, the state counts as unreadable, not as not connected.
    auto credentials = AppDeliveryConnectors::storedCredentials(
        std::string(NotionCredentialRef::prefix) + workspace, *services_);
    return credentials ? credentials->readiness()
                       : NotionConnectionCredentials::Readiness::unreadable;
  };
  deps.disconnect = [this](const std::string& workspace,
                           const std::optional<AppEnvironment>& environment)
      -> std::optional<NotionDisconnect::Result> {
    // The state directory comes from the environment, so without one no disconnect is tried and
    // nullopt says so.
    if (!environment) return std::nullopt;
    return disconnect(workspace, environment->stateDir);
  };
  deps.existingProfiles = [this](const std::optional<AppEnvironment>& environment)
      -> std::optional<std::vector<delivery::DestinationProfile>> {
    if (!environment) return std::nullopt;
    // Keys the settings file may not set are left out here; the settings
    // screens report them.
    library::RefusalLog refusals([](std::string_view) {});
    auto store = delivery::DestinationProfileLoader::load(
        DestinationsConfig::loaderEnv(seams_.sys.fs, seams_.sys.env, refusals, environment->home,
                                      environment->configEnvPath, seams_.sys.env.variables()),
        seams_.sys.fs, seams_.sys.env);
    // nullopt means the profiles could not be loaded; an empty list means there are none.
    if (!store) return std::nullopt;
    return store->profiles;
  };
  deps.work = [&queue](std::function<void()> step) { queue.submit(std::move(step)); };
  deps.now = [this] { return seams_.sys.clock.now(); };
  // The start is captured when the dependencies are made, so the count begins near zero: a call
  // 1.5 seconds later gives 1.5. The monotonic clock keeps it free of changes to the wall clock.
  deps.monotonicSeconds = [this, since = seams_.sys.clock.monotonicNow()] {
    return std::chrono::duration<double>(seams_.sys.clock.monotonicNow() - since).count();
  };
  return deps;
}

// The relay client may be empty; it is passed on as it is, and the disconnect runs either way.
std::optional<NotionDisconnect::Result> NotionApplication::disconnect(std::string_view workspaceID,
                                                                      const std::string& stateDir) {
  return NotionDisconnect::run(workspaceID, *tokenStore_, relayClient(), stateDir, coordinator_,
                               seams_.sys.fs, seams_.sys.clock);
}

}  // namespace klovi::app
