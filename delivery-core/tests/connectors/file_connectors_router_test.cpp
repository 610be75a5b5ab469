// The Markdown folder and Obsidian connectors behind a real DestinationRouter:
// real folders, a real state directory with its ledger and lock.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "klovi/delivery/connectors/profile_placement_policy.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/delivery_router.h"
#include "klovi/delivery/files/markdown_folder_connector.h"
#include "klovi/delivery/files/obsidian_connector.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/seeded_random.h"
#include "support/file_connector_values.h"
#include "support/router_printers.h"
#include "support/scratch_folder.h"

namespace klovi::delivery {
namespace {

using testing::notePathHint;
using testing::request;

JSONValue text(std::string value) { return JSONValue::string(std::move(value)); }

// Wires both file connectors into a router whose clock, random source, receipt ids and tokens are
// fixed, so file names and receipts can be compared as exact strings. The connectors and the
// stores share one scratch folder on the real disk, and each test starts with a new one.
class FileConnectorsRouterTest : public ::testing::Test {
 protected:
  FileConnectorsRouterTest() {
    // Obsidian keeps its settings in a .obsidian folder, and its presence is what makes a plain
    // folder a vault.
    std::filesystem::create_directories(scratch_ / "vault/.obsidian");
    std::filesystem::create_directories(scratch_ / "notes");
    // The tests compare whole paths as strings, so the root must be spelled as it is after links
    // are resolved. It can only be resolved once the scratch folder exists.
    root_ = std::filesystem::canonical(scratch_.path()).string();
    env_.set("HOME", root_);
  }

  // The id and token factories capture the fixture, and the router holds references to its
  // services, so a router must not outlive the test. The counters belong to the fixture, so ids go
  // on counting if a test makes a second router.
  DestinationRouter makeRouter() {
    RouterOptions options;
    options.receiptIdFactory = [this] { return "R" + std::to_string(++receipts_); };
    options.tokenFactory = [this] { return "tok" + std::to_string(++tokens_); };
    return DestinationRouter(state_.artifactStore(fs_), state_.receiptStore(fs_),
                             {std::make_shared<MarkdownFolderConnector>(fs_, env_),
                              std::make_shared<ObsidianConnector>(fs_, env_)},
                             {fs_, env_, clock_, http_, random_}, std::move(options));
  }

  DestinationProfile vault(std::string id = "vault") {
    return testing::profileWith(ConnectorType::obsidian, {{"vault_path", text("~/vault")}},
                                std::move(id));
  }
  // Adds the folder path to the given settings. emplace does not overwrite, so a folder_path
  // passed in by the caller would be kept.
  DestinationProfile folder(JSONValue::Object config = {}) {
    config.emplace("folder_path", text(root_ + "/notes"));
    return testing::profileWith(ConnectorType::markdownFolder, std::move(config), "folder");
  }
  static NoteArtifact artifact(std::string id, std::string title, std::string markdown) {
    NoteArtifact a = testing::note(std::move(title), std::move(markdown));
    a.artifactId = std::move(id);
    return a;
  }
  // Opens the receipt store anew and loads it on each call, so the tests see what has been written
  // to disk and not what the router remembers.
  std::vector<DeliveryReceipt> journal() { return state_.receiptStore(fs_).load(); }

