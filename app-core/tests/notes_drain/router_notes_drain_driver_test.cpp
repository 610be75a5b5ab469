// The drain's router-backed driver over a real state folder and
// destinations file, with hand-offs made by the real `klovi deliver`, and
// Notion played by delivery-core's loopback server over real HTTP. The
// Apple Notes road with the real notes helper lives with the Notes access
// tests.
#include "klovi/app/notes_drain/router_notes_drain_driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "history_actions_fixture.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/receipt_store.h"
#include "klovi/delivery/notion/fixed_notion_credentials.h"
#include "klovi/delivery/notion/notion_http_sender.h"
#include "klovi/delivery/notion/notion_rate_gate.h"
#include "klovi/delivery/notion/notion_transport.h"
#include "klovi/delivery/notion/scripted_notion_transport.h"
#include "klovi/platform/http_client.h"
#include "klovi/testing/file_contents.h"
#include "support/notion_loopback_server.h"

namespace klovi::app {
namespace {

using delivery::ConnectorType;
using delivery::DeliveryError;
using delivery::DeliveryErrorClass;
using delivery::DeliveryReceipt;
using delivery::DeliveryStatus;
using delivery::RouterResult;
using klovi::testing::writeFile;
using Outcome = NotesDrainAttemptOutcome;
using Loopback = delivery::testing::NotionLoopbackServer;

// The loopback server is built with this token and connection() presents the same one, so the two
// uses must keep a single value or the server would meet a token it was not given.
constexpr const char* kToken = "ntn_drain_token_0042";
// Seeded into the server's model and written as data_source_id in the destinations file. Both
// sides have to name the same id for a delivery to find its target.
constexpr const char* kSource = "fedcba98-7654-3210-fedc-ba9876543210";
// The id of the seeded page. One test also writes it as a data_source_id, because it is well
// formed and yet differs from kSource.
constexpr const char* kHome = "e0000000-0000-4000-8000-000000000001";

// The last line of a ledger cut off: the process that wrote the note died
// before it could journal the closing receipt.
void dropLastLine(const std::string& path) {
  std::string text = klovi::testing::readFile(path);
  // pop_back on an empty string is undefined, so an empty ledger has to stop here. The assertion
  // returns from this helper only; the calling test carries on, already marked as failed.
  ASSERT_FALSE(text.empty());
  // The final newline goes first, so that rfind meets the one before the last line. With "a\nb\n"
  // the text becomes "a\nb", the newline is found at 1, erasing starts at 2 and "a\n" remains. In
  // a one-line ledger rfind gives npos, npos + 1 wraps to 0 and the whole text goes.
  text.pop_back();
  text.erase(text.rfind('\n') + 1);
  writeFile(path, text);
}

// Every test gets a fresh state folder, destinations file, loopback Notion and rate gate.
// handOff() queues a note through the command line, driver() builds the object under test over the
// same state, and receipts() and pages() show what was journalled and what was sent.
class RouterNotesDrainDriverTest : public ::testing::Test,
                                   protected testing::HistoryActionsFixture {
 protected:
  RouterNotesDrainDriverTest() {
    server_.inspect(
        [](delivery::ScriptedNotionTransport& model) { model.seed(kHome, std::nullopt, kSource); });
    // The credential_ref "work" is the one reference that the connection lambda in driver()
    // answers. A profile with another reference would be treated as not connected unless the test
    // replaces that lambda.
    writeFile(destinations(), R"({"v":1,"profiles":[{"profile_id":"notion","connector":"notion",)"
                              R"("credential_ref":"work","config":{"data_source_id":")" +
                                  std::string(kSource) + R"("}}]})");
  }

  // Points the driver at the test's own destinations file, the one tests rewrite to move or remove
  // a profile.
  std::map<std::string, std::string> processEnv() const {
    return {{"HOME", root_.home()}, {"KLOVI_DESTINATIONS_FILE", destinations()}};
  }
  // Each call makes a new transport and new credentials, but all of them send through the one
  // sender_, so a single server sees the requests of every driver in a test.
  NotionConnection connection() {
    return NotionConnection{
        std::make_shared<delivery::DeadlineEnforcedNotionTransport>(sender_,
                                                                    platform::Clock::real()),
        std::make_shared<delivery::FixedNotionCredentials>(delivery::NotionAccessToken(kToken))};
  }
  // The driver as the application builds it, with the Notion access of a
  // signed-in workspace over the loopback server and a rate gate of the
  // test's own.
  std::unique_ptr<RouterNotesDrainDriver> driver(bool notionOn = true) {
    auto d = std::make_unique<RouterNotesDrainDriver>(state(), nullptr, processEnv(), sys_);
    // Captured by value, because the parameter is gone once driver() returns while the lambda
    // lives on in the driver.
    d->notion.isEnabled = [notionOn] { return notionOn; };
    d->notion.connection = [this](const std::optional<std::string>& ref) {
      return ref == std::optional<std::string>("work") ? std::optional(connection()) : std::nullopt;
    };
    // Answers ready whatever the reference. A test on this driver that sees some other connector
    // readiness is therefore seeing the switch or the rate gate at work, not the state of a
    // sign-in.
    d->notion.readiness = [](const std::optional<std::string>&) {
      return NotesDrainReadiness::ready();
    };
    // The gate is borrowed and shared by every driver a test makes. As a fixture member it
    // outlives the drivers, which are locals of the test body.
    d->notion.rateGate = &gate_;
    return d;
  }
  // A meeting handed off by the real `klovi deliver`: queued for the app.
  void handOff(const std::string& id, const std::string& profile = "notion") {
    // The artifact has to be saved before the command runs, since the command is given nothing but
    // its id.
    saveArtifact(id, "# Weekly sync\n\n## Summary\n\nShip on Friday.\n");
    (void)cli(
        {"deliver", id, "--operation=create", "--target-note=", "--to=" + profile, "--porcelain"});
    // The command's exit status is ignored above; the ledger is the evidence. A hand-off is
    // journalled as a failed receipt whose fallback is "klovi_app", so a plain failure without
    // that fallback stops the helper here.
    const auto all = receipts();
    ASSERT_FALSE(all.empty());
    ASSERT_EQ(all.back().status, DeliveryStatus::failed);
    ASSERT_EQ(all.back().fallback, std::optional<std::string>("klovi_app"));
  }
  std::vector<DeliveryReceipt> receipts() const {
    // Opens the ledger anew on every call, so the result includes the lines that the command line
    // and the drivers have appended since the last look.
    return delivery::ReceiptStore(paths_.receiptsPath(), platform::FileSystem::posix()).load();
  }
  // Counts create requests in the model's log rather than pages it holds, so a note sent twice
  // shows up as 2. The match is on a prefix, and other calls such as queries are not counted.
  std::size_t pages() {
    std::size_t count = 0;
    server_.inspect([&](delivery::ScriptedNotionTransport& model) {
      for (const std::string& line : model.requests()) {
        if (line.starts_with("POST /v1/pages")) ++count;
      }
    });
    return count;
  }

  delivery::DeliveryEnvironment paths_{state()};
  delivery::NotionRateGate gate_;
  Loopback server_{kToken};
  std::unique_ptr<platform::HttpClient> client_ = platform::makeHttpClient(platform::Clock::real());
  // Declaration order matters here: the sender uses *client_ and the server's origin, so both are
  // declared above it. They are then built before it and destroyed after it.
  delivery::NotionHttpSender sender_{*client_, server_.origin()};
};

