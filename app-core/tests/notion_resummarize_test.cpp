// The Notion summary replacement's checks before anything is sent, over a
// real state folder, destinations file and user defaults.
#include "klovi/app/history/notion_resummarize.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "history_actions_fixture.h"
#include "klovi/delivery/artifact_store.h"
#include "klovi/delivery/delivery_environment.h"
#include "klovi/delivery/fixed_notion_credentials.h"
#include "klovi/delivery/scripted_notion_transport.h"
#include "klovi/testing/file_contents.h"

namespace klovi::app {
namespace {

namespace fs = std::filesystem;
using klovi::testing::writeFile;

// The same id serves as the profile's data source in the destinations file and as the page in each
// target, so a test has only one well-formed id to keep in mind.
constexpr const char* kPage = "0123abcd-0123-abcd-0123-abcd0123abcd";

// The constructor and updater() together set up a state in which preflight has nothing to refuse.
// Each test then spoils one thing, so the refusal it sees can only come from that one.
class NotionResummarizeTest : public ::testing::Test, protected testing::HistoryActionsFixture {
 protected:
  // Two profiles are written so that a profile id can be wrong in two ways: absent altogether, or
  // present as "notes", whose connector is markdown_folder. The artifact's audio path is what a
  // caller's audio file is later compared with.
  NotionResummarizeTest() {
    writeFile(destinations(),
              R"({"v":1,"profiles":[{"profile_id":"notion","connector":"notion",)"
              R"("credential_ref":"work","config":{"data_source_id":")" +
                  std::string(kPage) +
                  R"("}},{"profile_id":"notes","connector":"markdown_folder",)"
                  R"("config":{"folder_path":"/tmp"}}]})");
    delivery::NoteArtifact artifact;
    artifact.artifactId = "M1";
    artifact.createdAt = 1765965600;
    artifact.title = "Weekly sync";
    artifact.source.audioPath = "/r/a.m4a";
    artifact.content.markdown = "# Weekly sync\n";
    // EXPECT is needed here because the ASSERT macros return from the function, which a
    // constructor does not allow.
    EXPECT_TRUE(delivery::ArtifactStore(delivery::DeliveryEnvironment(state()).artifactsDir(),
                                        platform::FileSystem::posix())
                    .save(artifact));
  }
  // Both hooks are replaced, so neither the user defaults nor a stored sign-in matters to a test
  // using this. The scripted transport is given no steps. The connection hook holds the fixture's
  // this pointer, so the returned object must not outlive the test.
  NotionResummarize updater() {
    NotionResummarize u(env(), environment_.variables(), sys_);
    u.isEnabled = [] { return true; };
    u.connection = [this](const std::optional<std::string>& ref) -> std::optional<NotionConnection> {
      // Keeps the credential reference passed in. An empty asked_ afterwards means that the
      // connection was never requested.
      asked_ = ref;
      return NotionConnection{
          std::make_shared<delivery::ScriptedNotionTransport>(
              std::vector<delivery::ScriptedNotionTransport::Step>{}),
          std::make_shared<delivery::FixedNotionCredentials>(delivery::NotionAccessToken("t"))};
    };
    return u;
  }
  // The defaults name the stored artifact and the Notion profile, so a test passes only the part
  // it wants wrong.
  static NotionResummarizeTarget target(std::string artifact = "M1", std::string profile = "notion") {
    return {std::move(artifact), std::move(profile), kPage};
  }

  std::optional<std::string> asked_;
};

TEST_F(NotionResummarizeTest, TheSwitchComesFromTheUserDefaults) {
  // Built directly rather than through updater(), to leave the default isEnabled and connection
  // hooks in place.
  NotionResummarize u(env(), environment_.variables(), sys_);
  EXPECT_EQ(u.preflight(target(), std::nullopt), "Notion is not available in this build");
  // The object already exists when the flag is written, so the second preflight passes the switch
  // only if the flag is read on each call and not kept from construction.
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
  EXPECT_EQ(u.preflight(target("NOPE"), std::nullopt),
            "the saved copy of this recording couldn't be read");
  // The artifact was saved with /r/a.m4a, so /r/b.m4a is a different recording even though the
  // artifact id matches.
  EXPECT_EQ(u.preflight(target(), "/r/b.m4a"),
            "this recording's saved copy does not name the same audio file");
  EXPECT_EQ(u.preflight(target("M1", "gone"), std::nullopt),
            "the Notion destination this recording went to no longer exists");
  // This profile does exist, but a markdown folder can't take a Notion update, so it is refused
  // with the same words as a missing one.
  EXPECT_EQ(u.preflight(target("M1", "notes"), std::nullopt),
            "the Notion destination this recording went to no longer exists");

  NotionResummarize unconnected = updater();
  unconnected.connection = [](const std::optional<std::string>&) {
    return std::optional<NotionConnection>();
  };
  EXPECT_EQ(unconnected.preflight(target(), std::nullopt),
            "Notion is not connected — connect Notion again in Klovi");

  // A directory at the file's path makes reading fail, which is not the same as having no file. It
  // comes last because it destroys the destinations the earlier checks rely on.
  fs::remove(destinations());
  fs::create_directories(destinations());
  EXPECT_EQ(u.preflight(target(), std::nullopt), "your destinations couldn't be read");
}

TEST_F(NotionResummarizeTest, APreparedUpdateHasTheArtifactProfileAndConnection) {
  NotionResummarize u = updater();
  // The same file, written another way.
  auto prepared = u.prepare(target(), "/r/./a.m4a");
  ASSERT_TRUE(prepared) << prepared.error().reason;
  EXPECT_EQ(prepared->artifact.artifactId, "M1");
  EXPECT_EQ(prepared->profile.profileId, "notion");
  // "work" is the profile's credential_ref, which shows that the connection is chosen by the
  // profile and not by the target.
  EXPECT_EQ(asked_, "work");
  // Without an audio path there is nothing to compare, and the artifact alone is enough.
  EXPECT_TRUE(u.prepare(target(), std::nullopt));
}

TEST_F(NotionResummarizeTest, AnEmptySummaryFailsBeforeAnythingIsSent) {
  NotionResummarize u = updater();
  // The target is valid and the summary is only whitespace, so the text is the sole reason to
  // fail. The empty asked_ and the absent receipts file show that it failed before a connection
  // was requested or an attempt recorded.
  EXPECT_EQ(u.update(target(), std::nullopt, " \n\t\n"),
            InPlaceResummarizeOutcome::failed("the new summary was empty"));
  EXPECT_FALSE(asked_);
  EXPECT_FALSE(fs::exists(delivery::DeliveryEnvironment(state()).receiptsPath()));
}

}  // namespace
}  // namespace klovi::app
