// A process killed while its page create is on the wire: a child process
// delivers a meeting over real HTTP to the loopback Notion, the server
// holds the POST (after applying it, or before), and the test kills the
// child with SIGKILL. The send fence on disk then keeps the next attempt,
// in another process, from making a second page: it finds the page by its
// Klovi ID, or answers "unsettled" until the page shows up.
#include <gtest/gtest.h>
#include <signal.h>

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
#include "klovi/testing/child_process.h"
#include "klovi/testing/child_role.h"
#include "support/delivery_values.h"
#include "support/notion_loopback_server.h"
#include "support/scratch_folder.h"

namespace klovi::delivery {
namespace {

using Fault = testing::NotionLoopbackServer::Fault;
using State = NotionPendingSend::State;

constexpr char kToken[] = "ntn_loopback_token_6262";
constexpr char kSource[] = "fedcba98-7654-3210-fedc-ba9876543210";
constexpr std::int64_t kNow = 1'766'000'000;
// Long enough that the child is still waiting for its answer when the test
// kills it, however slow the machine.
constexpr double kPatientSeconds = 60;

DestinationProfile wiki() {
  DestinationProfile profile;
  profile.profileId = "wiki";
  profile.connector = ConnectorType::notion;
  profile.config.emplace("data_source_id", JSONValue::string(kSource));
  return profile;
}

NoteArtifact meeting() {
  NoteArtifact note = testing::makeArtifact("m-1");
  note.content.sections.summaryMarkdown = "- ship on Friday\n";
  note.content.sections.transcriptMarkdown = "## Transcript\n\nSpeaker 1: hello\n";
  return note;
}

DeliveryContext at(std::int64_t seconds) {
  return DeliveryContext{platform::fromUnixSeconds(seconds), platform::TimeZone::utc(),
                         [] { return std::string("TOKEN1"); }};
}

// Gives every request the transport's longest deadline.
class PatientTransport final : public NotionTransport {
 public:
  explicit PatientTransport(std::shared_ptr<NotionTransport> inner) : inner_(std::move(inner)) {}
  bool isAuthoritative() const override { return true; }
  NotionExchange send(const NotionHTTPRequest& request, double) override {
    return inner_->send(request, kPatientSeconds);
  }

 private:
  std::shared_ptr<NotionTransport> inner_;
};

// One process's connector over real HTTP, with the fence at `fencePath`.
struct Sender {
  Sender(const std::string& origin, const std::string& fencePath, bool patient)
      : fencePath(fencePath),
        client(platform::makeHttpClient(platform::Clock::real())),
        sender(*client, origin) {
    std::shared_ptr<NotionTransport> transport =
        std::make_shared<DeadlineEnforcedNotionTransport>(sender, platform::Clock::real());
    if (patient) transport = std::make_shared<PatientTransport>(std::move(transport));
    connector = std::make_unique<NotionConnector>(
        std::move(transport), std::make_shared<FixedNotionCredentials>(NotionAccessToken(kToken)),
        NotionSendFence(fencePath, platform::FileSystem::posix(), random), gate);
  }
  [[nodiscard]] std::expected<std::optional<NotionPendingSend>, DeliveryError> record() {
    return NotionSendFence(fencePath, platform::FileSystem::posix(), random).record("m-1", "wiki");
  }
  DeliveryOutcome create(std::int64_t seconds) {
    DeliveryRequest request;
    request.operation = DeliveryOperation::create;
    return connector->deliver(request, meeting(), wiki(), at(seconds));
  }

  std::string fencePath;
  platform::SeededRandom random{3};
  NotionRateGate gate;
  std::unique_ptr<platform::HttpClient> client;
  NotionHttpSender sender;
  std::unique_ptr<NotionConnector> connector;
};

[[maybe_unused]] const bool kRoles = klovi::testing::addChildRoles({
    {"notion-killed-create",
     [](const std::vector<std::string>& args) {
       if (args.size() != 2) return 20;
       Sender(args[0], args[1], true).create(kNow);
       return 30;  // the answer came: the test meant to kill before it
     }},
});

class NotionKilledSendTest : public ::testing::TestWithParam<Fault> {
 protected:
  std::string fencePath() const { return scratch_ / "delivery/notion-pending-sends.json"; }

  std::size_t pages() {
    std::size_t count = 0;
    server_.inspect([&](ScriptedNotionTransport& model) { count = model.pages().size(); });
    return count;
  }

  testing::ScratchFolder scratch_;
  testing::NotionLoopbackServer server_{kToken};
};

TEST_P(NotionKilledSendTest, TheNextAttemptNeverMakesASecondPage) {
  const bool applied = GetParam() == Fault::applyThenStall;
  server_.queueFault(Fault::none);  // the Klovi ID search
  server_.queueFault(GetParam());   // the page create, held
  {
    using klovi::testing::Stdio;
    auto child = klovi::testing::ChildProcess::inRole(
        "notion-killed-create", {server_.origin(), fencePath()},
        {.in = Stdio::discard(), .out = Stdio::inherit()});
    ASSERT_GT(child.pid(), 0);
    ASSERT_TRUE(server_.waitForHeld(1, 120)) << "the child's page create never arrived";
    child.kill(SIGKILL);
    EXPECT_EQ(child.wait(), 128 + SIGKILL);
  }
  EXPECT_EQ(pages(), applied ? 1u : 0u);

  // The child's record of its send outlived it.
  Sender next(server_.origin(), fencePath(), false);
  const auto record = next.record();
  ASSERT_TRUE(record.has_value() && record->has_value());
  EXPECT_EQ((*record)->state, State::sent);

  if (!applied) {
    // Not there yet: the next attempt waits rather than sends.
    const DeliveryOutcome waiting = next.create(kNow + 60);
    ASSERT_NE(waiting.error(), nullptr);
    EXPECT_EQ(*waiting.error(), NotionConnector::unsettled());
    EXPECT_EQ(pages(), 0u);
    // Notion finishes the request it had received.
    server_.openGate();
    ASSERT_TRUE(server_.waitForWrites(1, 120));
  }
  const DeliveryOutcome found = next.create(kNow + 120);
  ASSERT_TRUE(found.isDelivered()) << found.error()->message;
  EXPECT_EQ(pages(), 1u);
  std::string pageId;
  server_.inspect([&](ScriptedNotionTransport& model) { pageId = model.pages().front().pageId; });
  EXPECT_EQ(*found.placement()->externalRef.at("page_id").stringValue(), pageId);
  EXPECT_EQ(next.record().value()->state, State::landed);

  const std::size_t requests = server_.requestCount();
  EXPECT_EQ(next.create(kNow + 180), found);
  EXPECT_EQ(server_.requestCount(), requests);
}

INSTANTIATE_TEST_SUITE_P(HeldAfterOrBeforeApplying, NotionKilledSendTest,
                         ::testing::Values(Fault::applyThenStall, Fault::stall),
                         [](const auto& info) {
                           return info.param == Fault::applyThenStall ? "Applied" : "NotYetApplied";
                         });

}  // namespace
}  // namespace klovi::delivery