// The plain road from end to end: a queued hand-off becomes one candidate, one attempt lands it,
// and afterwards the chain is no longer offered. The later tests each disturb one step of this
// road.
TEST_F(RouterNotesDrainDriverTest, AHandedOffNotionNoteLandsAsOnePage) {
  handOff("M1");
  auto d = driver();
  auto candidates = d->candidates();
  ASSERT_TRUE(candidates) << candidates.error().description;
  ASSERT_EQ(candidates->size(), 1u);
  const NotesDrainCandidate candidate = candidates->front();
  EXPECT_EQ(candidate.artifactId, "M1");
  EXPECT_EQ(candidate.profileId, "notion");
  EXPECT_EQ(candidate.connector, ConnectorType::notion);
  EXPECT_FALSE(candidate.parked);
  EXPECT_EQ(d->connectorReadiness(candidate), NotesDrainReadiness::ready());
  EXPECT_TRUE(d->announcesNotices(ConnectorType::notion));

  const NotesDrainAttempt attempt = d->attempt(candidate);
  ASSERT_EQ(attempt.outcome, Outcome::delivered()) << attempt.outcome.message;
  ASSERT_TRUE(attempt.landing);
  // The landing place is a variant, so get_if gives null if the note was recorded as landing
  // anywhere but Notion.
  const auto* page = std::get_if<NotesLandingRef::Notion>(&attempt.landing->place);
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(page->pageId.empty());
  // The attempt must name the receipt that closed the chain, which is the last line in the ledger,
  // and not the earlier receipt of the hand-off.
  EXPECT_EQ(attempt.receiptId, receipts().back().receiptId);
  EXPECT_EQ(receipts().back().status, DeliveryStatus::delivered);
  EXPECT_EQ(pages(), 1u);
  // A delivered chain leaves the work list. Asking for it by name gives an empty optional inside a
  // successful result, not an error.
  EXPECT_EQ(d->candidates()->size(), 0u);
  EXPECT_EQ(d->chain("M1", "notion").value(), std::optional<NotesDrainCandidate>());
}

