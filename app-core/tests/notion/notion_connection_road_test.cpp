// The Notion connection end to end, on the application's own objects
// (NotionApplication): the sign-in over a loopback relay served over TLS
// with a certificate made for the test, the begin page fetched by a
// stand-in browser, the callback URL handed in as the desktop entry hands
// it, the connection kept by the secret store the process chose (the
// sealed file here: the test's environment names no session bus), the
// page found and the Meetings table made on the loopback Notion; then a
// meeting handed off by the real `klovi deliver` lands in that table
// through the notes drain's driver. A second sign-in finds the same table.
#include <gtest/gtest.h>

#include <QMetaObject>
#include <sstream>

#include "history_actions_fixture.h"
#include "klovi/app/notes_drain/router_notes_drain_driver.h"
#include "klovi/app/notion/notion_application.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/receipt_store.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/process_probe.h"
#include "klovi/testing/file_contents.h"
#include "notion_sign_in_relay.h"
#include "signal_waiter.h"
#include "support/notion_loopback_server.h"

namespace klovi::app {
namespace {

using klovi::testing::writeFile;
using Receive = NotionSignInSession::ReceiveOutcome;

constexpr const char* kWorkspace = "01234567-89ab-cdef-0123-456789abcdef";
constexpr const char* kHome = "e0000000-0000-4000-8000-000000000001";

class NotionConnectionRoadTest : public ::testing::Test, protected testing::HistoryActionsFixture {
 protected:
  NotionConnectionRoadTest() {
    notion_.sharePage(kHome, "Team space");
    auto made = NotionApplication::make(NotionApplication::Seams{
        sys_, [] { return true; }, relay_.clients(), platform::physicalFootprint, log_,
        relay_.url(), notion_.origin()});
    EXPECT_TRUE(made.has_value());
    if (made) app_ = std::move(*made);
  }

  // A sign-in as the user makes it: start, the browser, the callback.
  Receive signIn() {
    browser_.sentTo.clear();
    const auto started = app_->signIn().start(std::ref(browser_));
    EXPECT_EQ(started.kind, NotionSignInSession::StartOutcome::Kind::opened) << started;
    return app_->receiveCallback(browser_.sentTo).value_or(Receive::of(Receive::Kind::ignored));
  }

  platform::ManualClock relayClock_{
      std::chrono::system_clock::time_point(std::chrono::hours(480000))};
  testing::SignInRelay relay_{relayClock_};
  testing::BrowserStandIn browser_{relay_.caFile()};
  delivery::testing::NotionLoopbackServer notion_{"ntn_access"};
  std::ostringstream log_;
  std::unique_ptr<NotionApplication> app_;
};

TEST_F(NotionConnectionRoadTest, ASignInFindsThePageMakesTheTableAndAMeetingLandsThroughTheDrain) {
  ASSERT_NE(app_, nullptr);
  EXPECT_FALSE(app_->usesKeyring());
  EXPECT_TRUE(log_.str().starts_with("secrets: kept in the sealed file")) << log_.str();

  // Only the Notion callback is taken; the same callback twice connects once.
  EXPECT_EQ(app_->receiveCallback("klovi://open-tab?tab=recordings"), std::nullopt);
  const Receive connected = signIn();
  ASSERT_EQ(connected.kind, Receive::Kind::connected) << connected;
  EXPECT_EQ(connected.workspaceID, kWorkspace);
  EXPECT_EQ(app_->receiveCallback(browser_.sentTo), Receive::of(Receive::Kind::notWaiting));

  auto setup = app_->workspaceSetup(connected.workspaceID);
  ASSERT_TRUE(setup.has_value());
  auto discovered = setup->discover(connected.duplicatedTemplateID);
  ASSERT_TRUE(discovered.has_value()) << discovered.error();
  ASSERT_EQ(discovered->kind, NotionWorkspaceSetup::Discovery::Kind::page);
  const NotionWorkspaceSetup::Page page = discovered->pages.front();
  EXPECT_EQ(page, (NotionWorkspaceSetup::Page{kHome, "Team space"}));
  auto table = setup->table(page, {});
  ASSERT_TRUE(table.has_value()) << table.error();

  // The destination as the setup screen saves it.
  const std::string reference = std::string("com.brenlow.klovi.notion.") + kWorkspace;
  writeFile(root_.home() + "/.config/klovi/user-defaults.json",
            R"({"klovi.flag.notionDestination":true})");
  writeFile(destinations(), R"({"v":1,"profiles":[{"profile_id":"notion","connector":"notion",)"
                            R"("credential_ref":")" +
                                reference + R"(","config":{"data_source_id":")" + *table +
                                R"(","parent_page_id":")" + page.id + R"("}}]})");

  saveArtifact("M1", "# Weekly sync\n\n## Summary\n\nShip on Friday.\n");
  (void)cli(
      {"deliver", "M1", "--operation=create", "--target-note=", "--to=notion", "--porcelain"});
  RouterNotesDrainDriver driver(
      state(), nullptr, {{"HOME", root_.home()}, {"KLOVI_DESTINATIONS_FILE", destinations()}}, sys_,
      nullptr, &app_->services());
  auto candidates = driver.candidates();
  ASSERT_TRUE(candidates.has_value());
  ASSERT_EQ(candidates->size(), 1u);
  const NotesDrainAttempt landed = driver.attempt(candidates->front());
  ASSERT_EQ(landed.outcome, NotesDrainAttemptOutcome::delivered()) << landed.outcome.message;
  notion_.inspect([&](delivery::ScriptedNotionTransport& model) {
    ASSERT_EQ(model.pages().size(), 1u);
    EXPECT_EQ(model.pages().front().dataSourceId, *table);
  });
  const auto receipts =
      delivery::ReceiptStore(delivery::DeliveryEnvironment(state()).receiptsPath(),
                             platform::FileSystem::posix())
          .load();
  ASSERT_FALSE(receipts.empty());
  EXPECT_EQ(receipts.back().status, delivery::DeliveryStatus::delivered);

  // Connecting again finds the table made before.
  ASSERT_EQ(signIn().kind, Receive::Kind::connected);
  delivery::DestinationProfile saved;
  saved.profileId = "notion";
  saved.connector = delivery::ConnectorType::notion;
  saved.credentialRef = reference;
  saved.config.emplace("data_source_id", json::JSONValue::string(*table));
  saved.config.emplace("parent_page_id", json::JSONValue::string(page.id));
  for (const auto& profiles : {std::vector<delivery::DestinationProfile>{},
                               std::vector<delivery::DestinationProfile>{saved}}) {
    auto again = app_->workspaceSetup(kWorkspace)->table(page, profiles);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, *table);
  }
  EXPECT_EQ(notion_.tablesCreated(), 1u);

  // No token was written anywhere under the home folder in the clear.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.home())) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(klovi::testing::readFile(entry.path().string()).find("ntn_access"), std::string::npos)
        << entry.path();
  }
}

