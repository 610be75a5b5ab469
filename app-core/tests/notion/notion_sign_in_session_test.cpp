// The sign-in session over real HTTPS against a loopback relay that seals
// real results: a browser stand-in fetches the begin page and brings back
// the callback, which the test hands to receive() as the URL routing does.
#include "klovi/app/notion/notion_sign_in_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "klovi/app/notion/in_memory_notion_token_store.h"
#include "klovi/platform/http_client.h"
#include "klovi/platform/manual_clock.h"
#include "notion_relay_seal.h"
#include "notion_sign_in_relay.h"
#include "notion_test_records.h"

namespace klovi::app {
namespace {

using testing::BrowserStandIn;
using testing::kWorkspace;
using testing::SignInRelay;
using Start = NotionSignInSession::StartOutcome;
using Receive = NotionSignInSession::ReceiveOutcome;
using Reason = NotionSealedResult::Reason;

// Builds the expected outcome for a stored connection. The template id is left unset, so a case
// that expects one has to add it.
Receive connectedTo(std::string_view workspace, std::optional<std::string> name) {
  Receive outcome = Receive::of(Receive::Kind::connected);
  outcome.workspaceID = std::string(workspace);
  outcome.workspaceName = std::move(name);
  return outcome;
}

// The member order below matters. The relay reads the clock, the browser needs the relay's
// certificate file, and the session's callbacks reach into the members declared before it. With
// the session last, it is built after them and destroyed first.
class NotionSignInSessionTest : public ::testing::Test {
 protected:
  std::optional<NotionHelperClient> helper() {
    // The transport's own condition is fixed to true, so the switch these tests flip is the
    // session's alone.
    auto transport = NotionHelperClient::Transport::live(
        [] { return true; }, NotionHelperClient::maxAnswerBytes, relay_.clients());
    return NotionHelperClient(relay_.url(), "test", std::move(transport));
  }

  // Starts an attempt through the browser stand-in; answers the payload
  // the relay's redirect carried.
  std::string startAndBrowse() {
    // Emptied first, so that a start that fails cannot pass off the previous attempt's callback as
    // its own.
    browser_.sentTo.clear();
    // Passed by reference because the test reads sentTo and calls afterwards; a copy would keep
    // those changes to itself.
    const Start started = session_.start(std::ref(browser_));
    EXPECT_EQ(started.kind, Start::Kind::opened) << started;
    // The failed expectations above do not stop the helper, so after a failed start the returned
    // payload is empty and the caller's checks fail too.
    auto verdict = NotionSealedResult::classify(browser_.sentTo);
    EXPECT_EQ(verdict.kind, NotionSealedResult::LinkVerdict::Kind::sealed) << browser_.sentTo;
    return verdict.payload;
  }

  std::optional<NotionStoredConnection> stored() { return (*store_)[kWorkspace]; }

  // A fixed start, 480000 hours or 20000 days after the epoch. Time moves just when a test
  // advances it, so expiry times can be compared exactly.
  platform::ManualClock clock_{std::chrono::system_clock::time_point(std::chrono::hours(480000))};
  SignInRelay relay_{clock_};
  BrowserStandIn browser_{relay_.caFile()};
  // The session asks for this through a callback at the time of use. Changing it notifies nobody,
  // so the session can notice a switch-off only at its next call.
  std::atomic<bool> enabled_ = true;
  // Counts key pairs made, which shows whether each attempt gets its own.
  std::atomic<int> keysMade_ = 0;
  std::shared_ptr<InMemoryNotionTokenStore> store_ = std::make_shared<InMemoryNotionTokenStore>();
  NotionRefreshCoordinator coordinator_{clock_};
  NotionSignInSession session_{[this] { return helper(); }, store_, coordinator_,
                               [this] { return enabled_.load(); },
                               [this] {
                                 ++keysMade_;
                                 return NotionAgreementKey::generate();
                               }};
};

// The first receive() consumes the attempt. The same payload then finds no attempt at all, which
// is reported as notWaiting and not as ignored.
TEST_F(NotionSignInSessionTest, TheSameCallbackTwiceConnectsOnceThenFindsNothingWaiting) {
  const std::string payload = startAndBrowse();
  EXPECT_EQ(browser_.calls, 1);
  EXPECT_TRUE(session_.isWaiting());

  EXPECT_EQ(session_.receive(payload), connectedTo(kWorkspace, "Acme"));
  auto record = stored();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->accessToken, "ntn_access");
  EXPECT_EQ(record->refreshToken, "ntn_refresh");
  EXPECT_EQ(record->botID, testing::kBot);
  EXPECT_FALSE(record->reconnectRequired);
  EXPECT_FALSE(session_.isWaiting());