TEST_F(RouterNotesDrainDriverTest, ANotion429DefersNotionChainsAndSendsNothingMore) {
  handOff("M1");
  auto d = driver();
  // Copied out of the list, so the candidate can be used again after the attempt without depending
  // on the list that candidates() returned.
  const NotesDrainCandidate candidate = d->candidates()->front();
  // The fault is queued before the attempt so that it meets the attempt's own traffic. Its "40" is
  // the wait the server asks for, which the readiness check further down relies on.
  server_.queueFault(Loopback::Fault::slowDown, "40");
  const NotesDrainAttempt first = d->attempt(candidate);
  EXPECT_EQ(first.outcome.kind, Outcome::Kind::retryableFailure) << first.outcome.message;
  EXPECT_EQ(pages(), 0u);

  const NotesDrainReadiness readiness = d->connectorReadiness(candidate);
  EXPECT_EQ(readiness.kind, NotesDrainReadiness::Kind::notBefore);
  // The server asked for 40 seconds and the test wants more than 30 left, which leaves 10 seconds
  // for the time spent between the refusal and this check.
  EXPECT_GT(readiness.notBefore, std::chrono::system_clock::now() + std::chrono::seconds(30));

  // Run anyway: refused before anything is journalled or sent.
  auto again = d->candidates();
  // The pause does not take the chain off the list: the note is still owed. Holding back is the
  // job of connectorReadiness and of the attempt itself.
  ASSERT_EQ(again->size(), 1u);
  // Counts taken before the second attempt. Comparing them afterwards proves that the refusal left
  // no trace in the ledger and caused no request at all, not merely no new page.
  const std::size_t lines = receipts().size();
  const std::size_t requests = server_.requestCount();
  const NotesDrainAttempt second = d->attempt(again->front());
  EXPECT_EQ(second.outcome.kind, Outcome::Kind::retryableFailure);
  // There is no receipt id because nothing was journalled, unlike an attempt that reached Notion
  // and had its result recorded.
  EXPECT_EQ(second.receiptId, std::nullopt);
  EXPECT_EQ(receipts().size(), lines);
  EXPECT_EQ(server_.requestCount(), requests);
  EXPECT_EQ(pages(), 0u);

  // Recovery asks Notion nothing either while the pause holds.
  EXPECT_EQ(d->recoverNotionIntents(), NotesDrainRecovery{});
  EXPECT_EQ(server_.requestCount(), requests);
}

TEST_F(RouterNotesDrainDriverTest, WithTheSwitchOffNotionChainsAreLeftAlone) {
  handOff("M1");
  // Taken from a driver with the switch on, since the one under test offers no Notion candidates.
  // This stands for a candidate read just before the user turned the switch off.
  const NotesDrainCandidate candidate = driver()->candidates()->front();
  auto d = driver(false);
  EXPECT_EQ(d->candidates()->size(), 0u);
  EXPECT_EQ(d->chain("M1", "notion").value(), std::optional<NotesDrainCandidate>());
  EXPECT_FALSE(d->announcesNotices(ConnectorType::notion));
  // The switch governs Notion alone, so Apple Notes notices must go on while it is off.
  EXPECT_TRUE(d->announcesNotices(ConnectorType::appleNotes));
  EXPECT_EQ(d->connectorReadiness(candidate), NotesDrainReadiness::notConnected());
  // With the switch off there is no readiness to report, hence an empty optional.
  // connectorReadiness has no such answer and says notConnected for the same state.
  EXPECT_EQ(d->notionConnectionReadiness("notion"), std::nullopt);
}

