// Which road a retry takes: the drain's hook for a drained chain with a
// profile, else the real delivery program over a temporary state folder.
#include "klovi/app/delivery/delivery_retry.h"

#include <gtest/gtest.h>

#include "history_actions_fixture.h"

namespace klovi::app {
namespace {

using delivery::ConnectorType;
using Outcome = DeliveryRetry::Outcome;

class DeliveryRetryTest : public ::testing::Test, protected testing::HistoryActionsFixture {
 protected:
  // Retries on the command line are judged by the exit of the actual program, so the fixture has
  // to switch to it before any test body runs.
  DeliveryRetryTest() { useRealDeliveryProgram(); }

  // Without a hook the function object stays empty, which stands for an application that cannot
  // take chains over. The retry object is new each time, while `handed_` belongs to the fixture
  // and keeps collecting across calls.
  DeliveryRetry retry(bool withHook) {
    DeliveryRetry::App hook;
    if (withHook) {
      hook = [this](const std::string& a, const std::string& p, ConnectorType c) {
        handed_.emplace_back(a, p, c);
      };
    }
    return DeliveryRetry(std::make_shared<HistoryActions>(env(), sys_, refusals_), hook);
  }

  std::vector<std::tuple<std::string, std::string, ConnectorType>> handed_;
};

TEST_F(DeliveryRetryTest, ADrainedChainWithAProfileIsHandedToTheDrain) {
  // The fields are the artifact, the profile, the receipt and the connector the application
  // drains. The receipt is not passed to the hook, which gets just the other three.
  const DeliveryRetryChain chain{"M1", "apple", "r1", ConnectorType::appleNotes};
  EXPECT_EQ(retry(true).handOff(chain), Outcome::handedToApp());
  EXPECT_EQ(handed_, (decltype(handed_){{"M1", "apple", ConnectorType::appleNotes}}));
  EXPECT_FALSE(Outcome::handedToApp().didNotComplete());

  // Without a profile, without the hook, or without an app connector the
  // delivery program retries it.
  EXPECT_EQ(retry(true).handOff({"M1", std::nullopt, "r1", ConnectorType::appleNotes}),
            std::nullopt);
  EXPECT_EQ(retry(false).handOff(chain), std::nullopt);
  EXPECT_EQ(retry(true).handOff({"M1", "notes", "r1", std::nullopt}), std::nullopt);
  // Still the one entry from the first call, so none of the three declined hand-offs reached the
  // hook before returning nothing.
  EXPECT_EQ(handed_.size(), 1u);
}

TEST_F(DeliveryRetryTest, TheProgramsExitDecidesACommandLineRetry) {
  // An append whose running note is a folder fails, then lands once it is a
  // file.
  saveArtifact("M1", "# Standup\n\nShip on Friday.\n");
  const std::string running = notesDir() + "/Running.md";
  std::filesystem::create_directory(running);
  // Appending to a path that is a directory cannot work, which gives a repeatable failure with
  // exit status 1 and a record to retry.
  ASSERT_EQ(cli({"deliver", "M1", "--operation=append", "--target-note=Running.md"}).status, 1);
  const auto failed = join("M1");
  ASSERT_TRUE(failed.has_value());
  const DeliveryRetryChain chain = DeliveryRetryChain::from(*failed, false);
  // The profile "notes" comes from the delivery record, as the command named none. A Markdown
  // chain has no application connector, so the last field is empty.
  EXPECT_EQ(chain, (DeliveryRetryChain{"M1", "notes", failed->receiptId, std::nullopt}));

  // A hook is supplied on purpose: the empty `handed_` at the end shows that this road never uses
  // it.
  const Outcome again = retry(true).retryOnCommandLine(chain);
  EXPECT_EQ(again, Outcome::commandLine(false));
  EXPECT_TRUE(again.didNotComplete());
  // The plain remove deletes a directory only if it is empty, which holds as long as the failed
  // attempts wrote nothing into it.
  std::filesystem::remove(running);
  klovi::testing::writeFile(running, "# Running\n");
  // The chain is built again from the record as it stands after the failed retry, so no receipt id
  // from before that retry is reused.
  EXPECT_EQ(retry(true).retryOnCommandLine(DeliveryRetryChain::from(*join("M1"), false)),
            Outcome::commandLine(true));
  EXPECT_TRUE(handed_.empty());
}

TEST(DeliveryRetryChainTest, ARecordsConnectorIsTheAppConnectorOnlyWhereTheDrainDelivers) {
  // Each tuple holds the recorded connector, whether Notion is drained by the application, and the
  // expected result. The flag matters to Notion alone: Apple Notes qualifies with it off, and a
  // Markdown folder or a missing connector does not qualify with it on.
  const std::tuple<std::optional<std::string>, bool, std::optional<ConnectorType>> cases[] = {
      {"apple_notes", false, ConnectorType::appleNotes},
      {"notion", false, std::nullopt},
      {"notion", true, ConnectorType::notion},
      {"markdown_folder", true, std::nullopt},
      {std::nullopt, true, std::nullopt},
  };
  for (const auto& [connector, notion, expected] : cases) {
    library::DeliveryJoin join;
    join.artifactId = "M1";
    join.receiptId = "r1";
    join.profileId = "p";
    join.connector = connector;
    EXPECT_EQ(DeliveryRetryChain::from(join, notion),
              (DeliveryRetryChain{"M1", "p", "r1", expected}))
        << connector.value_or("-") << notion;
  }
}

}  // namespace
}  // namespace klovi::app
