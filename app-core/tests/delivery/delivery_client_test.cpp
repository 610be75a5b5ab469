// The delivery client against the real delivery program and against
// script doubles that answer what the real one never would.
#include "klovi/app/delivery/delivery_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>

#include "klovi/library/receipts_fold_reader.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"
#include "script_root.h"

namespace klovi::app {
namespace {

using namespace std::chrono_literals;
using Error = DeliveryClientError;

class DeliveryClientTest : public ::testing::Test {
 protected:
  DeliveryClientTest() {
    std::filesystem::create_directories(root_.path("notes"));
    klovi::testing::writeFile(
        destinations(),
        R"({"v":1,"profiles":[{"profile_id":"notes","connector":"markdown_folder",)"
        R"("display_name":"Meeting notes","config":{"folder_path":")" +
            root_.path("notes") +
            R"("}},{"profile_id":"gone","connector":"markdown_folder","config":{"folder_path":")" +
            root_.path("missing") + R"("}}],"defaults":{"meeting":"notes"}})");
  }
  std::string destinations() const { return root_.path("destinations.json"); }
  DeliveryClient::Env childEnv() const {
    return {{"KLOVI_STATE_DIR", root_.state()}, {"KLOVI_DESTINATIONS_FILE", destinations()}};
  }
  DeliveryClient real() { return DeliveryClient(KLOVI_CLI_BINARY, fs_, env_, clock_); }
  DeliveryClient fake(const std::string& body) {
    return DeliveryClient(root_.script("klovi", body), fs_, env_, clock_);
  }
  // Stores and delivers one meeting note with the real program; its receipt id.
  std::string deliveredReceipt(const std::string& artifactId) {
    std::vector<std::string> env = {"HOME=" + root_.home(), "KLOVI_STATE_DIR=" + root_.state(),
                                    "KLOVI_DESTINATIONS_FILE=" + destinations()};
    auto created = klovi::testing::runProcess(
        {KLOVI_CLI_BINARY, "artifact", "create", "--id=" + artifactId, "--kind=meeting",
         "--markdown", "-", "--title=Standup", "--id-only"},
        "# Standup\n", env);
    EXPECT_EQ(created.status, 0) << created.err;
    auto delivered =
        klovi::testing::runProcess({KLOVI_CLI_BINARY, "deliver", artifactId, "--operation=create",
                                    "--target-note=", "--porcelain"},
                                   "", env);
    EXPECT_EQ(delivered.status, 0) << delivered.err;
    return library::ReceiptsFoldReader(fs_, root_.state()).loadJoins().at(artifactId).receiptId;
  }

  testing::ScriptRoot root_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  platform::FixedEnvironment env_{{{"PATH", "/usr/bin:/bin"}, {"HOME", "/nonexistent"}},
                                  "/nonexistent"};
  platform::ManualClock clock_;
};

TEST_F(DeliveryClientTest, RealProgramListsDestinations) {
  auto listing = real().destinationsList(childEnv());
  ASSERT_TRUE(listing) << listing.error().message;
  EXPECT_EQ(listing->source, destinations());
  ASSERT_EQ(listing->profiles.size(), 2u);
  ASSERT_NE(listing->meetingProfile(), nullptr);
  EXPECT_EQ(*listing->meetingProfile(),
            (DestinationProfileSummary{"notes", "markdown_folder", "Meeting notes", true, {}}));
  EXPECT_EQ(listing->profiles[1].valid, false);
  EXPECT_TRUE(listing->profiles[1].errorMessage->starts_with("profile gone: folder_path"));
}

TEST_F(DeliveryClientTest, RealProgramOpensADeliveredNote) {
  const std::string receipt = deliveredReceipt("TRANSCRIPT_PENDING_1700_42");
  DeliveryClient client = real();
  auto action = client.openNote(receipt, childEnv());
  ASSERT_TRUE(action) << action.error().message;
  EXPECT_TRUE(action->url.starts_with("file://" + root_.path("notes/"))) << action->url;
  EXPECT_TRUE(action->revealPath);

  EXPECT_EQ(client.openNote("NO-SUCH", childEnv()),
            std::unexpected(Error::failed("not_found", 3, "no receipt NO-SUCH")));
  EXPECT_EQ(client.diagnosticStderr(), "klovi: no receipt NO-SUCH");
}

TEST_F(DeliveryClientTest, FlagShapedReceiptIsRefusedWithoutARun) {
  DeliveryClient client = fake("echo ran > '" + root_.path("ran") + "'");
  for (const std::string& id : {std::string(), std::string("-x"), std::string("--force")}) {
    EXPECT_EQ(client.openNote(id, {}),
              std::unexpected(
                  Error::failed("config", 0, "refusing a flag-shaped receipt id: '" + id + "'")));
  }
  EXPECT_FALSE(std::filesystem::exists(root_.path("ran")));
  EXPECT_FALSE(client.diagnosticStderr());
}

