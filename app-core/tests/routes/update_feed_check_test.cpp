/*
 * Runs the update feed check against a loopback HTTP server, with a manual clock and a measurement
 * store, and checks what each outcome leaves in the query and in the store. makeParts() wires the
 * controller and the check together, so a test seeds the store and sets the address before calling
 * it. checkOnce() then runs one check to its end, and lastQuery() shows what the server received.
 * The facts stay in the query until a feed has loaded. Two tests call the static URL and feed
 * functions directly.
 */
#include "klovi/app/routes/update_feed_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "klovi/app/routes/measurement_state.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/loopback_server.h"
#include "measurement_store.h"
#include "signal_waiter.h"

namespace klovi::app {
namespace {

using json::JSONValue;
using Outcome = UpdateFeedCheck::Outcome;
using namespace std::chrono;

constexpr const char* kFeed =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<rss version=\"2.0\"><channel><title>Klovi</title>"
    "<item><title>1.2.0</title></item></channel></rss>\n";

// The feed server: answers as `mode_` says and records every query.
enum class Mode { feed, serverError, notAFeed, cutBody, stall };

class UpdateFeedCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler runs on a thread of the server while the test changes `mode_` on its own thread,
    // hence the atomic.
    server_.server().Get("/appcast.xml", [this](const httplib::Request&, httplib::Response& res) {
      switch (mode_.load()) {
        case Mode::feed:
          res.set_content(kFeed, "application/rss+xml");
          return;
        case Mode::serverError:
          res.status = 500;
          res.set_content("down", "text/plain");
          return;
        case Mode::notAFeed:
          res.set_content("<html><body>hi</body></html>", "text/html");
          return;
        case Mode::cutBody:
          // Promises 4096 bytes, writes 28 and then gives up, so the client sees a body shorter
          // than announced and not merely a document without its end tags.
          res.set_content_provider(4096, "application/rss+xml",
                                   [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                     sink.write("<rss version=\"2.0\"><channel>", 28);
                                     return false;  // the connection drops mid-body
                                   });
          return;
        case Mode::stall:
          server_.gate().wait();
          res.set_content(kFeed, "application/rss+xml");
          return;
      }
    });
    server_.start();
  }

  void makeParts() {
    MeasurementFactsController::Params params;
    params.store = &store_;
    params.clock = &clock_;
    params.analyticsOn = [this] { return store_.defaults().boolValue("SUSendProfileInfo"); };
    params.setupComplete = [] { return false; };
    params.reader = [](const MeasurementObservations::Sources&, bool, platform::Instant) {
      return MeasurementObservations();
    };
    controller_ = std::make_unique<MeasurementFactsController>(std::move(params));
    UpdateFeedCheck::Params check;
    check.http = http_.get();
    check.store = &store_;
    check.clock = &clock_;
    check.controller = controller_.get();
    check.feedAddress = [this] { return address_; };
    // A stalled server ends the check here rather than at the default limit.
    check.limits = {.connectSeconds = 5, .idleSeconds = 1, .totalSeconds = 10};
    check_ = std::make_unique<UpdateFeedCheck>(std::move(check));
    controller_->prepareAtLaunch();
  }

  Outcome checkOnce() {
    // The waiter is set up before check() starts, so a check that finishes early is still counted.
    testing::SignalWaiter done(check_.get(), &UpdateFeedCheck::finished);
    std::optional<Outcome> outcome;
    QObject::connect(check_.get(), &UpdateFeedCheck::finished, check_.get(),
                     [&outcome](Outcome o) { outcome = o; });
    EXPECT_TRUE(check_->check());
    EXPECT_TRUE(done.waitForTotal(1));
    return outcome.value_or(Outcome::off);
  }

  // An empty map means either no request at all or a request without a query, so a test that
  // expects one has to know that a request was made.
  std::map<std::string, std::string> lastQuery() {
    const auto requests = server_.requests();
    return requests.empty() ? std::map<std::string, std::string>{} : requests.back().params;
  }

  bool anyMeasurementKey() {
    for (const auto key : MeasurementState::factKeys) {
      if (store_.object(key)) return true;
    }
    return false;
  }

