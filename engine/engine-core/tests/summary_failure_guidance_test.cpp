/*
 * Pins the texts that tell a user why a summary failed, composed either from given values or from
 * a JSON sidecar file. The expected blocks come from a local builder that takes the already tidied
 * message, so each check shows what tidying must do to the raw one. The sidecar tests write a file
 * into a temporary directory and read it back as a tab-separated line and as a Markdown block.
 * Both forms must still give text when the file cannot be used.
 */
#include "klovi/engine/summary_failure_guidance.h"

#include <gtest/gtest.h>

#include "klovi/platform/file_system.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::engine {
namespace {

namespace guidance = SummaryFailureGuidance;
using klovi::testing::TempDir;
using klovi::testing::writeFile;

const std::string kWarn = "\xE2\x9A\xA0\xEF\xB8\x8F";

std::string block(const std::string& provider, const std::string& errorClass,
                  const std::string& message, std::string_view closing) {
  return "## Summary\n\n> " + kWarn + " **Summarization failed**: provider `" + provider +
         "`, error class `" + errorClass + "`\n>\n> _" + message + "_\n>\n" + std::string(closing);
}

TEST(SummaryFailureGuidanceTest, ComposesTheBlock) {
  // The message is trimmed and its inner line break becomes a space, while the provider keeps its
  // leading space.
  EXPECT_EQ(guidance::failureBlock(" openai", "rate_limit", "  too many\nrequests \n",
                                   guidance::importGuidance),
            block(" openai", "rate_limit", "too many requests", guidance::importGuidance));
  // Blank counts as missing: an absent provider and a white-space class become unknown, a
  // white-space message becomes no detail.
  EXPECT_EQ(guidance::failureBlock(std::nullopt, " \n", " \n \n", guidance::retryGuidance),
            block("unknown", "unknown", "no detail", guidance::retryGuidance));

  std::string exact(240, 'm');
  EXPECT_EQ(guidance::failureBlock("p", "c", exact, ""), block("p", "c", exact, ""));
  // The cut keeps 237 characters and adds three dots, 240 in all. The e and its two-byte accent
  // count as one character, so the cut falls after both.
  std::string over = std::string(236, 'a') + "e\xCC\x81" + "bcdef";  // 242 characters
  EXPECT_EQ(guidance::failureBlock("p", "c", over, ""),
            block("p", "c", std::string(236, 'a') + "e\xCC\x81...", ""));
}

TEST(SummaryFailureGuidanceTest, GuidanceTextsAreExact) {
  EXPECT_EQ(
      guidance::retryGuidance,
      "> Retry it in the Klovi app: **Recordings \xE2\x86\x92 \"See all "
      "recordings\xE2\x80\xA6\"**, then the\n"
      "> retry button on this recording's row. In Obsidian, run\n"
      "> **Ctrl+P \xE2\x86\x92 \"Klovi: Retry failed summaries\"**. Before retrying, check the\n"
      "> provider's API key, network or quota.");
}

class SidecarTest : public ::testing::Test {
 protected:
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  TempDir dir_;
};

TEST_F(SidecarTest, ReadsTheFieldsOfASidecar) {
  writeFile(dir_ / "s.json",
            R"({"audio_file":null,"error_class":"auth","error_message":"bad\tkey\nagain",
                "marker_id":"m1","provider":"anthropic","target_file":"/v/n.md","timestamp":17})");
  // The null audio_file leaves an empty field, so the message keeps its position. Its tab becomes
  // a space here because tabs separate the fields; the block below keeps the tab.
  EXPECT_EQ(guidance::sidecarFields(fs_, dir_ / "s.json"), "auth\t/v/n.md\tm1\t\tbad key again");
  EXPECT_EQ(guidance::sidecarFailureBlock(fs_, dir_ / "s.json"),
            block("anthropic", "auth", "bad\tkey again", guidance::retryGuidance));
}

TEST_F(SidecarTest, UnreadableSidecarsStillGiveAText) {
  writeFile(dir_ / "array.json", "[1]");
  EXPECT_EQ(guidance::sidecarFields(fs_, dir_ / "array.json"),
            "PARSE_ERROR\ttop-level JSON is not an object");
  EXPECT_EQ(guidance::sidecarFailureBlock(fs_, dir_ / "array.json"),
            "## Summary\n\n> " + kWarn +
                " **Summarization failed**: Klovi could not read the error details. "
                "top-level JSON is not an object\n");

  // The byte FF cannot occur in UTF-8, so this file fails in decoding, before its JSON matters.
  writeFile(dir_ / "garbage.json", "{\"provider\":\"x\xFF\"}");
  for (const std::string& path : {dir_ / "missing.json", dir_ / "garbage.json", dir_.path()}) {
    auto read = guidance::readSidecar(fs_, path);
    ASSERT_FALSE(read) << path;
    EXPECT_TRUE(guidance::sidecarFields(fs_, path).starts_with("PARSE_ERROR\t")) << path;
    EXPECT_TRUE(guidance::sidecarFailureBlock(fs_, path).ends_with("\n")) << path;
  }
  EXPECT_EQ(guidance::readSidecar(fs_, dir_ / "missing.json").error().kind,
            TextVerbError::Kind::kRead);
  EXPECT_EQ(guidance::readSidecar(fs_, dir_ / "garbage.json").error().kind,
            TextVerbError::Kind::kDecode);
}

}  // namespace
}  // namespace klovi::engine
