// The Notion connector over real HTTP: the deadline transport around the
// plain sender, against a loopback server that plays Notion, with the send
// fence in a real folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "klovi/delivery/fixed_notion_credentials.h"
#include "klovi/delivery/notion_connector.h"
#include "klovi/delivery/notion_http_sender.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/http_client.h"
#include "klovi/platform/seeded_random.h"
#include "support/delivery_values.h"
#include "support/notion_loopback_server.h"
#include "support/scratch_folder.h"

namespace klovi::delivery {
namespace {

using ::testing::HasSubstr;
using Fault = testing::NotionLoopbackServer::Fault;

// Long and distinctive, so that finding it in an error message can only mean that the token
// leaked.
constexpr char kToken[] = "ntn_loopback_token_5150";
constexpr char kSource[] = "fedcba98-7654-3210-fedc-ba9876543210";
// Seeded before each test and used as the append target, so every page count below starts at one.
constexpr char kPage[] = "e0000000-0000-4000-8000-000000000001";
constexpr std::int64_t kNow = 1'766'000'000;

// Holds both targets: creates go into the data source and appends go onto the seeded page.
DestinationProfile wiki() {
  DestinationProfile profile;
  profile.profileId = "wiki";
  profile.connector = ConnectorType::notion;
  profile.config.emplace("data_source_id", JSONValue::string(kSource));
  profile.config.emplace("append_page_id", JSONValue::string(kPage));
  return profile;
}

// Fills summary and transcript separately, so a test can tell which section a block came from and
// check their order.
NoteArtifact meeting(std::string id) {
  NoteArtifact note = testing::makeArtifact(std::move(id));
  note.content.sections.summaryMarkdown = "## Decisions\n- ship on Friday\n";
  note.content.sections.transcriptMarkdown = "## Transcript\n\nSpeaker 1: hello\n";
  return note;
}

// The local variable hides the function's own name inside the body. Fields other than the
// operation keep their defaults.
DeliveryRequest request(DeliveryOperation operation) {
  DeliveryRequest request;
  request.operation = operation;
  return request;
}

class NotionConnectorLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.inspect(
        [](ScriptedNotionTransport& model) { model.seed(kPage, std::nullopt, kSource); });
  }

  // Each delivery gets an explicit time, so retry waits can be tested without passing any.
  // Deadlines in the transport run on the real clock instead.
  DeliveryOutcome deliver(const NoteArtifact& note,
                          DeliveryOperation operation = DeliveryOperation::create,
                          std::int64_t seconds = kNow) {
    const DeliveryOutcome outcome = connector_.deliver(
        request(operation), note, wiki(),
        DeliveryContext{platform::fromUnixSeconds(seconds), platform::TimeZone::utc(),
                        [] { return std::string("TOKEN1"); }});
    if (outcome.error() != nullptr) {
      // Placed in the shared helper so that each failure these tests provoke is also checked for a
      // leaked token.
      EXPECT_EQ(outcome.error()->message.find(kToken), std::string::npos);
    }
    return outcome;
  }

  // Copies the state out inside the callback, so assertions work on a snapshot and not on the
  // server's live model.
  std::vector<ScriptedNotionTransport::StoredPage> pages() {
    std::vector<ScriptedNotionTransport::StoredPage> out;
    server_.inspect([&](ScriptedNotionTransport& model) { out = model.pages(); });
    return out;
  }
  std::vector<std::string> summary(const std::string& pageId) {
    std::vector<std::string> out;
    server_.inspect([&](ScriptedNotionTransport& model) { out = model.blockSummary(pageId); });
    return out;
  }

  // Declaration order matters, because members are built from top to bottom: the sender needs the
  // client and the server's origin, and the connector needs the sender, the random source, the
  // scratch folder and the gate.
  testing::ScratchFolder scratch_;
  platform::SeededRandom random_{5};
  NotionRateGate gate_;
  testing::NotionLoopbackServer server_{kToken};
  std::unique_ptr<platform::HttpClient> client_ = platform::makeHttpClient(platform::Clock::real());
  NotionHttpSender sender_{*client_, server_.origin()};
  NotionConnector connector_{
      std::make_shared<DeadlineEnforcedNotionTransport>(sender_, platform::Clock::real()),
      std::make_shared<FixedNotionCredentials>(NotionAccessToken(kToken)),
      NotionSendFence(scratch_ / "delivery/notion-pending-sends.json",
                      platform::FileSystem::posix(), random_),
      gate_};
};

