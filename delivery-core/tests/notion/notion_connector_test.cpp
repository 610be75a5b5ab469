// The Notion connector over the scripted Notion service and a real fence
// file: a meeting lands as one page whatever answers are lost, a quick note
// appends where it is told, and the hand-off form sends nothing.
#include "klovi/delivery/notion/notion_connector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "klovi/delivery/notion/fixed_notion_credentials.h"
#include "klovi/delivery/notion/notion_handoff.h"
#include "klovi/delivery/notion/notion_klovi_id.h"
#include "klovi/delivery/notion/scripted_notion_transport.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/seeded_random.h"
#include "support/delivery_values.h"
#include "support/scratch_folder.h"

namespace klovi::delivery {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using State = NotionPendingSend::State;
using Step = ScriptedNotionTransport::Step;

// Drives the connector through short scripts of outcomes and checks four things after each
// delivery: the outcome, the pages held by the scripted service, the list of requests it saw, and
// the record left in the fence file. Connectors are built fresh from the fixture, so what one
// delivery knows of an earlier one comes through that file or from a search of the service. Time
// is passed in as seconds, which lets a test age a record by choosing a later number. The append
// tests extend the same fixture with pages seeded before each test.
constexpr char kToken[] = "ntn_secret_token_4711";
constexpr char kSource[] = "fedcba98-7654-3210-fedc-ba9876543210";
// The same page id in two spellings. Profiles are given the compact form, while requests, records
// and placements are expected in the dashed form, so comparing against the wrong constant fails
// even when the page is right.
constexpr char kAppendPage[] = "a000000000004000800000000000000a";
constexpr char kAppendPageCanonical[] = "a0000000-0000-4000-8000-00000000000a";
constexpr std::int64_t kNow = 1'766'000'000;

// Logged requests are compared as method, space and path. This one is the search for a note's
// Klovi ID that goes out before a page is created.
const std::string kQuery = std::string("POST /v1/data_sources/") + kSource + "/query";

std::string errorOf(const DeliveryOutcome& outcome) {
  return outcome.error() != nullptr ? outcome.error()->message : "(delivered)";
}

// A failed outcome yields its error text in place of a page id, so a mismatch prints the reason. A
// placement without page_id makes at() throw.
std::string pageOf(const DeliveryOutcome& outcome) {
  if (outcome.placement() == nullptr) return "(failed: " + errorOf(outcome) + ")";
  return *outcome.placement()->externalRef.at("page_id").stringValue();
}

// Call it only on a delivered outcome, because the placement is dereferenced unchecked. A
// placement without block_ids, such as that of a created page, gives an empty list.
std::vector<std::string> blockIdsOf(const DeliveryOutcome& outcome) {
  std::vector<std::string> ids;
  const auto& ref = outcome.placement()->externalRef;
  if (auto found = ref.find("block_ids"); found != ref.end()) {
    for (const JSONValue& id : *found->second.arrayValue()) ids.push_back(*id.stringValue());
  }
  return ids;
}

// A nullopt leaves the key out of the config, while a blank string is stored as it is. The
// configuration test depends on that difference. The profile id "wiki" is also half of the key
// under which record() and openedEarlier() look up the fence.
DestinationProfile notionProfile(std::optional<std::string> dataSource,
                                 std::optional<std::string> appendPage = std::nullopt) {
  DestinationProfile profile;
  profile.profileId = "wiki";
  profile.connector = ConnectorType::notion;
  profile.displayName = "Team wiki";
  if (dataSource) profile.config.emplace("data_source_id", JSONValue::string(*dataSource));
  if (appendPage) profile.config.emplace("append_page_id", JSONValue::string(*appendPage));
  return profile;
}

// A meeting with a summary and a transcript, as the pipeline stores it.
NoteArtifact meeting(std::string id, std::string summary = "- ship on Friday\n") {
  NoteArtifact note = testing::makeArtifact(std::move(id));
  note.content.sections.summaryMarkdown = std::move(summary);
  note.content.sections.transcriptMarkdown = "## Transcript\n\nSpeaker 1: hello\n";
  return note;
}

// The text sits in both the markdown and the transcript section. A test that changes the text has
// to change both, or the old line remains in one of them.
NoteArtifact quickNote(std::string id) {
  NoteArtifact note = testing::makeArtifact(std::move(id), "- 09:30 call the bank\n");
  note.content.sections.transcriptMarkdown = note.content.markdown;
  note.kind = ArtifactKind::quickNote;
  note.title = "Inbox";
  return note;
}

DeliveryRequest requestFor(DeliveryOperation operation, std::optional<std::string> hint = {},
                           bool force = false) {
  DeliveryRequest request;
  request.operation = operation;
  request.targetHint.notePath = std::move(hint);
  request.force = force;
  return request;
}

// A transport that refuses every request with the request's token in the
// message, as a careless sender might.
class LeakyTransport final : public NotionTransport {
 public:
  bool isAuthoritative() const override { return true; }
  NotionExchange send(const NotionHTTPRequest& request, double) override {
    return NotionExchange::notSent(DeliveryError(
        DeliveryErrorClass::network, "refused " + request.authorizationHeader() + " twice", true));
  }
};

// Holds what outlives a single connector in a test: the scratch folder with the fence file, the
// scripted service and the rate gate. Calling connector() twice therefore acts like two runs of a
// process over the same file.
class NotionConnectorTest : public ::testing::Test {
 protected:
  std::string fencePath() const { return scratch_ / "delivery/notion-pending-sends.json"; }
  NotionSendFence fence() {
    return NotionSendFence(fencePath(), platform::FileSystem::posix(), random_);
  }

