// The targeted summary update and the deletion of the summary it replaced,
// over the scripted Notion service: the new summary goes above the
// transcript toggle, the transcript and the user's own blocks stay, and
// only old blocks nobody changed are deleted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "klovi/delivery/core/notion_id.h"
#include "klovi/delivery/notion/fixed_notion_credentials.h"
#include "klovi/delivery/notion/notion_connector.h"
#include "klovi/delivery/notion/notion_response.h"
#include "klovi/delivery/notion/scripted_notion_transport.h"
#include "klovi/json/writer.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/seeded_random.h"
#include "support/delivery_values.h"
#include "support/scratch_folder.h"

namespace klovi::delivery {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Step = ScriptedNotionTransport::Step;
using Method = NotionHTTPRequest::Method;

constexpr char kToken[] = "ntn_secret_token_4711";
constexpr char kSource[] = "fedcba98-7654-3210-fedc-ba9876543210";
constexpr char kPage[] = "a0000000-0000-4000-8000-000000000001";  // the first page made
// Unix seconds. The delivery context and the budget clock both start here.
constexpr std::int64_t kNow = 1'766'000'000;

// A delivered outcome has no error to point to, so it gets a text of its own. That lets the
// assertions print or compare any outcome.
std::string errorOf(const DeliveryOutcome& outcome) {
  return outcome.error() != nullptr ? outcome.error()->message : "(delivered)";
}

// An absent key gives an empty list. A key that is present must hold an array of strings, because
// both lookups are dereferenced directly.
std::vector<std::string> refStrings(const JSONValue::Object& ref, std::string_view key) {
  std::vector<std::string> out;
  if (auto found = ref.find(key); found != ref.end()) {
    for (const JSONValue& value : *found->second.arrayValue()) out.push_back(*value.stringValue());
  }
  return out;
}

// Without the source id the profile cannot place a meeting, which the refusal table uses.
DestinationProfile wiki(bool withSource = true) {
  DestinationProfile profile;
  profile.profileId = "wiki";
  profile.connector = ConnectorType::notion;
  if (withSource) profile.config.emplace("data_source_id", JSONValue::string(kSource));
  profile.config.emplace("append_page_id", JSONValue::string(kPage));
  return profile;
}

// The heading "Transcript" becomes the label of the toggle on the page, and that label is how an
// update finds the place for its summary. The default summary makes one bulleted list item.
NoteArtifact meeting(std::string summary = "- ship on Friday\n") {
  NoteArtifact note = testing::makeArtifact("m-1");
  note.content.sections.summaryMarkdown = std::move(summary);
  note.content.sections.transcriptMarkdown = "## Transcript\n\nSpeaker 1: hello\n";
  return note;
}

// The inner "paragraph" object is also taken out by tests as the body of a bulleted item or for
// its rich_text.
JSONValue::Object paragraph(const std::string& text) {
  return {{"type", JSONValue::string("paragraph")},
          {"paragraph",
           JSONValue::object(
               {{"rich_text",
                 JSONValue::array({JSONValue::object(
                     {{"type", JSONValue::string("text")},
                      {"text", JSONValue::object({{"content", JSONValue::string(text)}})}})})}})}};
}

// Passes every request to the scripted service, noting each deadline, and
// lets a test move the budget clock or stand in for an answer.
class WatchedTransport final : public NotionTransport {
 public:
  explicit WatchedTransport(std::shared_ptr<ScriptedNotionTransport> notion)
      : notion_(std::move(notion)) {}
  bool isAuthoritative() const override { return true; }
  // The deadline is noted first, then the clock moves, then the answer is chosen. So a request
  // costs its time even when its answer is replaced.
  NotionExchange send(const NotionHTTPRequest& request, double deadline) override {
    deadlines.push_back(deadline);
    clock.advance(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(secondsPerRequest)));
    if (answer) {
      // A replaced answer returns here without the service seeing the request, so the scripted
      // page does not change unless the function sends it on itself. An empty result lets the
      // request through.
      if (std::optional<NotionExchange> replaced = answer(request)) return *replaced;
    }
    return notion_->send(request, deadline);
  }

  std::vector<double> deadlines;
  // connector() hands this out as the uptime clock. It moves by secondsPerRequest, so at the
  // default of 0 the budget does not run down.
  platform::ManualClock clock{platform::fromUnixSeconds(kNow)};
  double secondsPerRequest = 0;
  std::function<std::optional<NotionExchange>(const NotionHTTPRequest&)> answer;

 private:
  std::shared_ptr<ScriptedNotionTransport> notion_;
};

