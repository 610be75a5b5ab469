// The application's connector list and the live Notion connection it is
// given: the list's shape, every refused credential reference, the renewal
// client's https rule; and the whole road of a stored connection: a note
// handed off by the real `klovi deliver`, drained through the assembled
// list to a loopback Notion that first refuses the old token, renewed once
// through a loopback relay, the renewed pair stored in a real secret store.
//
// The relay is reached over plain http on loopback: the renewal client is
// built for an https relay address exactly as in the application, and the
// test's HTTP client factory hands out clients that send that address's
// requests to the loopback relay instead. TLS itself is the platform
// client's own business and is not exercised here.
#include "klovi/app/notion/app_delivery_connectors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "history_actions_fixture.h"
#include "klovi/app/delivery/delivery_reroute.h"
#include "klovi/app/env/app_bundle_info.h"
#include "klovi/app/notes_drain/router_notes_drain_driver.h"
#include "klovi/app/notion/keychain_notion_token_store.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/receipt_store.h"
#include "klovi/delivery/notes/apple_notes_connector.h"
#include "klovi/delivery/notion/notion_connector.h"
#include "klovi/platform/http_client.h"
#include "klovi/platform/process_probe.h"
#include "klovi/platform/secret_store.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/loopback_server.h"
#include "support/notion_loopback_server.h"

namespace klovi::app {
namespace {

using delivery::ConnectorType;
using delivery::DeliveryStatus;
using klovi::testing::LoopbackServer;
using klovi::testing::writeFile;

// Lowercase hex with hyphens, the form a credential reference must end in. The same id appears in
// the stored connection and in the relay's reply, so the renewed pair belongs to the workspace
// that asked for it.
constexpr const char* kWorkspace = "99999999-8888-7777-6666-555555555555";
constexpr const char* kBot = "0123abcd-0123-abcd-0123-abcd0123abcd";
constexpr const char* kSource = "fedcba98-7654-3210-fedc-ba9876543210";
constexpr const char* kHome = "e0000000-0000-4000-8000-000000000001";
// The renewal client insists on https, so the address has that form. No request travels to it,
// because RedirectingClient swaps it for the loopback relay's address.
constexpr const char* kRelay = "https://relay.test";

// The accepted form of a reference: a fixed prefix followed by the workspace id. The same id is
// the key under which tokens() stores and reads the connection.
std::string reference() { return std::string("com.brenlow.klovi.notion.") + kWorkspace; }

// Sends requests for `from` to `to`, over a real client.
class RedirectingClient final : public platform::HttpClient {
 public:
  RedirectingClient(std::string from, std::string to)
      : from_(std::move(from)), to_(std::move(to)) {}

  [[nodiscard]] std::expected<platform::HttpHead, platform::HttpError> send(
      const platform::HttpRequest& request, const platform::HttpLimits& limits,
      const BodySink& sink) override {
    // The request arrives const, so the address is changed on a copy and everything else, headers
    // and body included, goes out as it was given.
    platform::HttpRequest copy = request;
    if (copy.url.starts_with(from_)) copy.url = to_ + copy.url.substr(from_.size());
    return real_->send(copy, limits, sink);
  }