  // Without an argument the connector talks to whatever notion_ points to at that moment, so a
  // test can replace notion_ with a new script and its next delivery uses it.
  NotionConnector connector(std::shared_ptr<NotionTransport> transport = nullptr) {
    return NotionConnector(transport ? std::move(transport) : notion_,
                           std::make_shared<FixedNotionCredentials>(NotionAccessToken(kToken)),
                           fence(), gate_);
  }

  // Freezes the clock at the given second in UTC. Ages are differences between two such values: a
  // record opened at kNow and a delivery at kNow + 899 give an age of 899 seconds.
  DeliveryContext at(std::int64_t seconds) {
    return DeliveryContext{platform::fromUnixSeconds(seconds), platform::TimeZone::utc(),
                           [] { return std::string("TOKEN1"); }};
  }

  DeliveryOutcome create(const NoteArtifact& note, std::int64_t seconds = kNow,
                         bool force = false) {
    return connector().deliver(requestFor(DeliveryOperation::create, std::nullopt, force), note,
                               notionProfile(kSource), at(seconds));
  }

  // Reads the file anew on each call, so it shows what was written and not what a connector holds
  // in memory. An empty optional means no record exists for this note under "wiki".
  std::optional<NotionPendingSend> record(const std::string& artifactId) {
    return fence().record(artifactId, "wiki").value();
  }

  // A send recorded before its POST left, by a process that never came back.
  void openedEarlier(const std::string& artifactId, std::int64_t openedAt,
                     DeliveryOperation operation = DeliveryOperation::create) {
    NotionPendingSend send;
    send.artifactId = artifactId;
    send.profileId = "wiki";
    send.kloviId = NotionKloviID::make(artifactId);
    send.operation = operation;
    send.openedAt = openedAt;
    // An append record names its target page, because a later append compares its own target with
    // it. A create has no page id until Notion answers.
    if (operation == DeliveryOperation::append) send.pageId = kAppendPageCanonical;
    // A fatal assertion in a helper returns from the helper only; the calling test carries on, now
    // without the record it relies on.
    ASSERT_TRUE(fence().open(send).has_value());
  }