// `answer` with `"icon":null` in the type object of every listed block, as
// Notion's current API lists paragraphs and the other text blocks.
NotionExchange withNullIcons(NotionExchange answer) {
  std::optional<JSONValue::Object> object = NotionResponse::jsonObject(answer.body);
  // An answer that is no JSON object, or that lists nothing, goes back untouched, so error bodies
  // are not disturbed.
  if (!object || !object->contains("results")) return answer;
  JSONValue::Array results = *object->at("results").arrayValue();
  for (JSONValue& element : results) {
    JSONValue::Object block = *element.objectValue();
    // The type names the member that holds the block's body, for example "toggle", and the icon
    // belongs in that body rather than beside it.
    const std::string type = *block.at("type").stringValue();
    JSONValue::Object body = *block.at(type).objectValue();
    body.emplace("icon", JSONValue::null());
    block[type] = JSONValue::object(std::move(body));
    element = JSONValue::object(std::move(block));
  }
  (*object)["results"] = JSONValue::array(std::move(results));
  answer.body = *json::write(*object, json::WritePolicy::canonical());
  return answer;
}

// Runs the connector against a scripted Notion page. A usual test creates the page, updates its
// summary and then deletes the blocks that the update's receipt names as superseded.
class NotionTargetedUpdateTest : public ::testing::Test {
 protected:
  std::unique_ptr<NotionConnector> connector() {
    // Built anew for every call, so an update cannot lean on what an earlier connector object
    // remembered. What it knows of earlier work comes from the page, the fence file and the
    // request.
    auto made = std::make_unique<NotionConnector>(
        watched_, std::make_shared<FixedNotionCredentials>(NotionAccessToken(kToken)),
        NotionSendFence(scratch_ / "delivery/notion-pending-sends.json",
                        platform::FileSystem::posix(), random_),
        gate_);
    // Needed for a targeted update: without an uptime clock the connector answers that it is out
    // of time and sends nothing.
    made->setUptimeClock(watched_->clock);
    return made;
  }

  DeliveryContext now() const {
    return DeliveryContext{platform::fromUnixSeconds(kNow), platform::TimeZone::utc(),
                           [] { return std::string("TOKEN1"); }};
  }

  // The meeting's page, made by the connector itself.
  void createPage(const NoteArtifact& note) {
    DeliveryRequest request;
    request.operation = DeliveryOperation::create;
    const DeliveryOutcome made = connector()->deliver(request, note, wiki(), now());
    ASSERT_TRUE(made.isDelivered()) << errorOf(made);
  }

  DeliveryOutcome update(const NoteArtifact& note, std::optional<std::string> summary,
                         std::optional<std::string> page = std::string(kPage),
                         std::map<std::string, std::string> known = {},
                         DestinationProfile profile = wiki()) {
    DeliveryRequest request;
    request.operation = DeliveryOperation::targetedUpdate;
    // For Notion, the note path of the hint carries the page id.
    request.targetHint.notePath = std::move(page);
    request.payloadMarkdown = std::move(summary);
    // An empty map leaves the field unset, so the connector sees a request without known digests
    // and not one with an empty list.
    if (!known.empty()) request.knownBlockDigests = std::move(known);
    return connector()->deliver(request, note, profile, now());
  }

  [[nodiscard]] std::expected<void, DeliveryError> deleteSuperseded(const DeliveryOutcome& updated,
                                                                    const NoteArtifact& note) {
    DeliveryReceipt receipt;
    // The receipt takes over the reference of the update, where the superseded ids and digests
    // are. The outcome must be a delivered one, as its placement is dereferenced.
    receipt.externalRef = updated.placement()->externalRef;
    return connector()->deleteSupersededBlocks(
        receipt, note, [] { return platform::fromUnixSeconds(kNow); }, [](double) {});
  }

  // A new, empty service and fence, for one case of a table.
  void freshService(std::vector<Step> script) {
    // A new service numbers its pages from the start, so kPage is valid again after the next
    // create. The new watcher also clears deadlines, the replaced answer and the cost per request,
    // and without its file the fence holds no send from the case before.
    notion_ = std::make_shared<ScriptedNotionTransport>(std::move(script));
    watched_ = std::make_shared<WatchedTransport>(notion_);
    std::filesystem::remove(scratch_ / "delivery/notion-pending-sends.json");
  }

  std::vector<std::string> page() const { return notion_->blockSummary(kPage); }

