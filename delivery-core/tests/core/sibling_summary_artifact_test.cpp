/*
 * Checks how a new summary of an existing note becomes an artifact of its own beside the original.
 * The id is computed from the origin's id and the summary text, so the same input gives the same
 * id at any time. The new artifact takes over the origin's kind, source, capture time and
 * structured data, and records the origin's id under summary_of_artifact_id. That entry is what
 * Sibling::origin reads back, which lets a chain of summaries be followed one step at a time.
 */
#include "klovi/delivery/core/sibling_summary_artifact.h"

#include <gtest/gtest.h>

#include "klovi/platform/clock.h"

namespace klovi::delivery {
namespace {

using Sibling = SiblingSummaryArtifact;

// Fills the fields that a sibling must replace or drop with telling values: an old summary, a
// transcript, a prefix, front matter, a failed status and stats. The extra data already holds a
// link to EARLIER, so a test can see whether it is overwritten.
NoteArtifact origin() {
  NoteArtifact o;
  o.artifactId = "REC-1";
  o.kind = ArtifactKind::importAudio;
  o.createdAt = 100;
  o.capturedAt = 90;
  o.title = "  Weekly sync \n";
  o.source.type = ArtifactSourceType::importAudio;
  o.source.audioPath = "/rec/a.m4a";
  o.source.label = "a.m4a";
  o.content.markdown = "# Weekly\n\ntranscript";
  o.content.sections.summaryMarkdown = "old summary";
  o.content.sections.transcriptMarkdown = "transcript";
  o.content.sections.prefixMarkdown = "prefix";
  o.content.sections.frontmatter = std::map<std::string, std::string>{{"k", "v"}};
  o.content.structured.schema = 3;
  o.content.structured.extra = {{"decisions", JSONValue::array({JSONValue::string("d1")})},
                                {"summary_of_artifact_id", JSONValue::string("EARLIER")}};
  o.summaryStatus = SummaryStatus::failed;
  o.summaryErrorClass = "timeout";
  o.stats = ArtifactStats{60, 10, 20, 30, true};
  return o;
}

TEST(SiblingSummaryArtifactTest, IdIsTheCleanedOriginIdAndADigestOfOriginAndSummary) {
  struct Case {
    const char* name;
    std::string originId;
    // The expected start of the id. Letters, digits, dots, underscores and hyphens stay, and any
    // other character as a reader sees it becomes one dash. The accented e, the space, the joined
    // emoji and the exclamation mark thus give the four dashes of "Caf----".
    std::string cleaned;
  };
  const std::vector<Case> cases = {
      {"allowed characters", "Rec_2026.03-07", "Rec_2026.03-07"},
      {"spaces and symbols", "a b/c:d", "a-b-c-d"},
      {"one dash per character, marks included", "Cafe\u0301 \U0001F469\u200D\U0001F4BB!",
       "Caf----"},
      {"crlf is one character", "a\r\nb", "a-b"},
      {"empty", "", ""},
      {"cut to 96", std::string(200, 'k'), std::string(96, 'k')},
      {"cut counts characters", std::string(95, 'k') + "\u00e9\u00e9x", std::string(95, 'k') + "-"},
  };
  for (const Case& c : cases) {
    const std::string id = Sibling::artifactId(c.originId, "S");
    ASSERT_TRUE(id.starts_with(c.cleaned + "-summary-")) << c.name << ": " << id;
    // The suffix is "-summary-" with 9 characters and a 64-bit digest as 16 hex digits. With the
    // start cut to 96, an id has at most 121 characters.
    EXPECT_EQ(id.size(), c.cleaned.size() + 9 + 16) << c.name;
  }
  // FNV-1a 64 of "REC-1", a zero byte and "S", written out.
  EXPECT_EQ(Sibling::artifactId("REC-1", "S"), "REC-1-summary-da7563e0b53ff1c2");
  // The digest covers the origin id as given, not its cleaned form, and
  // separates id from summary.
  EXPECT_NE(Sibling::artifactId("a b", "S"), Sibling::artifactId("a-b", "S"));
  // Joined without a separator, both pairs would be "abc" and share one digest; the zero byte
  // between id and summary keeps them apart.
  EXPECT_NE(Sibling::artifactId("ab", "c"), Sibling::artifactId("a", "bc"));
  // An empty origin id keeps only the suffix; its digest is that of one zero byte.
  EXPECT_EQ(Sibling::artifactId("", ""), "-summary-af63bd4c8601b7df");
}

TEST(SiblingSummaryArtifactTest, TitleTrimsAndFallsBackToSummary) {
  EXPECT_EQ(Sibling::title("  Weekly sync \n"), "Summary \u2014 Weekly sync");
  // A title of nothing but white space, here including a no-break space, counts as empty, so no
  // dash is left hanging after "Summary".
  EXPECT_EQ(Sibling::title(" \n\t\u00a0"), "Summary");
  EXPECT_EQ(Sibling::title(""), "Summary");
}

TEST(SiblingSummaryArtifactTest, ArtifactIsTheSummaryBesideItsDirectOrigin) {
  const NoteArtifact o = origin();
  // The 999 milliseconds show that the creation time is cut to whole seconds and not rounded: 5000
  // is expected, not 5001.
  const auto now = platform::fromUnixSeconds(5000) + std::chrono::milliseconds(999);
  const NoteArtifact s = Sibling::artifact(o, "## Summary\nnew", now);

  // Starts from a default artifact, so what is not set below must be at its default in the result
  // as well. That covers the origin's prefix, front matter, error class and stats.
  NoteArtifact expected;
  expected.v = 1;
  expected.artifactId = Sibling::artifactId("REC-1", "## Summary\nnew");
  expected.kind = ArtifactKind::importAudio;
  expected.createdAt = 5000;
  expected.capturedAt = 90;
  expected.title = "Summary \u2014 Weekly sync";
  expected.source = o.source;
  expected.content.markdown = "## Summary\nnew";
  expected.content.sections.summaryMarkdown = "## Summary\nnew";
  expected.content.sections.transcriptMarkdown = "";
  expected.content.structured.schema = 3;
  // The decisions are carried over, while the link changes from EARLIER to REC-1, the artifact
  // that was summarised.
  expected.content.structured.extra = {{"decisions", JSONValue::array({JSONValue::string("d1")})},
                                       {"summary_of_artifact_id", JSONValue::string("REC-1")}};
  expected.summaryStatus = SummaryStatus::ok;
  EXPECT_EQ(s, expected);
  EXPECT_EQ(Sibling::origin(s), "REC-1");

  // The same summary later: the same id, only the creation time differs.
  const NoteArtifact again =
      Sibling::artifact(o, "## Summary\nnew", platform::fromUnixSeconds(9000));
  EXPECT_EQ(again.artifactId, s.artifactId);
  EXPECT_NE(again, s);
  EXPECT_TRUE(again.equalsIgnoringCreatedAt(s));
  // Another summary of the same origin gets another id, so the two can exist side by side.
  EXPECT_NE(Sibling::artifact(o, "other", now).artifactId, s.artifactId);

  // A re-summary of the re-summary names its direct origin.
  EXPECT_EQ(Sibling::origin(Sibling::artifact(s, "third", now)), s.artifactId);
}

TEST(SiblingSummaryArtifactTest, OriginIsOnlyAStringEntry) {
  NoteArtifact a = origin();
  EXPECT_EQ(Sibling::origin(a), "EARLIER");
  // A number is not turned into text: a link of the wrong type reads the same as no link.
  a.content.structured.extra["summary_of_artifact_id"] = JSONValue::integer(7);
  EXPECT_EQ(Sibling::origin(a), std::nullopt);
  a.content.structured.extra.erase("summary_of_artifact_id");
  EXPECT_EQ(Sibling::origin(a), std::nullopt);
}

}  // namespace
}  // namespace klovi::delivery