  testing::ScratchFolder scratch_;
  platform::SeededRandom random_{11};
  NotionRateGate gate_;
  std::shared_ptr<ScriptedNotionTransport> notion_ =
      std::make_shared<ScriptedNotionTransport>(std::vector<Step>{Step::ok});
};

TEST_F(NotionConnectorTest, AMeetingLandsAsOnePageAndARepeatSendsNothing) {
  const NoteArtifact note = meeting("m-1");
  const DeliveryOutcome first = create(note);
  ASSERT_TRUE(first.isDelivered()) << errorOf(first);
  ASSERT_EQ(notion_->pages().size(), 1u);
  const auto& page = notion_->pages().front();
  EXPECT_EQ(pageOf(first), page.pageId);
  EXPECT_EQ(page.kloviId, NotionKloviID::make("m-1"));
  EXPECT_EQ(page.dataSourceId, kSource);
  // A created page is placed by page_id alone; block ids belong to appends.
  EXPECT_EQ(first.placement()->externalRef.size(), 1u);
  EXPECT_THAT(notion_->requests(), ElementsAre(kQuery, "POST /v1/pages"));
  EXPECT_EQ(record("m-1")->state, State::landed);
  EXPECT_EQ(record("m-1")->pageId, page.pageId);

  // The landed record answers by itself: the outcome equals the first one and the request count
  // stays at two, so not even the search is repeated.
  const DeliveryOutcome again = create(note, kNow + 60);
  EXPECT_EQ(again, first);
  EXPECT_EQ(notion_->requests().size(), 2u);

  // Without the fence's memory the search still finds the page.
  std::filesystem::remove(fencePath());
  // With the file gone the connector searches first, finds the page by its Klovi ID and stops
  // there. The third request is a query with no second POST behind it, which is what keeps the
  // table at one page.
  EXPECT_EQ(create(note, kNow + 120), first);
  EXPECT_THAT(notion_->requests(), ElementsAre(kQuery, "POST /v1/pages", kQuery));
  EXPECT_EQ(notion_->pages().size(), 1u);
}

TEST_F(NotionConnectorTest, ALostAnswerIsSettledByTheKloviIdSearch) {
  // The service creates the page but the caller sees a timeout. The step applies to the POST and
  // not to the search before it, as the single page and the two kinds of request below show.
  notion_ = std::make_shared<ScriptedNotionTransport>(std::vector<Step>{Step::timeoutApplied});
  const NoteArtifact note = meeting("m-1");
  const DeliveryOutcome lost = create(note);
  ASSERT_FALSE(lost.isDelivered());
  EXPECT_EQ(lost.error()->errorClass, DeliveryErrorClass::timeout);
  // The record stays open because the page may or may not exist. Closing it here would lose the
  // only local trace of a write that did happen.
  EXPECT_EQ(record("m-1")->state, State::sent);

  // Thirty seconds is well short of the 900 after which an open record is parked, but a search
  // that finds the page settles it at any age.
  const DeliveryOutcome found = create(note, kNow + 30);
  ASSERT_TRUE(found.isDelivered()) << errorOf(found);
  EXPECT_EQ(pageOf(found), notion_->pages().front().pageId);
  EXPECT_EQ(notion_->pages().size(), 1u);
  EXPECT_EQ(record("m-1")->state, State::landed);
  EXPECT_THAT(notion_->requests(), ElementsAre(kQuery, "POST /v1/pages", kQuery));
}

TEST_F(NotionConnectorTest, AnUnsettledSendWaitsThenParksAndOnlyForceSendsAgain) {
  const NoteArtifact note = meeting("m-1");
  openedEarlier("m-1", kNow);

  // The search finds no page and the record is 899 seconds old, one second under the limit. The
  // page might still turn up, so the answer is a retryable error and the record only counts one
  // more observation.
  const DeliveryOutcome waiting = create(note, kNow + 899);
  EXPECT_EQ(*waiting.error(), NotionConnector::unsettled());
  EXPECT_TRUE(waiting.error()->retryable);
  EXPECT_EQ(record("m-1")->observations, 1);
  EXPECT_EQ(record("m-1")->state, State::sent);

  // At exactly 900 seconds the waiting ends. The error is now a conflict that is not retryable,
  // since sending again by itself could make a second page and a person has to decide.
  const DeliveryOutcome parked = create(note, kNow + 900);
  EXPECT_EQ(parked.error()->errorClass, DeliveryErrorClass::conflict);
  EXPECT_FALSE(parked.error()->retryable);
  EXPECT_THAT(errorOf(parked), HasSubstr("never reported back"));
  EXPECT_EQ(record("m-1")->state, State::parked);
  // Parking is stable: much later the same error comes back. Up to here the log holds searches
  // only, so no attempt without force has posted a page.
  EXPECT_EQ(create(note, kNow + 2000), parked);
  EXPECT_TRUE(notion_->pages().empty());
  for (const std::string& sent : notion_->requests()) EXPECT_EQ(sent, kQuery);

  // Force is the way out of a parked record. The new page lands and the record moves from parked
  // to landed, so later deliveries are answered from it again.
  const DeliveryOutcome forced = create(note, kNow + 2100, /*force=*/true);
  ASSERT_TRUE(forced.isDelivered()) << errorOf(forced);
  EXPECT_EQ(notion_->pages().size(), 1u);
  EXPECT_EQ(record("m-1")->state, State::landed);
}

TEST_F(NotionConnectorTest, ARecordOfAnotherKindOfWriteStopsTheCreate) {
  const NoteArtifact note = meeting("m-1");
  // The note has an open append when a create arrives. A create can't be settled against a record
  // of another operation, so it is refused before the search, and at 10 seconds old even force
  // doesn't override it.
  openedEarlier("m-1", kNow, DeliveryOperation::append);
  EXPECT_EQ(*create(note, kNow + 10).error(), NotionConnector::otherOperation());
  EXPECT_EQ(*create(note, kNow + 10, /*force=*/true).error(), NotionConnector::otherOperation());
  EXPECT_TRUE(notion_->requests().empty());
  // Past its settling a forced delivery clears it.
  EXPECT_TRUE(create(note, kNow + 900, /*force=*/true).isDelivered());
  EXPECT_EQ(record("m-1")->operation, DeliveryOperation::create);
}

TEST_F(NotionConnectorTest, RefusalsCloseTheRecordAndDuplicatesAreCounted) {
  const struct {
    Step step;
    DeliveryErrorClass errorClass;
    std::string message;
  } refusals[] = {
      {Step::notFound, DeliveryErrorClass::config,
       "Notion cannot find the page or table (object_not_found); it was deleted or is no longer "
       "shared with Klovi \u2014 choose the Notion destination again"},
      {Step::unauthorized, DeliveryErrorClass::auth,
       "Notion no longer accepts Klovi's access (unauthorized); reconnect Notion"},
      {Step::timeout, DeliveryErrorClass::timeout,
       "scripted Notion: cancelled before the last byte"},
  };
  // Each pass delivers the same note m-1 over the same fence file, so a record left open by one
  // refusal would change the result of the next. In all three cases Notion can't have made the
  // page: it said no, or the request was cut off before its last byte. That is why this timeout
  // closes the record while timeoutApplied keeps it.
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.message);
    notion_ = std::make_shared<ScriptedNotionTransport>(std::vector<Step>{refusal.step});
    const DeliveryOutcome refused = create(meeting("m-1"));
    EXPECT_EQ(refused.error()->errorClass, refusal.errorClass);
    EXPECT_EQ(errorOf(refused), refusal.message);
    EXPECT_FALSE(record("m-1").has_value());
  }

  // Two copies are told as "two" and three as "3", so both wordings are covered. The seeded ids
  // are 31 fixed characters plus one digit, which holds for up to ten copies.
  for (int copies : {2, 3}) {
    notion_ = std::make_shared<ScriptedNotionTransport>(std::vector<Step>{Step::ok});
    for (int i = 0; i < copies; ++i) {
      notion_->seed("c000000000004000800000000000000" + std::to_string(i),
                    NotionKloviID::make("m-2"), kSource);
    }
    const DeliveryOutcome duplicate = create(meeting("m-2"));
    EXPECT_EQ(errorOf(duplicate),
              std::string(copies == 2 ? "two" : "3") +
                  " pages in the Notion Meetings table carry this note's Klovi ID; keep one, then "
                  "`klovi delivery ack`");
    // Only the search went out. With several pages carrying the ID the connector neither picks one
    // nor adds another.
    EXPECT_EQ(notion_->requests().size(), 1u);
  }
}

