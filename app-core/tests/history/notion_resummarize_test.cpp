// The Notion summary replacement: its checks before anything is sent, over
// a real state folder, destinations file and user defaults; and whole
// replacements over real HTTP against a loopback server playing Notion.
#include "klovi/app/history/notion_resummarize.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "history_actions_fixture.h"
#include "klovi/delivery/core/artifact_store.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/delivery_router.h"
#include "klovi/delivery/core/receipt_store.h"
#include "klovi/delivery/notion/fixed_notion_credentials.h"
#include "klovi/delivery/notion/notion_connector.h"
#include "klovi/delivery/notion/notion_http_sender.h"
#include "klovi/delivery/notion/notion_rate_gate.h"
#include "klovi/delivery/notion/scripted_notion_transport.h"
#include "klovi/platform/http_client.h"
#include "klovi/testing/file_contents.h"
#include "support/notion_loopback_server.h"

namespace klovi::app {
namespace {

namespace fs = std::filesystem;
using klovi::testing::writeFile;

// One UUID serves both as the data source in the destinations file and as the page of the target.
// The scripted transport used with it is given no steps to answer with.
constexpr const char* kPage = "0123abcd-0123-abcd-0123-abcd0123abcd";

// Sets up a state in which every check passes: a saved artifact M1, a Notion profile and a
// connection. Each test then spoils one part of it, so a refusal can be put down to that part.
class NotionResummarizeTest : public ::testing::Test, protected testing::HistoryActionsFixture {
 protected:
  NotionResummarizeTest() {
    // The second profile is there to be the wrong kind: its id is found, but it is a Markdown
    // folder and not a Notion destination.
    writeFile(destinations(), R"({"v":1,"profiles":[{"profile_id":"notion","connector":"notion",)"
                              R"("credential_ref":"work","config":{"data_source_id":")" +
                                  std::string(kPage) +
                                  R"("}},{"profile_id":"notes","connector":"markdown_folder",)"
                                  R"("config":{"folder_path":"/tmp"}}]})");
    delivery::NoteArtifact artifact;
    artifact.artifactId = "M1";
    artifact.createdAt = 1765965600;
    artifact.title = "Weekly sync";
    // The path that the audio argument of preflight and prepare is compared with.
    artifact.source.audioPath = "/r/a.m4a";
    artifact.content.markdown = "# Weekly sync\n";
    EXPECT_TRUE(delivery::ArtifactStore(delivery::DeliveryEnvironment(state()).artifactsDir(),
                                        platform::FileSystem::posix())
                    .save(artifact));
  }
  // Replaces the feature switch and the sign-in lookup, so the tests need neither a defaults file
  // nor stored credentials. The lookup captures this fixture, so the updater must not outlive it.
  NotionResummarize updater() {
    NotionResummarize u(env(), environment_.variables(), sys_, refusals_);
    u.isEnabled = [] { return true; };
    u.connection =
        [this](const std::optional<std::string>& ref) -> std::optional<NotionConnection> {
      // Noting the reference shows two things later: that the profile's credential_ref was passed
      // on, and, when still unset, that an update stopped before looking for a connection.
      asked_ = ref;
      return NotionConnection{
          std::make_shared<delivery::ScriptedNotionTransport>(
              std::vector<delivery::ScriptedNotionTransport::Step>{}),
          std::make_shared<delivery::FixedNotionCredentials>(delivery::NotionAccessToken("t"))};
    };
    return u;
  }
  static NotionResummarizeTarget target(std::string artifact = "M1",
                                        std::string profile = "notion") {
    return {std::move(artifact), std::move(profile), kPage};
  }

  std::optional<std::string> asked_;
};