  // The user's own write, straight to the service.
  void userAddsAfter(const std::string& blockId, const std::string& text) {
    // Goes to the service directly and not through the watcher, so it notes no deadline and spends
    // no budget. The text is pasted into the JSON as it is and must not contain quotes or
    // backslashes.
    const std::string body =
        R"({"children":[{"type":"paragraph","paragraph":{"rich_text":[{"type":"text","text":{"content":")" +
        text + R"("}}]}}],"position":{"type":"after_block","after_block":{"id":")" + blockId +
        R"("}}})";
    ASSERT_EQ(notion_
                  ->send(NotionHTTPRequest(Method::patch,
                                           std::string("/v1/blocks/") + kPage + "/children", body,
                                           NotionAccessToken(kToken)),
                         5)
                  .status,
              200);
  }

  // Takes a position in the request log, usually its size before the call under test. Blocks are
  // inserted with PATCH, so 0 means that nothing was added to the page since.
  std::size_t patchesSince(std::size_t from) const {
    std::size_t count = 0;
    for (std::size_t i = from; i < notion_->requests().size(); ++i) {
      count += notion_->requests()[i].starts_with("PATCH") ? 1 : 0;
    }
    return count;
  }

  testing::ScratchFolder scratch_;
  platform::SeededRandom random_{5};
  NotionRateGate gate_;
  // Must be declared before watched_, which is built from it.
  std::shared_ptr<ScriptedNotionTransport> notion_ =
      std::make_shared<ScriptedNotionTransport>(std::vector<Step>{Step::ok});
  std::shared_ptr<WatchedTransport> watched_ = std::make_shared<WatchedTransport>(notion_);
};

TEST_F(NotionTargetedUpdateTest, TheNewSummaryGoesAboveTheTranscriptAndARerunWritesNothing) {
  EXPECT_TRUE(connector()->capabilities().contains(DeliveryCapability::targetedUpdate));
  const NoteArtifact note = meeting();
  createPage(note);
  // The summary stands first on the new page, so this is its single block. The user's paragraph
  // goes between it and the toggle.
  const std::string oldBlock = notion_->blockIds(kPage).front();
  userAddsAfter(oldBlock, "my own note");

  const DeliveryOutcome updated = update(note, "- ship on Monday\n");
  ASSERT_TRUE(updated.isDelivered()) << errorOf(updated);
  // The insert goes directly above the toggle and therefore below the user's paragraph. The old
  // summary is still there: an update deletes nothing itself.
  EXPECT_THAT(page(), ElementsAre("bulleted_list_item: ship on Friday", "paragraph: my own note",
                                  "bulleted_list_item: ship on Monday", "toggle: Transcript"));
  const JSONValue::Object& ref = updated.placement()->externalRef;
  EXPECT_EQ(*ref.at("page_id").stringValue(), kPage);
  const std::vector<std::string> made = refStrings(ref, "block_ids");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made.front(), notion_->blockIds(kPage)[2]);
  // One digest for the one new block. A later update or deletion compares it with the page to see
  // whether the block was changed.
  EXPECT_EQ(refStrings(ref, NotionConnector::blockDigestsKey).size(), 1u);
  // The old summary is Klovi's own; the user's paragraph is not.
  EXPECT_THAT(refStrings(ref, NotionConnector::supersededBlockIdsKey), ElementsAre(oldBlock));

  // A re-run finds the summary already in place: a search and a listing.
  const std::size_t before = notion_->requests().size();
  const DeliveryOutcome again = update(note, "- ship on Monday\n");
  ASSERT_TRUE(again.isDelivered()) << errorOf(again);
  // The re-run returns the same reference, superseded block included, so a deletion that was still
  // due can be done from either receipt.
  EXPECT_EQ(again.placement()->externalRef, ref);
  EXPECT_EQ(notion_->requests().size(), before + 2);
  EXPECT_EQ(patchesSince(before), 0u);

  EXPECT_TRUE(deleteSuperseded(updated, note).has_value());
  EXPECT_THAT(page(), ElementsAre("paragraph: my own note", "bulleted_list_item: ship on Monday",
                                  "toggle: Transcript"));
  // Deleting again finds nothing left to delete.
  EXPECT_TRUE(deleteSuperseded(updated, note).has_value());
}

TEST_F(NotionTargetedUpdateTest, ListedMembersKloviNeverWroteDoNotHideItsOldSummary) {
  const NoteArtifact note = meeting("- ship on Friday\n- hire Ana\n");
  createPage(note);
  const std::vector<std::string> old = notion_->blockIds(kPage);
  // Covers the listings and the insert, since both paths end in /children. The request still
  // reaches the service; just the answer gains the extra members.
  watched_->answer = [&](const NotionHTTPRequest& request) -> std::optional<NotionExchange> {
    if (!request.path.ends_with("/children")) return std::nullopt;
    return withNullIcons(notion_->send(request, 5));
  };

  const DeliveryOutcome updated = update(note, "- ship on Monday\n");
  ASSERT_TRUE(updated.isDelivered()) << errorOf(updated);
  // The digest must not depend on members Klovi did not write. Otherwise the added icon would make
  // both old bullets look edited and they would stay on the page for good.
  EXPECT_THAT(refStrings(updated.placement()->externalRef, NotionConnector::supersededBlockIdsKey),
              ElementsAre(old[0], old[1]));
  // A re-run still finds the new summary in place.
  const std::size_t before = notion_->requests().size();
  const DeliveryOutcome again = update(note, "- ship on Monday\n");
  ASSERT_TRUE(again.isDelivered()) << errorOf(again);
  EXPECT_EQ(patchesSince(before), 0u);

  EXPECT_TRUE(deleteSuperseded(updated, note).has_value());
  EXPECT_THAT(page(), ElementsAre("bulleted_list_item: ship on Monday", "toggle: Transcript"));
}

