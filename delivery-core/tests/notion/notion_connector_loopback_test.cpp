// The Notion connector over real HTTP: the deadline transport around the
// plain sender, against a loopback server that plays Notion, with the send
// fence in a real folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "klovi/delivery/notion/fixed_notion_credentials.h"
#include "klovi/delivery/notion/notion_connector.h"
#include "klovi/delivery/notion/notion_http_sender.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/http_client.h"
#include "klovi/platform/seeded_random.h"
#include "support/delivery_values.h"
#include "support/notion_loopback_server.h"
#include "support/said_words.h"
#include "support/scratch_folder.h"

namespace klovi::delivery {
namespace {

using ::testing::HasSubstr;
using Fault = testing::NotionLoopbackServer::Fault;

// The server and the connector's credentials are built with the same value, and `deliver` looks
// for it in error messages.
constexpr char kToken[] = "ntn_loopback_token_5150";
constexpr char kSource[] = "fedcba98-7654-3210-fedc-ba9876543210";
constexpr char kPage[] = "e0000000-0000-4000-8000-000000000001";
// Deliveries are told this time, and tests move on by adding seconds to it without waiting.
constexpr std::int64_t kNow = 1'766'000'000;

// One profile serves both operations: new pages belong to the data source, and appends go to the
// fixed page.
DestinationProfile wiki() {
  DestinationProfile profile;
  profile.profileId = "wiki";
  profile.connector = ConnectorType::notion;
  profile.config.emplace("data_source_id", JSONValue::string(kSource));
  profile.config.emplace("append_page_id", JSONValue::string(kPage));
  return profile;
}

// Lands as three blocks: the Decisions heading, one list item and the transcript toggle. Tests
// below rely on that order when they pick old blocks by index.
NoteArtifact meeting(std::string id) {
  NoteArtifact note = testing::makeArtifact(std::move(id));
  note.content.sections.summaryMarkdown = "## Decisions\n- ship on Friday\n";
  note.content.sections.transcriptMarkdown = "## Transcript\n\nSpeaker 1: hello\n";
  return note;
}

// Two kinds of time are at work. The connector is told the time through the delivery context,
// while the deadline transport runs on the real clock, so a stalled request does end after real
// time has passed. GoogleTest builds a new fixture for each test, so the server, the gate and the
// pending-sends file are not shared between tests.
class NotionConnectorLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connector_.setUptimeClock(platform::Clock::real());
    // This page is part of what pages() returns, so one created page makes a count of two.
    server_.inspect(
        [](ScriptedNotionTransport& model) { model.seed(kPage, std::nullopt, kSource); });
  }

  // `operation` overwrites whatever `asked` holds, so callers choose it by the argument and use
  // `asked` for the target and the payload.
  DeliveryOutcome deliver(const NoteArtifact& note,
                          DeliveryOperation operation = DeliveryOperation::create,
                          std::int64_t seconds = kNow, DeliveryRequest asked = {}) {
    asked.operation = operation;
    const DeliveryOutcome outcome = connector_.deliver(
        asked, note, wiki(),
        DeliveryContext{platform::fromUnixSeconds(seconds), platform::TimeZone::utc(),
                        [] { return std::string("TOKEN1"); }});
    // Each failure that passes through here is checked: the access token must not turn up in the
    // message.
    if (outcome.error() != nullptr) {
      EXPECT_EQ(outcome.error()->message.find(kToken), std::string::npos);
    }
    return outcome;
  }

