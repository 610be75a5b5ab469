// run() in process, over the in-memory file system, a fixed environment, a
// hand-moved clock and seeded randomness: the whole program stands on the
// seams it is given and touches nothing else.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "klovi/delivery/core/delivery_receipt.h"
#include "klovi/delivery/core/note_artifact.h"
#include "klovi/delivery/core/receipt_store.h"
#include "klovi/delivery/core/schema_codec.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/mem_file_system.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/seeded_random.h"

namespace klovi::cli {
namespace {

// Unix seconds. The clock starts here, so the artifact's creation time and the later attempt time
// can be checked as exact numbers.
constexpr int64_t kNow = 1766000000;

// State outlives a single call: the file system and the clock belong to the fixture, so an
// artifact made by one `klovi` call is there for the next one in the same test.
class RunTest : public ::testing::Test {
 protected:
  RunTest()
      : clock_(platform::fromUnixSeconds(kNow)),
        fs_(clock_),
        env_(std::map<std::string, std::string>{
            {"KLOVI_STATE_DIR", "/state"},
            {"HOME", "/home/someone"},
            {"KLOVI_DESTINATIONS_FILE", "/config/destinations.json"}}),
        random_(7) {}

  void SetUp() override {
    ASSERT_TRUE(fs_.createDirectories("/notes", 0700).has_value());
    ASSERT_TRUE(fs_.createDirectories("/config", 0700).has_value());
    // The folder path must match the directory made above, and the file path must match
    // KLOVI_DESTINATIONS_FILE. The `meeting` default is what lets the test deliver without naming
    // a profile.
    ASSERT_TRUE(platform::writeFileAtomically(
                    fs_, "/config/destinations.json",
                    R"({"v":1,"profiles":[{"profile_id":"notes","connector":"markdown_folder",)"
                    R"("config":{"folder_path":"/notes"}}],"defaults":{"meeting":"notes"}})")
                    .has_value());
  }

  int klovi(const std::vector<std::string>& args, const std::string& input = "") {
    std::istringstream in(input);
    // Both streams are emptied first, so a check after a call sees that call's output and nothing
    // from an earlier one.
    out_.str("");
    err_.str("");
    platform::Services services{fs_, env_, clock_, http_, random_};
    return run(args, services, in, out_, err_);
  }

  // Members are initialised in declaration order and `fs_` is built from `clock_`, so the clock
  // has to stay above it.
  platform::ManualClock clock_;
  platform::MemFileSystem fs_;
  platform::FixedEnvironment env_;
  platform::SeededRandom random_;
  platform::OfflineHttpClient http_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(RunTest, CreatesAndDeliversThroughTheGivenSeams) {
  ASSERT_EQ(klovi({"artifact", "create", "--id=m-1", "--kind=meeting", "--markdown", "-",
                   "--title=Standup", "--id-only"},
                  "# Standup\n"),
            0)
      << err_.str();
  // The path follows from KLOVI_STATE_DIR being /state, and reading through `fs_` shows that the
  // write went to memory.
  auto stored = platform::readFile(fs_, "/state/delivery/artifacts/m-1.json");
  ASSERT_TRUE(stored.has_value());
  auto artifact = delivery::SchemaCodec::decode<delivery::NoteArtifact>(*stored);
  ASSERT_TRUE(artifact.has_value());
  EXPECT_EQ(artifact->createdAt, kNow);

  // Moving the clock separates the attempt from the creation: the receipt must say 1766000090, not
  // 1766000000.
  clock_.advance(std::chrono::seconds(90));
  ASSERT_EQ(klovi({"deliver", "m-1", "--operation=create", "--target-note=", "--porcelain"}), 0)
      << err_.str();
  // With a start position of 0, `rfind` can match at the beginning or not at all, which makes this
  // a prefix check.
  EXPECT_EQ(out_.str().rfind("delivered\tcreate\t/notes/", 0), 0u) << out_.str();

  std::vector<delivery::DeliveryReceipt> journal =
      delivery::ReceiptStore("/state/delivery/receipts.jsonl", fs_).load();
  // One delivery leaves two journal entries under the same receipt id, and the later one carries
  // the outcome.
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[1].status, delivery::DeliveryStatus::delivered);
  EXPECT_EQ(journal[1].attemptedAt, kNow + 90);
  EXPECT_EQ(journal[0].receiptId, journal[1].receiptId);
  EXPECT_TRUE(platform::isCanonicalUuid(journal[0].receiptId));
  ASSERT_TRUE(journal[1].externalPath().has_value());
  EXPECT_TRUE(fs_.stat(*journal[1].externalPath()).has_value());
}

}  // namespace
}  // namespace klovi::cli