TEST_F(RouterNotesDrainDriverTest, NotionProblemsBecomeOutcomesWithoutWriting) {
  handOff("M1");
  const NotesDrainCandidate candidate = driver()->candidates()->front();
  // The ledger's length before any of the three refused attempts below. It is compared once at the
  // end, so it covers them all.
  const std::size_t lines = receipts().size();

  auto unconnected = driver();
  // Only the connection is taken away; the switch and the readiness answer stay on. The failure
  // therefore comes from the attempt itself, as when a sign-in disappears after the readiness
  // check.
  unconnected->notion.connection = [](const std::optional<std::string>&) {
    return std::optional<NotionConnection>();
  };
  EXPECT_EQ(unconnected->attempt(candidate).outcome,
            Outcome::permissionFailure("Notion is not connected — connect Notion again in Klovi"));

  // The profile vanishes while the ledger still holds a chain that names it, so the candidate in
  // hand now points at nothing.
  writeFile(destinations(), R"({"v":1,"profiles":[]})");
  auto gone = driver();
  // Readiness stays ready with the profile gone. The missing destination is noticed when an
  // attempt is made, so a caller must not take ready as proof that the profile exists.
  EXPECT_EQ(gone->connectorReadiness(candidate), NotesDrainReadiness::ready());
  // The whole attempt is compared, not only its outcome: receipt id, title and landing must all be
  // left empty.
  EXPECT_EQ(gone->attempt(candidate),
            NotesDrainAttempt{Outcome::terminalFailure(
                "The Notion destination this delivery names no longer exists")});
  EXPECT_EQ(
      gone->attemptAsCreate(candidate).outcome,
      Outcome::terminalFailure("The Notion destination this delivery names no longer exists"));
  EXPECT_EQ(receipts().size(), lines);
  EXPECT_EQ(pages(), 0u);
}

TEST_F(RouterNotesDrainDriverTest, AnInterruptedNotionCreateIsReconciledAndNotSentTwice) {
  handOff("M1");
  auto d = driver();
  ASSERT_EQ(d->attempt(d->candidates()->front()).outcome, Outcome::delivered());
  // The page exists at Notion but its closing receipt is gone, so the ledger ends with an intent
  // that nothing answers. Sending again at this point would make a second page.
  dropLastLine(paths_.receiptsPath());

  auto open = d->notionIntentsAwaitingRecovery();
  ASSERT_TRUE(open);
  ASSERT_EQ(open->size(), 1u);
  EXPECT_EQ(d->openIntent("M1", "notion").value(),
            std::optional(NotesDrainOpenIntent{open->front(), ConnectorType::notion}));
  // The Apple Notes pass leaves it open and neither counts nor explains it.
  EXPECT_EQ(d->recoverInterrupted(), NotesDrainRecovery{});
  // The same open intent is invisible to a driver with the switch off, so recovery would not touch
  // Notion for it.
  EXPECT_EQ(driver(false)->notionIntentsAwaitingRecovery()->size(), 0u);

  auto recovery = d->recoverNotionIntents();
  ASSERT_TRUE(recovery) << recovery.error().description;
  ASSERT_EQ(recovery->closed.size(), 1u);
  EXPECT_TRUE(recovery->closed.front().delivered);
  EXPECT_EQ(recovery->closed.front().artifactId, "M1");
  // The resolution tells how the intent was closed: Notion was asked and the page was found. An
  // intent settled from the journal needs no such question, as a later test shows.
  EXPECT_EQ(recovery->closed.front().resolution, delivery::RecoveryResolution::probedDelivered);
  EXPECT_EQ(recovery->leftOpen, 0);
  EXPECT_TRUE(recovery->unresolved.empty());
  EXPECT_EQ(d->notionIntentsAwaitingRecovery()->size(), 0u);
  EXPECT_EQ(d->candidates()->size(), 0u);
  // Still one create request after the attempt and the recovery together, which is the point of
  // reconciling before sending.
  EXPECT_EQ(pages(), 1u);
}