  // Returns a copy taken inside the callback, so a test compares a snapshot and keeps no reference
  // into the model.
  std::vector<ScriptedNotionTransport::StoredPage> pages() {
    std::vector<ScriptedNotionTransport::StoredPage> out;
    server_.inspect([&](ScriptedNotionTransport& model) { out = model.pages(); });
    return out;
  }
  // The page to change goes in as notePath, whatever that name suggests, and the new summary goes
  // in as payloadMarkdown. The note itself still holds its old summary.
  DeliveryOutcome update(const NoteArtifact& note, const std::string& pageId,
                         const std::string& summary) {
    DeliveryRequest asked;
    asked.targetHint.notePath = pageId;
    asked.payloadMarkdown = summary;
    return deliver(note, DeliveryOperation::targetedUpdate, kNow, asked);
  }
  // The receipt carries nothing but the update's externalRef, so the clean-up has to learn from it
  // which blocks are old. `updated` must be a delivered outcome, because its placement is
  // dereferenced. The clock stands still and sleeping does nothing.
  [[nodiscard]] std::expected<void, DeliveryError> deleteSuperseded(const DeliveryOutcome& updated,
                                                                    const NoteArtifact& note) {
    DeliveryReceipt receipt;
    receipt.externalRef = updated.placement()->externalRef;
    return connector_.deleteSupersededBlocks(
        receipt, note, [] { return platform::fromUnixSeconds(kNow); }, [](double) {});
  }
  // Ids come in page order and for the top level only: a toggle counts once, whatever it holds.
  std::vector<std::string> blockIds(const std::string& pageId) {
    std::vector<std::string> out;
    server_.inspect([&](ScriptedNotionTransport& model) { out = model.blockIds(pageId); });
    return out;
  }
  std::size_t patches() {
    std::size_t count = 0;
    server_.inspect([&](ScriptedNotionTransport& model) {
      for (const std::string& line : model.requests()) count += line.starts_with("PATCH") ? 1 : 0;
    });
    return count;
  }
  // One entry for each top-level block, written as type, colon and text, such as "toggle:
  // Transcript".
  std::vector<std::string> summary(const std::string& pageId) {
    std::vector<std::string> out;
    server_.inspect([&](ScriptedNotionTransport& model) { out = model.blockSummary(pageId); });
    return out;
  }

  // Members are built from top to bottom, and the order matters: the sender needs the client and
  // the server's origin, and the connector needs the sender, the gate, the random source and the
  // folder. A member moved below its user would be handed over before it is built.
  testing::ScratchFolder scratch_;
  platform::SeededRandom random_{5};
  // The connector works on this very gate, so a test can read from it the wait that an answer has
  // set.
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
  ASSERT_EQ(pages().size(), 2u);
  const std::string pageId = pages().back().pageId;
  EXPECT_EQ(*landed.placement()->externalRef.at("page_id").stringValue(), pageId);
  const std::vector<std::string> blocks = summary(pageId);
  ASSERT_FALSE(blocks.empty());
  EXPECT_THAT(blocks.back(), ::testing::StartsWith("toggle"));
  EXPECT_THAT(blocks, ::testing::Contains(HasSubstr("ship on Friday")));

  // The same note five seconds later gets an equal outcome without a single request, so the answer
  // comes from what Klovi already holds and no second page can come of it.
  const std::size_t requests = server_.requestCount();
  EXPECT_EQ(deliver(meeting("m-1"), DeliveryOperation::create, kNow + 5), landed);
  EXPECT_EQ(server_.requestCount(), requests);
}

// A transcript whose words look like markup reaches Notion as the words:
// the transcript toggle's paragraph holds each turn's words, no backslash.
TEST_F(NotionConnectorLoopbackTest, TranscriptWordsLandAsSaid) {
  NoteArtifact note = meeting("m-2");
  note.content.sections.transcriptMarkdown = testing::saidTranscript();
  const DeliveryOutcome landed = deliver(note);
  ASSERT_TRUE(landed.isDelivered()) << landed.error()->message;
  const std::string pageId = pages().back().pageId;
  EXPECT_EQ(summary(pageId).back(), "toggle: \U0001F399\uFE0F Transcript");
  std::string toggled;
  // editBlock serves only for reading here; the callback changes nothing. The text of all runs is
  // joined, because long text is split into several runs.
  server_.inspect([&](ScriptedNotionTransport& model) {
    model.editBlock(model.blockIds(pageId).back(), [&](JSONValue::Object& block) {
      for (const JSONValue& child :
           *block.at("toggle").objectValue()->at("children").arrayValue()) {
        for (const JSONValue& run :
             *child.objectValue()->at("paragraph").objectValue()->at("rich_text").arrayValue()) {
          toggled += *run.objectValue()->at("text").objectValue()->at("content").stringValue();
        }
      }
    });
  });
  EXPECT_EQ(toggled.find('\\'), std::string::npos) << toggled;
  // Each turn is looked for together with the newline that ends it, except the last, which has
  // nothing after it.
  for (size_t i = 0; i < testing::saidLines().size(); ++i) {
    EXPECT_THAT(toggled, HasSubstr(std::string(i % 2 == 0 ? "me" : "others") + " [" +
                                   testing::saidStamp(i) + "] " + testing::saidLines()[i] +
                                   (i + 1 < testing::saidLines().size() ? "\n" : "")));
  }
}