// Built without updater()'s replacements, so the built-in switch and sign-in lookup are the ones
// at work.
TEST_F(NotionResummarizeTest, TheSwitchComesFromTheUserDefaults) {
  NotionResummarize u(env(), environment_.variables(), sys_, refusals_);
  EXPECT_EQ(u.preflight(target(), std::nullopt), "Notion is not available in this build");
  // The updater made before this file existed gives another answer afterwards, so the switch is
  // read at each check and not once at construction.
  writeFile(root_.home() + "/.config/klovi/user-defaults.json",
            R"({"klovi.flag.notionDestination":true})");
  // The switch is on; no stored sign-in can be reached from here.
  EXPECT_EQ(u.preflight(target(), std::nullopt),
            "Notion is not connected — connect Notion again in Klovi");
}

TEST_F(NotionResummarizeTest, EachCheckRefusesWithItsReason) {
  NotionResummarize off = updater();
  off.isEnabled = [] { return false; };
  EXPECT_EQ(off.preflight(target(), std::nullopt), "Notion is not available in this build");

  NotionResummarize u = updater();
  // Nothing was saved under this id, so there is no copy to load.
  EXPECT_EQ(u.preflight(target("NOPE"), std::nullopt),
            "the saved copy of this recording couldn't be read");
  // The saved copy names /r/a.m4a. Going on with another file's path could put one recording's
  // summary on another's page.
  EXPECT_EQ(u.preflight(target(), "/r/b.m4a"),
            "this recording's saved copy does not name the same audio file");
  EXPECT_EQ(u.preflight(target("M1", "gone"), std::nullopt),
            "the Notion destination this recording went to no longer exists");
  // A profile that exists but is no Notion destination gets the same answer as one that is gone.
  EXPECT_EQ(u.preflight(target("M1", "notes"), std::nullopt),
            "the Notion destination this recording went to no longer exists");

  NotionResummarize unconnected = updater();
  // An empty optional is how the lookup says that there is no usable sign-in.
  unconnected.connection = [](const std::optional<std::string>&) {
    return std::optional<NotionConnection>();
  };
  EXPECT_EQ(unconnected.preflight(target(), std::nullopt),
            "Notion is not connected — connect Notion again in Klovi");

  fs::remove(destinations());
  // A folder in the file's place makes reading fail outright, which is a different case from a
  // destinations file that is merely absent. The updater from before sees the change, so the file
  // is read at each check.
  fs::create_directories(destinations());
  EXPECT_EQ(u.preflight(target(), std::nullopt), "your destinations couldn't be read");
}

TEST_F(NotionResummarizeTest, APreparedUpdateHasTheArtifactProfileAndConnection) {
  NotionResummarize u = updater();
  // The same file, written another way.
  auto prepared = u.prepare(target(), "/r/./a.m4a");
  // The dot segment is resolved before the paths are compared, so /r/./a.m4a counts as the saved
  // /r/a.m4a.
  ASSERT_TRUE(prepared) << prepared.error().reason;
  EXPECT_EQ(prepared->artifact.artifactId, "M1");
  EXPECT_EQ(prepared->profile.profileId, "notion");
  EXPECT_EQ(asked_, "work");
  // Without an audio path there is nothing to compare, and the remaining checks decide.
  EXPECT_TRUE(u.prepare(target(), std::nullopt));
}

TEST_F(NotionResummarizeTest, AnEmptySummaryFailsBeforeAnythingIsSent) {
  NotionResummarize u = updater();
  // Spaces, tabs and newlines alone count as empty. Letting them through would replace the old
  // summary with nothing.
  EXPECT_EQ(u.update(target(), std::nullopt, " \n\t\n"),
            InPlaceResummarizeOutcome::failed("the new summary was empty"));
  // The lookup was never called and, below, no receipts file was made: the update ended before it
  // reached the destination or the journal.
  EXPECT_FALSE(asked_);
  EXPECT_FALSE(fs::exists(delivery::DeliveryEnvironment(state()).receiptsPath()));
}

