// The Notion sign-in as the application takes it: the card's model over
// the process's own Notion objects (NotionApplication), the sign-in begun
// on app-core's loopback relay (over TLS, with a certificate made for the
// test), the begin page fetched by a stand-in browser that the model opens
// as it opens every link, and the klovi://notion result handed to
// AppModel::openURL as the desktop hands it over; the page found on
// delivery-core's loopback Notion.
#include <gtest/gtest.h>

#include <QTest>
#include <atomic>
#include <memory>
#include <sstream>
#include <string>

#include "klovi/app/notion/notion_application.h"
#include "klovi/app/notion/notion_destination_setup.h"
#include "klovi/gui/app/app_model.h"
#include "klovi/json/json_value.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/process_probe.h"
#include "notion_sign_in_relay.h"
#include "support/notion_loopback_server.h"
#include "support/shell_home.h"

namespace klovi::gui::app {
namespace {

namespace core = klovi::app;
using Stage = core::NotionDestinationSetup::Stage;

constexpr const char* kHome = "e0000000-0000-4000-8000-000000000001";

class NotionSignInTest : public ::testing::Test {
 protected:
  NotionSignInTest() {
    notion_.sharePage(kHome, "Team space");
    home_.setDefault("klovi.flag.notionDestination", "true");
    auto made = core::NotionApplication::make(core::NotionApplication::Seams{
        home_.seams().sys, [] { return true; }, relay_.clients(), platform::physicalFootprint, log_,
        relay_.url(), notion_.origin()});
    EXPECT_TRUE(made.has_value());
    if (made) objects_ = std::move(*made);
  }

  AppModel::Seams seams() {
    AppModel::Seams seams = home_.seams();
    seams.openLink = [this](const std::string& url) {
      const bool fetched = browser_(url);
      browsed_.store(true);
      return fetched;
    };
    return seams;
  }

  // Begins a sign-in from the card, as its Connect button does, and answers
  // the result the browser was sent back with.
  std::string begin(core::NotionDestinationSetup& card) {
    card.connect();
    // The page opens on the card's queue.
    EXPECT_TRUE(QTest::qWaitFor([&] { return browsed_.load(); }, 30000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return card.stage().kind == Stage::Kind::waiting; }, 30000))
        << card.stage();
    EXPECT_TRUE(browser_.sentTo.starts_with("klovi://notion")) << browser_.sentTo;
    return browser_.sentTo;
  }

  testing::ShellHome home_;
  // The card ends a sign-in at the relay's expiry by its own (real) clock:
  // the relay's clock stands a day ahead, so no expiry comes in a test.
  platform::ManualClock relayClock_{std::chrono::system_clock::now() + std::chrono::hours(24)};
  core::testing::SignInRelay relay_{relayClock_};
  core::testing::BrowserStandIn browser_{relay_.caFile()};
  delivery::testing::NotionLoopbackServer notion_{"ntn_access"};
  std::atomic<bool> browsed_{false};
  std::ostringstream log_;
  std::unique_ptr<core::NotionApplication> objects_;
};

TEST_F(NotionSignInTest, TheResultHandedToTheApplicationConnectsTheCard) {
  ASSERT_NE(objects_, nullptr);
  AppModel model(seams());
  ASSERT_EQ(model.notionSetup(), nullptr);
  model.attachNotion(*objects_);
  core::NotionDestinationSetup& card = *model.notionSetup();
  const std::string result = begin(card);

  model.openURL(result);
  // Unsealed off the main thread: the card is still waiting on return.
  EXPECT_EQ(card.stage().kind, Stage::Kind::waiting);
  ASSERT_TRUE(QTest::qWaitFor([&] { return card.stage().kind == Stage::Kind::connected; }, 30000))
      << card.stage() << " " << card.message().value_or("");
  ASSERT_TRUE(card.selection().has_value());
  EXPECT_EQ(card.completedSetups(), 1);
  EXPECT_EQ(relay_.startCalls(), 1u);
}

TEST_F(NotionSignInTest, WithTheNotionDestinationSwitchedOffAResultIsDropped) {
  ASSERT_NE(objects_, nullptr);
  AppModel model(seams());
  model.attachNotion(*objects_);
  core::NotionDestinationSetup& card = *model.notionSetup();
  const std::string result = begin(card);

  ASSERT_TRUE(
      model.defaults().set("klovi.flag.notionDestination", json::JSONValue::boolean(false)));
  model.openURL(result);
  QCoreApplication::processEvents();
  EXPECT_EQ(card.stage().kind, Stage::Kind::waiting);
  // The sign-in still waits for this result: nothing consumed it.
  EXPECT_TRUE(objects_->signIn().isWaiting());
}

TEST_F(NotionSignInTest, WithoutTheNotionObjectsAResultGoesNowhere) {
  AppModel model(seams());
  model.openURL("klovi://notion?s=AAAA");
  EXPECT_EQ(model.notionSetup(), nullptr);
}

}  // namespace
}  // namespace klovi::gui::app