TEST_F(RouterNotesDrainDriverTest, OpenNotionIntentsThatCannotBeProbedStayOpenWithTheirReason) {
  handOff("M1");
  auto d = driver();
  ASSERT_EQ(d->attempt(d->candidates()->front()).outcome, Outcome::delivered());
  dropLastLine(paths_.receiptsPath());
  // The intent's id, kept because the expected recoveries below must name it in their
  // explanations.
  const std::string intent = d->notionIntentsAwaitingRecovery()->front();

  auto unconnected = driver();
  unconnected->notion.connection = [](const std::optional<std::string>&) {
    return std::optional<NotionConnection>();
  };
  // Nothing closed, one intent left open, and one explanation holding the intent, the note, the
  // profile and the reason. The count and the list are separate: the next case leaves one open
  // with no explanation.
  EXPECT_EQ(unconnected->recoverNotionIntents(),
            (NotesDrainRecovery{{},
                                1,
                                {{intent, "M1", "notion",
                                  "Notion is not connected — connect Notion again in Klovi"}}}));

  // Re-pointed since the attempt: silent.
  writeFile(destinations(), R"({"v":1,"profiles":[{"profile_id":"notion","connector":"notion",)"
                            R"("credential_ref":"work","config":{"data_source_id":")" +
                                std::string(kHome) + R"("}}]})");
  // The same driver, built before the file was rewritten, acts on the new contents, so recovery
  // does not work from destinations remembered from the earlier attempt.
  EXPECT_EQ(d->recoverNotionIntents(), (NotesDrainRecovery{{}, 1, {}}));

  writeFile(destinations(), R"({"v":1,"profiles":[]})");
  EXPECT_EQ(
      d->recoverNotionIntents(),
      (NotesDrainRecovery{{},
                          1,
                          {{intent, "M1", "notion",
                            "The Notion destination this delivery names no longer exists"}}}));
  EXPECT_EQ(pages(), 1u);
}

TEST_F(RouterNotesDrainDriverTest, AnIntentTheJournalAlreadySettledIsClosedWithoutNotion) {
  handOff("M1");
  auto d = driver();
  ASSERT_EQ(d->attempt(d->candidates()->front()).outcome, Outcome::delivered());
  dropLastLine(paths_.receiptsPath());
  // The delivery program cannot reach Notion to settle it...
  (void)cli({"delivery", "recover", "--porcelain"});
  // The command leaves the intent open for the application, so what closes it below is the
  // acknowledgement and not this earlier recovery.
  ASSERT_EQ(d->notionIntentsAwaitingRecovery()->size(), 1u);
  // ...but the user says the note landed.
  const auto acked = cli({"delivery", "ack", "M1", "--porcelain"});
  ASSERT_EQ(acked.status, 0) << acked.err;

  auto unconnected = driver();
  unconnected->notion.connection = [](const std::optional<std::string>&) {
    return std::optional<NotionConnection>();
  };
  // In the previous test a driver without a connection left its intent open with a reason. Here
  // the same kind of driver closes it, so the answer can only have come from the journal.
  auto recovery = unconnected->recoverNotionIntents();
  ASSERT_TRUE(recovery) << recovery.error().description;
  ASSERT_EQ(recovery->closed.size(), 1u);
  EXPECT_TRUE(recovery->closed.front().delivered);
  EXPECT_EQ(recovery->leftOpen, 0);
  EXPECT_TRUE(recovery->unresolved.empty());
  EXPECT_EQ(unconnected->notionIntentsAwaitingRecovery()->size(), 0u);
  EXPECT_EQ(pages(), 1u);
}