TEST_F(NotionResummarizeTest, APageTheUpdateCannotReachKeepsItsSummary) {
  // The workspace holds no such page: whatever the connector answers, the
  // update does not land and nothing claims it did.
  NotionResummarize u = updater();
  const InPlaceResummarizeOutcome outcome = u.update(target(), "/r/a.m4a", "## Summary\n\nNew.");
  // Which of the two comes back depends on the connector's answer, so both are accepted; a patched
  // outcome is not.
  EXPECT_TRUE(outcome.kind == InPlaceResummarizeOutcome::Kind::failed ||
              outcome.kind == InPlaceResummarizeOutcome::Kind::needsManual)
      << outcome.reason;
  EXPECT_FALSE(outcome.reason.empty());
  // Shows that the update got past the local checks and failed later, at the page itself.
  EXPECT_EQ(asked_, "work");
}

// The same token is given to the loopback server and to the credentials used against it. The
// source id stands for the table, and the home id for the page that makes the table known.
constexpr const char* kToken = "ntn_resummarize_token_0042";
constexpr const char* kSource = "fedcba98-7654-3210-fedc-ba9876543210";
constexpr const char* kHome = "e0000000-0000-4000-8000-000000000001";

// A meeting delivered to Notion by the router, then re-summarized in place,
// all over HTTP to the loopback server.
class NotionResummarizeLoopbackTest : public ::testing::Test,
                                      protected testing::HistoryActionsFixture {
 protected:
  NotionResummarizeLoopbackTest() {
    // The Meetings table, known to the server by a page already in it.
    server_.inspect(
        [](delivery::ScriptedNotionTransport& model) { model.seed(kHome, std::nullopt, kSource); });
    writeFile(destinations(), R"({"v":1,"profiles":[{"profile_id":"notion","connector":"notion",)"
                              R"("credential_ref":"work","config":{"data_source_id":")" +
                                  std::string(kSource) + R"("}}]})");
    artifact_.artifactId = "M1";
    artifact_.kind = delivery::ArtifactKind::meeting;
    artifact_.createdAt = 1765965600;
    artifact_.title = "Weekly sync";
    artifact_.source.audioPath = "/r/a.m4a";
    artifact_.content.markdown = "# Weekly sync\n";
    // The two sections end up as different blocks: one bullet for each summary line and a single
    // toggle for the transcript. Only the bullets are the update's to replace.
    artifact_.content.sections.summaryMarkdown = "- ship on Friday\n- hire Ana\n";
    artifact_.content.sections.transcriptMarkdown = "## Transcript\n\nSpeaker 1: hello\n";
    // The update is given only the id M1 and loads the artifact itself, so it has to be in the
    // store and not just in this field.
    EXPECT_TRUE(delivery::ArtifactStore(paths_.artifactsDir(), platform::FileSystem::posix())
                    .save(artifact_));
  }

  // Each call makes a new transport and credentials over the one sender, so the first delivery and
  // the later updates reach the same server.
  NotionConnection connection() {
    return NotionConnection{
        std::make_shared<delivery::DeadlineEnforcedNotionTransport>(sender_,
                                                                    platform::Clock::real()),
        std::make_shared<delivery::FixedNotionCredentials>(delivery::NotionAccessToken(kToken))};
  }

  NotionResummarize updater() {
    NotionResummarize u(env(), environment_.variables(), sys_, refusals_);
    u.isEnabled = [] { return true; };
    u.connection = [this](const std::optional<std::string>&) {
      return std::optional<NotionConnection>(connection());
    };
    // The delivery uses this gate too, so all requests of a test are paced together. It is held by
    // pointer and belongs to the fixture.
    u.rateGate = &gate_;
    // A fixed time, 34400 seconds after the artifact was created, so the results do not depend on
    // when the test runs.
    u.clock = [] { return platform::fromUnixSeconds(1766000000); };
    return u;
  }

  // The meeting's first delivery: a new page in the Meetings table.
  std::string deliverPage() {
    const NotionConnection live = connection();
    auto connector = std::make_shared<delivery::NotionConnector>(
        live.transport, live.credentials,
        delivery::NotionSendFence(paths_.notionPendingSendsPath(), platform::FileSystem::posix(),
                                  random_),
        gate_);
    // The router works on the same artifacts and receipts paths as the updater, so the receipt of
    // this delivery is in the journal when a replacement looks there.
    delivery::DestinationRouter router(
        delivery::ArtifactStore(paths_.artifactsDir(), platform::FileSystem::posix()),
        delivery::ReceiptStore(paths_.receiptsPath(), platform::FileSystem::posix()), {connector},
        sys_);
    delivery::DestinationProfile profile;
    profile.profileId = "notion";
    profile.connector = delivery::ConnectorType::notion;
    profile.credentialRef = "work";
    profile.config.emplace("data_source_id", json::JSONValue::string(kSource));
    delivery::DeliveryRequest request;
    request.operation = delivery::DeliveryOperation::create;
    const delivery::RouterResult made = router.deliver(artifact_, profile, request);
    EXPECT_TRUE(made.ok) << (made.error ? made.error->message : "");
    // The failed expectation above does not end the function, so a delivery without a receipt or
    // page gives an empty id instead of reading a missing value.
    if (!made.receipt || !made.receipt->externalRef) return "";
    return *made.receipt->externalRef->at("page_id").stringValue();
  }

  std::vector<std::string> blocks(const std::string& pageId) {
    std::vector<std::string> out;
    // The callback fills the local vector by reference, so this relies on inspect running it
    // before it returns. The other readers below do the same.
    server_.inspect(
        [&](delivery::ScriptedNotionTransport& model) { out = model.blockSummary(pageId); });
    return out;
  }
  std::vector<std::string> blockIds(const std::string& pageId) {
    std::vector<std::string> out;
    server_.inspect(
        [&](delivery::ScriptedNotionTransport& model) { out = model.blockIds(pageId); });
    return out;
  }
  std::vector<std::string> requestsNaming(const std::string& id) {
    std::vector<std::string> out;
    server_.inspect([&](delivery::ScriptedNotionTransport& model) {
      // Searches each request line of the whole test so far, the first delivery included, for the
      // id anywhere in it.
      for (const std::string& line : model.requests()) {
        if (line.find(id) != std::string::npos) out.push_back(line);
      }
    });
    return out;
  }
  // The last entry is the most recent delivery or update. With no receipts at all it gives an
  // empty one, which then fails the caller's comparison.
  delivery::DeliveryReceipt lastReceipt() {
    auto all = delivery::ReceiptStore(paths_.receiptsPath(), platform::FileSystem::posix()).load();
    return all.empty() ? delivery::DeliveryReceipt{} : all.back();
  }

  delivery::DeliveryEnvironment paths_{state()};
  delivery::NoteArtifact artifact_;
  delivery::NotionRateGate gate_;
  delivery::testing::NotionLoopbackServer server_{kToken};
  std::unique_ptr<platform::HttpClient> client_ = platform::makeHttpClient(platform::Clock::real());
  // Declared after the client and the server because it is built from both. Members are destroyed
  // in reverse order, so it also goes before them.
  delivery::NotionHttpSender sender_{*client_, server_.origin()};
};