 private:
  std::string from_;
  std::string to_;
  std::unique_ptr<platform::HttpClient> real_ = platform::makeHttpClient(platform::Clock::real());
};

// Joins a loopback relay, a loopback Notion and a secret store on disk. services() hands them to
// the code under test as the application would, while tokens() looks at the same secret store from
// outside.
class AppDeliveryConnectorsTest : public ::testing::Test, protected testing::HistoryActionsFixture {
 protected:
  AppDeliveryConnectorsTest() {
    // The reply is fixed and does not look at what was sent. Tests check the request afterwards
    // through the relay's own record of it.
    relay_.server().Post("/notion/refresh", [this](const httplib::Request&,
                                                   httplib::Response& res) {
      res.set_content(std::string(R"({"ok":true,"access_token":"ntn_new",)") +
                          R"("refresh_token":"ntn_refresh_2","bot_id":")" + kBot +
                          R"(","workspace_id":")" + kWorkspace + R"(","workspace_name":"Acme"})",
                      "application/json");
    });
    // The route is registered before the server starts, so no request can arrive ahead of it.
    // Starting here also makes relay_.url() usable in every test.
    relay_.start();
  }

  // The lambdas capture the fixture and the lock is the fixture's own, so the result must not
  // outlive the test. The address is a parameter so that a test can offer one that the renewal
  // rule turns down.
  AppDeliveryConnectors::NotionServices services(std::string relayBase = kRelay) {
    return AppDeliveryConnectors::NotionServices{[this] { return enabled_; },
                                                 platform::SecItemAPI::over(secrets_),
                                                 tokenLock_,
                                                 session_,
                                                 coordinator_,
                                                 platform::Clock::real(),
                                                 [this] {
                                                   // Counted when the factory runs, not when services()
                                                   // is called, so a test can show that no renewal
                                                   // client was ever built.
                                                   ++relayClients_;
                                                   return std::make_unique<RedirectingClient>(
                                                       kRelay, relay_.url());
                                                 },
                                                 std::move(relayBase)};
  }
  // Shares the secret store and the lock with services(), so what a test writes here is what a
  // live connection finds, and a renewed pair can be read back.
  KeychainNotionTokenStore tokens() {
    return KeychainNotionTokenStore(platform::SecItemAPI::over(secrets_),
                                    std::string(KeychainNotionTokenStore::service), tokenLock_);
  }

  // Read through lambdas at the moment of use, so changing it also affects services that were
  // handed out earlier.
  bool enabled_ = true;
  int relayClients_ = 0;
  LoopbackServer relay_;
  // This server is given the new token alone. A connection stored with "ntn_old" is therefore
  // refused until it has been renewed.
  delivery::testing::NotionLoopbackServer notion_{"ntn_new"};
  // The secrets and their key lie at separate paths, which lets a test take away the key and leave
  // the secrets in place.
  platform::SecretStore secrets_{
      platform::FileSystem::posix(), platform::Clock::real(), random_,
      platform::SecretStore::pathsIn(root_.path("secrets"), root_.path("secret-key"))};
  std::mutex tokenLock_;
  NotionRequestBudget budget_;
  delivery::NotionRateGate gate_;
  // Built from budget_, gate_ and notion_.origin(), so those members have to stay declared above
  // it.
  NotionLiveSession session_{
      NotionLiveSession::Services{[this] { return enabled_; }, budget_, gate_,
                                  platform::physicalFootprint, platform::Clock::real(),
                                  [] { return platform::makeHttpClient(platform::Clock::real()); }},
      NotionLiveSession::Policy{}, notion_.origin()};
  NotionRefreshCoordinator coordinator_{platform::Clock::real()};
};

TEST_F(AppDeliveryConnectorsTest, TheListHoldsFourConnectorsInOrderOverTheStateFolder) {
  // No connection is passed, so the Notion entry has to be the form that can only hand off. The
  // second list further down differs in that one argument.
  const auto list = AppDeliveryConnectors::all(nullptr, std::nullopt, state(), sys_, gate_);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0]->type(), ConnectorType::obsidian);
  EXPECT_EQ(list[1]->type(), ConnectorType::markdownFolder);
  EXPECT_EQ(list[2]->type(), ConnectorType::appleNotes);
  EXPECT_EQ(list[3]->type(), ConnectorType::notion);

  // Without a connection the Notion connector is the hand-off form, fenced
  // in the state folder.
  auto notion = std::dynamic_pointer_cast<delivery::NotionConnector>(list[3]);
  // The cast gives null if the entry is some other kind of connector, and everything below uses
  // the pointer.
  ASSERT_NE(notion, nullptr);
  EXPECT_EQ(notion->capabilities(), delivery::NotionConnector::capabilitySet());
  EXPECT_EQ(notion->fence().path(),
            delivery::DeliveryEnvironment(state()).notionPendingSendsPath());

  auto connection = AppDeliveryConnectors::NotionConnection::live(reference(), services());
  ASSERT_TRUE(connection.has_value());
  const auto live = AppDeliveryConnectors::all(nullptr, connection, state(), sys_, gate_);
  // Passing a connection changes what the Notion connector says it can do, which is how the two
  // forms are told apart here.
  EXPECT_EQ(std::dynamic_pointer_cast<delivery::NotionConnector>(live[3])->capabilities(),
            delivery::NotionConnector::liveCapabilities());
}