TEST_F(NotionTargetedUpdateTest, ABlockTheUserEditedIsNeitherSupersededNorDeleted) {
  const NoteArtifact note = meeting("- ship on Friday\n- hire Ana\n");
  createPage(note);
  const std::vector<std::string> old = notion_->blockIds(kPage);
  const DeliveryOutcome first = update(note, "- ship on Monday\n");
  ASSERT_TRUE(first.isDelivered()) << errorOf(first);
  EXPECT_THAT(refStrings(first.placement()->externalRef, NotionConnector::supersededBlockIdsKey),
              ElementsAre(old[0], old[1]));

  // The edit falls between the update and the deletion. The receipt already names this block, so
  // the digest comparison at deletion time is what has to save it.
  notion_->editBlock(old[1], [](JSONValue::Object& block) {
    block["bulleted_list_item"] = paragraph("hire Ana and Bo").at("paragraph");
  });
  // Leaving an edited block alone counts as success, not as an error.
  EXPECT_TRUE(deleteSuperseded(first, note).has_value());
  EXPECT_THAT(page(), ElementsAre("bulleted_list_item: hire Ana and Bo",
                                  "bulleted_list_item: ship on Monday", "toggle: Transcript"));

  // The next update knows the Monday block from the receipt, in any id form.
  DeliveryReceipt receipt;
  receipt.externalRef = first.placement()->externalRef;
  std::map<std::string, std::string> known;
  for (const auto& [id, digest] : NotionConnector::recordedBlockDigests(&receipt)) {
    // The receipt has ids with dashes and the request gets them without, so the connector has to
    // match both forms to the same block.
    known.emplace(*NotionID::compact(id), digest);
  }
  const DeliveryOutcome second = update(note, "- ship on Tuesday\n", std::string(kPage), known);
  ASSERT_TRUE(second.isDelivered()) << errorOf(second);
  // Just the Monday block: the first old bullet is deleted, and the edited one is now the user's
  // and is not claimed again.
  EXPECT_THAT(refStrings(second.placement()->externalRef, NotionConnector::supersededBlockIdsKey),
              ElementsAre(refStrings(first.placement()->externalRef, "block_ids").front()));
}

TEST_F(NotionTargetedUpdateTest, RefusalsLeaveThePageAsItIs) {
  NoteArtifact noTranscript = meeting();
  // The text has no heading, so there is no label by which to look for a toggle.
  noTranscript.content.sections.transcriptMarkdown = "Speaker 1: hello\n";
  NoteArtifact unknown = meeting();
  // No page was ever made for this artifact, so the search in the table finds nothing.
  unknown.artifactId = "m-never-sent";
  // A well-formed id, but not that of the page found for the recording.
  const std::string other = "d0000000-0000-4000-8000-000000000009";
  struct Case {
    const char* name;
    // Held as a function so that the update runs inside the loop, after the page exists and with
    // its case name in the trace.
    std::function<DeliveryOutcome()> run;
    DeliveryErrorClass errorClass;
    std::string message;
  };
  // The cases differ in what stops them: the request, the profile, the note or the page. A summary
  // of "---" alone leaves no block to insert, so it is refused rather than written as an empty
  // summary.
  const std::vector<Case> cases = {
      {"no page", [&] { return update(meeting(), "- a\n", std::nullopt); },
       DeliveryErrorClass::config,
       "targeted_update requires target_hint.note_path (the Notion page the recording landed "
       "on)"},
      {"not a page id", [&] { return update(meeting(), "- a\n", "notes/x.md"); },
       DeliveryErrorClass::config,
       "targeted_update requires target_hint.note_path (the Notion page the recording landed "
       "on)"},
      {"no data source",
       [&] { return update(meeting(), "- a\n", std::string(kPage), {}, wiki(false)); },
       DeliveryErrorClass::config,
       "profile wiki: a meeting needs config.data_source_id \u2014 choose the Notion destination "
       "again"},
      {"nothing to write", [&] { return update(meeting(), "---\n\n"); }, DeliveryErrorClass::config,
       "targeted_update has no summary to write; the page was left as it is"},
      {"no transcript", [&] { return update(noTranscript, "- a\n"); },
       DeliveryErrorClass::anchorUnresolved,
       "this recording has no transcript to find its summary by"},
      {"page gone", [&] { return update(unknown, "- a\n"); }, DeliveryErrorClass::notFound,
       "this recording's Notion page is no longer in its Meetings table"},
      {"another page", [&] { return update(meeting(), "- a\n", other); },
       DeliveryErrorClass::config, "the update target is not this recording's Notion page"},
  };
  createPage(meeting());
  const std::vector<std::string> before = page();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t sent = notion_->requests().size();
    const DeliveryOutcome outcome = c.run();
    ASSERT_NE(outcome.error(), nullptr);
    EXPECT_EQ(outcome.error()->message, c.message);
    EXPECT_EQ(outcome.error()->errorClass, c.errorClass);
    // Sending the same request again could not succeed, so none of these may be retried.
    EXPECT_FALSE(outcome.error()->retryable);
    EXPECT_EQ(patchesSince(sent), 0u);
  }
  EXPECT_EQ(page(), before);
}