  EXPECT_EQ(session_.receive(payload), Receive::of(Receive::Kind::notWaiting));
}

TEST_F(NotionSignInSessionTest, ANewSignInReplacesTheStoredConnectionAndItsRenewalState) {
  ASSERT_TRUE(store_->write(testing::connection("ntn_old", "ntn_old_refresh")));
  // Leaves behind the state of a connection whose token was rejected, so the sign-in has something
  // to clear.
  coordinator_.recordRejection(delivery::NotionAccessToken("ntn_old"), kWorkspace);

  EXPECT_EQ(session_.receive(startAndBrowse()), connectedTo(kWorkspace, "Acme"));

  EXPECT_EQ(stored()->accessToken, "ntn_access");
  // The rejection concerned ntn_old. If it outlived that token, it would stand against a
  // connection that has just been renewed.
  EXPECT_EQ(coordinator_.state(kWorkspace).pendingRejection, std::nullopt);
}

// A callback that does not belong to the attempt must not end it, since the right one may still
// arrive. Each refusal is therefore followed by a check that the session is still waiting.
TEST_F(NotionSignInSessionTest, ForeignTamperedStaleAndOversizedCallbacksLeaveTheAttemptWaiting) {
  const std::string stale = startAndBrowse();
  // The second start replaces the first attempt and its key, which makes the first callback stale
  // although it was good when issued.
  const std::string current = startAndBrowse();
  EXPECT_EQ(keysMade_.load(), 2);

  const NotionAgreementKey stranger = NotionAgreementKey::generate();
  // Sealed to a key this session does not hold, so the well-formed 16-byte tag and valid fields
  // inside can never be reached.
  const std::string foreign = testing::sealForSession(
      stranger.publicKey(),
      testing::resultPlaintext("relay-tag-2.....", testing::connectedFields(kWorkspace)));
  std::string tampered = current;
  // Changes one bit of the middle byte and keeps the length, so the payload fails in the seal and
  // not on its size.
  tampered[tampered.size() / 2] ^= 0x20;
  struct Case {
    const char* name;
    std::string payload;
  };
  // 93 and 6145 bytes lie one outside the accepted range of 94 to 6144.
  for (const Case& c : std::vector<Case>{{"an earlier attempt's", stale},
                                         {"another session's", foreign},
                                         {"tampered", tampered},
                                         {"93 bytes", current.substr(0, 93)},
                                         {"6145 bytes", std::string(6145, '\x01')},
                                         {"empty", ""}}) {
    EXPECT_EQ(session_.receive(c.payload), Receive::of(Receive::Kind::ignored)) << c.name;
    EXPECT_TRUE(session_.isWaiting()) << c.name;
  }
  EXPECT_FALSE(stored());

  // After six refusals the right callback still connects, which shows that the attempt kept its
  // key and tag.
  EXPECT_EQ(session_.receive(current), connectedTo(kWorkspace, "Acme"));
}

// Once the seal and tag match, the attempt is over whatever the result says, even when it cannot
// be read. Sending the same result again could not change it.
TEST_F(NotionSignInSessionTest, EachSealedOutcomeConsumesTheAttempt) {
  Receive failed = Receive::of(Receive::Kind::failed);
  failed.reason = Reason::rateLimited;
  Receive unreadable = Receive::of(Receive::Kind::failed);
  unreadable.reason = Reason::unreadable;
  // The relay sends a name of a single space, which is cleaned to no name at all.
  Receive withTemplate = connectedTo(testing::kOtherWorkspace, std::nullopt);
  withTemplate.duplicatedTemplateID = "ffffffff-0000-1111-2222-33334444aaaa";
  struct Case {
    std::string fields;
    Receive expected;
  };
  // An unknown reason and a connected result without its fields both end as a failure with the
  // reason unreadable.
  const std::vector<Case> cases = {
      {R"("outcome":"denied")", Receive::of(Receive::Kind::denied)},
      {R"("outcome":"failed","reason":"rate_limited")", failed},
      {R"("outcome":"failed","reason":"gone")", unreadable},
      {R"("outcome":"connected")", unreadable},
      {R"("outcome":"connected","access_token":"ntn_b","refresh_token":null,)"
       R"("bot_id":"aaaaaaaabbbbccccddddeeeeeeeeeeee","workspace_id":")" +
           std::string(testing::kOtherWorkspace) +
           R"(","workspace_name":" ","duplicated_template_id":"ffffffff00001111222233334444aaaa")",
       withTemplate},
  };
  // One session runs through the cases in turn, so each start also shows that the attempt before
  // it left nothing in the way.
  for (const Case& c : cases) {
    relay_.resultFields(c.fields);
    EXPECT_EQ(session_.receive(startAndBrowse()), c.expected) << c.fields;
    EXPECT_FALSE(session_.isWaiting()) << c.fields;
  }
  // The connected case names the other workspace, so nothing may appear under the default one.
  EXPECT_FALSE(stored());
  ASSERT_TRUE((*store_)[testing::kOtherWorkspace]);
  EXPECT_EQ((*store_)[testing::kOtherWorkspace]->refreshToken, std::nullopt);
}