  testing::ScratchFolder scratch_;
  std::string root_;
  platform::FixedEnvironment env_;
  // The connectors' real work on disk is what these tests are about.
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  platform::ManualClock clock_{platform::fromUnixSeconds(testing::kMarch5At140709)};
  platform::SeededRandom random_{5};
  platform::OfflineHttpClient http_;
  // Takes its path from scratch_, which therefore has to be declared earlier.
  DeliveryEnvironment state_{scratch_ / "state"};
  int receipts_ = 0;
  int tokens_ = 0;
};

TEST_F(FileConnectorsRouterTest, MarkdownFolderNoteIsJournalledAndNotWrittenTwice) {
  auto router = makeRouter();
  const NoteArtifact a = artifact("A1", "Weekly sync", "# Weekly\n");
  // The name is made of the clock's time to the minute and the title: 14:07:09 on 5 March 2026
  // with "Weekly sync" gives "2026-03-05 14-07 Weekly sync.md".
  const std::string planned = root_ + "/notes/2026-03-05 14-07 Weekly sync.md";

  const RouterResult first = router.deliver(a, folder(), request(DeliveryOperation::create));
  ASSERT_TRUE(first.ok) << ::testing::PrintToString(first);
  EXPECT_EQ(first.receipt->externalPath(), planned);
  EXPECT_EQ(scratch_.read("notes/2026-03-05 14-07 Weekly sync.md"), "# Weekly\n");
  // One delivery leaves two journal entries. The intent comes first and already names the chosen
  // path, so the journal says where the note was going even if the outcome were never recorded.
  ASSERT_EQ(journal().size(), 2u);
  EXPECT_EQ(journal()[0].status, DeliveryStatus::intent);
  EXPECT_EQ(journal()[0].chosenPath, planned);

  // Asked again: answered from the journal, nothing new on disk.
  const RouterResult again = router.deliver(a, folder(), request(DeliveryOperation::create));
  EXPECT_TRUE(again.ok);
  EXPECT_TRUE(again.deduped);
  EXPECT_EQ(scratch_.names("notes"), std::vector<std::string>{"2026-03-05 14-07 Weekly sync.md"});

  // Forced: a second note beside the first, which stays as it was.
  DeliveryRequest forced = request(DeliveryOperation::create);
  // Only the force flag differs from the request that was just answered from the journal.
  forced.force = true;
  const RouterResult second = router.deliver(a, folder(), forced);
  ASSERT_TRUE(second.ok) << ::testing::PrintToString(second);
  // The planned name is taken, so the note goes to the same name with "-2" before the extension.
  // The reference keeps both paths, the one used and the one first asked for.
  EXPECT_EQ(second.receipt->externalRef,
            (JSONValue::Object{{"path", text(root_ + "/notes/2026-03-05 14-07 Weekly sync-2.md")},
                               {"requested_path", text(planned)}}));
  // Three calls, but attempt 2: the call answered from the journal did not count as an attempt.
  EXPECT_EQ(second.receipt->attempt, 2);
  EXPECT_EQ(scratch_.read("notes/2026-03-05 14-07 Weekly sync.md"), "# Weekly\n");
}

// The three deliveries run in order on one vault and build on each other: the first uses up the
// marker that the second one looks for.
TEST_F(FileConnectorsRouterTest, VaultDeliveriesRecordRescueAndDegradedAppend) {
  auto router = makeRouter();
  scratch_.write("vault/Daily.md", "# Daily\n<!-- rec-1 -->\nmine\n");
  const RouterResult replaced =
      router.deliver(artifact("A1", "Rec", "BLOCK ONE"), vault(),
                     request(DeliveryOperation::anchoredReplace,
                             TargetHint{root_ + "/vault/Daily.md", "rec-1", std::nullopt}));
  ASSERT_TRUE(replaced.ok) << ::testing::PrintToString(replaced);
  EXPECT_EQ(replaced.receipt->degraded, std::nullopt);
  // The marker comment itself is replaced by the block, while the lines before and after it stay.
  // After this the note no longer holds "rec-1".
  EXPECT_EQ(scratch_.read("vault/Daily.md"), "# Daily\nBLOCK ONE\nmine\n");

  // The marker is gone now: a later block for it is appended, and says so.
  const RouterResult appended =
      router.deliver(artifact("A2", "Rec", "BLOCK TWO"), vault(),
                     request(DeliveryOperation::anchoredReplace,
                             TargetHint{root_ + "/vault/Daily.md", "rec-1", std::nullopt}));
  ASSERT_TRUE(appended.ok) << ::testing::PrintToString(appended);
  EXPECT_EQ(appended.receipt->degraded, "appended");
  // An appended block is set off by an empty line and closed with a newline, though the payload
  // "BLOCK TWO" has neither.
  EXPECT_EQ(scratch_.read("vault/Daily.md"), "# Daily\nBLOCK ONE\nmine\n\nBLOCK TWO\n");

  // The named note is gone and no note holds the marker: rescued.
  const RouterResult rescued =
      router.deliver(artifact("A3", "Rec", "BLOCK THREE"), vault(),
                     request(DeliveryOperation::anchoredReplace,
                             TargetHint{root_ + "/vault/Gone.md", "rec-3", std::nullopt}));
  ASSERT_TRUE(rescued.ok) << ::testing::PrintToString(rescued);
  EXPECT_EQ(rescued.receipt->fallback, "inbox");
  // The rescue name carries the time to the second and a token. It is "tok1", so the two
  // deliveries before it drew no token.
  EXPECT_EQ(rescued.receipt->externalPath(),
            root_ + "/vault/inbox/transcript-2026-03-05_14-07-09-tok1.md");
  EXPECT_EQ(scratch_.read("vault/inbox/transcript-2026-03-05_14-07-09-tok1.md"), "BLOCK THREE\n");
}

TEST_F(FileConnectorsRouterTest, EscapingPathsEndInFailedReceiptsAndTouchNothing) {
  auto router = makeRouter();
  std::filesystem::create_directories(scratch_ / "outside");
  scratch_.write("outside/target.md", "theirs\n");
  // The link sits inside the vault but points outside it, so a path through it looks harmless
  // until links are resolved.
  std::filesystem::create_directory_symlink(root_ + "/outside", root_ + "/vault/out");
  // Three ways out of the vault: through "..", through the link, and by naming an outside file
  // directly. The first would create a file and the other two would change one.
  const std::vector<DeliveryRequest> escaping = {
      request(DeliveryOperation::create, notePathHint(root_ + "/vault/../outside/new.md")),
      request(DeliveryOperation::append, notePathHint(root_ + "/vault/out/target.md")),
      request(DeliveryOperation::append, notePathHint(root_ + "/outside/target.md")),
  };
  int n = 0;
  for (const DeliveryRequest& r : escaping) {
    // Each request gets a new artifact id, E1 to E3, so no result can be an answer journalled for
    // an earlier one.
    const RouterResult result =
        router.deliver(artifact("E" + std::to_string(++n), "t", "x"), vault(), r);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.exitCode, DeliveryExitCode::deliveryFailed);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->errorClass, DeliveryErrorClass::config) << result.error->message;
    ASSERT_TRUE(result.receipt);
    EXPECT_EQ(result.receipt->status, DeliveryStatus::failed);
  }
  // The names show that new.md was not created, and the content that target.md was not appended
  // to.
  EXPECT_EQ(scratch_.names("outside"), std::vector<std::string>{"target.md"});
  EXPECT_EQ(scratch_.read("outside/target.md"), "theirs\n");