TEST_F(NotionTargetedUpdateTest, TheTranscriptToggleMustBeThereExactlyOnce) {
  createPage(meeting());
  // Kept by id, because the update below inserts a block above the toggle and shifts its position.
  const std::string toggle = notion_->blockIds(kPage)[1];
  // A second toggle of the same label with children, as a user's copy.
  JSONValue::Object copy = {
      {"type", JSONValue::string("toggle")},
      {"toggle",
       JSONValue::object(
           {{"rich_text", paragraph("Transcript").at("paragraph").objectValue()->at("rich_text")},
            {"children", JSONValue::array({JSONValue::object(paragraph("hello"))})}})}};
  // An empty toggle of that label is not a transcript.
  JSONValue::Object empty = copy;
  empty["toggle"] =
      JSONValue::object({{"rich_text", copy.at("toggle").objectValue()->at("rich_text")}});
  // The page now has two toggles labelled "Transcript", but one has no children and is passed
  // over, so the update still finds a single place.
  notion_->seedBlocks(kPage, {empty});
  EXPECT_TRUE(update(meeting(), "- a\n").isDelivered());

  // With the copy there are two toggles that have children. Nothing tells which one is Klovi's, so
  // the update refuses instead of choosing.
  notion_->seedBlocks(kPage, {copy});
  EXPECT_EQ(errorOf(update(meeting(), "- b\n")),
            "the transcript heading appears more than once in the Notion page");
  // Removes Klovi's toggle, and the next request the copy, which was added last. The empty toggle
  // is all that remains, and it does not count as a transcript.
  ASSERT_EQ(notion_
                ->send(NotionHTTPRequest(Method::del, "/v1/blocks/" + toggle, std::nullopt,
                                         NotionAccessToken(kToken)),
                       5)
                .status,
            200);
  ASSERT_EQ(
      notion_
          ->send(NotionHTTPRequest(Method::del, "/v1/blocks/" + notion_->blockIds(kPage).back(),
                                   std::nullopt, NotionAccessToken(kToken)),
                 5)
          .status,
      200);
  EXPECT_EQ(errorOf(update(meeting(), "- c\n")),
            "the transcript under this recording's summary has been moved or removed in the "
            "Notion page");
}