TEST_F(NotionConnectorTest, ANoteOverTheBodyLimitIsRefusedBeforeAnythingIsSent) {
  std::string summary;
  // Ninety lines of 6000 characters and a newline make 540,090 characters, well over what one page
  // body may hold here.
  for (int i = 0; i < 90; ++i) summary += std::string(6000, 'x') + "\n";
  const DeliveryOutcome refused = create(meeting("m-1", summary));
  ASSERT_FALSE(refused.isDelivered());
  EXPECT_EQ(*refused.error(), NotionConnector::tooLong());
  EXPECT_EQ(connector().failureFallback(*refused.error()), "too_long");
  EXPECT_TRUE(notion_->requests().empty());
  // The length is checked before the fence is opened, so an impossible note leaves no record that
  // would have to be settled later.
  EXPECT_FALSE(std::filesystem::exists(fencePath()));
}

TEST_F(NotionConnectorTest, ConfigurationIsCheckedWithItsOwnSentences) {
  const struct {
    std::optional<std::string> dataSource;
    std::optional<std::string> appendPage;
    std::string message;  // empty: valid
  } cases[] = {
      {kSource, std::nullopt, ""},
      {"   ", kAppendPage, ""},
      {"not-an-id", kAppendPage,
       "profile wiki: config.data_source_id is not a Notion id \u2014 choose the Notion "
       "destination again"},
      {std::nullopt, "{" + std::string(kAppendPage) + "}",
       "profile wiki: config.append_page_id is not a Notion id \u2014 choose the Notion "
       "destination again"},
      {" ", "\n",
       "profile wiki: needs config.data_source_id or config.append_page_id \u2014 choose the "
       "Notion destination again"},
  };
  // Blank values count as absent, so "   " beside a usable append page is valid and two blanks
  // give the "needs" message. A value that is present but malformed fails even when the other one
  // is good, and braces around an id are not stripped.
  for (const auto& c : cases) {
    const ProfileValidation verdict =
        connector().validate(notionProfile(c.dataSource, c.appendPage));
    EXPECT_EQ(verdict.isValid(), c.message.empty()) << c.message;
    if (!c.message.empty()) {
      EXPECT_EQ(verdict.error()->message, c.message);
      EXPECT_EQ(verdict.error()->errorClass, DeliveryErrorClass::config);
    }
  }
  // A value that is not a string doesn't spoil the config: the number 7 as data source is passed
  // over and the append page is still read, normalised to its dashed form.
  DestinationProfile numbers = notionProfile(std::nullopt, kAppendPage);
  numbers.config.emplace("data_source_id", JSONValue::integer(7));
  EXPECT_EQ(NotionConnector::parseConfig(numbers)->appendPageId, kAppendPageCanonical);

  // An append-only destination cannot take a meeting.
  const DeliveryOutcome onlyAppend =
      connector().deliver(requestFor(DeliveryOperation::create), meeting("m-1"),
                          notionProfile("  ", kAppendPage), at(kNow));
  EXPECT_EQ(errorOf(onlyAppend),
            "profile wiki: a meeting needs config.data_source_id \u2014 choose the Notion "
            "destination again");
  EXPECT_EQ(errorOf(connector().deliver(requestFor(DeliveryOperation::anchoredReplace),
                                        meeting("m-1"), notionProfile(kSource), at(kNow))),
            "notion does not support anchored_replace");
  EXPECT_TRUE(notion_->requests().empty());
}