TEST_F(NotionResummarizeLoopbackTest, TheNewSummaryReplacesTheOldAndKeepsWhatTheUserChanged) {
  const std::string page = deliverPage();
  ASSERT_THAT(blocks(page),
              ::testing::ElementsAre("bulleted_list_item: ship on Friday",
                                     "bulleted_list_item: hire Ana", "toggle: Transcript"));
  // Kept so that the end of the test can show that the transcript block is still the same one, not
  // a copy written again.
  const std::string toggle = blockIds(page).back();
  NotionResummarize u = updater();
  const NotionResummarizeTarget target{"M1", "notion", page};

  EXPECT_EQ(u.update(target, "/r/a.m4a", "- ship on Monday\n- hire Bo\n"),
            InPlaceResummarizeOutcome::patched());
  // The new bullets take the place of the old ones, above the transcript.
  EXPECT_THAT(blocks(page),
              ::testing::ElementsAre("bulleted_list_item: ship on Monday",
                                     "bulleted_list_item: hire Bo", "toggle: Transcript"));
  const delivery::DeliveryReceipt first = lastReceipt();
  EXPECT_EQ(first.operation, delivery::DeliveryOperation::targetedUpdate);
  EXPECT_EQ(first.status, delivery::DeliveryStatus::delivered);
  EXPECT_EQ(delivery::NotionConnector::recordedBlockDigests(&first).size(), 4u);

  // The user rewrites one of the new blocks. The next replacement knows the
  // other one from the journal and deletes it; the rewritten one stays.
  const std::string edited = blockIds(page)[1];
  // Edits the model directly, not over HTTP, so the edit leaves no request line and the check on
  // requests naming this block stays meaningful.
  server_.inspect([&](delivery::ScriptedNotionTransport& model) {
    model.editBlock(edited, [](json::JSONValue::Object& block) {
      block["bulleted_list_item"] = json::JSONValue::object(
          {{"rich_text",
            json::JSONValue::array({json::JSONValue::object(
                {{"type", json::JSONValue::string("text")},
                 {"text", json::JSONValue::object(
                              {{"content", json::JSONValue::string("hire Bo and Cy")}})}})})}});
    });
  });
  EXPECT_EQ(u.update(target, "/r/a.m4a", "- ship on Tuesday\n"),
            InPlaceResummarizeOutcome::patched());
  // Before this update the page held "ship on Monday" and the edited block. Monday's block is as
  // Klovi wrote it and goes; the edited one differs from what was recorded and stays, with
  // Tuesday's block inserted after it.
  EXPECT_THAT(blocks(page),
              ::testing::ElementsAre("bulleted_list_item: hire Bo and Cy",
                                     "bulleted_list_item: ship on Tuesday", "toggle: Transcript"));
  EXPECT_EQ(blockIds(page).back(), toggle);
  EXPECT_THAT(requestsNaming(toggle), ::testing::IsEmpty());
  // No request named the transcript or the edited block, so neither was deleted and written back.
  EXPECT_THAT(requestsNaming(edited), ::testing::IsEmpty());
}