  klovi::testing::LoopbackServer server_;
  std::atomic<Mode> mode_{Mode::feed};
  testing::MeasurementStore store_;
  // 15 January 2025 is a Wednesday in ISO week 3, which gives the `2025-W03` in the expected
  // facts; the same instant is the stored last check time.
  platform::ManualClock clock_{platform::Instant(sys_days(year(2025) / 1 / 15)) + hours(10)};
  // The client gets the real clock: the manual one stands still unless moved, and the stall case
  // has to run into a time limit.
  std::unique_ptr<platform::HttpClient> http_ = platform::makeHttpClient(platform::Clock::real());
  std::string address_;
  std::unique_ptr<MeasurementFactsController> controller_;
  std::unique_ptr<UpdateFeedCheck> check_;
};

TEST_F(UpdateFeedCheckTest, AsBuiltNothingIsSentAndNothingMeasured) {
  makeParts();
  EXPECT_EQ(checkOnce(), Outcome::off);
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_EQ(store_.document(), "");
}

TEST_F(UpdateFeedCheckTest, FactsGoUntilAFeedLoadsAndSwitchingOffForgetsThem) {
  store_.seed("SUSendProfileInfo", JSONValue::boolean(true));
  address_ = server_.url("/appcast.xml");
  makeParts();
  const std::map<std::string, std::string> facts = {{"klovi_facts", "install"},
                                                    {"klovi_week", "2025-W03"}};
  // Each failure has to leave `installSent` false, so the next round expects the same facts again.
  // The gate stays shut through the loop, so the stalled check ends by its own limit.
  for (const Mode failing : {Mode::serverError, Mode::notAFeed, Mode::cutBody, Mode::stall}) {
    mode_ = failing;
    EXPECT_EQ(checkOnce(), Outcome::failed) << static_cast<int>(failing);
    EXPECT_EQ(lastQuery(), facts) << static_cast<int>(failing);
    EXPECT_FALSE(MeasurementState::load(store_).installSent);
  }
  server_.gate().open();
  mode_ = Mode::feed;
  EXPECT_EQ(checkOnce(), Outcome::loaded);
  EXPECT_EQ(lastQuery(), facts);
  EXPECT_TRUE(MeasurementState::load(store_).installSent);
  EXPECT_EQ(checkOnce(), Outcome::loaded);
  EXPECT_EQ(lastQuery(), (std::map<std::string, std::string>{}));
  for (const auto& request : server_.requests()) EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(store_.object("SUHasLaunchedBefore"), JSONValue::boolean(true));
  EXPECT_EQ(store_.object("SULastCheckTime"), JSONValue::string("2025-01-15T10:00:00Z"));

  ASSERT_TRUE(store_.defaults().set("SUSendProfileInfo", JSONValue::boolean(false)));
  controller_->analyticsDidChange();
  EXPECT_FALSE(anyMeasurementKey());
}

TEST_F(UpdateFeedCheckTest, ItemsAreAppendedPercentEncoded) {
  EXPECT_EQ(UpdateFeedCheck::feedUrl("https://x.test/a.xml", {{"klovi_facts", "install,label"},
                                                              {"klovi_week", "2025-W03"}}),
            "https://x.test/a.xml?klovi_facts=install%2Clabel&klovi_week=2025-W03");
  // An address that already has a query gets its items after `&` instead of `?`. Inside a value a
  // space becomes %20 and `&` becomes %26, so the value cannot end its item early.
  EXPECT_EQ(UpdateFeedCheck::feedUrl("https://x.test/a.xml?ch=beta", {{"k", "a b&c"}}),
            "https://x.test/a.xml?ch=beta&k=a%20b%26c");
  EXPECT_EQ(UpdateFeedCheck::feedUrl("https://x.test/a.xml", {}), "https://x.test/a.xml");
}

TEST_F(UpdateFeedCheckTest, OnlyAWholeRssDocumentIsAFeed) {
  EXPECT_TRUE(UpdateFeedCheck::isFeed(kFeed));
  EXPECT_TRUE(UpdateFeedCheck::isFeed("<rss/>"));
  // The start is good but the end tags are missing, as in the cut body case. The Atom line below
  // is complete XML and fails on its root element.
  EXPECT_FALSE(UpdateFeedCheck::isFeed("<rss version=\"2.0\"><channel>"));
  EXPECT_FALSE(UpdateFeedCheck::isFeed("<feed xmlns=\"http://www.w3.org/2005/Atom\"/>"));
  EXPECT_FALSE(UpdateFeedCheck::isFeed("rss"));
  EXPECT_FALSE(UpdateFeedCheck::isFeed(""));
}

}  // namespace
}  // namespace klovi::app