TEST_F(AppDeliveryConnectorsTest, RefusedReferencesGiveNoConnection) {
  // Each entry breaks one thing: no reference, a prefix with no id, an id without hyphens, an id
  // with one uppercase letter, a foreign prefix, and a name with no prefix at all.
  for (const std::optional<std::string>& ref : std::vector<std::optional<std::string>>{
           std::nullopt,
           std::string("com.brenlow.klovi.notion."),
           std::string("com.brenlow.klovi.notion.99999999888877776666555555555555"),
           std::string("com.brenlow.klovi.notion.99999999-8888-7777-6666-55555555555A"),
           std::string("com.example.notion.") + kWorkspace,
           std::string("work"),
       }) {
    SCOPED_TRACE(ref.value_or("(none)"));
    EXPECT_FALSE(AppDeliveryConnectors::NotionConnection::live(ref, services()).has_value());
  }
  // The reference is now the valid one, so the switch alone accounts for the refusal.
  enabled_ = false;
  EXPECT_FALSE(AppDeliveryConnectors::NotionConnection::live(reference(), services()).has_value());
  // Assembly alone never reads the secret store or the network.
  EXPECT_FALSE(std::filesystem::exists(root_.path("secrets")));
  // The connection's factory was available in every case above, yet none of them built a client.
  EXPECT_EQ(relayClients_, 0);
}

TEST_F(AppDeliveryConnectorsTest, OnlyAnHttpsRelayGivesTheCredentialsARenewalClient) {
  // The third address has the right scheme but no host, so checking the scheme alone would not be
  // enough.
  for (const auto& [base, renews] : std::vector<std::pair<std::string, bool>>{
           {"https://relay.test", true}, {"http://relay.test", false}, {"https://", false}}) {
    SCOPED_TRACE(base);
    auto connection = AppDeliveryConnectors::NotionConnection::live(reference(), services(base));
    // An unsuitable relay address does not cost the user the connection. The stored token still
    // works; what is missing is the means to renew it.
    ASSERT_TRUE(connection.has_value());
    auto credentials =
        std::dynamic_pointer_cast<NotionConnectionCredentials>(connection->credentials);
    ASSERT_NE(credentials, nullptr);
    EXPECT_EQ(credentials->workspaceID(), kWorkspace);
    EXPECT_EQ(credentials->helper().has_value(), renews);
  }
}

