// The Notion destination card's model. Its background steps run when the
// test says (a queue the test drains on its own thread, as the serial
// queue would, one at a time), and their reports come back through the
// event loop. The workspace setup is the real one over the loopback
// Notion; the sign-in session, the browser, the readiness and the
// disconnect are the test's, since their own tests cover them.
#include "klovi/app/notion/notion_destination_setup.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <deque>

#include "klovi/delivery/notion/fixed_notion_credentials.h"
#include "klovi/delivery/notion/notion_http_sender.h"
#include "signal_waiter.h"
#include "support/notion_loopback_server.h"

namespace klovi::app {
namespace {

using Card = NotionDestinationSetup;
using Kind = Card::Stage::Kind;
using Page = NotionWorkspaceSetup::Page;
using Start = NotionSignInSession::StartOutcome;
using Receive = NotionSignInSession::ReceiveOutcome;
using Readiness = NotionConnectionCredentials::Readiness;

constexpr const char* kToken = "ntn_card_token";
constexpr const char* kWorkspace = "01234567-89ab-cdef-0123-456789abcdef";
constexpr const char* kHome = "11111111-0000-4000-8000-000000000001";
constexpr const char* kOther = "11111111-0000-4000-8000-000000000002";

// Builds the outcome of a callback that connected. The workspace name given here is the one the
// card later shows in its labels.
Receive connectedTo(std::string workspace, std::optional<std::string> name = "Acme") {
  Receive outcome = Receive::of(Receive::Kind::connected);
  outcome.workspaceID = std::move(workspace);
  outcome.workspaceName = std::move(name);
  return outcome;
}

// A selection as it would have been saved earlier. The append mode and the note are the two parts
// the tests vary: hydrate() turns them into the quick note placement and the pinned page title.
NotionSelection savedSelection(std::string appendMode = "periodic", std::string note = "") {
  return NotionSelection{kWorkspace,
                         "Acme",
                         kHome,
                         "Home",
                         "5d000000-0000-4000-8000-000000000001",
                         std::move(appendMode),
                         std::move(note)};
}

// Builds the card over dependencies that read the fixture's fields when they are called, not when
// the card is made. A test can therefore change the token, the readiness or the start outcome at
// any time and the next step sees it. The counters and the list of disconnected workspaces record
// what the card asked for.
class NotionDestinationSetupTest : public ::testing::Test {
 protected:
  NotionDestinationSetupTest() {
    Card::Dependencies deps;
    deps.isEnabled = [this] { return enabled_; };
    // Stands in for the session's start. The browser is offered the begin URL only when the
    // outcome is `opened`, and a false from `open` turns the result into `couldNotOpen`. That
    // `open` is the card's own callback, which may refuse before it reaches openURL.
    deps.start = [this](const std::function<bool(const std::string&)>& open) {
      ++starts_;
      if (beforeOpen_) beforeOpen_();
      if (startOutcome_.kind == Start::Kind::opened) {
        if (!open("https://relay.test/notion/begin?state=s"))
          return Start::of(Start::Kind::couldNotOpen);
      }
      return startOutcome_;
    };
    deps.cancel = [this] { ++sessionCancels_; };
    deps.openURL = [this](const std::string&) {
      ++browserOpens_;
      return true;
    };
    // A new setup is made on each call with the token of that moment, but the transport and the
    // rate gate belong to the fixture, so a hold on the gate reaches setups made later.
    deps.setup = [this](const std::string& workspace) -> std::optional<NotionWorkspaceSetup> {
      if (!setupAvailable_) return std::nullopt;
      return NotionWorkspaceSetup(
          workspace, transport_,
          std::make_shared<delivery::FixedNotionCredentials>(delivery::NotionAccessToken(token_)),
          gate_, platform::Clock::real());
    };
    deps.readiness = [this](const std::string&) { return readiness_; };
    deps.disconnect = [this](const std::string& workspace, const std::optional<AppEnvironment>&) {
      disconnected_.push_back(workspace);
      return disconnectResult_;
    };
    // No environment means the profiles cannot be read, which differs from an empty list: the
    // first stops the setup, the second lets it go on to make a table.
    deps.existingProfiles = [](const std::optional<AppEnvironment>& environment)
        -> std::optional<std::vector<delivery::DestinationProfile>> {
      if (!environment) return std::nullopt;
      return std::vector<delivery::DestinationProfile>{};
    };
    // Steps are kept, not run, so a test can look at the card between asking for work and doing
    // it.
    deps.work = [this](std::function<void()> step) { queue_.push_back(std::move(step)); };
    deps.now = [this] { return now_; };
    deps.monotonicSeconds = [this] { return monotonic_; };
    model_ = std::make_unique<Card>(std::move(deps));
    model_->setEnvironment(AppEnvironment("/repo", "/state", "/home"));
  }

