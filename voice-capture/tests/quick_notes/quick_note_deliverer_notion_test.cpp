// Quick notes into Notion through the application's router: real HTTP to
// delivery-core's loopback Notion server, the delivery router journalling
// into a real state folder, the deliverer's store under a temporary HOME.
#include <gtest/gtest.h>

#include <filesystem>

#include "klovi/app/destinations/quick_note_sinks_router.h"
#include "klovi/delivery/notion/fixed_notion_credentials.h"
#include "klovi/delivery/notion/notion_http_sender.h"
#include "klovi/delivery/notion/notion_rate_gate.h"
#include "klovi/delivery/notion/notion_transport.h"
#include "klovi/platform/calendar.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/http_client.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/voice/quick_notes/quick_note_deliverer.h"
#include "quick_note_delivery_fixture.h"
#include "support/notion_loopback_server.h"

namespace klovi::voice {
namespace {

using Outcome = QuickNoteOutcome;

// Both the server and the fixed credentials are built from this one constant, so the two sides
// cannot drift apart.
constexpr const char* kToken = "ntn_quicknote_token_0106";
// Seeded into the server's model and written into the profile as data_source_id; the two must
// match for the page to be found.
constexpr const char* kSource = "fedcba98-7654-3210-fedc-ba9876543210";
constexpr const char* kHome = "e0000000-0000-4000-8000-000000000001";
// 2027-01-03 08:05:00 UTC.
const auto kCaptured = platform::fromUnixSeconds(1798963500);

class QuickNoteDelivererNotionTest : public ::testing::Test {
 protected:
  // Runs after all members exist, so the server is seeded and the destinations file written before
  // the first delivery, though after router_ was built.
  QuickNoteDelivererNotionTest() {
    server_.inspect(
        [](delivery::ScriptedNotionTransport& model) { model.seed(kHome, std::nullopt, kSource); });
    klovi::testing::writeFile(
        destinations_,
        std::string(R"({"v":1,"profiles":[{"profile_id":"notion","connector":"notion",)") +
            R"("credential_ref":"work","config":{"data_source_id":")" + kSource +
            R"(","append_mode":"periodic"}}],"defaults":{"quick-note":"notion"}})");
  }
  app::QuickNoteSinksRouter router() {
    app::QuickNoteSinksRouter::Factories f;
    const std::map<std::string, std::string> env = {{"HOME", dir_.path()},
                                                    {"KLOVI_DESTINATIONS_FILE", destinations_}};
    f.loaderEnv = [env] { return env; };
    // The quick-note default names a Notion profile, so the Apple Notes sink gets no automation
    // and an empty gate.
    f.sink = [this] {
      return app::NotesQuickNoteSink(dir_ / "state", nullptr, app::NotesAutomationGate({}), sys_,
                                     platform::TimeZone::utc());
    };
    f.notionSink = [this] {
      return std::optional<app::NotionQuickNoteSink>(app::NotionQuickNoteSink(
          dir_ / "state", [] { return true; },
          [this](const std::optional<std::string>& ref)
              -> std::optional<app::NotionQuickNoteSink::Connection> {
            // Must equal the profile's credential_ref. Another reference, or none, yields no
            // connection at all.
            if (ref != "work") return std::nullopt;
            // Each connection wraps the one shared sender_ in a transport that enforces deadlines
            // on the real clock.
            return app::NotionQuickNoteSink::Connection{
                std::make_shared<delivery::DeadlineEnforcedNotionTransport>(
                    sender_, platform::Clock::real()),
                std::make_shared<delivery::FixedNotionCredentials>(
                    delivery::NotionAccessToken(kToken))};
          },
          sys_, gate_, platform::TimeZone::utc(),
          [this] { return "QN" + std::to_string(++chains_); }));
    };
    f.notionEnabled = [] { return true; };
    return app::QuickNoteSinksRouter(f, sys_, nullptr);
  }
  // No clock is set here, unlike in the Apple Notes fixture: these tests only deliver, and the
  // time of a delivery is passed in.
  QuickNoteDeliverer deliverer() {
    QuickNoteDeliverer::Deps d = testing::deliveryDeps(store_, env_, refusals_, events_);
    d.inserter = &noFiles_;
    d.routing = &router_;
    d.configEnvPath = dir_ / "klovi.env";
    // Even the fallback below must pass without a log line, since keeping a note in the store is a
    // normal outcome.
    d.log = [](std::string_view line) { ADD_FAILURE() << line; };
    return QuickNoteDeliverer(std::move(d));
  }
  std::string monthFile() const { return store_.rootDir() + "/2027-01.md"; }

  klovi::testing::TempDir dir_;
  std::string destinations_ = dir_ / "destinations.json";
  platform::FixedEnvironment env_{{{"HOME", dir_.path()}}, dir_.path()};
  platform::OfflineHttpClient http_;
  platform::SeededRandom random_{20261228};
  platform::Services sys_{platform::FileSystem::posix(), env_, platform::Clock::real(), http_,
                          random_};
  library::RefusalLog refusals_{[](std::string_view) {}};
  QuickNoteStore store_{QuickNoteStore::defaultRootDir(dir_.path()), platform::TimeZone::utc(),
                        platform::FileSystem::posix(), random_};
  // Shared by every Notion sink the factory makes, so the pacing of requests carries over from one
  // delivery to the next.
  delivery::NotionRateGate gate_;
  // Order matters from here on: sender_ takes the server's origin and a reference to the client,
  // so both are declared before it and outlive it.
  delivery::testing::NotionLoopbackServer server_{kToken};
  std::unique_ptr<platform::HttpClient> client_ = platform::makeHttpClient(platform::Clock::real());
  delivery::NotionHttpSender sender_{*client_, server_.origin()};
  // Takes the inserter's place so that a note routed to the file family by mistake does not go
  // unnoticed.
  testing::NoFileFamily noFiles_{"Notion"};
  app::QuickNoteSinksRouter router_ = router();
  int events_ = 0;
  int chains_ = 0;
};

