/*
 * Checks how the connector list is assembled from what a program can offer, and which receipts
 * count as handoffs. With bare parameters the Notes and Notion connectors come out in a handoff
 * form, and with live access they gain more capabilities. One test sends notes through a real
 * router to see that a handoff ends in a receipt without success. The last test feeds hand-built
 * receipts straight to the handoff check.
 */
#include "klovi/delivery/connectors/delivery_connectors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "klovi/delivery/core/delivery_router.h"
#include "klovi/delivery/notes/apple_notes_connector.h"
#include "klovi/delivery/notes/scripted_notes_automation.h"
#include "klovi/delivery/notion/fixed_notion_credentials.h"
#include "klovi/delivery/notion/notion_connector.h"
#include "klovi/delivery/notion/scripted_notion_transport.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/seeded_random.h"
#include "support/file_connector_values.h"
#include "support/router_printers.h"
#include "support/scratch_folder.h"

namespace klovi::delivery {
namespace {

JSONValue text(std::string value) { return JSONValue::string(std::move(value)); }

constexpr const char* kDataSource = "0123456789abcdef0123456789abcdef";

// Holds the services that the connectors and the router are built from, over a scratch folder that
// also serves as HOME. The state folder is only named here, not created, which lets a test check
// that assembly leaves the disk alone.
class DeliveryConnectorsTest : public ::testing::Test {
 protected:
  DeliveryConnectorsTest() {
    std::filesystem::create_directories(scratch_ / "notes");
    // The canonical path has symbolic links resolved, which matters where the system's temporary
    // folder is itself a link. The folder must exist for canonical() to succeed, so it is created
    // first.
    root_ = std::filesystem::canonical(scratch_.path()).string();
    env_.set("HOME", root_);
  }

  // Leaves the notes and notion members at their defaults, which is the case of a program without
  // live access. Tests that need access fill them in on the returned copy.
  DeliveryConnectors::Params params() const { return {fs_, env_, random_, state_}; }

  template <typename Connector>
  std::shared_ptr<Connector> the(const DeliveryConnectors::List& list, ConnectorType type) {
    // Gives null both when the list has no connector of this type and when the one found is of
    // another class, so a test that gets a pointer has checked both.
    auto found =
        std::find_if(list.begin(), list.end(), [&](const auto& c) { return c->type() == type; });
    return found == list.end() ? nullptr : std::dynamic_pointer_cast<Connector>(*found);
  }

  // A complete connection whose transport has an empty script, as these tests only build the
  // connector and never send. The gate and the clock are passed as pointers to fixture members, so
  // the connectors must not be used after the fixture is gone.
  DeliveryConnectors::Notion liveNotion() {
    return {std::make_shared<ScriptedNotionTransport>(std::vector<ScriptedNotionTransport::Step>{}),
            std::make_shared<FixedNotionCredentials>(NotionAccessToken{"ntn_test"}), &gate_,
            &clock_};
  }

  testing::ScratchFolder scratch_;
  std::string root_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  // Mutable, like the random source below, because params() is const and still has to pass them
  // on.
  mutable platform::FixedEnvironment env_;
  mutable platform::SeededRandom random_{7};
  platform::ManualClock clock_{platform::fromUnixSeconds(testing::kMarch5At140709)};
  platform::OfflineHttpClient http_;
  NotionRateGate gate_;
  // Built from scratch_, so it must be declared after it: members are initialized in declaration
  // order.
  DeliveryEnvironment state_{scratch_ / "state"};
};

TEST_F(DeliveryConnectorsTest, TheDefaultsServeEveryTypeOnceWithBothHandoffForms) {
  const DeliveryConnectors::List list = DeliveryConnectors::make(params());
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0]->type(), ConnectorType::obsidian);
  EXPECT_EQ(list[1]->type(), ConnectorType::markdownFolder);
  EXPECT_EQ(list[2]->type(), ConnectorType::appleNotes);
  EXPECT_EQ(list[3]->type(), ConnectorType::notion);
  for (ConnectorType type : kAllConnectorTypes) {
    SCOPED_TRACE(std::string(rawValue(type)));
    const auto count =
        std::count_if(list.begin(), list.end(), [&](const auto& c) { return c->type() == type; });
    // The fake type is in the list of all types but must not be served by default, so its expected
    // count is 0 while the other types expect 1.
    EXPECT_EQ(count, type == ConnectorType::fake ? 0 : 1);
  }

  auto notes = the<AppleNotesConnector>(list, ConnectorType::appleNotes);
  ASSERT_NE(notes, nullptr);
  EXPECT_FALSE(notes->probeIsAuthoritative());
  ASSERT_TRUE(notes->retryHandoff());
  // The handoff carries a permission error, the same class that the receipt test at the end uses
  // for its handoff example.
  EXPECT_EQ(notes->retryHandoff()->errorClass, DeliveryErrorClass::permission);

  auto notion = the<NotionConnector>(list, ConnectorType::notion);
  ASSERT_NE(notion, nullptr);
  EXPECT_EQ(notion->capabilities(), NotionConnector::capabilitySet());
  EXPECT_EQ(notion->fence().path(), state_.notionPendingSendsPath());
  // Assembly touches no file.
  EXPECT_FALSE(std::filesystem::exists(state_.stateDir()));
}

