// The credentials on the delivery road: the Notion connector over a
// loopback Notion that knows only the renewed token, the relay on loopback
// and the token store over the real secret store. A delivery rejected with
// 401 fails retryably; the next attempt's preparation renews the token and
// the delivery lands.
#include <gtest/gtest.h>

#include "klovi/delivery/core/artifact_store.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/delivery_router.h"
#include "klovi/delivery/core/receipt_store.h"
#include "klovi/delivery/notion/notion_connector.h"
#include "klovi/delivery/notion/notion_http_sender.h"
#include "klovi/delivery/notion/notion_rate_gate.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/offline_http_client.h"
#include "notion_credentials_fixture.h"
#include "support/notion_loopback_server.h"

namespace klovi::app {
namespace {

using testing::connection;
using testing::grantAnswer;

// The loopback Notion accepts this token and the relay's grant hands it out, so a delivery can
// land only after a renewal has taken place.
constexpr const char* kFreshToken = "ntn_renewed_token_0007";
constexpr const char* kSource = "fedcba98-7654-3210-fedc-ba9876543210";
constexpr const char* kHome = "e0000000-0000-4000-8000-000000000001";

class CredentialsRoadTest : public testing::NotionCredentialsTest {
 protected:
  CredentialsRoadTest() {
    // The source seeded here has the id that the profile below names. Without it even a renewed
    // token would have no table to deliver into.
    notion_.inspect(
        [](delivery::ScriptedNotionTransport& model) { model.seed(kHome, std::nullopt, kSource); });
    artifact_.artifactId = "M1";
    artifact_.kind = delivery::ArtifactKind::meeting;
    artifact_.createdAt = 1765965600;
    artifact_.title = "Weekly sync";
    artifact_.source.audioPath = "/r/a.m4a";
    artifact_.content.markdown = "# Weekly sync\n";
    EXPECT_TRUE(delivery::ArtifactStore(paths_.artifactsDir(), platform::FileSystem::posix())
                    .save(artifact_));
    profile_.profileId = "notion";
    profile_.connector = delivery::ConnectorType::notion;
    profile_.credentialRef = "com.brenlow.klovi.notion." + std::string(testing::kWorkspace);
    profile_.config.emplace("data_source_id", json::JSONValue::string(kSource));
  }

  klovi::testing::TempDir state_;
  // The order of these members matters: paths_ is built from state_, sender_ from client_ and from
  // the origin of notion_, and sys_ from environment_ and offline_. Moving one above what it uses
  // would read an object not yet constructed.
  delivery::DeliveryEnvironment paths_{state_.path()};
  delivery::testing::NotionLoopbackServer notion_{kFreshToken};
  std::unique_ptr<platform::HttpClient> client_ = platform::makeHttpClient(platform::Clock::real());
  delivery::NotionHttpSender sender_{*client_, notion_.origin()};
  platform::FixedEnvironment environment_;
  // The router's services get this client, while the connector's calls to Notion go through
  // client_ by way of sender_.
  platform::OfflineHttpClient offline_;
  platform::Services sys_{platform::FileSystem::posix(), environment_, platform::Clock::real(),
                          offline_, random_};
  delivery::NoteArtifact artifact_;
  delivery::DestinationProfile profile_;
  delivery::NotionRateGate gate_;
};

TEST_F(CredentialsRoadTest, ARejectedTokenIsRenewedBeforeTheNextAttempt) {
  // The access token kept at the start is one the loopback Notion refuses. The relay's answer is
  // set up now but stays unused until something asks for a renewal.
  putStored(connection("ntn_stale_token", "ntn_refresh_1"));
  relayAnswers(200, grantAnswer(kFreshToken, "ntn_refresh_2"));
  auto connector = std::make_shared<delivery::NotionConnector>(
      std::make_shared<delivery::DeadlineEnforcedNotionTransport>(sender_, platform::Clock::real()),
      std::make_shared<NotionConnectionCredentials>(credentials()),
      delivery::NotionSendFence(paths_.notionPendingSendsPath(), platform::FileSystem::posix(),
                                random_),
      gate_);
  delivery::DestinationRouter router(
      delivery::ArtifactStore(paths_.artifactsDir(), platform::FileSystem::posix()),
      delivery::ReceiptStore(paths_.receiptsPath(), platform::FileSystem::posix()), {connector},
      sys_);
  delivery::DeliveryRequest request;
  request.operation = delivery::DeliveryOperation::create;

  // This preparation succeeds with the stale token and asks the relay for nothing, as the zero
  // count below shows: nothing has yet told the credentials that Notion refuses it.
  ASSERT_TRUE(connector->prepare(platform::Clock::real()).has_value());
  auto first = router.deliver(artifact_, profile_, request);
  ASSERT_FALSE(first.ok);
  ASSERT_TRUE(first.error);
  EXPECT_EQ(first.error->errorClass, delivery::DeliveryErrorClass::auth);
  // An auth error has to be marked retryable here, or the renewal made by the next preparation
  // would never get a second attempt to serve.
  EXPECT_TRUE(first.error->retryable) << first.error->message;
  EXPECT_EQ(relayCalls(), 0u);

  // The call is the same as before, yet now it renews, because the refusal came in between. Both
  // tokens of the kept connection are replaced, the refresh token going from ntn_refresh_1 to
  // ntn_refresh_2.
  ASSERT_TRUE(connector->prepare(platform::Clock::real()).has_value());
  EXPECT_EQ(relayCalls(), 1u);
  EXPECT_EQ(stored(), connection(kFreshToken, "ntn_refresh_2"));
  auto second = router.deliver(artifact_, profile_, request);
  EXPECT_TRUE(second.ok) << (second.error ? second.error->message : "");
  // The count is still one, so the delivery used the token that the preparation had stored and did
  // not renew again.
  EXPECT_EQ(relayCalls(), 1u);
}

}  // namespace
}  // namespace klovi::app