TEST_F(RouterNotesDrainDriverTest, NotionIntentsAreReconciledOneWorkspaceAtATimeInOrder) {
  // The shared tail of a profile object. It also closes the object, so each string it is appended
  // to must open the brace and end in a comma.
  const std::string profile =
      R"("connector":"notion","config":{"data_source_id":")" + std::string(kSource) + R"("}})";
  // The file and the hand-offs both begin with the "work-b" profile, so a recovery that asks for
  // "work-a" first cannot merely be following either order.
  writeFile(destinations(), R"({"v":1,"profiles":[)"
                            R"({"profile_id":"late","credential_ref":"work-b",)" +
                                profile + R"(,{"profile_id":"early","credential_ref":"work-a",)" +
                                profile + R"(,{"profile_id":"also","credential_ref":"work-a",)" +
                                profile + "]}");
  handOff("M1", "late");
  handOff("M2", "early");
  handOff("M3", "also");
  std::vector<std::string> asked;
  auto d = driver();
  d->notion.connection = [&](const std::optional<std::string>& ref) {
    // Records each request for a connection. A missing reference is noted as "-" so that it would
    // still show up in the comparison.
    asked.push_back(ref.value_or("-"));
    return std::optional(connection());
  };
  const auto candidates = d->candidates();
  ASSERT_EQ(candidates->size(), 3u);
  for (const NotesDrainCandidate& candidate : *candidates) {
    const NotesDrainAttempt attempt = d->attempt(candidate);
    ASSERT_EQ(attempt.outcome, Outcome::delivered()) << attempt.outcome.message;
  }
  ASSERT_EQ(pages(), 3u);
  // Every attempt died before it could journal that it landed.
  std::string kept;
  // dropLastLine would not do here: three attempts ran one after another, so two of the delivered
  // receipts lie in the middle of the ledger. Every line with that status is filtered out and the
  // rest keep their order.
  std::istringstream lines(klovi::testing::readFile(paths_.receiptsPath()));
  for (std::string line; std::getline(lines, line);) {
    // A plain text match that relies on the ledger being written without a space after the colon.
    // Were that to change, nothing would be dropped and the count of three open intents below
    // would fail.
    if (line.find(R"("status":"delivered")") == std::string::npos) kept += line + "\n";
  }
  writeFile(paths_.receiptsPath(), kept);
  ASSERT_EQ(d->notionIntentsAwaitingRecovery()->size(), 3u);

  // The deliveries above asked for connections too; only what recovery asks for counts from here
  // on.
  asked.clear();
  auto recovery = d->recoverNotionIntents();
  ASSERT_TRUE(recovery) << recovery.error().description;
  // Three intents but two questions: the two profiles that share "work-a" are settled over one
  // connection, and the references are taken in sorted order.
  EXPECT_EQ(asked, (std::vector<std::string>{"work-a", "work-b"}));
  ASSERT_EQ(recovery->closed.size(), 3u);
  for (const auto& closure : recovery->closed) EXPECT_TRUE(closure.delivered);
  EXPECT_EQ(recovery->leftOpen, 0);
  EXPECT_EQ(d->candidates()->size(), 0u);
  EXPECT_EQ(pages(), 3u);
}

TEST_F(RouterNotesDrainDriverTest, TheLiveAccessHasNoConnectionAndReadsTheSwitch) {
  handOff("M1");
  // The application's own driver: no Notion sign-in exists to connect with.
  auto live = std::make_unique<RouterNotesDrainDriver>(state(), nullptr, processEnv(), sys_);
  // Nothing has written the switch in this test's home folder yet, so this is the default state.
  EXPECT_FALSE(live->notion.isEnabled());
  EXPECT_EQ(live->candidates()->size(), 0u);

  UserDefaults defaults(platform::FileSystem::posix(), UserDefaults::defaultPath(root_.home()));
  ASSERT_TRUE(defaults.set("klovi.flag.notionDestination", json::JSONValue::boolean(true)));
  // The driver was built before the switch was set, so the setting is read when asked for and not
  // kept from construction.
  EXPECT_TRUE(live->notion.isEnabled());
  EXPECT_EQ(live->notion.rateGate, nullptr);
  // Even a reference in the application's own form, prefix and workspace id, gets no connection
  // from a driver that was given no Notion services.
  EXPECT_EQ(live->notion.connection(std::string("com.brenlow.klovi.notion.") + kHome),
            std::nullopt);
  EXPECT_EQ(live->notionConnectionReadiness("notion"), NotesDrainReadiness::notConnected());

  const auto candidates = live->candidates();
  // Turning the switch on is enough for the chain to be offered. That there is no sign-in shows
  // only in the readiness and in the attempt.
  ASSERT_EQ(candidates->size(), 1u);
  const std::size_t lines = receipts().size();
  EXPECT_EQ(live->attempt(candidates->front()).outcome,
            Outcome::permissionFailure("Notion is not connected — connect Notion again in Klovi"));
  EXPECT_EQ(receipts().size(), lines);
}

