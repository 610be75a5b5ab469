#include "klovi/app/notion/notion_application.h"

#include "klovi/app/notion/keychain_notion_token_store.h"
#include "klovi/app/notion/notion_sealed_result.h"
#include "klovi/platform/sec_item_api.h"
#include "klovi/platform/secret_store.h"

namespace klovi::app {

std::expected<std::unique_ptr<NotionApplication>, platform::Error> NotionApplication::make(
    Seams seams) {
  auto paths = platform::SecretStore::standardPaths(seams.sys.env);
  if (!paths) return std::unexpected(paths.error());
  auto secrets = platform::SystemSecretStore::choose(seams.sys.env, seams.sys.fs, seams.sys.clock,
                                                     seams.sys.random, *paths, seams.log);
  return std::unique_ptr<NotionApplication>(
      new NotionApplication(std::move(seams), std::move(secrets)));
}

NotionApplication::NotionApplication(Seams seams,
                                     std::unique_ptr<platform::SystemSecretStore> secrets)
    : seams_(std::move(seams)), secrets_(std::move(secrets)), coordinator_(seams_.sys.clock) {
  session_ = std::make_unique<NotionLiveSession>(
      NotionLiveSession::Services{seams_.isEnabled, budget_, rateGate_, seams_.footprint,
                                  seams_.sys.clock, seams_.makeClient},
      NotionLiveSession::Policy{}, seams_.notionOrigin);
  services_ =
      std::make_unique<AppDeliveryConnectors::NotionServices>(AppDeliveryConnectors::NotionServices{
          seams_.isEnabled, platform::SecItemAPI::over(*secrets_), tokenWriteLock_, *session_,
          coordinator_, seams_.sys.clock, seams_.makeClient, seams_.relayBaseURL});
  tokenStore_ = std::make_shared<KeychainNotionTokenStore>(
      services_->secItems, std::string(KeychainNotionTokenStore::service), tokenWriteLock_);
  signIn_ = std::make_unique<NotionSignInSession>([this] { return relayClient(); }, tokenStore_,
                                                  coordinator_, seams_.isEnabled);
}

std::optional<NotionHelperClient> NotionApplication::relayClient() const {
  return NotionHelperClient::live(seams_.isEnabled, seams_.makeClient, seams_.relayBaseURL);
}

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

std::optional<NotionDisconnect::Result> NotionApplication::disconnect(std::string_view workspaceID,
                                                                      const std::string& stateDir) {
  return NotionDisconnect::run(workspaceID, *tokenStore_, relayClient(), stateDir, coordinator_,
                               seams_.sys.fs, seams_.sys.clock);
}

}  // namespace klovi::app