TEST_F(NotionConnectorTest, TheRateGateIsSleptOutBeforeTheLockAndRefusedInsideIt) {
  const struct {
    double pause;
    std::optional<std::string> error;
    std::vector<double> slept;
  } cases[] = {
      {0, std::nullopt, {}},
      {12, std::nullopt, {12}},
      {31, "Notion asked Klovi to wait before sending again; next try after 31s", {}},
      {5000, "Notion asked Klovi to wait before sending again; next try after 3600s", {}},
  };
  // A wait of 12 seconds is slept in prepare(), one of 31 is returned as an error without
  // sleeping, and one of 5000 is reported as 3600, the longest wait announced. Each case has its
  // own gate so that one pause doesn't run into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pause);
    NotionRateGate gate;
    gate.hold(c.pause, platform::fromUnixSeconds(kNow));
    NotionConnector held(notion_,
                         std::make_shared<FixedNotionCredentials>(NotionAccessToken(kToken)),
                         fence(), gate);
    std::vector<double> slept;
    const auto prepared = held.prepare([] { return platform::fromUnixSeconds(kNow); },
                                       [&](double seconds) { slept.push_back(seconds); });
    EXPECT_EQ(prepared ? std::nullopt : std::optional(prepared.error().message), c.error);
    EXPECT_EQ(slept, c.slept);

    // The clock still reads kNow after the pretended sleep, so the gate is still held and
    // deliver() refuses without sleeping, even for the 12 second case. From the second case on,
    // m-1 already has a landed record in the shared file, so the refusal also shows that the gate
    // is asked before the record answers.
    const DeliveryOutcome inside = held.deliver(requestFor(DeliveryOperation::create),
                                                meeting("m-1"), notionProfile(kSource), at(kNow));
    if (c.pause > 0) {
      EXPECT_THAT(errorOf(inside), HasSubstr("Notion asked Klovi to wait before sending again"));
      EXPECT_TRUE(inside.error()->retryable);
    }
  }
  // Only the unpaused case reached Notion.
  EXPECT_THAT(notion_->requests(), ElementsAre(kQuery, "POST /v1/pages"));
}

TEST_F(NotionConnectorTest, TheTokenNeverReachesAnErrorOrItsFence) {
  const DeliveryOutcome lost = connector(std::make_shared<LeakyTransport>())
                                   .deliver(requestFor(DeliveryOperation::append), quickNote("q-1"),
                                            notionProfile(std::nullopt, kAppendPage), at(kNow));
  // The transport's message is passed on, but the token inside it is replaced by "[token]" while
  // the text around it is kept.
  EXPECT_EQ(errorOf(lost), "refused Bearer [token] twice");
  EXPECT_EQ(lost.error()->errorClass, DeliveryErrorClass::network);
  // The search of a create is the first request, and its failure is
  // reported in the connector's own words.
  const DeliveryOutcome search = connector(std::make_shared<LeakyTransport>())
                                     .deliver(requestFor(DeliveryOperation::create), meeting("m-1"),
                                              notionProfile(kSource), at(kNow));
  EXPECT_EQ(errorOf(search),
            "the Klovi ID search did not get an answer from Notion in time; trying again");
  // The transport reported the request as not sent, so the record opened for the append is closed
  // again and a retry starts afresh.
  EXPECT_FALSE(record("q-1").has_value());
}