// How router results read as drain attempts.
TEST(RouterNotesDrainDriverClassifyTest, ResultsReadAsAttempts) {
  using json::JSONValue;
  // Leaves ok at its default, so classify takes the result as a failure, with or without an error
  // to explain it.
  const auto failedWith = [](std::optional<DeliveryError> error) {
    RouterResult r;
    r.error = std::move(error);
    return r;
  };
  struct Case {
    std::optional<DeliveryError> error;
    ConnectorType connector;
    Outcome outcome;
  };
  // The class is weighed before the retry flag: the conflict row carries true and still reads as a
  // conflict. The connector matters too: a permission error asks the user to act for Apple Notes
  // but is final for Notion, where it is an auth error that asks for action.
  const std::vector<Case> cases = {
      {DeliveryError(DeliveryErrorClass::conflict, "changed", true), ConnectorType::appleNotes,
       Outcome::conflictFailure("changed")},
      {DeliveryError(DeliveryErrorClass::network, "down", true), ConnectorType::notion,
       Outcome::retryableFailure("down")},
      {DeliveryError(DeliveryErrorClass::permission, "no access", false), ConnectorType::appleNotes,
       Outcome::permissionFailure("no access")},
      {DeliveryError(DeliveryErrorClass::permission, "no access", false), ConnectorType::notion,
       Outcome::terminalFailure("no access")},
      {DeliveryError(DeliveryErrorClass::auth, "signed out", false), ConnectorType::notion,
       Outcome::permissionFailure("signed out")},
      {DeliveryError(DeliveryErrorClass::config, "bad", false), ConnectorType::appleNotes,
       Outcome::terminalFailure("bad")},
      {std::nullopt, ConnectorType::appleNotes,
       Outcome::terminalFailure("The Apple Notes delivery failed")},
      {std::nullopt, ConnectorType::notion, Outcome::terminalFailure("The Notion delivery failed")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RouterNotesDrainDriver::classify(failedWith(c.error), c.connector).outcome, c.outcome)
        << c.outcome.message;
  }

  // A failed receipt's error counts when the result carries none.
  RouterResult journalled;
  journalled.receipt = DeliveryReceipt{};
  journalled.receipt->receiptId = "R1";
  journalled.receipt->error = DeliveryError(DeliveryErrorClass::io, "disk", true);
  // The receipt's id travels with a failure as well, so the caller can tie the outcome to its line
  // in the ledger.
  EXPECT_EQ(RouterNotesDrainDriver::classify(journalled, ConnectorType::appleNotes),
            (NotesDrainAttempt{Outcome::retryableFailure("disk"), "R1"}));

  RouterResult notes;
  notes.ok = true;
  notes.receipt = DeliveryReceipt{};
  notes.receipt->receiptId = "R2";
  // These entries supply the rest of the attempt: title, shared flag and folder name are passed on
  // as they are, while note_id and store_uuid together make the landing reference.
  notes.receipt->externalRef =
      JSONValue::Object{{"note_id", JSONValue::string("x-coredata://S/ICNote/p1")},
                        {"store_uuid", JSONValue::string("S")},
                        {"note_title", JSONValue::string("Weekly sync")},
                        {"shared", JSONValue::boolean(true)},
                        {"folder_name", JSONValue::string("Team")}};
  EXPECT_EQ(RouterNotesDrainDriver::classify(notes, ConnectorType::appleNotes),
            (NotesDrainAttempt{Outcome::delivered(), "R2", "Weekly sync", true, "Team",
                               NotesLandingRef("x-coredata://S/ICNote/p1", "S")}));
  notes.receipt->externalRef->at("store_uuid") = JSONValue::string("");
  EXPECT_EQ(RouterNotesDrainDriver::classify(notes, ConnectorType::appleNotes),
            (NotesDrainAttempt{Outcome::delivered(), "R2", "Weekly sync", true, "Team", {}}));

  RouterResult page;
  page.ok = true;
  page.receipt = DeliveryReceipt{};
  page.receipt->externalRef = JSONValue::Object{
      {"page_id", JSONValue::string("p")},
      {"block_ids", JSONValue::array({JSONValue::string("b1"), JSONValue::string("b2")})}};
  // Two blocks were written, but the landing keeps just the first, "b1".
  EXPECT_EQ(RouterNotesDrainDriver::classify(page, ConnectorType::notion).landing,
            NotesLandingRef::notion("p", "b1"));
  // The block is optional: without block_ids the landing still names the page.
  page.receipt->externalRef->erase("block_ids");
  EXPECT_EQ(RouterNotesDrainDriver::classify(page, ConnectorType::notion).landing,
            NotesLandingRef::notion("p", std::nullopt));
}

}  // namespace
}  // namespace klovi::app