TEST_F(QuickNoteDelivererNotionTest, ANoteLandsOnTheDaysPageAndA500KeepsItInTheStore) {
  // One deliverer makes both deliveries, so the second meets the state the first left in the
  // journal and the rate gate.
  const QuickNoteDeliverer d = deliverer();
  const auto landed = d.deliver("bought milk", kCaptured);
  ASSERT_TRUE(landed);
  EXPECT_EQ(*landed, Outcome::savedToNotion("Quick notes — 2027-01-03"));
  auto events = store_.readIndex();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].mode, "notion");
  EXPECT_EQ(events[0].target, "Quick notes — 2027-01-03");

  // More than one error is queued so that a request repeated within the same delivery meets a 500
  // as well, instead of succeeding.
  for (int i = 0; i < 8; ++i) server_.queueStatus(500, "internal_server_error");
  const auto kept = d.deliver("call the bank", kCaptured);
  // The server's failure is not the caller's error: the call succeeds and tells of the fallback in
  // kind, place and issue.
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->kind, Outcome::Kind::savedToApp);
  EXPECT_EQ(kept->place, monthFile());
  EXPECT_EQ(kept->issue, QuickNoteDeliveryIssue::notionFallback(
                             "Notion answered HTTP 500 (internal_server_error); trying again"));
  // The store dates the entry by the capture time passed in, 08:05 UTC, not by the time of the
  // failure.
  EXPECT_NE(klovi::testing::readFile(monthFile()).find("- 08:05 call the bank\n"),
            std::string::npos);
  events = store_.readIndex();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].mode, "app");
  EXPECT_EQ(events[1].target, monthFile());
  // The landed note used QN1. The failed one may still be delivered later, so its chain id QN2 is
  // kept in the index, where a promotion can find and retire it.
  EXPECT_EQ(events[1].delivery_artifact_id, "QN2");
}

}  // namespace
}  // namespace klovi::voice
