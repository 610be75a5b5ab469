// Notion outside the application, `klovi` run as a program: every delivery
// ends failed and queued for the application without a request or a fence
// record, a bad configuration is refused with its own sentence, and a fence
// file that cannot be read is left exactly as it is.
#include <filesystem>
#include <string>

#include "klovi/delivery/core/schema_codec.h"
#include "support/cli_fixture.h"

namespace klovi::cli::testing {
namespace {

using delivery::JSONValue;

constexpr const char* kPage = "a000000000004000800000000000000a";
constexpr const char* kNotionProfile =
    R"({"profile_id":"wiki","connector":"notion","display_name":"Team wiki",)"
    R"("config":{"data_source_id":"fedcba98-7654-3210-fedc-ba9876543210",)"
    R"("append_page_id":"a000000000004000800000000000000a"}})";

class NotionHandoffTest : public KloviTest {
 protected:
  void SetUp() override {
    writeDestinations({kNotionProfile}, R"({"meeting":"wiki","quick-note":"wiki"})");
    createArtifact("m-1", "# Standup\n");
  }
  std::string fencePath() const {
    return sandbox_.path("state/delivery/notion-pending-sends.json");
  }
  JSONValue::Object line(size_t index) {
    return *delivery::SchemaCodec::parseValue(ledgerLines().at(index))->objectValue();
  }
  void expectQueued(const Answer& run) {
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.firstErrLine(),
              "klovi: Notion delivery runs inside the Klovi app \u2014 open Klovi to finish it");
    const DeliveryPorcelain porcelain = DeliveryPorcelain::parse(run.out);
    EXPECT_EQ(porcelain.status, "failed");
    EXPECT_EQ(porcelain.errorClass, "permission");
    EXPECT_EQ(porcelain.fallback, "klovi_app");
  }
};

TEST_F(NotionHandoffTest, DeliveryEndsFailedAndQueuedForTheApplication) {
  for (std::string operation : {"create", "append"}) {
    SCOPED_TRACE(operation);
    expectQueued(sandbox_.klovi({"deliver", "m-1", "--operation=" + operation, "--to=wiki",
                                 "--target-note=" + std::string(operation == "append" ? kPage : ""),
                                 "--porcelain", "--force"}));
  }
  const JSONValue::Object failed = line(1);
  EXPECT_EQ(*failed.at("connector").stringValue(), "notion");
  EXPECT_EQ(*failed.at("status").stringValue(), "failed");
  EXPECT_EQ(*failed.at("fallback").stringValue(), "klovi_app");
  const JSONValue::Object& error = *failed.at("error").objectValue();
  EXPECT_EQ(*error.at("class").stringValue(), "permission");
  EXPECT_EQ(error.at("retryable"), JSONValue::boolean(true));
  // Nothing was sent, so nothing is pending.
  EXPECT_FALSE(std::filesystem::exists(fencePath()));
}

TEST_F(NotionHandoffTest, BadConfigurationIsRefusedWithItsOwnSentence) {
  writeDestinations({R"({"profile_id":"wiki","connector":"notion","config":{)"
                     R"("data_source_id":"   ","append_page_id":"page-7"}})"},
                    R"({"meeting":"wiki"})");
  Answer run = sandbox_.klovi(
      {"deliver", "m-1", "--operation=create", "--to=wiki", "--target-note=", "--porcelain"});
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(run.firstErrLine(),
            "klovi: profile wiki: config.append_page_id is not a Notion id \u2014 choose the "
            "Notion destination again");
  EXPECT_EQ(DeliveryPorcelain::parse(run.out).errorClass, "config");
}

TEST_F(NotionHandoffTest, AnUnreadableFenceIsNeverRewritten) {
  // Only the application writes to Notion, and there this file refuses
  // every write; here the delivery still queues, and the file stays for the
  // user to repair.
  sandbox_.write("state/delivery/notion-pending-sends.json", "{garbage");
  expectQueued(sandbox_.klovi(
      {"deliver", "m-1", "--operation=create", "--to=wiki", "--target-note=", "--porcelain"}));
  EXPECT_EQ(Sandbox::read(fencePath()), "{garbage");
}

}  // namespace
}  // namespace klovi::cli::testing