TEST_F(NotionConnectorLoopbackTest, APostAppliedWhoseConnectionDropsLandsOnce) {
  // Faults are used up in order, one for each request, so the search needs an entry of its own
  // before the create can be hit.
  server_.queueFault(Fault::none);  // the Klovi ID search
  server_.queueFault(Fault::applyThenDrop);
  const DeliveryOutcome lost = deliver(meeting("m-1"));
  ASSERT_FALSE(lost.isDelivered());
  EXPECT_TRUE(lost.error()->retryable);
  // The page is there although the delivery was reported as failed. A retry that simply created
  // again would make a third.
  ASSERT_EQ(pages().size(), 2u);

  // A minute later the retry ends on the page that the lost request made: its id is the one
  // returned, and the count is still two.
  const DeliveryOutcome found = deliver(meeting("m-1"), DeliveryOperation::create, kNow + 60);
  ASSERT_TRUE(found.isDelivered()) << found.error()->message;
  EXPECT_EQ(*found.placement()->externalRef.at("page_id").stringValue(), pages().back().pageId);
  EXPECT_EQ(pages().size(), 2u);
}

TEST_F(NotionConnectorLoopbackTest, AQuickNoteAppendsWithItsBlockIds) {
  NoteArtifact note = testing::makeArtifact("q-1", "- 09:30 call the bank\n");
  note.kind = ArtifactKind::quickNote;
  // Here the whole note is the transcript. It has no heading, so it lands as a plain list item and
  // not inside a toggle.
  note.content.sections.transcriptMarkdown = note.content.markdown;
  const DeliveryOutcome appended = deliver(note, DeliveryOperation::append);
  ASSERT_TRUE(appended.isDelivered()) << appended.error()->message;
  const JSONValue::Array& ids = *appended.placement()->externalRef.at("block_ids").arrayValue();
  std::vector<std::string> stored;
  server_.inspect([&](ScriptedNotionTransport& model) { stored = model.blockIds(kPage); });
  ASSERT_EQ(ids.size(), stored.size());
  // The recorded ids have to name the stored blocks in page order.
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(*ids[i].stringValue(), stored[i]);
  EXPECT_THAT(summary(kPage), ::testing::ElementsAre(HasSubstr("call the bank")));
}

TEST_F(NotionConnectorLoopbackTest, ASlowDownHoldsTheGateAndAStalledSearchGivesUp) {
  // The 7 is the wait in seconds that the server asks for; it shows in the error and in the gate
  // alike.
  server_.queueFault(Fault::slowDown, "7");
  const DeliveryOutcome slowed = deliver(meeting("m-1"));
  EXPECT_THAT(slowed.error()->message, HasSubstr("next try after 7 s"));
  EXPECT_EQ(gate_.remainingWait(platform::fromUnixSeconds(kNow)), 7);
  // No time has passed, so the wait still holds and this refusal comes from the gate, with wording
  // of its own.
  EXPECT_THAT(deliver(meeting("m-1")).error()->message,
              HasSubstr("Notion asked Klovi to wait before sending again; next try after 7s"));
  std::vector<double> slept;
  // prepare waits out the gate through the sleep function it is given, here one call with 7, so
  // the test loses no real time.
  EXPECT_TRUE(connector_
                  .prepare([] { return platform::fromUnixSeconds(kNow); },
                           [&](double seconds) { slept.push_back(seconds); })
                  .has_value());
  EXPECT_EQ(slept, std::vector<double>{7});

  server_.queueFault(Fault::stall);
  // Eight seconds on, the wait of seven is over, so the search goes out and meets the stall.
  const DeliveryOutcome stalled = deliver(meeting("m-1"), DeliveryOperation::create, kNow + 8);
  // Opened only once the outcome is in, which shows that the deadline ended the call and not a
  // late answer.
  server_.openGate();
  EXPECT_EQ(stalled.error()->message,
            "the Klovi ID search did not get an answer from Notion in time; trying again");
  EXPECT_TRUE(stalled.error()->retryable);
  // Only the seeded page is there: a search without an answer must not lead to a create, since the
  // note might already have a page.
  EXPECT_EQ(pages().size(), 1u);
}