TEST_F(NotionSignInSessionTest, AStoreThatCannotWriteEndsTheAttemptWithItsDetail) {
  const std::string payload = startAndBrowse();
  // Set after the start, so the failure strikes when receive() writes the connection. The attempt
  // is used up all the same, and connecting again takes a new start.
  store_->setFailure(NotionTokenStoreError{"keychain write failed: no such item"});

  Receive expected = Receive::of(Receive::Kind::storeFailed);
  expected.storeError = NotionTokenStoreError{"keychain write failed: no such item"};
  EXPECT_EQ(session_.receive(payload), expected);
  EXPECT_FALSE(session_.isWaiting());
}

TEST_F(NotionSignInSessionTest, TwoCallbacksAtOnceStoreOneConnection) {
  const std::string payload = startAndBrowse();
  // Sized before the threads begin, so each writes its own element and neither can make the vector
  // reallocate.
  std::vector<Receive> outcomes(2);
  std::thread first([&] { outcomes[0] = session_.receive(payload); });
  std::thread second([&] { outcomes[1] = session_.receive(payload); });
  first.join();
  second.join();

  // Either thread may win, so the outcomes are ordered by kind before comparing. This relies on
  // connected coming before notWaiting in the enum.
  std::sort(outcomes.begin(), outcomes.end(),
            [](const Receive& a, const Receive& b) { return a.kind < b.kind; });
  EXPECT_EQ(outcomes[0], connectedTo(kWorkspace, "Acme"));
  EXPECT_EQ(outcomes[1], Receive::of(Receive::Kind::notWaiting));
}

TEST_F(NotionSignInSessionTest, ACancelledAttemptNoLongerAccepts) {
  const std::string payload = startAndBrowse();
  // The payload was good a moment ago. Cancelling drops the attempt, its expiry and its claim on
  // the callback together.
  session_.cancel();

  EXPECT_FALSE(session_.isWaiting());
  EXPECT_EQ(session_.waitingExpiresAt(), std::nullopt);
  EXPECT_EQ(session_.receive(payload), Receive::of(Receive::Kind::notWaiting));
}

TEST_F(NotionSignInSessionTest, ACancelDuringTheRelayCallSupersedesTheStart) {
  // The cancel runs while start() is still waiting for the relay's answer. start() must therefore
  // hold no lock that cancel() needs during the call, and must check afterwards that its attempt
  // still stands.
  relay_.onStart([this] { session_.cancel(); });

  EXPECT_EQ(session_.start(std::ref(browser_)), Start::of(Start::Kind::superseded));
  // A superseded start stops before the browser, so no page opens for a sign-in that was already
  // called off.
  EXPECT_EQ(browser_.calls, 0);
  EXPECT_FALSE(session_.isWaiting());
}

TEST_F(NotionSignInSessionTest, AnAttemptPastItsExpiryStillAcceptsItsCallback) {
  // Worked out before the start, which is exact because the manual clock stands still in between.
  const auto expiry = clock_.now() + std::chrono::seconds(SignInRelay::kLifetimeSeconds);
  const Start started = session_.start(std::ref(browser_));
  EXPECT_EQ(started, Start::opened(expiry));
  EXPECT_EQ(session_.waitingExpiresAt(), expiry);

  // Moves one minute past the expiry. The time is reported through waitingExpiresAt(), but neither
  // isWaiting() nor receive() turns the callback away because of it.
  clock_.advance(std::chrono::seconds(SignInRelay::kLifetimeSeconds + 60));

  EXPECT_TRUE(session_.isWaiting());
  EXPECT_EQ(session_.receive(NotionSealedResult::classify(browser_.sentTo).payload),
            connectedTo(kWorkspace, "Acme"));
}