TEST_F(NotionConnectionRoadTest, DisconnectRevokesAtTheRelayAndForgetsTheConnection) {
  ASSERT_NE(app_, nullptr);
  ASSERT_EQ(signIn().kind, Receive::Kind::connected);
  ASSERT_TRUE(app_->tokenStore()->read(kWorkspace).value_or(std::nullopt).has_value());

  auto result = app_->disconnect(kWorkspace, state());

  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->deleted);
  ASSERT_TRUE(result->revoke.has_value());
  EXPECT_EQ(result->revoke->kind, NotionHelperClient::RevokeOutcome::Kind::revoked);
  EXPECT_EQ(relay_.revokeCalls(), 1u);
  EXPECT_EQ(app_->tokenStore()->read(kWorkspace).value_or(std::nullopt), std::nullopt);
  EXPECT_FALSE(app_->workspaceSetup(kWorkspace)->discover(std::nullopt).has_value());
}

// Runs the event loop until `done` holds; false when the guard of the
// signal waits ran out first.
bool waitUntil(NotionDestinationSetup& card, const std::function<bool()>& done) {
  testing::SignalWaiter changes(&card, &NotionDestinationSetup::changed);
  while (!done()) {
    if (!changes.waitForNext()) return false;
  }
  return true;
}

TEST_F(NotionConnectionRoadTest, TheDestinationCardConnectsAndDisconnectsOverTheLiveObjects) {
  ASSERT_NE(app_, nullptr);
  NotionSetupQueue queue;
  NotionDestinationSetup::Dependencies deps = app_->setupDependencies(queue);
  std::unique_ptr<NotionDestinationSetup> card;
  // The browser, and the URL routing that brings its callback back: the
  // standing attempt taken on the main thread, the callback received, the
  // outcome handed to the card.
  deps.openURL = [&](const std::string& url) {
    if (!browser_(url)) return false;
    QMetaObject::invokeMethod(
        card.get(),
        [&, link = browser_.sentTo] {
          const void* attempt = card->standingAttempt();
          auto outcome = app_->receiveCallback(link);
          ASSERT_TRUE(outcome.has_value());
          card->signInFinished(*outcome, attempt);
        },
        Qt::QueuedConnection);
    return true;
  };
  card = std::make_unique<NotionDestinationSetup>(std::move(deps));
  card->setEnvironment(env());

  card->connect();
  ASSERT_TRUE(waitUntil(*card, [&] {
    return card->stage().kind == NotionDestinationSetup::Stage::Kind::connected ||
           card->message().has_value();
  }));
  EXPECT_EQ(card->message(), std::nullopt);
  ASSERT_TRUE(card->selection().has_value());
  EXPECT_EQ(card->selection()->pageID, kHome);
  EXPECT_EQ(card->selection()->workspaceID, kWorkspace);
  ASSERT_EQ(notion_.tables().size(), 1u);
  EXPECT_EQ(card->selection()->dataSourceID, notion_.tables().front().dataSourceId);
  EXPECT_EQ(card->connectedText(), "Connected \u00b7 Acme");

  card->disconnect();
  ASSERT_TRUE(waitUntil(
      *card, [&] { return card->stage().kind == NotionDestinationSetup::Stage::Kind::idle; }));
  EXPECT_EQ(card->message(), std::nullopt);
  EXPECT_EQ(relay_.revokeCalls(), 1u);
  EXPECT_EQ(app_->tokenStore()->read(kWorkspace).value_or(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace klovi::app