  // Runs the queued steps in order and delivers their reports.
  void settle() {
    // Each step is taken off the queue before it runs, and its reports are processed before the
    // next one. A step queued by a report is run in the same call, so the loop ends when the whole
    // chain has ended. The last processing of events serves calls made with an empty queue.
    while (!queue_.empty()) {
      auto step = std::move(queue_.front());
      queue_.pop_front();
      step();
      QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
  }

  // connect(), the start answered `opened`, the callback received.
  void signIn(Receive outcome = connectedTo(kWorkspace)) {
    // The start has to be settled before the callback is handed over, as in real use. The attempt
    // is read from the card at that point, because an outcome for any other attempt is dropped.
    model_->connect();
    settle();
    model_->signInFinished(outcome, model_->standingAttempt());
    settle();
  }

  bool enabled_ = true;
  int starts_ = 0;
  int sessionCancels_ = 0;
  int browserOpens_ = 0;
  // The wait ends at hour 500000 while now_ stands at hour 480000, so it does not run out during a
  // test. The expiry tests replace this with now_ itself, which is due at once.
  Start startOutcome_ =
      Start::opened(std::chrono::system_clock::time_point(std::chrono::hours(500000)));
  std::function<void()> beforeOpen_;
  bool setupAvailable_ = true;
  std::string token_ = kToken;
  Readiness readiness_ = Readiness::ready;
  std::optional<NotionDisconnect::Result> disconnectResult_;
  std::vector<std::string> disconnected_;
  std::chrono::system_clock::time_point now_{std::chrono::hours(480000)};
  // A clock apart from now_, in seconds. It measures the age of a reconnect request, while now_ is
  // what the end of a sign-in is compared with.
  double monotonic_ = 100;
  std::deque<std::function<void()>> queue_;

  delivery::testing::NotionLoopbackServer notion_{kToken};
  std::unique_ptr<platform::HttpClient> client_ = platform::makeHttpClient(platform::Clock::real());
  delivery::NotionHttpSender sender_{*client_, notion_.origin()};
  std::shared_ptr<delivery::NotionTransport> transport_ =
      std::make_shared<delivery::DeadlineEnforcedNotionTransport>(sender_, platform::Clock::real());
  delivery::NotionRateGate gate_;
  // Declared last so that the card is destroyed first, while the queue, the server and the other
  // members its dependencies refer to still exist.
  std::unique_ptr<Card> model_;
};

TEST_F(NotionDestinationSetupTest, ASignInWithOneSharedPageEndsConnected) {
  notion_.sharePage(kHome, "Home");
  EXPECT_EQ(model_->stage(), Card::Stage::of(Kind::idle));

  model_->connect();
  // The card waits as soon as connect() returns, before the queued step has asked the relay for
  // anything. It still waits after the browser has opened, since the callback is what moves it on.
  EXPECT_EQ(model_->stage(), Card::Stage::of(Kind::waiting));
  settle();
  EXPECT_EQ(starts_, 1);
  EXPECT_EQ(browserOpens_, 1);
  EXPECT_EQ(model_->stage(), Card::Stage::of(Kind::waiting));

  model_->signInFinished(connectedTo(kWorkspace), model_->standingAttempt());
  // The outcome is taken at once on the calling thread; finding the page and making the table are
  // left to the queue.
  EXPECT_EQ(model_->stage(), Card::Stage::of(Kind::working));
  settle();

  EXPECT_EQ(model_->stage(), Card::Stage::of(Kind::connected));
  EXPECT_EQ(model_->message(), std::nullopt);
  EXPECT_EQ(model_->completedSetups(), 1);
  ASSERT_TRUE(model_->selection().has_value());
  // With a single shared page there is nothing to choose, so the card goes straight to the table.
  // A new setup starts with the daily placement, written as "periodic", and no pinned note.
  EXPECT_EQ(*model_->selection(),
            (NotionSelection{kWorkspace, "Acme", kHome, "Home",
                             notion_.tables().front().dataSourceId, "periodic", ""}));
  EXPECT_EQ(model_->connectedText(), "Connected \u00b7 Acme");
  EXPECT_EQ(model_->placeLabel(), "Home (Acme)");
}

TEST_F(NotionDestinationSetupTest, SeveralSharedPagesAreOfferedAndOnlyAListedOneIsTaken) {
  notion_.sharePage(kHome, "Home");
  notion_.sharePage(kOther, "Projects");
  signIn();
  ASSERT_EQ(model_->stage(),
            (Card::Stage{Kind::choosingPage, {{kHome, "Home"}, {kOther, "Projects"}}}));
  EXPECT_EQ(model_->choices().size(), 2u);

  // Pages are matched by id. This one has a title that was offered but an id that was not, so the
  // choice is ignored and no step is queued.
  model_->choose({"99999999-0000-4000-8000-000000000009", "Home"});
  EXPECT_EQ(model_->stage().kind, Kind::choosingPage);
  EXPECT_TRUE(queue_.empty());

  // The id was offered, so the choice is taken, but the title comes from the offered list: the
  // selection below says "Projects", not the text passed in here.
  model_->choose({kOther, "A title the card never showed"});
  EXPECT_EQ(model_->stage(), Card::Stage::of(Kind::working));
  EXPECT_TRUE(model_->choices().empty());
  settle();
  EXPECT_EQ(model_->stage(), Card::Stage::of(Kind::connected));
  EXPECT_EQ(model_->selection()->pageID, kOther);
  EXPECT_EQ(model_->selection()->pageTitle, "Projects");
  EXPECT_EQ(notion_.tables().front().pageId, kOther);
  EXPECT_EQ(model_->completedSetups(), 1);
}

TEST_F(NotionDestinationSetupTest, StartOutcomesOtherThanOpenedReturnToRest) {
  // Every outcome but `superseded` is worded as a failure. That one is last, after a case that
  // left a message, so its empty message also shows that a new attempt clears the old text.
  const std::pair<Start, std::optional<std::string>> cases[] = {
      {Start::failed(NotionHelperFailure::of(NotionHelperFailure::Kind::unreachable)),
       std::string(Card::couldNotConnect)},
      {Start::of(Start::Kind::disabled), std::string(Card::couldNotConnect)},
      {Start::of(Start::Kind::refusedBeginURL), std::string(Card::couldNotConnect)},
      {Start::of(Start::Kind::couldNotOpen), std::string(Card::couldNotConnect)},
      {Start::of(Start::Kind::superseded), std::nullopt},
  };
  // The unconfigured pass has to come first, because hydrate() leaves a configured selection
  // behind and the card then rests on reconnect instead of idle.
  for (const bool configured : {false, true}) {
    for (const auto& [outcome, message] : cases) {
      SCOPED_TRACE(::testing::Message() << outcome << (configured ? ", configured" : ""));
      if (configured) {
        readiness_ = Readiness::notConnected;
        model_->hydrate(savedSelection());
      }
      startOutcome_ = outcome;
      model_->connect();
      settle();
      EXPECT_EQ(model_->stage(), Card::Stage::of(configured ? Kind::reconnect : Kind::idle));
      EXPECT_EQ(model_->message(), message);
    }
  }
}

TEST_F(NotionDestinationSetupTest, CallbackOutcomesMoveTheCardOrLeaveItWaiting) {
  Receive locked = Receive::of(Receive::Kind::storeFailed);
  // A failed store is worded by its cause when the cause is a locked keyring, since the user can
  // act on that. The plain storeFailed in the table carries no error and gets the general text.
  locked.storeError = NotionTokenStoreError{"keychain add failed: the desktop keyring is locked",
                                            NotionTokenStoreError::Kind::locked};
  // Failures and a denial end the attempt, and a denial has no message because the user chose it.
  // The last three outcomes say nothing about this attempt's success, so the card goes on waiting
  // for the right callback.
  const std::tuple<Receive, Kind, std::optional<std::string>> cases[] = {
      {Receive::of(Receive::Kind::failed), Kind::idle, std::string(Card::couldNotConnect)},
      {Receive::of(Receive::Kind::storeFailed), Kind::idle, std::string(Card::couldNotConnect)},
      {locked, Kind::idle, std::string(NotionTokenStoreError::keyringLockedText)},
      {Receive::of(Receive::Kind::denied), Kind::idle, std::nullopt},
      {Receive::of(Receive::Kind::ignored), Kind::waiting, std::nullopt},
      {Receive::of(Receive::Kind::notWaiting), Kind::waiting, std::nullopt},
      {Receive::of(Receive::Kind::disabled), Kind::waiting, std::nullopt},
  };
  for (const auto& [outcome, stage, message] : cases) {
    SCOPED_TRACE(::testing::Message() << outcome);
    signIn(outcome);
    EXPECT_EQ(model_->stage(), Card::Stage::of(stage));
    EXPECT_EQ(model_->message(), message);
  }
  // A callback for an attempt that is not the standing one changes nothing.
  model_->connect();
  settle();
  // Kept before the cancel, so the first call below brings an attempt that once stood and no
  // longer does.
  const void* standing = model_->standingAttempt();
  model_->cancel();
  model_->signInFinished(connectedTo(kWorkspace), standing);
  // Null is what standingAttempt() returns when no attempt stands, so comparing the two pointers
  // alone would accept this callback as a match.
  model_->signInFinished(connectedTo(kWorkspace), nullptr);
  EXPECT_EQ(model_->stage(), Card::Stage::of(Kind::idle));
  EXPECT_TRUE(queue_.empty());
}

TEST_F(NotionDestinationSetupTest, DiscoveryFailuresRestWithTheirMessage) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string message;
  };
  // In this order: each case undoes the one before, and a held gate
  // cannot be undone.
  const Case cases[] = {
      {"no shared page", [] {}, std::string(Card::sharePage)},
      {"a token Notion refuses", [this] { token_ = "ntn_refused"; },
       std::string(Card::couldNotConnect)},
      {"no setup for the workspace",
       [this] {
         token_ = kToken;
         setupAvailable_ = false;
       },
       std::string(Card::couldNotSetUp)},
      {"no environment for the profiles",
       [this] {
         // The setup is back and a page is shared, so neither the case before nor the missing page
         // of the first case can explain the message. What is left is the unset environment, for
         // which existingProfiles returns nothing.
         setupAvailable_ = true;
         notion_.sharePage(kHome, "Home");
         model_->setEnvironment(std::nullopt);
       },
       std::string(Card::couldNotSetUp)},
      {"a closed rate gate", [this] { gate_.hold(60, std::chrono::system_clock::now()); },
       std::string(Card::askedToWait)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The hold in the last case is counted from the system clock and not from now_, because the
    // setup is built with the real clock. Sixty seconds is long enough for the sign-in that
    // follows to meet a closed gate.
    c.arrange();
    signIn();
    EXPECT_EQ(model_->stage(), Card::Stage::of(Kind::idle));
    EXPECT_EQ(model_->message(), c.message);
    EXPECT_EQ(model_->completedSetups(), 0);
  }
}

TEST_F(NotionDestinationSetupTest, ACancelBeforeTheBrowserOpensKeepsItShut) {
  // The hook runs inside the start, after the relay was asked and before the browser is offered
  // the URL, which is the latest moment at which a cancel can still keep it shut.
  beforeOpen_ = [this] { model_->cancel(); };
  model_->connect();
  settle();
  EXPECT_EQ(starts_, 1);
  EXPECT_EQ(browserOpens_, 0);
  EXPECT_EQ(model_->stage(), Card::Stage::of(Kind::idle));
  // The refused open makes the start report `couldNotOpen`, which is normally worded as a failure.
  // Here the attempt was already cancelled, so the report must leave no message.
  EXPECT_EQ(model_->message(), std::nullopt);
  EXPECT_EQ(model_->standingAttempt(), nullptr);
}

TEST_F(NotionDestinationSetupTest, AnOpenedStartThatArrivesAfterACancelIsDropped) {
  startOutcome_ = Start::opened(now_);  // taken, it would end the wait at once
  model_->connect();
  // The step is run by hand instead of through settle(), which would also process events and
  // deliver the report before the cancel.
  auto step = std::move(queue_.front());
  queue_.pop_front();
  step();  // the relay answered and the browser opened; the report is on its way
  model_->cancel();
  model_->connect();  // a new attempt waits; its own step has not run
  // The first pass delivers the old attempt's report. The second gives an expiry started by that
  // report the chance to fire, which would take the card out of waiting and fail the check below.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(model_->stage(), Card::Stage::of(Kind::waiting));
  EXPECT_NE(model_->standingAttempt(), nullptr);
}

TEST_F(NotionDestinationSetupTest, ASecondConnectBeforeTheFirstStartsAsksTheRelayOnce) {
  model_->connect();
  model_->connect();
  settle();
  // Two calls lead to one start, and an attempt must still stand afterwards, or the callback from
  // the browser would have nothing to match.
  EXPECT_EQ(starts_, 1);
  EXPECT_EQ(model_->stage(), Card::Stage::of(Kind::waiting));
  EXPECT_NE(model_->standingAttempt(), nullptr);
}

TEST_F(NotionDestinationSetupTest, ConnectWhileSwitchedOffChangesNothing) {
  // A failed sign-in leaves a message on the card. An accepted connect() would clear it, so
  // finding it unchanged shows that the call was turned away before it touched anything.
  signIn(Receive::of(Receive::Kind::failed));
  ASSERT_EQ(model_->message(), std::string(Card::couldNotConnect));
  enabled_ = false;
  model_->connect();
  EXPECT_EQ(model_->stage(), Card::Stage::of(Kind::idle));
  EXPECT_EQ(model_->message(), std::string(Card::couldNotConnect));
  EXPECT_TRUE(queue_.empty());
}

TEST_F(NotionDestinationSetupTest, ExpiryRestsTheCardAndALateCallbackStillConnects) {
  notion_.sharePage(kHome, "Home");
  for (const bool configured : {false, true}) {
    SCOPED_TRACE(configured ? "configured" : "not configured");
    if (configured) {
      readiness_ = Readiness::notConnected;
      model_->hydrate(savedSelection());
    }
    startOutcome_ = Start::opened(now_);  // already due
    model_->connect();
    // Made after connect(), so that the change to waiting is not counted, and before settle(), so
    // that an expiry which fires while events are processed is not missed.
    testing::SignalWaiter rested(model_.get(), &Card::changed);
    settle();
    ASSERT_TRUE(rested.waitForTotal(1));
    EXPECT_EQ(model_->stage(), Card::Stage::of(configured ? Kind::reconnect : Kind::idle));
    // Running out of time is not worded as a failure; the card just returns to where it rests.
    EXPECT_EQ(model_->message(), std::nullopt);
  }
  // Expiry ends the wait on screen but, unlike a cancel, leaves the attempt standing, so its
  // callback still matches. The card ends connected although readiness_ says notConnected, because
  // a setup just completed does not depend on it.
  model_->signInFinished(connectedTo(kWorkspace), model_->standingAttempt());
  settle();
  EXPECT_EQ(model_->stage(), Card::Stage::of(Kind::connected));
}

TEST_F(NotionDestinationSetupTest, DisconnectOutcomesAreWorded) {
  NotionHelperClient::RevokeOutcome revoked;
  revoked.kind = NotionHelperClient::RevokeOutcome::Kind::revoked;
  NotionHelperClient::RevokeOutcome failed;
  failed.kind = NotionHelperClient::RevokeOutcome::Kind::failed;
  struct Case {
    const char* name;
    std::optional<NotionDisconnect::Result> result;
    // Idle in this table means the card at rest. The check in the loop turns it into reconnect,
    // because hydrate() has left a configured selection.
    Kind stage;
    std::optional<std::string> message;
    bool selectionKept;
  };
  // The deletion decides the stage: without it, or without a result, the card stays connected and
  // keeps its selection. Once deleted, the message depends on the revoke. A failed one, or tokens
  // that could not be read, asks the user to remove the connection in Notion; having nothing to
  // revoke needs no message.
  const Case cases[] = {
      {"revoked and deleted", NotionDisconnect::Result{revoked, true, false}, Kind::idle,
       std::nullopt, false},
      {"nothing to revoke", NotionDisconnect::Result{std::nullopt, true, false}, Kind::idle,
       std::nullopt, false},
      {"the revoke failed", NotionDisconnect::Result{failed, true, false}, Kind::idle,
       std::string(Card::disconnectedRemoveConnection), false},
      {"unreadable tokens", NotionDisconnect::Result{std::nullopt, true, true}, Kind::idle,
       std::string(Card::disconnectedRemoveConnection), false},
      {"not deleted", NotionDisconnect::Result{revoked, false, false}, Kind::connected,
       std::string(Card::couldNotDisconnect), true},
      {"no result", std::nullopt, Kind::connected, std::string(Card::couldNotDisconnect), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model_->hydrate(savedSelection());
    ASSERT_EQ(model_->stage(), Card::Stage::of(Kind::connected));
    model_->forgetConfigured();
    model_->hydrate(savedSelection());
    disconnectResult_ = c.result;
    model_->disconnect();
    EXPECT_EQ(model_->stage(), Card::Stage::of(Kind::working));
    settle();
    // Rest is reconnect while the saved selection is known.
    EXPECT_EQ(model_->stage(), Card::Stage::of(c.stage == Kind::idle ? Kind::reconnect : c.stage));
    EXPECT_EQ(model_->message(), c.message);
    EXPECT_EQ(model_->selection().has_value(), c.selectionKept);
    EXPECT_EQ(disconnected_.back(), kWorkspace);
  }
}

TEST_F(NotionDestinationSetupTest, DisconnectWithoutAWorkspaceDoesNothing) {
  model_->disconnect();
  EXPECT_TRUE(queue_.empty());
  // With no workspace selected the call returns before it touches the sign-in session or queues a
  // step.
  EXPECT_EQ(sessionCancels_, 0);
  EXPECT_EQ(model_->stage(), Card::Stage::of(Kind::idle));
}

TEST_F(NotionDestinationSetupTest, ASavedSelectionIsRestoredByItsReadiness) {
  // The mode "note" pins the page named beside it, and a mode the card does not know, here
  // "monthly", falls back to daily.
  const std::tuple<std::string, std::string, NotionQuickNotePlacement> placements[] = {
      {"periodic", "", NotionQuickNotePlacement::daily},
      {"weekly", "", NotionQuickNotePlacement::weekly},
      {"note", "  Inbox  ", NotionQuickNotePlacement::pinned},
      {"monthly", "", NotionQuickNotePlacement::daily},
  };
  for (const auto& [mode, note, placement] : placements) {
    SCOPED_TRACE(mode);
    model_->hydrate(savedSelection(mode, note));
    EXPECT_EQ(model_->quickNotePlacement(), placement);
    // The title is given back with its spaces, "  Inbox  ", as it was saved.
    EXPECT_EQ(model_->pinnedPageTitle(), note);
    EXPECT_TRUE(model_->hydrated());
    EXPECT_EQ(model_->stage(), Card::Stage::of(Kind::connected));
  }
  // Missing and unreadable tokens look the same to the user: the selection is kept and the card
  // offers to reconnect, without a message.
  for (const Readiness readiness : {Readiness::notConnected, Readiness::unreadable}) {
    readiness_ = readiness;
    model_->hydrate(savedSelection());
    EXPECT_EQ(model_->stage(), Card::Stage::of(Kind::reconnect));
    EXPECT_EQ(model_->message(), std::nullopt);
  }
  // resume() of a workspace whose tokens are gone forgets it.
  EXPECT_FALSE(model_->resume(savedSelection()));
  // Where hydrate() would rest on reconnect, a refused resume() drops both the selection on screen
  // and the configured one, so the card is idle. The readiness is still `unreadable` from the last
  // pass of the loop.
  EXPECT_EQ(model_->stage(), Card::Stage::of(Kind::idle));
  EXPECT_EQ(model_->selection(), std::nullopt);
  EXPECT_EQ(model_->configured(), std::nullopt);
  readiness_ = Readiness::ready;
  EXPECT_TRUE(model_->resume(savedSelection()));
}

TEST_F(NotionDestinationSetupTest, ASetupOfThisSessionStaysOnScreenOverAnotherSavedOne) {
  notion_.sharePage(kHome, "Home");
  signIn();
  ASSERT_EQ(model_->stage(), Card::Stage::of(Kind::connected));
  const NotionSelection live = *model_->selection();

  NotionSelection other = savedSelection();
  other.pageID = kOther;
  // A setup completed in this session wins over a different saved selection: the screen keeps the
  // live one, configured() takes the saved one, and hydrated() is false because the two differ.
  model_->hydrate(other);
  EXPECT_EQ(model_->selection(), live);
  EXPECT_FALSE(model_->hydrated());
  EXPECT_EQ(model_->configured(), other);
  model_->forgetConfigured();
  EXPECT_EQ(model_->selection(), live);

  // Once the saved selection equals the live one, the card counts as hydrated again.
  model_->hydrate(live);
  EXPECT_TRUE(model_->hydrated());
  EXPECT_EQ(model_->configured(), live);
}

TEST_F(NotionDestinationSetupTest, WhileASignInRunsTheSavedSelectionOnlyChangesWhereItRests) {
  readiness_ = Readiness::notConnected;
  model_->hydrate(savedSelection());
  model_->connect();
  model_->hydrate(savedSelection("weekly"));  // ignored: a setup is under way
  EXPECT_EQ(model_->configured(), savedSelection());
  // Forgetting the saved selection must not disturb the running attempt. It shows later, when the
  // failed callback brings the card to rest on idle instead of reconnect.
  model_->forgetConfigured();
  EXPECT_EQ(model_->stage(), Card::Stage::of(Kind::waiting));
  settle();
  model_->signInFinished(Receive::of(Receive::Kind::failed), model_->standingAttempt());
  EXPECT_EQ(model_->stage(), Card::Stage::of(Kind::idle));
}

TEST_F(NotionDestinationSetupTest, AReconnectRequestStartsOnceWithinTenSecondsForItsProfile) {
  readiness_ = Readiness::notConnected;
  model_->hydrate(savedSelection());
  struct Case {
    double after;
    std::optional<std::string> profile;
    bool enabledThen;
    bool starts;
  };
  // The window includes its end: 10 seconds starts, 10.5 does not. An age of -1, from a clock that
  // went back, is refused too, as are another profile, no profile and a switch turned off after
  // the request.
  const Case cases[] = {
      {10, "notion", true, true}, {10.5, "notion", true, false},  {-1, "notion", true, false},
      {1, "other", true, false},  {1, std::nullopt, true, false}, {1, "notion", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.after << " s, " << c.profile.value_or("(none)"));
    // Brings the card back from the waiting stage of a case that started, so each case begins at
    // rest on reconnect.
    model_->cancel();
    enabled_ = true;
    model_->requestReconnect("notion");
    monotonic_ += c.after;
    enabled_ = c.enabledThen;
    EXPECT_EQ(model_->startRequestedReconnect(c.profile), c.starts);
    EXPECT_EQ(model_->stage().kind, c.starts ? Kind::waiting : Kind::reconnect);
    // The request is used up by the first call even when that call refused it, so a later visit
    // cannot start a sign-in by surprise.
    EXPECT_FALSE(model_->startRequestedReconnect(c.profile));  // used once
    // Puts the clock back to 100, so that each case's age is counted from the same moment.
    monotonic_ -= c.after;
  }
  // Not recorded while Notion is off.
  model_->cancel();
  enabled_ = false;
  model_->requestReconnect("notion");
  // Switched on again before asking, so the refusal can come only from the request not having been
  // kept.
  enabled_ = true;
  EXPECT_FALSE(model_->startRequestedReconnect("notion"));
}

TEST_F(NotionDestinationSetupTest, LabelsAreMadeFromTheModel) {
  struct Case {
    std::string pageTitle;
    std::string workspaceName;
    std::optional<std::string> placeLabel;
    std::string connectedText;
  };
  // A line break in a title becomes a space, giving "Team notes (Acme)". A blank page title gives
  // no place label at all, while a blank workspace name drops just its own part, the brackets in
  // one text and the dot in the other.
  const Case cases[] = {
      {"Team\nnotes", "Acme", "Team notes (Acme)", "Connected \u00b7 Acme"},
      {" \t ", "Acme", std::nullopt, "Connected \u00b7 Acme"},
      {"Home", "", "Home", "Connected"},
      {"Home", "  Acme  ", "Home (Acme)", "Connected \u00b7 Acme"},
      {"Home", " \n ", "Home", "Connected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pageTitle + "|" + c.workspaceName);
    NotionSelection saved = savedSelection();
    saved.pageTitle = c.pageTitle;
    saved.workspaceName = c.workspaceName;
    model_->hydrate(saved);
    EXPECT_EQ(model_->placeLabel(), c.placeLabel);
    EXPECT_EQ(model_->connectedText(), c.connectedText);
  }
  // Only the pinned placement needs a title, and one made of white space, such as " \n ", counts
  // as missing.
  const std::tuple<NotionQuickNotePlacement, std::string, bool> complete[] = {
      {NotionQuickNotePlacement::daily, "", true},
      {NotionQuickNotePlacement::weekly, "", true},
      {NotionQuickNotePlacement::pinned, " \n ", false},
      {NotionQuickNotePlacement::pinned, "Inbox", true},
  };
  for (const auto& [placement, title, expected] : complete) {
    model_->setQuickNotePlacement(placement);
    model_->setPinnedPageTitle(title);
    EXPECT_EQ(model_->hasCompleteQuickNotePlacement(), expected) << title;
  }
  EXPECT_EQ(Card::label(NotionQuickNotePlacement::daily), "Daily page");
  EXPECT_EQ(Card::label(NotionQuickNotePlacement::weekly), "Weekly page");
  EXPECT_EQ(Card::label(NotionQuickNotePlacement::pinned), "Pinned page");
}

}  // namespace
}  // namespace klovi::app