TEST_F(NotionSignInSessionTest, ABrowserThatWillNotOpenLeavesNothingWaiting) {
  browser_.opens = false;
  // The relay had already answered by the time the browser is asked, so start() has to drop the
  // attempt itself when the opening fails.
  EXPECT_EQ(session_.start(std::ref(browser_)), Start::of(Start::Kind::couldNotOpen));
  EXPECT_FALSE(session_.isWaiting());
  EXPECT_EQ(session_.receive(NotionSealedResult::classify(browser_.sentTo).payload),
            Receive::of(Receive::Kind::notWaiting));
}

TEST_F(NotionSignInSessionTest, TheRelaysStartFailureIsHandedBack) {
  // The failure kind comes from the error text in the relay's body, and start() hands it on
  // unchanged without reaching the browser.
  relay_.failStarts(503, R"({"error":"not_configured"})");
  EXPECT_EQ(session_.start(std::ref(browser_)),
            Start::failed(NotionHelperFailure::of(NotionHelperFailure::Kind::notConfigured)));
  EXPECT_EQ(browser_.calls, 0);
  EXPECT_FALSE(session_.isWaiting());
}

TEST_F(NotionSignInSessionTest, ARelayWhoseCertificateIsNotTrustedIsNeverAsked) {
  // The system's authorities, and another test authority, know nothing of
  // the relay's certificate.
  testing::TlsLoopbackServer stranger;
  // An empty path stands for the system's own authorities; the other is a test authority that did
  // not sign the relay's certificate.
  for (const std::string& authorities : {std::string(), stranger.caFile()}) {
    SCOPED_TRACE(authorities);
    // A session of its own is needed because the fixture's one uses the relay's clients, which do
    // trust its certificate.
    NotionSignInSession session(
        [&] {
          auto transport = NotionHelperClient::Transport::live(
              [] { return true; }, NotionHelperClient::maxAnswerBytes,
              [&] {
                return authorities.empty()
                           ? platform::makeHttpClient(platform::Clock::real())
                           : platform::makeHttpClient(platform::Clock::real(), authorities);
              });
          return std::optional(NotionHelperClient(relay_.url(), "test", std::move(transport)));
        },
        store_, coordinator_, [] { return true; });
    // The handshake fails before a request is sent, so it reads as unreachable, and the relay's
    // count below stays at zero.
    EXPECT_EQ(session.start(std::ref(browser_)),
              Start::failed(NotionHelperFailure::of(NotionHelperFailure::Kind::unreachable)));
    EXPECT_FALSE(session.isWaiting());
  }
  EXPECT_EQ(relay_.startCalls(), 0u);
  EXPECT_EQ(browser_.calls, 0);
}

// Covers the three calls that can meet the switch turned off: receive(), isWaiting() and start().
TEST_F(NotionSignInSessionTest, SwitchedOffNothingStartsAndTheWaitingAttemptEnds) {
  const std::string payload = startAndBrowse();
  enabled_ = false;
  // The attempt is dropped here and not merely paused, so switching on again does not bring it
  // back for the same payload.
  EXPECT_EQ(session_.receive(payload), Receive::of(Receive::Kind::disabled));
  enabled_ = true;
  EXPECT_EQ(session_.receive(payload), Receive::of(Receive::Kind::notWaiting));

  startAndBrowse();
  enabled_ = false;
  // This is the one call made while the switch is off. Asking is enough to end the attempt, as the
  // check after switching on again shows.
  EXPECT_FALSE(session_.isWaiting());
  enabled_ = true;
  EXPECT_FALSE(session_.isWaiting());

  enabled_ = false;
  // Earlier starts did reach the relay, so the count is compared with its value just before and
  // not with zero.
  const std::size_t calls = relay_.startCalls();
  EXPECT_EQ(session_.start(std::ref(browser_)), Start::of(Start::Kind::disabled));
  EXPECT_EQ(relay_.startCalls(), calls);
  EXPECT_FALSE(stored());
}

// The switch is on here, yet a helper callback that returns no client gives the same outcome as a
// switch turned off.
TEST_F(NotionSignInSessionTest, NoRelayClientIsDisabled) {
  NotionSignInSession without{[] { return std::optional<NotionHelperClient>(); }, store_,
                              coordinator_, [] { return true; }};
  EXPECT_EQ(without.start(std::ref(browser_)), Start::of(Start::Kind::disabled));
  EXPECT_EQ(browser_.calls, 0);
}

}  // namespace
}  // namespace klovi::app