TEST_F(NotionConnectorLoopbackTest, AMeetingLandsAsOnePageWithItsTranscriptLast) {
  const DeliveryOutcome landed = deliver(meeting("m-1"));
  ASSERT_TRUE(landed.isDelivered()) << landed.error()->message;
  // The seeded page plus the new one, which is the last in the list.
  ASSERT_EQ(pages().size(), 2u);
  const std::string pageId = pages().back().pageId;
  EXPECT_EQ(*landed.placement()->externalRef.at("page_id").stringValue(), pageId);
  const std::vector<std::string> blocks = summary(pageId);
  ASSERT_FALSE(blocks.empty());
  EXPECT_THAT(blocks.back(), ::testing::StartsWith("toggle"));
  EXPECT_THAT(blocks, ::testing::Contains(HasSubstr("ship on Friday")));

  const std::size_t requests = server_.requestCount();
  // Delivering the same note five seconds later gives an equal outcome with the request count
  // unchanged, so the answer comes without asking the server again.
  EXPECT_EQ(deliver(meeting("m-1"), DeliveryOperation::create, kNow + 5), landed);
  EXPECT_EQ(server_.requestCount(), requests);
}

TEST_F(NotionConnectorLoopbackTest, APostAppliedWhoseConnectionDropsLandsOnce) {
  // Faults are taken one per request in queue order, so this none lets the search through and the
  // next one hits the page create.
  server_.queueFault(Fault::none);  // the Klovi ID search
  server_.queueFault(Fault::applyThenDrop);
  const DeliveryOutcome lost = deliver(meeting("m-1"));
  ASSERT_FALSE(lost.isDelivered());
  EXPECT_TRUE(lost.error()->retryable);
  // The page exists although the delivery reported a failure. This is the state in which a blind
  // retry would create a duplicate.
  ASSERT_EQ(pages().size(), 2u);

  const DeliveryOutcome found = deliver(meeting("m-1"), DeliveryOperation::create, kNow + 60);
  ASSERT_TRUE(found.isDelivered()) << found.error()->message;
  // The retry reports the page that the lost request made, and the count stays at two.
  EXPECT_EQ(*found.placement()->externalRef.at("page_id").stringValue(), pages().back().pageId);
  EXPECT_EQ(pages().size(), 2u);
}

TEST_F(NotionConnectorLoopbackTest, AQuickNoteAppendsWithItsBlockIds) {
  NoteArtifact note = testing::makeArtifact("q-1", "- 09:30 call the bank\n");
  note.kind = ArtifactKind::quickNote;
  // The same text sits in the markdown and in the transcript. The single-element match at the end
  // shows that it is appended once.
  note.content.sections.transcriptMarkdown = note.content.markdown;
  const DeliveryOutcome appended = deliver(note, DeliveryOperation::append);
  ASSERT_TRUE(appended.isDelivered()) << appended.error()->message;
  // Refers into the placement held by the outcome, so the outcome has to be a named variable that
  // outlives it.
  const JSONValue::Array& ids = *appended.placement()->externalRef.at("block_ids").arrayValue();
  std::vector<std::string> stored;
  server_.inspect([&](ScriptedNotionTransport& model) { stored = model.blockIds(kPage); });
  // Equal sizes are required before the loop indexes both lists together.
  ASSERT_EQ(ids.size(), stored.size());
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(*ids[i].stringValue(), stored[i]);
  EXPECT_THAT(summary(kPage), ::testing::ElementsAre(HasSubstr("call the bank")));
}

TEST_F(NotionConnectorLoopbackTest, ASlowDownHoldsTheGateAndAStalledSearchGivesUp) {
  server_.queueFault(Fault::slowDown, "7");
  const DeliveryOutcome slowed = deliver(meeting("m-1"));
  EXPECT_THAT(slowed.error()->message, HasSubstr("next try after 7 s"));
  // The wait the server asked for is held in the shared gate. A second delivery at the same moment
  // is refused with the gate's own message, which writes 7s where the first error has 7 s.
  EXPECT_EQ(gate_.remainingWait(platform::fromUnixSeconds(kNow)), 7);
  EXPECT_THAT(deliver(meeting("m-1")).error()->message,
              HasSubstr("Notion asked Klovi to wait before sending again; next try after 7s"));
  std::vector<double> slept;
  // The sleep is a recorder and the clock stands still at kNow, so prepare must finish after one
  // sleep of the full seven seconds.
  EXPECT_EQ(connector_.prepare([] { return platform::fromUnixSeconds(kNow); },
                               [&](double seconds) { slept.push_back(seconds); }),
            std::nullopt);
  EXPECT_EQ(slept, std::vector<double>{7});

  server_.queueFault(Fault::stall);
  // One second past the gate's wait of seven, so the search is really sent and meets the stall.
  const DeliveryOutcome stalled = deliver(meeting("m-1"), DeliveryOperation::create, kNow + 8);
  // Releases the stalled request, and only after the delivery has given up; done earlier, it could
  // let the search be answered.
  server_.openGate();
  EXPECT_EQ(stalled.error()->message,
            "the Klovi ID search did not get an answer from Notion in time; trying again");
  EXPECT_TRUE(stalled.error()->retryable);
  // Only the seeded page is there: without an answer to the search, nothing was created.
  EXPECT_EQ(pages().size(), 1u);
}

}  // namespace
}  // namespace klovi::delivery