TEST_F(NotionConnectorTest, TheHandoffFormSendsNothingAndLeavesTheNoteToTheApplication) {
  NotionConnector handoff(fence());
  EXPECT_FALSE(handoff.probeIsAuthoritative());
  EXPECT_EQ(handoff.capabilities(), NotionConnector::capabilitySet());
  // Both supported operations end in the same failure. It is retryable and its fallback is
  // "klovi_app", which tells the caller who can finish the job.
  for (DeliveryOperation operation : {DeliveryOperation::create, DeliveryOperation::append}) {
    const DeliveryOutcome outcome = handoff.deliver(requestFor(operation), quickNote("q-1"),
                                                    notionProfile(kSource, kAppendPage), at(kNow));
    ASSERT_NE(outcome.error(), nullptr);
    EXPECT_EQ(*outcome.error(), NotionHandoff::failure());
    EXPECT_EQ(outcome.error()->errorClass, DeliveryErrorClass::permission);
    EXPECT_TRUE(outcome.error()->retryable);
    EXPECT_EQ(handoff.failureFallback(*outcome.error()), "klovi_app");
  }
  // An unsupported operation is still reported as such and not handed over, because the
  // application couldn't carry it out through this connector either.
  EXPECT_EQ(errorOf(handoff.deliver(requestFor(DeliveryOperation::targetedUpdate), meeting("m-1"),
                                    notionProfile(kSource), at(kNow))),
            "notion does not support targeted_update");
  EXPECT_EQ(handoff.failureFallback(NotionConnector::unsettled()), std::nullopt);
  ASSERT_TRUE(handoff.retryHandoff().has_value());
  EXPECT_THAT(handoff.retryHandoff()->message, HasSubstr("this process cannot reach Notion"));
  // Without a way to search, the probe can't tell whether the page exists, so it says
  // indeterminate and not "not delivered", which would invite a second send.
  EXPECT_EQ(handoff.probe(requestFor(DeliveryOperation::create), meeting("m-1"),
                          notionProfile(kSource), at(kNow)),
            DeliveryProbe::indeterminate());
  // The hand-off form is given a fence but doesn't write to it; a record here would make the
  // application's own delivery look like a repeat.
  EXPECT_FALSE(std::filesystem::exists(fencePath()));
  EXPECT_FALSE(connector().retryHandoff().has_value());
}

TEST_F(NotionConnectorTest, TheProbeAnswersFromTheFenceAndTheSearch) {
  const NoteArtifact note = meeting("m-1");
  const DeliveryRequest request = requestFor(DeliveryOperation::create);
  auto probe = [&](std::int64_t seconds) {
    return connector().probe(request, note, notionProfile(kSource), at(seconds));
  };
  // No record and no page found is the one case here where the probe may say "not delivered". An
  // open record turns the same empty search into "unavailable" at 10 seconds and "indeterminate"
  // at 900.
  EXPECT_EQ(probe(kNow), DeliveryProbe::notDelivered());
  openedEarlier("m-1", kNow);
  EXPECT_EQ(probe(kNow + 10), DeliveryProbe::unavailable(NotionConnector::unsettled()));
  EXPECT_EQ(probe(kNow + 900), DeliveryProbe::indeterminate());
  notion_->seed("c0000000000040008000000000000001", NotionKloviID::make("m-1"), kSource);
  // Once the page is there, the search outweighs the open record. The id was seeded in compact
  // form and comes back dashed.
  const DeliveryProbe found = probe(kNow + 10);
  ASSERT_EQ(found.kind(), DeliveryProbe::Kind::delivered);
  EXPECT_EQ(*found.placement()->externalRef.at("page_id").stringValue(),
            "c0000000-0000-4000-8000-000000000001");
  EXPECT_EQ(record("m-1")->state, State::sent);  // the probe changes nothing
}

TEST_F(NotionConnectorTest, APageOpensByItsCompactIdAndItsFirstBlock) {
  DeliveryReceipt receipt;
  receipt.receiptId = "R-1";
  receipt.externalRef = JSONValue::Object{
      {"page_id", JSONValue::string(kAppendPageCanonical)},
      {"block_ids", JSONValue::array({JSONValue::string("b0000000-0000-4000-8000-000000000001")})}};
  // Dashes are removed from both ids: the page id becomes the path and the first block id the
  // fragment, so the link opens at the added text and not at the top of the page.
  EXPECT_EQ(
      connector().openTarget(receipt, notionProfile(kSource))->url,
      std::string("https://www.notion.so/") + kAppendPage + "#b0000000000040008000000000000001");
  receipt.externalRef = JSONValue::Object{{"note_id", JSONValue::string("x")}};
  const auto missing = connector().openTarget(receipt, notionProfile(kSource));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "receipt R-1 has no Notion page id");
  EXPECT_EQ(missing.error().errorClass, DeliveryErrorClass::notFound);
}