TEST_F(NotionConnectorLoopbackTest, ANewSummaryGoesAboveTheTranscriptAndOnlyUnchangedOldBlocksGo) {
  const NoteArtifact note = meeting("m-1");  // "Decisions" and one item, then the transcript
  const DeliveryOutcome landed = deliver(note);
  ASSERT_TRUE(landed.isDelivered()) << landed.error()->message;
  const std::string pageId = pages().back().pageId;
  // Kept from before the update, because ids are what tells the old Decisions heading from the new
  // one.
  const std::vector<std::string> made = blockIds(pageId);
  ASSERT_EQ(made.size(), 3u);
  JSONValue::Object transcript;
  server_.inspect([&](ScriptedNotionTransport& model) {
    // The user's own line under the old summary.
    const auto added = model.send(
        NotionHTTPRequest(NotionHTTPRequest::Method::patch, "/v1/blocks/" + pageId + "/children",
                          R"({"children":[{"type":"paragraph","paragraph":{"rich_text":[{"type":)"
                          R"("text","text":{"content":"ask Dana"}}]}}],"position":{"type":)"
                          R"("after_block","after_block":{"id":")" +
                              made[1] + R"("}}})",
                          NotionAccessToken(kToken)),
        5);
    // A failed assertion here leaves only the lambda; the test itself would go on.
    ASSERT_EQ(added.status, 200);
  });

  // An update adds and does not delete. New blocks go in just above the transcript and the old
  // ones stay until the clean-up, so a stop between the two steps leaves both summaries and loses
  // neither.
  const DeliveryOutcome updated = update(note, pageId, "## Decisions\n- ship on Monday\n");
  ASSERT_TRUE(updated.isDelivered()) << updated.error()->message;
  EXPECT_THAT(summary(pageId),
              ::testing::ElementsAre("heading_2: Decisions", "bulleted_list_item: ship on Friday",
                                     "paragraph: ask Dana", "heading_2: Decisions",
                                     "bulleted_list_item: ship on Monday", "toggle: Transcript"));
  EXPECT_EQ(blockIds(pageId).back(), made[2]);  // the very same transcript block

  // The user rewrites the old decision before the clean-up runs.
  server_.inspect([&](ScriptedNotionTransport& model) {
    // Replaces the item's whole type object, so its content no longer matches what was written
    // while its id stays the same.
    model.editBlock(made[1], [](JSONValue::Object& block) {
      block["bulleted_list_item"] = JSONValue::object(
          {{"rich_text",
            JSONValue::array({JSONValue::object(
                {{"type", JSONValue::string("text")},
                 {"text", JSONValue::object(
                              {{"content", JSONValue::string("ship on Friday, maybe")}})}})})}});
    });
  });
  // Of the old blocks only the heading goes. The item keeps its id but has other content, and the
  // paragraph was the user's from the start. The new Decisions heading stays although it reads
  // like the old one, so matching text alone does not get a block deleted.
  const auto cleanUp = deleteSuperseded(updated, note);
  EXPECT_TRUE(cleanUp.has_value()) << cleanUp.error().message;
  EXPECT_THAT(summary(pageId),
              ::testing::ElementsAre("bulleted_list_item: ship on Friday, maybe",
                                     "paragraph: ask Dana", "heading_2: Decisions",
                                     "bulleted_list_item: ship on Monday", "toggle: Transcript"));
}

TEST_F(NotionConnectorLoopbackTest, APageListedInMoreThanOneAnswerIsReadWhole) {
  const NoteArtifact note = meeting("m-1");
  ASSERT_TRUE(deliver(note).isDelivered());
  const std::string pageId = pages().back().pageId;
  // Leaves four blocks: the old heading, the old item, the Monday item and the toggle. Two to an
  // answer, that puts both old blocks in the first answer and the other two in the second.
  const DeliveryOutcome first = update(note, pageId, "- ship on Monday\n");
  ASSERT_TRUE(first.isDelivered()) << first.error()->message;

  // Notion hands the blocks out two at a time: the transcript toggle is in
  // the second answer, and the update and the clean-up read on to it.
  server_.setPageSize(2);
  EXPECT_TRUE(deleteSuperseded(first, note).has_value());
  EXPECT_THAT(summary(pageId),
              ::testing::ElementsAre("bulleted_list_item: ship on Monday", "toggle: Transcript"));
  // With Monday and the toggle left, one block to an answer puts the toggle second again. An
  // update that stopped after the first answer would miss the block it has to insert above.
  server_.setPageSize(1);
  const DeliveryOutcome second = update(note, pageId, "- ship on Tuesday\n");
  ASSERT_TRUE(second.isDelivered()) << second.error()->message;
  EXPECT_THAT(summary(pageId),
              ::testing::ElementsAre("bulleted_list_item: ship on Monday",
                                     "bulleted_list_item: ship on Tuesday", "toggle: Transcript"));
}