TEST_F(DeliveryClientTest, MissingProgramIsUnavailable) {
  for (const std::string& path : {std::string(), root_.bin() + "/none"}) {
    DeliveryClient client(path, fs_, env_, clock_);
    EXPECT_EQ(client.destinationsList({}), std::unexpected(Error::unavailable(path)));
  }
}

TEST_F(DeliveryClientTest, ProgramGetsItsArgumentsAndTheOverlay) {
  DeliveryClient client = fake(
      R"(printf '{"v":1,"ok":true,"data":{"url":"%s|%s|%s|%s|%s"}}' "$#" "$1" "$2" "$3" "$KLOVI_STATE_DIR")");
  EXPECT_EQ(client.openNote("R-1", {{"KLOVI_STATE_DIR", "/s"}})->url, "4|delivery|open|R-1|/s");
}

TEST_F(DeliveryClientTest, OverrunIsKilledAndTimesOut) {
  DeliveryClient client =
      fake("echo waiting >&2; echo > '" + root_.signalFifo() + "'; exec sleep 1000");
  auto run = std::async(std::launch::async, [&] { return client.destinationsList({}); });
  root_.awaitSignal();
  clock_.awaitWaiters(1);
  clock_.advance(10s);
  EXPECT_EQ(run.get(), std::unexpected(Error::timedOut()));
  EXPECT_EQ(client.diagnosticStderr(), "waiting");
}

TEST_F(DeliveryClientTest, GivingUpKillsTheProgram) {
  DeliveryClient client = fake("exec sleep 1000");
  std::stop_source cancel;
  auto run = std::async(std::launch::async,
                        [&] { return client.destinationsList({}, cancel.get_token()); });
  clock_.awaitWaiters(1);
  cancel.request_stop();
  clock_.advance(50ms);
  EXPECT_EQ(run.get(), std::unexpected(Error::timedOut()));
}

TEST(DeliveryAnswersTest, EnvelopeRuleRefusesWhatItCannotTrust) {
  struct Case {
    int status;
    std::string output;
    Error error;
  };
  const std::vector<Case> cases = {
      {2, "", Error::failed("config", 2, "the CLI returned no parseable JSON envelope")},
      {0, "{}", Error::failed("other", 0, "the CLI answered with an unversioned envelope")},
      {3, R"({"v":2})",
       Error::failed(
           "other", 3,
           "the CLI answered with envelope version 2, which this app does not understand")},
      {4, R"({"v":1,"ok":false})", Error::failed("config", 4, "klovi exited 4")},
      {1, R"({"v":1,"ok":true,"data":{"url":"file:///n.md"}})",
       Error::failed("io", 1, "klovi exited 1")},
      {0, R"({"v":1,"ok":true})", Error::failed("other", 0, "klovi exited 0")},
      {3, R"({"v":1,"ok":false,"error":{"class":"not_found","message":"no receipt X"}})",
       Error::failed("not_found", 3, "no receipt X")},
      {1, R"({"v":1,"ok":false,"error":{"class":"","message":""}})", Error::failed("", 1, "")},
      {0, R"({"v":1,"ok":true,"data":{"reveal_path":"/n.md"}})",
       Error::failed("other", 0, "the CLI returned no parseable JSON envelope")},
      {0, R"({"v":1,"ok":"yes","data":{"url":"x"}})",
       Error::failed("other", 0, "the CLI returned no parseable JSON envelope")},
      {0, R"({"v":1,"ok":true,"data":{"url":"x"}} trailing)",
       Error::failed("other", 0, "the CLI returned no parseable JSON envelope")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeliveryAnswers::openAction(c.status, c.output), std::unexpected(c.error))
        << c.output;
  }
  EXPECT_EQ(
      DeliveryAnswers::openAction(0, R"({"v":1,"ok":true,"data":{"url":"x","launched":null}})"),
      (DeliveryOpenAction{"x", std::nullopt, std::nullopt}));
}

TEST(DeliveryAnswersTest, MeetingProfileIsTheFirstWithTheRoutesId) {
  auto listing = DeliveryAnswers::destinations(
      0, R"({"v":1,"ok":true,"data":{"profiles":[{"profile_id":"a","connector":"x"},)"
         R"({"profile_id":"a","connector":"y"}],"defaults":{"meeting":"a"}}})");
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->meetingProfile()->connector, "x");
  listing->defaults.clear();
  EXPECT_EQ(listing->meetingProfile(), nullptr);
  auto empty = DeliveryAnswers::destinations(0, R"({"v":1,"ok":true,"data":{}})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, DestinationsListing{});
}

}  // namespace
}  // namespace klovi::app