class NotionAppendTest : public NotionConnectorTest {
 protected:
  // Seeds one page for each answer the target check can give: the configured page outside any
  // table, a live page of the table, a page of another table, and a page of the right table that
  // is in the trash. The pages live in the service object, so a test that replaces notion_ must
  // call this again.
  void SetUp() override {
    notion_->seed(kAppendPage, std::nullopt, std::nullopt);
    notion_->seed(kInTable, std::nullopt, kSource);
    notion_->seed(kElsewhere, std::nullopt, "11111111-2222-3333-4444-555555555555");
    notion_->seed(kTrashed, std::nullopt, kSource);
    notion_->trash(kTrashed);
  }
  DeliveryOutcome append(const NoteArtifact& note, std::optional<std::string> hint = {},
                         bool force = false,
                         DestinationProfile profile = notionProfile(kSource, kAppendPage)) {
    return connector().deliver(requestFor(DeliveryOperation::append, std::move(hint), force), note,
                               profile, at(kNow));
  }

  static constexpr char kInTable[] = "d0000000-0000-4000-8000-000000000001";
  static constexpr char kElsewhere[] = "d0000000-0000-4000-8000-000000000002";
  static constexpr char kTrashed[] = "d0000000-0000-4000-8000-000000000003";
  const std::string kPatch = std::string("PATCH /v1/blocks/") + kAppendPageCanonical + "/children";
};

TEST_F(NotionAppendTest, AQuickNoteAppendsWithItsBlockIdsOnce) {
  const NoteArtifact note = quickNote("q-1");
  const DeliveryOutcome first = append(note);
  ASSERT_TRUE(first.isDelivered()) << errorOf(first);
  EXPECT_EQ(pageOf(first), kAppendPageCanonical);
  EXPECT_THAT(blockIdsOf(first), Not(IsEmpty()));
  // The page was seeded without blocks, so the blocks it now holds are exactly those this append
  // reports.
  EXPECT_EQ(blockIdsOf(first), notion_->blockIds(kAppendPage));
  // No search precedes an append, unlike a create. The fence record is therefore what prevents a
  // repeat, and it keeps the block ids to give back the same outcome.
  EXPECT_THAT(notion_->requests(), ElementsAre(kPatch));
  EXPECT_EQ(record("q-1")->blockIds, notion_->blockIds(kAppendPage));

  EXPECT_EQ(append(note), first);
  EXPECT_THAT(notion_->requests(), ElementsAre(kPatch));
  // A hint naming the configured page in another form needs no table check,
  // even on a destination without a data source.
  EXPECT_EQ(append(quickNote("q-2"), std::string(kAppendPageCanonical), false,
                   notionProfile(std::nullopt, kAppendPage))
                .isDelivered(),
            true);
  // The log grew by one PATCH and nothing else, so the hinted page was not looked up first.
  EXPECT_THAT(notion_->requests(), ElementsAre(kPatch, kPatch));
}

TEST_F(NotionAppendTest, AnEmptyQuickNoteIsToldAsSuchAndNothingIsSent) {
  // Notion refuses an append without blocks as invalid; sent, it would
  // read as a broken destination.
  for (const char* text : {"", "\n\n", "---\n"}) {
    SCOPED_TRACE(text);
    NoteArtifact note = quickNote("q-empty");
    // Both copies of the text are replaced, as quickNote() fills them alike. The last text, a lone
    // divider line, shows that non-empty markdown can still leave nothing to add.
    note.content.markdown = text;
    note.content.sections.transcriptMarkdown = text;
    const DeliveryOutcome outcome = append(note);
    ASSERT_NE(outcome.error(), nullptr);
    EXPECT_EQ(outcome.error()->message,
              "this quick note has no text to add to the Notion page; nothing was sent");
    EXPECT_EQ(outcome.error()->errorClass, DeliveryErrorClass::other);
    EXPECT_FALSE(outcome.error()->retryable);
  }
  EXPECT_THAT(notion_->requests(), IsEmpty());
  EXPECT_EQ(record("q-empty"), std::nullopt);
}