TEST_F(AppDeliveryConnectorsTest, AStoredConnectionDeliversAndRenewsARejectedTokenOnce) {
  // The driver reads the switch from this file under the test's home folder, while the services
  // ask enabled_. Both have to be on for the delivery to go through.
  writeFile(root_.home() + "/.config/klovi/user-defaults.json",
            R"({"klovi.flag.notionDestination":true})");
  writeFile(destinations(), R"({"v":1,"profiles":[{"profile_id":"notion","connector":"notion",)"
                            R"("credential_ref":")" +
                                reference() + R"(","config":{"data_source_id":")" + kSource +
                                R"("}}]})");
  notion_.inspect(
      [](delivery::ScriptedNotionTransport& model) { model.seed(kHome, std::nullopt, kSource); });
  // An access token that the loopback Notion does not accept, with a refresh token that can
  // replace it. The last argument is the reconnect mark, off here.
  auto stored =
      NotionStoredConnection::make(kWorkspace, kBot, "Acme", "ntn_old", "ntn_refresh_1", false);
  ASSERT_TRUE(stored.has_value());
  ASSERT_TRUE(tokens().write(*stored));

  saveArtifact("M1", "# Weekly sync\n\n## Summary\n\nShip on Friday.\n");
  (void)cli(
      {"deliver", "M1", "--operation=create", "--target-note=", "--to=notion", "--porcelain"});

  // Passed to the driver by pointer, so it is a named local declared ahead of the driver and
  // outlives it.
  const AppDeliveryConnectors::NotionServices notion = services();
  RouterNotesDrainDriver driver(
      state(), nullptr, {{"HOME", root_.home()}, {"KLOVI_DESTINATIONS_FILE", destinations()}}, sys_,
      nullptr, &notion);
  auto candidates = driver.candidates();
  ASSERT_TRUE(candidates.has_value());
  ASSERT_EQ(candidates->size(), 1u);
  const NotesDrainCandidate candidate = candidates->front();
  // Ready although the stored token is stale: readiness looks at what is stored, and that Notion
  // will refuse the token comes out only when it is used.
  EXPECT_EQ(driver.connectorReadiness(candidate), NotesDrainReadiness::ready());

  // Notion refuses the old token; the attempt stays owed.
  const NotesDrainAttempt refused = driver.attempt(candidate);
  // The exact kind of failure is left open; what matters is that the note was not taken as
  // delivered.
  EXPECT_NE(refused.outcome, NotesDrainAttemptOutcome::delivered()) << refused.outcome.message;
  // The refusal does not trigger a renewal within the same attempt. It is left to the next one, as
  // the single relay request further down confirms.
  EXPECT_EQ(relay_.requestCount(), 0u);

  // The next attempt renews first, then lands the page with the new token.
  const NotesDrainAttempt landed = driver.attempt(candidate);
  ASSERT_EQ(landed.outcome, NotesDrainAttemptOutcome::delivered()) << landed.outcome.message;
  auto renewals = relay_.requests();
  ASSERT_EQ(renewals.size(), 1u);
  // The relay is sent the stored refresh token and nothing else; the rejected access token does
  // not travel with it.
  EXPECT_EQ(renewals[0].body, R"({"refresh_token":"ntn_refresh_1"})");
  EXPECT_EQ(renewals[0].header("X-Klovi-Client"), AppBundleInfo::clientVersion());

  auto renewed = tokens().read(kWorkspace);
  // Two layers to unpack: the outer one fails if the store cannot be read, the inner one is empty
  // if the workspace has no connection.
  ASSERT_TRUE(renewed.has_value());
  ASSERT_TRUE(renewed->has_value());
  EXPECT_EQ((*renewed)->accessToken, "ntn_new");
  // The refresh token changes along with the access token. Keeping the old one would leave the
  // next renewal with a token the relay has already replaced.
  EXPECT_EQ((*renewed)->refreshToken, "ntn_refresh_2");
  EXPECT_FALSE((*renewed)->reconnectRequired);

  const auto receipts =
      delivery::ReceiptStore(delivery::DeliveryEnvironment(state()).receiptsPath(),
                             platform::FileSystem::posix())
          .load();
  ASSERT_FALSE(receipts.empty());
  EXPECT_EQ(receipts.back().status, DeliveryStatus::delivered);
  // The session's own count matches what the server received, refused calls included, so no
  // request to Notion went round the session.
  EXPECT_EQ(session_.currentStats().requests, static_cast<std::int64_t>(notion_.requestCount()));
}

TEST_F(AppDeliveryConnectorsTest, DrainReadinessComesFromTheStoredConnection) {
  writeFile(root_.home() + "/.config/klovi/user-defaults.json",
            R"({"klovi.flag.notionDestination":true})");
  const AppDeliveryConnectors::NotionServices notion = services();
  NotionDrainAccess access = NotionDrainAccess::live(
      platform::FileSystem::posix(), root_.home() + "/.config/klovi/user-defaults.json",
      platform::Clock::real(), &notion);
  EXPECT_EQ(access.rateGate, &gate_);
  // The reference is well formed but nothing is stored for it yet. The next line reaches the same
  // answer from a name that is not such a reference.
  EXPECT_EQ(access.readiness(reference()), NotesDrainReadiness::notConnected());
  EXPECT_EQ(access.readiness(std::string("work")), NotesDrainReadiness::notConnected());

  // Neither a workspace name nor a refresh token is stored. Readiness asks for neither: a
  // connection that cannot be renewed still counts as ready.
  auto stored =
      NotionStoredConnection::make(kWorkspace, kBot, std::nullopt, "ntn_old", std::nullopt, false);
  ASSERT_TRUE(tokens().write(*stored));
  EXPECT_EQ(access.readiness(reference()), NotesDrainReadiness::ready());
  EXPECT_TRUE(access.connection(reference()).has_value());

  // The access token is still there, but the mark outweighs it. The same access object follows
  // each change, so the store is read anew for every question.
  stored->reconnectRequired = true;
  ASSERT_TRUE(tokens().write(*stored));
  EXPECT_EQ(access.readiness(reference()), NotesDrainReadiness::notConnected());

  // A store that cannot be opened (its key is gone) is unavailable, not
  // "not connected".
  std::filesystem::remove_all(root_.path("secret-key"));
  EXPECT_EQ(access.readiness(reference()), NotesDrainReadiness::unavailable());
  // A connection was made above with an https relay, yet no client exists: making the connection
  // does not run the factory.
  EXPECT_EQ(relayClients_, 0);
}