TEST_F(DeliveryConnectorsTest, LiveAccessIsUsedWhereTheProgramHasIt) {
  DeliveryConnectors::Params live = params();
  live.notes = std::make_shared<ScriptedNotesAutomation>();
  live.notion = liveNotion();
  const DeliveryConnectors::List list = DeliveryConnectors::make(live);
  auto notes = the<AppleNotesConnector>(list, ConnectorType::appleNotes);
  EXPECT_TRUE(notes->probeIsAuthoritative());
  EXPECT_TRUE(notes->capabilities().contains(DeliveryCapability::targetedUpdate));
  // With live access there is nothing left to hand over, so the optional is empty.
  EXPECT_EQ(notes->retryHandoff(), std::nullopt);
  EXPECT_EQ(the<NotionConnector>(list, ConnectorType::notion)->capabilities(),
            NotionConnector::liveCapabilities());
}

TEST_F(DeliveryConnectorsTest, AnIncompleteNotionConnectionGivesTheHandoffForm) {
  struct Case {
    const char* name;
    bool transport, credentials, gate;
  };
  // Each case takes away one of the three parts and keeps the other two, which shows that no part
  // alone decides. The clock stays in place throughout.
  for (const Case& c :
       {Case{"no transport", false, true, true}, Case{"no credentials", true, false, true},
        Case{"no rate gate", true, true, false}}) {
    SCOPED_TRACE(c.name);
    DeliveryConnectors::Params partial = params();
    partial.notion = liveNotion();
    if (!c.transport) partial.notion.transport.reset();
    if (!c.credentials) partial.notion.credentials.reset();
    if (!c.gate) partial.notion.rateGate = nullptr;
    const auto notion =
        the<NotionConnector>(DeliveryConnectors::make(partial), ConnectorType::notion);
    EXPECT_EQ(notion->capabilities(), NotionConnector::capabilitySet());
  }
}

TEST_F(DeliveryConnectorsTest, HandoffDeliveriesAreJournalledAsOwedToTheApplication) {
  RouterOptions options;
  int receipts = 0;
  // The factory keeps a reference to the local counter, which is declared before the router and so
  // outlives it.
  options.receiptIdFactory = [&] { return "R" + std::to_string(++receipts); };
  DestinationRouter router(state_.artifactStore(fs_), state_.receiptStore(fs_),
                           DeliveryConnectors::make(params()), {fs_, env_, clock_, http_, random_},
                           std::move(options));
  struct Case {
    DestinationProfile profile;
    bool handedOff;
  };
  // The folder profile is the counterexample: its connector writes the note itself. "~/notes"
  // leads to the scratch folder because HOME points there.
  const std::vector<Case> cases = {
      {testing::profileWith(ConnectorType::markdownFolder, {{"folder_path", text("~/notes")}},
                            "folder"),
       false},
      {testing::profileWith(ConnectorType::appleNotes,
                            {{"account_id", text("acct")}, {"folder_id", text("fold")}}, "notes"),
       true},
      {testing::profileWith(ConnectorType::notion, {{"data_source_id", text(kDataSource)}},
                            "notion"),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile.profileId);
    NoteArtifact artifact = testing::note("Weekly", "Body");
    // Each profile gets its own artifact id, such as "A-folder", so the three deliveries stay
    // separate in the shared state.
    artifact.artifactId = "A-" + c.profile.profileId;
    const RouterResult result =
        router.deliver(artifact, c.profile, testing::request(DeliveryOperation::create));
    ASSERT_TRUE(result.receipt) << ::testing::PrintToString(result);
    // A handoff is not a success for the caller, yet it still has a receipt, and that receipt is
    // how it is told from other failures.
    EXPECT_EQ(result.ok, !c.handedOff);
    EXPECT_EQ(DeliveryConnectors::isHandoff(*result.receipt), c.handedOff);
  }
  // One file, from the folder profile: the two handoffs left nothing here.
  EXPECT_EQ(scratch_.names("notes").size(), 1u);
}

TEST_F(DeliveryConnectorsTest, OnlyARetryableFailureLeftToTheApplicationIsAHandoff) {
  // Sets only the three fields that vary between the checks below and leaves the rest of the
  // receipt at its defaults.
  auto receipt = [](DeliveryStatus status, std::optional<std::string> fallback,
                    std::optional<DeliveryError> error) {
    DeliveryReceipt r;
    r.status = status;
    r.fallback = std::move(fallback);
    r.error = std::move(error);
    return r;
  };
  const DeliveryError retryable(DeliveryErrorClass::permission, "open Klovi", true);
  const DeliveryError final(DeliveryErrorClass::permission, "open Klovi", false);
  // The first receipt meets all conditions. Each one after it changes a single thing: not
  // retryable, another fallback, no fallback, no error, and last a delivered status.
  EXPECT_TRUE(
      DeliveryConnectors::isHandoff(receipt(DeliveryStatus::failed, "klovi_app", retryable)));
  EXPECT_FALSE(DeliveryConnectors::isHandoff(receipt(DeliveryStatus::failed, "klovi_app", final)));
  EXPECT_FALSE(
      DeliveryConnectors::isHandoff(receipt(DeliveryStatus::failed, "too_long", retryable)));
  EXPECT_FALSE(
      DeliveryConnectors::isHandoff(receipt(DeliveryStatus::failed, std::nullopt, retryable)));
  EXPECT_FALSE(
      DeliveryConnectors::isHandoff(receipt(DeliveryStatus::failed, "klovi_app", std::nullopt)));
  EXPECT_FALSE(
      DeliveryConnectors::isHandoff(receipt(DeliveryStatus::delivered, "klovi_app", retryable)));
}

}  // namespace
}  // namespace klovi::delivery