TEST_F(NotionAppendTest, AHintedPageMustBeALivePageOfTheTable) {
  // The hint wins over the append page in the profile, and the note lands on the hinted page of
  // the table.
  const DeliveryOutcome there = append(quickNote("q-1"), std::string(kInTable));
  ASSERT_TRUE(there.isDelivered()) << errorOf(there);
  EXPECT_EQ(pageOf(there), kInTable);

  const struct {
    std::optional<std::string> hint;
    DestinationProfile profile;
    std::string message;
  } refusals[] = {
      {kTrashed, notionProfile(kSource), "the page is gone or no longer shared"},
      {kElsewhere, notionProfile(kSource), "the page isn't in the Meetings table"},
      {"d0000000-0000-4000-8000-00000000000f", notionProfile(kSource),
       "the page is gone or no longer shared"},
      {"page seven", notionProfile(kSource), "the append target is not a Notion page id"},
      {kInTable, notionProfile(std::nullopt, kAppendPage),
       "the page isn't part of this Notion destination"},
      {std::nullopt, notionProfile(kSource),
       "no page to add to \u2014 choose the Notion destination again"},
  };
  // A trashed page and an unknown id get the same answer. A hint on a profile without a data
  // source is refused because there is no table to check it against. No refusal leaves a record,
  // so the cases can share the note q-2.
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.message);
    const DeliveryOutcome refused = append(quickNote("q-2"), refusal.hint, false, refusal.profile);
    EXPECT_EQ(errorOf(refused), refusal.message);
    EXPECT_FALSE(record("q-2").has_value());
  }
  // Only the page of the table was written to; the checks only read.
  EXPECT_EQ(std::count_if(notion_->requests().begin(), notion_->requests().end(),
                          [](const std::string& sent) { return sent.starts_with("PATCH"); }),
            1);
}

TEST_F(NotionAppendTest, ALostAppendAnswerParksAtOnceAndOnlyForceAppendsAgain) {
  // The first write is applied but its answer is lost; the second succeeds and is used by the
  // forced append.
  notion_ =
      std::make_shared<ScriptedNotionTransport>(std::vector<Step>{Step::timeoutApplied, Step::ok});
  SetUp();
  const std::string mayBeThere =
      "this quick note may already be on the Notion page (Notion did not confirm the send); "
      "check the page, then `klovi delivery ack` if it is there or re-deliver with --force if it "
      "is not";
  const NoteArtifact note = quickNote("q-1");
  const DeliveryOutcome lost = append(note);
  EXPECT_EQ(errorOf(lost), mayBeThere);
  EXPECT_EQ(lost.error()->errorClass, DeliveryErrorClass::conflict);
  // A lost create waits as "sent" because a search may settle it. An append has no such search, so
  // it is parked at once and the user is asked to look at the page.
  EXPECT_EQ(record("q-1")->state, State::parked);

  EXPECT_EQ(append(note), lost);
  EXPECT_EQ(notion_->requests().size(), 1u);
  // The record names the configured page and this attempt names another, so the message changes:
  // the text could be on the earlier page, and both have to be checked.
  EXPECT_EQ(errorOf(append(note, std::string(kInTable))),
            "an earlier send of this quick note went to a different Notion page; check both, then "
            "`klovi delivery ack` or re-deliver with --force");

  const DeliveryOutcome forced = append(note, std::nullopt, /*force=*/true);
  ASSERT_TRUE(forced.isDelivered()) << errorOf(forced);
  // The lost append did write its blocks, and the forced one wrote the same number again, so the
  // page holds twice what one delivery reports. This is the duplicate that the parked state guards
  // against.
  EXPECT_EQ(notion_->blockIds(kAppendPage).size(), 2 * blockIdsOf(forced).size());
  EXPECT_EQ(record("q-1")->state, State::landed);
}

TEST_F(NotionAppendTest, ARefusedAppendClosesItsRecord) {
  notion_ = std::make_shared<ScriptedNotionTransport>(std::vector<Step>{Step::forbidden});
  SetUp();
  const DeliveryOutcome refused = append(quickNote("q-1"));
  EXPECT_EQ(refused.error()->errorClass, DeliveryErrorClass::permission);
  // A refusal is a definite answer that nothing was written, so the record is dropped and a later
  // attempt needs no force.
  EXPECT_FALSE(record("q-1").has_value());
}

TEST_F(NotionAppendTest, AGarbageFenceRefusesEveryWriteNamingTheFile) {
  // An unreadable file can't show whether an earlier send is still open, so neither operation goes
  // ahead. The error carries the path, so that a person can find the file, and stays retryable.
  scratch_.write("delivery/notion-pending-sends.json", "{garbage");
  for (DeliveryOperation operation : {DeliveryOperation::create, DeliveryOperation::append}) {
    const DeliveryOutcome refused = connector().deliver(
        requestFor(operation), quickNote("q-1"), notionProfile(kSource, kAppendPage), at(kNow));
    EXPECT_THAT(errorOf(refused), HasSubstr(fencePath()));
    EXPECT_TRUE(refused.error()->retryable);
  }
  EXPECT_TRUE(notion_->requests().empty());
  // The damaged file is left byte for byte as it was. Starting a new one over it would discard any
  // record of a send that might still have landed.
  EXPECT_EQ(scratch_.read("delivery/notion-pending-sends.json"), "{garbage");
}

}  // namespace
}  // namespace klovi::delivery