TEST_F(NotionTargetedUpdateTest, AnInsertWithoutAClearAnswerIsNeverRetried) {
  const std::string unconfirmed =
      "Notion did not confirm the new summary; the page may show it above the old one until the "
      "next re-summarize";
  struct Case {
    const char* name;
    Step step;
    std::optional<NotionExchange> answer;
    std::string message;
    bool retryable;
  };
  // What decides is whether the new blocks may be on the page. The request cancelled before its
  // last byte cannot have been applied, so it may be retried. A lost answer, a 502, a commit
  // followed by a 503 or a 200 without ids leaves that open, and a retry could add the summary
  // twice.
  const std::vector<Case> cases = {
      {"applied, answer lost", Step::timeoutApplied, std::nullopt, unconfirmed, false},
      {"never left", Step::timeout, std::nullopt, "scripted Notion: cancelled before the last byte",
       true},
      {"refused", Step::notFound, std::nullopt,
       "Notion cannot find the page or table (object_not_found); it was deleted or is no longer "
       "shared with Klovi \u2014 choose the Notion destination again",
       false},
      {"fewer ids than blocks", Step::ok,
       NotionExchange::response(200, {}, R"({"object":"list","results":[],"has_more":false})"),
       unconfirmed, false},
      {"server error", Step::ok,
       NotionExchange::response(502, {}, R"({"object":"error","status":502})"), unconfirmed, false},
      {"committed, then 503", Step::ok,
       NotionExchange::response(
           503, {},
           R"({"additional_data":{"committed_resource_id":")" + std::string(kPage) + R"("}})"),
       unconfirmed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first step serves the create and the second the insert. The search and the listing
    // between them do not use up a step.
    freshService({Step::ok, c.step});
    createPage(meeting());
    if (c.answer) {
      // Set after the create so that it affects the update alone. The PATCH never reaches the
      // service here; the connector has just the answer to judge by.
      watched_->answer = [&c](const NotionHTTPRequest& request) -> std::optional<NotionExchange> {
        if (request.method == Method::patch) return c.answer;
        return std::nullopt;
      };
    }
    const DeliveryOutcome outcome = update(meeting(), "- ship on Monday\n");
    ASSERT_NE(outcome.error(), nullptr);
    EXPECT_EQ(outcome.error()->message, c.message);
    EXPECT_EQ(outcome.error()->retryable, c.retryable);
  }
}

TEST_F(NotionTargetedUpdateTest, TheWholeUpdateKeepsWithinTheInLockBudget) {
  struct Case {
    double secondsPerRequest;
    std::vector<double> deadlines;  // search, listing, insert
    bool delivered;
  };
  // The deadlines show a total of 7 seconds, with at most 2 for a read and 3 for the insert. At 3
  // seconds per request 6 are gone before the insert, which gets the last 1. At 4 seconds 8 are
  // gone, so the insert is not sent.
  for (const Case& c :
       std::vector<Case>{{0, {2, 2, 3}, true}, {3, {2, 2, 1}, true}, {4, {2, 2}, false}}) {
    SCOPED_TRACE(c.secondsPerRequest);
    freshService({Step::ok});
    createPage(meeting());
    // Drops the deadlines of the create. The cost per request is also set after it, so the budget
    // is spent by the update alone.
    watched_->deadlines.clear();
    watched_->secondsPerRequest = c.secondsPerRequest;
    const DeliveryOutcome outcome = update(meeting(), "- ship on Monday\n");
    EXPECT_EQ(watched_->deadlines, c.deadlines);
    if (c.delivered) {
      EXPECT_TRUE(outcome.isDelivered()) << errorOf(outcome);
    } else {
      ASSERT_NE(outcome.error(), nullptr);
      EXPECT_EQ(*outcome.error(), NotionConnector::outOfTime());
      // The time ran out before anything was written, so a retry cannot double the summary.
      EXPECT_TRUE(outcome.error()->retryable);
      EXPECT_THAT(page(), ElementsAre("bulleted_list_item: ship on Friday", "toggle: Transcript"));
    }
  }
}

// A long meeting: 120 blocks between the summary and the transcript
// toggle and 30 below it, so the toggle and what goes above it are in the
// listing's second answer of 100.
class NotionLongPageUpdateTest : public NotionTargetedUpdateTest {
 protected:
  void SetUp() override {
    createPage(meeting());
    const std::string summaryBlock = notion_->blockIds(kPage).front();
    for (int i = 120; i > 0; --i) userAddsAfter(summaryBlock, "line " + std::to_string(i));
    std::vector<JSONValue::Object> below;
    for (int i = 0; i < 30; ++i) below.push_back(paragraph("after " + std::to_string(i)));
    notion_->seedBlocks(kPage, std::move(below));
  }

  // Counts the listing requests that carry a cursor, that is, those after a first answer.
  std::size_t pagedListings() const {
    std::size_t count = 0;
    for (const std::string& request : notion_->requests()) {
      count += request.starts_with("GET") && request.contains("?start_cursor=") ? 1 : 0;
    }
    return count;
  }
};

TEST_F(NotionLongPageUpdateTest, AnUpdateReadsThePageWholeAndTheCleanUpFindsTheOldSummary) {
  // One summary block, 120 lines, the toggle and 30 paragraphs: 152.
  ASSERT_EQ(page().size(), 152u);
  const NoteArtifact note = meeting();
  const DeliveryOutcome monday = update(note, "- ship on Monday\n");
  ASSERT_TRUE(monday.isDelivered()) << errorOf(monday);
  // The toggle is at index 121 and the first answer ends at index 99, so at least one further
  // request is needed to find it.
  EXPECT_GE(pagedListings(), 1u);
  EXPECT_TRUE(deleteSuperseded(monday, note).has_value());
  // One block added and one deleted. With the old summary gone from index 0, the lines take 0 to
  // 119, the new summary 120 and the toggle 121.
  ASSERT_EQ(page().size(), 152u);
  EXPECT_EQ(page()[0], "paragraph: line 1");
  EXPECT_EQ(page()[120], "bulleted_list_item: ship on Monday");
  EXPECT_EQ(page()[121], "toggle: Transcript");

  // The Monday summary now sits in the second answer; it is replaced and
  // deleted from there.
  DeliveryReceipt receipt;
  receipt.externalRef = monday.placement()->externalRef;
  // Passes on the digests from the Monday receipt, by which the update knows the Monday block as
  // Klovi's own.
  const DeliveryOutcome tuesday = update(note, "- ship on Tuesday\n", std::string(kPage),
                                         NotionConnector::recordedBlockDigests(&receipt));
  ASSERT_TRUE(tuesday.isDelivered()) << errorOf(tuesday);
  EXPECT_THAT(refStrings(tuesday.placement()->externalRef, NotionConnector::supersededBlockIdsKey),
              ElementsAre(refStrings(monday.placement()->externalRef, "block_ids").front()));
  EXPECT_TRUE(deleteSuperseded(tuesday, note).has_value());
  ASSERT_EQ(page().size(), 152u);
  EXPECT_EQ(page()[119], "paragraph: line 120");
  EXPECT_EQ(page()[120], "bulleted_list_item: ship on Tuesday");
  EXPECT_EQ(page()[121], "toggle: Transcript");
  EXPECT_EQ(page()[151], "paragraph: after 29");
}

TEST_F(NotionLongPageUpdateTest, ABudgetSpentWhilePagingRefusesWithThePageUnchanged) {
  const std::vector<std::string> before = page();
  watched_->deadlines.clear();
  // The search and the first answer leave no time for the second.
  watched_->secondsPerRequest = 3.5;
  const DeliveryOutcome outcome = update(meeting(), "- ship on Monday\n");
  ASSERT_NE(outcome.error(), nullptr);
  EXPECT_EQ(*outcome.error(), NotionConnector::outOfTime());
  EXPECT_TRUE(outcome.error()->retryable);
  EXPECT_EQ(watched_->deadlines, (std::vector<double>{2, 2}));
  // The log also holds the requests of SetUp, so this shows that no listing was continued there
  // either.
  EXPECT_EQ(pagedListings(), 0u);
  EXPECT_EQ(page(), before);
}

TEST_F(NotionTargetedUpdateTest, WithoutABudgetClockNothingIsSent) {
  createPage(meeting());
  watched_->deadlines.clear();
  // Put together like connector() but without setUptimeClock(), the one difference that matters
  // here.
  NotionConnector unclocked(watched_,
                            std::make_shared<FixedNotionCredentials>(NotionAccessToken(kToken)),
                            NotionSendFence(scratch_ / "delivery/notion-pending-sends.json",
                                            platform::FileSystem::posix(), random_),
                            gate_);
  DeliveryRequest request;
  request.operation = DeliveryOperation::targetedUpdate;
  request.targetHint.notePath = std::string(kPage);
  request.payloadMarkdown = "- ship on Monday\n";
  const DeliveryOutcome outcome = unclocked.deliver(request, meeting(), wiki(), now());
  ASSERT_NE(outcome.error(), nullptr);
  EXPECT_EQ(*outcome.error(), NotionConnector::outOfTime());
  // Not even the search goes out. With no clock the connector cannot measure the budget, so it
  // treats it as spent.
  EXPECT_TRUE(watched_->deadlines.empty());
  EXPECT_THAT(page(), ElementsAre("bulleted_list_item: ship on Friday", "toggle: Transcript"));
}

TEST_F(NotionTargetedUpdateTest, OnlyUnchangedBlocksAboveTheTranscriptAreDeleted) {
  const NoteArtifact note = meeting("- one\n- two\n- three\n");
  createPage(note);
  const std::vector<std::string> ids = notion_->blockIds(kPage);  // one, two, three, toggle
  const std::vector<std::string> below = notion_->seedBlocks(kPage, {paragraph("after")});
  // Listed straight from the service to get the current digests, so that a pair below fails for
  // the reason it is meant to test and not for a wrong digest.
  const auto listed = NotionResponse::childBlocks(
      notion_
          ->send(NotionHTTPRequest(Method::get, std::string("/v1/blocks/") + kPage + "/children",
                                   std::nullopt, NotionAccessToken(kToken)),
                 2)
          .body);
  ASSERT_TRUE(listed.has_value());
  // An id that is not listed gives an empty string, which matches no block.
  auto digestOf = [&](const std::string& id) {
    for (const NotionListedBlock& block : listed->blocks) {
      if (block.id == id) return block.fingerprint->digest();
    }
    return std::string();
  };

  // "two" answers 404 as if the user deleted it just now; "three" is
  // answered with a deletion Notion did not make.
  watched_->answer = [&](const NotionHTTPRequest& request) -> std::optional<NotionExchange> {
    if (request.method != Method::del) return std::nullopt;
    if (request.path.ends_with(ids[1])) {
      return NotionExchange::response(404, {}, R"({"object":"error","status":404})");
    }
    if (request.path.ends_with(ids[2])) {
      return NotionExchange::response(
          200, {}, R"({"object":"block","id":")" + ids[2] + R"(","in_trash":false})");
    }
    return std::nullopt;
  };
  // The first pair has the right digest but lies below the toggle, and the second has a digest
  // that no longer fits, so both are passed over. Block one comes again with its true digest and
  // is deleted. Block three is last, so its failure cannot keep the others from being tried.
  std::vector<NotionConnector::RecordedBlock> pairs = {
      {below[0], digestOf(below[0])},                    // below the transcript
      {ids[0], "nb2-00000000000000000000000000000000"},  // changed since
      {ids[1], digestOf(ids[1])},
      {ids[0], digestOf(ids[0])},
      {ids[2], digestOf(ids[2])},
  };
  auto run = [&](std::vector<NotionConnector::RecordedBlock> given) {
    return connector()->deleteSuperseded(
        given, kPage, "Transcript", [] { return platform::fromUnixSeconds(kNow); }, [](double) {});
  };
  const auto deleted = run(pairs);
  ASSERT_FALSE(deleted.has_value());
  // The 404 for "two" passes as already deleted. The error comes from "three": a 200 whose body
  // says in_trash false does not prove a deletion.
  EXPECT_EQ(deleted.error().message, "Notion's answer to a block deletion did not confirm it");
  EXPECT_TRUE(deleted.error().retryable);
  EXPECT_THAT(page(), ElementsAre("bulleted_list_item: two", "bulleted_list_item: three",
                                  "toggle: Transcript", "paragraph: after"));

  const auto notAnId = connector()->deleteSuperseded(
      pairs, "x", "Transcript", [] { return platform::fromUnixSeconds(kNow); }, [](double) {});
  ASSERT_FALSE(notAnId.has_value());
  EXPECT_EQ(notAnId.error().message, "the summary's page id is not a Notion id");
  // An empty list is success: there is nothing to delete.
  EXPECT_TRUE(run({}).has_value());
}

TEST(NotionRecordedBlocks, APairListReadsWholeOrNotAtAll) {
  const std::string id = "b0000000-0000-4000-8000-000000000001";
  const std::string digest = "nb2-0123456789abcdef0123456789abcdef";
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::vector<std::string> digests;
    std::size_t pairs;
  };
  // Ids and digests are matched by position, so one bad entry or a difference in length voids the
  // whole list. In the last case the second pair is good and is still not used. A digest is "nb2-"
  // and 32 hex digits; the failing ones have a "g" or 31 digits.
  for (const Case& c : std::vector<Case>{
           {"one", {id}, {digest}, 1},
           {"compact id", {"b0000000000040008000000000000001"}, {digest}, 1},
           {"one digest short", {id, id}, {digest}, 0},
           {"digest with a stray character", {id}, {"nb2-0123456789abcdef0123456789abcdeg"}, 0},
           {"digest too short", {id}, {"nb2-0123456789abcdef0123456789abcde"}, 0},
           {"not an id", {"page-one", id}, {digest, digest}, 0},
       }) {
    SCOPED_TRACE(c.name);
    auto strings = [](const std::vector<std::string>& texts) {
      JSONValue::Array array;
      for (const std::string& text : texts) array.push_back(JSONValue::string(text));
      return JSONValue::array(std::move(array));
    };
    DeliveryReceipt receipt;
    // There is no block_ids member here, so whatever recordedBlockDigests() finds comes from the
    // superseded pair.
    receipt.externalRef = JSONValue::Object{
        {"page_id", JSONValue::string(kPage)},
        {"superseded_block_ids", strings(c.ids)},
        {"superseded_block_digests", strings(c.digests)},
    };
    EXPECT_EQ(NotionConnector::supersededBlockIds(&receipt).size(), c.pairs);
    EXPECT_EQ(NotionConnector::recordedBlockDigests(&receipt).size(), c.pairs == 0 ? 0u : 1u);
  }
  // No receipt at all reads as no superseded blocks.
  EXPECT_THAT(NotionConnector::supersededBlockIds(nullptr), IsEmpty());
}