  // A profile that names no vault is refused before anything is journalled.
  const size_t lines = journal().size();
  const RouterResult invalid = router.deliver(
      artifact("E9", "t", "x"),
      testing::profileWith(ConnectorType::obsidian, {{"vault_path", text(root_ + "/none")}}),
      request(DeliveryOperation::create));
  EXPECT_EQ(invalid.exitCode, DeliveryExitCode::invalidProfile);
  EXPECT_EQ(journal().size(), lines);
}

TEST_F(FileConnectorsRouterTest, RerouteToAFolderTurnsABlockReplaceIntoItsPlacement) {
  auto router = makeRouter();
  scratch_.write("notes/Log.md", "# Log\n");
  // A folder profile in append mode: its notes all go to the end of Log.md, whatever note a
  // request names.
  const DestinationProfile running =
      folder({{"mode", text("append")}, {"append_note", text("Log.md")}});
  const DeliveryRequest anchored = request(DeliveryOperation::anchoredReplace,
                                           TargetHint{root_ + "/vault/N.md", "m", std::nullopt});
  const NoteArtifact a = artifact("A1", "Rec", "BLOCK");

  // The router does not adapt the operation by itself. It refuses the block replace, and the
  // caller has to apply the placement policy first, as the next step does.
  const RouterResult refused = router.deliver(a, running, anchored);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->errorClass, DeliveryErrorClass::unsupportedOperation);

  // The capabilities come from the router for this same profile, so the policy picks an operation
  // that the connector behind it offers.
  const DeliveryRequest placed = ProfilePlacementPolicy::supported(
      anchored, running, *router.capabilities(running), fs_, env_);
  const RouterResult delivered = router.deliver(a, running, placed);
  ASSERT_TRUE(delivered.ok) << ::testing::PrintToString(delivered);
  EXPECT_EQ(delivered.receipt->operation, DeliveryOperation::append);
  // The vault path in the request is gone, replaced by the profile's own note.
  EXPECT_EQ(delivered.receipt->externalPath(), root_ + "/notes/Log.md");
  EXPECT_EQ(scratch_.read("notes/Log.md"), "# Log\n\nBLOCK\n");
}

}  // namespace
}  // namespace klovi::delivery