TEST_F(NotionResummarizeLoopbackTest, AFailedDeletionLeavesTheOldSummaryAndSaysSo) {
  const std::string page = deliverPage();
  NotionResummarize u = updater();
  const NotionResummarizeTarget target{"M1", "notion", page};
  // The search, the listing, the insert and the deletion's listing go
  // through; the first deletion is refused.
  for (int i = 0; i < 4; ++i)
    server_.queueFault(delivery::testing::NotionLoopbackServer::Fault::none);
  // Queued answers are used one per request, so after four that pass this one meets the fifth, the
  // first deletion.
  server_.queueStatus(409, "conflict_error");

  // The new summary is inserted before the old one is deleted, so a failure in between leaves both
  // on the page and never neither. The outcome says so and carries the reason.
  EXPECT_EQ(u.update(target, std::nullopt, "- ship on Monday\n"),
            InPlaceResummarizeOutcome::patchedWithLeftover(
                "conflict: Notion reported a conflicting change (conflict_error); trying again"));
  EXPECT_THAT(
      blocks(page),
      ::testing::ElementsAre("bulleted_list_item: ship on Friday", "bulleted_list_item: hire Ana",
                             "bulleted_list_item: ship on Monday", "toggle: Transcript"));
  // The receipt still says delivered, because the new summary did land; the leftover is reported
  // only through the outcome.
  EXPECT_EQ(lastReceipt().status, delivery::DeliveryStatus::delivered);

  // Asked again with the same summary, nothing new is written and the old
  // summary goes.
  EXPECT_EQ(u.update(target, std::nullopt, "- ship on Monday\n"),
            InPlaceResummarizeOutcome::patched());
  // A single "ship on Monday" is left: the block from the first attempt was recognised and not
  // inserted a second time, and both old bullets are gone.
  EXPECT_THAT(blocks(page),
              ::testing::ElementsAre("bulleted_list_item: ship on Monday", "toggle: Transcript"));
}

}  // namespace
}  // namespace klovi::app