TEST_F(NotionTargetedUpdateTest, AReceiptWithoutSupersededBlocksDeletesNothing) {
  NoteArtifact noTranscript = meeting();
  // Without a transcript there is no toggle label to name, which matters just in the second half
  // of the test.
  noTranscript.content.sections.transcriptMarkdown = "";
  DeliveryReceipt receipt;
  receipt.externalRef = JSONValue::Object{{"page_id", JSONValue::string(kPage)}};
  // The empty list is settled before the transcript is needed, so this succeeds although the note
  // has none.
  EXPECT_TRUE(
      connector()
          ->deleteSupersededBlocks(
              receipt, noTranscript, [] { return platform::fromUnixSeconds(kNow); }, [](double) {})
          .has_value());
  EXPECT_THAT(notion_->requests(), IsEmpty());

  // Now there is a valid pair to delete but no label to find the toggle by. What lies above the
  // transcript cannot be told, so the call fails before any request is sent.
  receipt.externalRef->emplace("superseded_block_ids",
                               JSONValue::array({JSONValue::string(kPage)}));
  receipt.externalRef->emplace(
      "superseded_block_digests",
      JSONValue::array({JSONValue::string("nb2-0123456789abcdef0123456789abcdef")}));
  const auto deleted = connector()->deleteSupersededBlocks(
      receipt, noTranscript, [] { return platform::fromUnixSeconds(kNow); }, [](double) {});
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error().message,
            "the old summary's page or transcript could not be named; nothing was deleted");
  EXPECT_THAT(notion_->requests(), IsEmpty());
}

}  // namespace
}  // namespace klovi::delivery