// A note left behind at Apple Notes is rerouted to a Notion destination
// from inside the application: it goes through the workspace's live
// connection, never into the hand-off that asks to open Klovi.
TEST_F(AppDeliveryConnectorsTest, ARerouteToNotionGoesThroughTheLiveConnection) {
  const std::string defaults = root_.home() + "/.config/klovi/user-defaults.json";
  writeFile(defaults, R"({"klovi.flag.notionDestination":true})");
  // Two destinations: the Apple Notes one that the note is first handed to, and the Notion one it
  // moves to. The display name is what the reroute reports back.
  writeFile(destinations(),
            R"({"v":1,"profiles":[{"profile_id":"old","connector":"apple_notes",)"
            R"("config":{"account_name":"iCloud","folder_name":"Meetings"}},)"
            R"({"profile_id":"wiki","connector":"notion","display_name":"Team wiki",)"
            R"("credential_ref":")" +
                reference() + R"(","config":{"data_source_id":")" + kSource +
                R"("}}],"defaults":{"meeting":"wiki"}})");
  notion_.inspect(
      [](delivery::ScriptedNotionTransport& model) { model.seed(kHome, std::nullopt, kSource); });
  // Stored with the token the server already accepts, so this test is about the route and needs no
  // renewal.
  auto stored =
      NotionStoredConnection::make(kWorkspace, kBot, "Acme", "ntn_new", "ntn_refresh_1", false);
  ASSERT_TRUE(stored.has_value());
  ASSERT_TRUE(tokens().write(*stored));
  saveArtifact("M1", "# Weekly sync\n\n## Summary\n\nShip on Friday.\n");
  (void)cli({"deliver", "M1", "--operation=create", "--target-note=", "--to=old", "--porcelain"});
  const auto before = delivery::ReceiptStore(delivery::DeliveryEnvironment(state()).receiptsPath(),
                                             platform::FileSystem::posix())
                          .load();
  ASSERT_FALSE(before.empty());
  // The reroute is told which receipt it replaces, so the id is taken before it adds lines of its
  // own.
  const std::string oldReceipt = before.back().receiptId;

  const AppDeliveryConnectors::NotionServices notion = services();
  const DeliveryReroute reroute(
      env(), {{"HOME", root_.home()}, {"KLOVI_DESTINATIONS_FILE", destinations()}}, sys_, refusals_,
      NotionDrainAccess::live(platform::FileSystem::posix(), defaults, platform::Clock::real(),
                              &notion));
  EXPECT_EQ(reroute.reroute("M1", oldReceipt, "old", "wiki"),
            DeliveryReroute::Outcome::rerouted("Team wiki"));
  // A reroute that merely queued a hand-off would leave the server untouched, so at least one
  // request is proof of the live road.
  EXPECT_GT(notion_.requestCount(), 0u);

  const auto after = delivery::ReceiptStore(delivery::DeliveryEnvironment(state()).receiptsPath(),
                                            platform::FileSystem::posix())
                         .load();
  // Counts delivered receipts for the new destination: none would mean it was only queued, two
  // that it was sent twice.
  std::size_t landed = 0;
  for (const auto& receipt : after) {
    if (receipt.profileId == "wiki" && receipt.status == DeliveryStatus::delivered) ++landed;
  }
  EXPECT_EQ(landed, 1u);
  // The ledger ends with the old destination's acknowledgement, after the delivery to the new one.
  // In that order, a stop in between leaves the old chain still open rather than closed with
  // nothing delivered.
  EXPECT_EQ(after.back().profileId, "old");
  EXPECT_EQ(after.back().ackReason, "rerouted_to_new_destination");
}

}  // namespace
}  // namespace klovi::app
