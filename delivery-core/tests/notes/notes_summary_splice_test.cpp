// Splicing a new summary into an Apple Notes body: the body changes only
// between the ownership link and the transcript, and every body it cannot be
// sure of is refused with its reason.
#include "klovi/delivery/notes/notes_summary_splice.h"

#include <gtest/gtest.h>

#include "klovi/delivery/notes/notes_html_renderer.h"
#include "support/delivery_values.h"

namespace klovi::delivery {
namespace {

using R = NotesHTMLRenderer;
using S = NotesSummarySplice;
using Kind = S::Result::Kind;

// The default transcript begins with its own heading. Splicing finds the end of the summary by it,
// so a test that changes the transcript changes what can be spliced.
NoteArtifact recording(std::string id, std::optional<std::string> summary = "Old summary.",
                       std::string transcript = "## Transcript\nMe: hello\nThem: hi") {
  NoteArtifact a = testing::makeArtifact(std::move(id));
  a.content.sections.summaryMarkdown = std::move(summary);
  a.content.sections.transcriptMarkdown = std::move(transcript);
  return a;
}

TEST(NotesSummarySpliceTest, SpliceChangesOnlyTheSummary) {
  const NoteArtifact a = recording("rec-1");
  // A second recording's block follows, so the test also sees a splice that reaches too far.
  const std::string body = R::createBody(a) + R::appendBlock(recording("rec-2"));
  const S::Result result = S::splice(body, a, "New **summary**.");
  ASSERT_EQ(result.kind, Kind::spliced) << result.reason;
  // The expected body is rendered from an artifact that had the new summary from the start:
  // splicing must give the same bytes as building afresh.
  NoteArtifact updated = a;
  updated.content.sections.summaryMarkdown = "New **summary**.";
  EXPECT_EQ(result.body, R::createBody(updated) + R::appendBlock(recording("rec-2")));
  EXPECT_EQ(result.blockDigest, R::settledDigest(R::block(updated)));
  // The prior digest covers what stands before the block, in a created body the title and its
  // separator.
  EXPECT_EQ(result.priorDigest,
            R::settledDigest(R::titleBlock("Standup") + std::string(R::separator)));
}

TEST(NotesSummarySpliceTest, TheSummaryItAlreadyHoldsIsAlreadyApplied) {
  const NoteArtifact a = recording("rec-1");
  const std::string body = R::createBody(a);
  const S::Result same = S::splice(body, a, "Old summary.");
  EXPECT_EQ(same.kind, Kind::alreadyApplied);
  // The digest is filled in without a splice as well, and equals that of the block already there.
  EXPECT_EQ(same.blockDigest, R::settledDigest(R::block(a)));
  // Notes dropping spans and line breaks changes nothing that counts.
  std::string reserialized = body;
  // Every closing span goes but the title's 24px opening tag stays, so the title is left with an
  // unclosed span. The block is still recognised as the same.
  for (std::string_view tag : {"<br>", "<span style=\"font-size: 18px\">", "</span>"}) {
    for (size_t at; (at = reserialized.find(tag)) != std::string::npos;) {
      reserialized.erase(at, tag.size());
    }
  }
  EXPECT_EQ(S::splice(reserialized, a, "Old summary.").kind, Kind::alreadyApplied);
}

TEST(NotesSummarySpliceTest, UnsureBodiesAreRefusedWithTheirReason) {
  const NoteArtifact a = recording("rec-1");
  const std::string body = R::createBody(a);
  const std::string block = R::block(a);
  // This body goes from the sentinel straight to the transcript, while the recording has a
  // summary, so the parts are not where they are expected.
  const std::string unsummarized = R::createBody(recording("rec-1", std::nullopt));
  std::string headingless = body;
  // Only the heading line is cut out. The spoken words stay, which shows that they alone are not
  // enough to find the end of the summary.
  headingless.erase(
      headingless.find("<div><b><span style=\"font-size: 18px\">Transcript"),
      std::string(R"(<div><b><span style="font-size: 18px">Transcript</span></b></div>)").size());
  // Each body fails in one way and must name its own reason. The unclosed tag comes after the
  // block, but in a body with no later block it falls within the part that is read as this
  // recording's.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<div>nothing here</div>", "this recording's block is not in the Apple Notes note"},
      {body + std::string(R::separator) + block,
       "this recording's block appears more than once in the Apple Notes note"},
      {R::createBody(recording("rec-10")),
       "this recording's marker is not where Klovi put it in the Apple Notes note"},
      {"<div>see klovi-artifact:rec-1 here</div>",
       "this recording's marker is not where Klovi put it in the Apple Notes note"},
      {body + "<div><b>unclosed</div>",
       "this recording's block in the Apple Notes note is not in a shape Klovi can read"},
      {unsummarized,
       "the transcript under this recording's summary has been moved or removed in the Apple "
       "Notes note"},
      {headingless,
       "the transcript under this recording's summary has been moved or removed in the Apple "
       "Notes note"},
  };
  for (const auto& [input, reason] : cases) {
    const S::Result result = S::splice(input, a, "New.");
    EXPECT_EQ(result.kind, Kind::refused) << reason;
    EXPECT_EQ(result.reason, reason);
  }
  // The body is in order here; it is the recording that has no transcript, which leaves nothing to
  // mark the end of a summary.
  EXPECT_EQ(S::splice(body, recording("rec-1", "x", ""), "New.").reason,
            "this recording has no transcript to find its summary by");
  // This summary repeats the transcript's heading and first line, so the block holds two places
  // that look like its start, and neither can be chosen with certainty.
  const std::string forged = "x\n\n## Transcript\nMe: hello";
  EXPECT_EQ(S::splice(R::createBody(recording("rec-1", forged)), a, "New.").reason,
            "the transcript heading appears more than once in this recording's block");
}

// rec-10 comes first and its marker begins with rec-1's. It must neither be taken for the block
// nor make it count as appearing twice.
TEST(NotesSummarySpliceTest, ALongerIdBesideThisOneIsNotADuplicate) {
  const NoteArtifact a = recording("rec-1");
  const std::string body = R::createBody(recording("rec-10")) + R::appendBlock(a);
  EXPECT_EQ(S::splice(body, a, "New.").kind, Kind::spliced);
}

TEST(NotesSummarySpliceTest, SummaryChecks) {
  const NoteArtifact a = recording("rec-1");
  // Checking a summary before it is written avoids the double heading that would make every later
  // splice refuse the block.
  EXPECT_TRUE(S::summaryForgesBoundary(a, "x\n\n## Transcript\nMe: hello"));
  EXPECT_FALSE(S::summaryForgesBoundary(a, "An ordinary summary."));
  // Without a transcript there is no boundary to imitate, so the same heading is allowed.
  EXPECT_FALSE(S::summaryForgesBoundary(recording("rec-1", "x", ""), "x\n\n## Transcript"));
  EXPECT_FALSE(S::rendersVisibleText(""));
  EXPECT_FALSE(S::rendersVisibleText("   \n "));
  // A thematic break renders as a blank line only, so it counts as no text, while a single full
  // stop does count.
  EXPECT_FALSE(S::rendersVisibleText("---"));
  EXPECT_TRUE(S::rendersVisibleText("."));
  EXPECT_TRUE(S::rendersVisibleText("ok"));
}

TEST(NotesSummarySpliceTest, FollowingDigestCoversWhatComesAfterTheBlock) {
  const NoteArtifact a = recording("rec-1");
  const std::string last = R::createBody(a);
  // Nothing follows the block, so this is the digest of empty text. It differs from the missing
  // value below, which means the marker was not found.
  EXPECT_EQ(S::followingDigest(last, R::markerHref("rec-1")), "cbf29ce484222325");
  const std::string appended = R::appendBlock(recording("rec-2"));
  // The separator that appendBlock puts first is not in the expected value: the digest starts at
  // the next recording's block.
  EXPECT_EQ(S::followingDigest(last + appended, R::markerHref("rec-1")),
            R::settledDigest(R::block(recording("rec-2"))));
  EXPECT_EQ(S::followingDigest(last, R::markerHref("rec-9")), std::nullopt);
}

TEST(NotesSummarySpliceTest, TopLevelElements) {
  const std::string html = "<div>a</div> text <hr><p>b<br></p>";
  // Bare text between elements is a part of its own, without the spaces around it. The hr needs no
  // closing tag, and the br inside the paragraph does not split it.
  const auto ranges = S::topLevelElements(html, {0, html.size()});
  ASSERT_TRUE(ranges);
  std::vector<std::string> parts;
  // Each range runs from its first byte to one past its last, so the length is the difference.
  for (const auto& [b, e] : *ranges) parts.push_back(html.substr(b, e - b));
  EXPECT_EQ(parts, (std::vector<std::string>{"<div>a</div>", "text", "<hr>", "<p>b<br></p>"}));
  // A closing tag that does not match and a comment that never ends both give no result at all,
  // not the parts found so far.
  EXPECT_FALSE(S::topLevelElements("<div></p>", {0, 9}));
  EXPECT_FALSE(S::topLevelElements("<div><!-- x", {0, 11}));
}

}  // namespace
}  // namespace klovi::delivery