TEST_F(NotionConnectorLoopbackTest, AnInsertRefusedOrUnansweredIsNeverTakenForDone) {
  const std::string unconfirmed =
      "Notion did not confirm the new summary; the page may show it above the old one until the "
      "next re-summarize";
  struct Case {
    int status;
    std::string code;
    std::string message;
  };
  // The 4xx rows are refusals, each with a message of its own. A 500 or 503 leaves open whether
  // the insert was applied, so both give the unconfirmed message even though the page here is
  // unchanged.
  const std::vector<Case> cases = {
      {401, "unauthorized",
       "Notion no longer accepts Klovi's access (unauthorized); reconnect Notion"},
      {403, "restricted_resource",
       "Notion refused access to the page or table (restricted_resource); share it with Klovi "
       "again or reconnect Notion"},
      {404, "object_not_found",
       "Notion cannot find the page or table (object_not_found); it was deleted or is no longer "
       "shared with Klovi \u2014 choose the Notion destination again"},
      {409, "conflict_error",
       "Notion reported a conflicting change (conflict_error); trying again"},
      {500, "internal_server_error", unconfirmed},
      {503, "service_unavailable", unconfirmed},
  };
  const NoteArtifact note = meeting("m-1");
  ASSERT_TRUE(deliver(note).isDelivered());
  const std::string pageId = pages().back().pageId;
  // Taken once before the loop: no row may change the page, so each starts from this state and
  // must end in it.
  const std::vector<std::string> before = summary(pageId);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    server_.queueFault(Fault::none);  // the Klovi ID search
    server_.queueFault(Fault::none);  // the listing
    // Joins the same queue as the faults and so hits the third request, the insert.
    server_.queueStatus(c.status, c.code);
    const DeliveryOutcome outcome = update(note, pageId, "- ship on Monday\n");
    ASSERT_NE(outcome.error(), nullptr);
    EXPECT_EQ(outcome.error()->message, c.message);
    EXPECT_EQ(summary(pageId), before);
  }
  // Applied, but answered as unavailable: it may be there, so it is not
  // tried again.
  server_.queueFault(Fault::none);
  server_.queueFault(Fault::none);
  server_.queueFault(Fault::committed503);
  const DeliveryOutcome committed = update(note, pageId, "- ship on Monday\n");
  ASSERT_NE(committed.error(), nullptr);
  EXPECT_EQ(committed.error()->message, unconfirmed);
  EXPECT_FALSE(committed.error()->retryable);
  // The new item did reach the page, which is just what the unconfirmed message allows for.
  EXPECT_THAT(summary(pageId), ::testing::Contains("bulleted_list_item: ship on Monday"));
}

TEST_F(NotionConnectorLoopbackTest, ACreateAnsweredWithItsCommittedPageLandsOnce) {
  server_.queueFault(Fault::none);  // the Klovi ID search
  // The same fault that leaves an insert unconfirmed ends in a delivery for a create, and the
  // outcome names the page already made.
  server_.queueFault(Fault::committed503);
  const DeliveryOutcome landed = deliver(meeting("m-1"));
  ASSERT_TRUE(landed.isDelivered()) << landed.error()->message;
  ASSERT_EQ(pages().size(), 2u);
  EXPECT_EQ(*landed.placement()->externalRef.at("page_id").stringValue(), pages().back().pageId);
  // The outcome is kept as after an ordinary create, so a repeat sends nothing.
  const std::size_t requests = server_.requestCount();
  EXPECT_EQ(deliver(meeting("m-1"), DeliveryOperation::create, kNow + 5), landed);
  EXPECT_EQ(server_.requestCount(), requests);
}

}  // namespace
}  // namespace klovi::delivery
