// Grounding over transcripts made by the engine's own Markdown writer: the
// header lines it writes are the ones recognised here, and the block starts
// it reports (which the import pipeline turns into a block index) give the
// same attribution as recognising the headers in the text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "klovi/engine/transcript_markdown.h"
#include "klovi/structured/structured_grounding.h"
#include "klovi/structured/transcript_block_header.h"
#include "klovi/structured/transcript_block_index.h"
#include "klovi/structured/transcript_grounding_context.h"
#include "klovi/transcription/transcript.h"
#include "transcript_normalization.h"

namespace klovi::structured {
namespace {

// A transcript that fails to decode is reported here and rendered with no segments, because a
// fatal assertion is not possible in a function that returns a value.
engine::RenderedTranscript render(std::string_view json) {
  auto transcript = engine::Transcript::decode(json);
  EXPECT_TRUE(transcript.has_value()) << json;
  return engine::renderTranscriptMarkdown(
      transcript ? transcript->segments : std::vector<engine::Segment>{}, "2026-01-05 standup.m4a");
}

// Carries over each block start's offset, speaker and stamp in the order written, so that
// grounding by index rests on the writer's own report and not on reading the headers again.
TranscriptBlockIndex indexOf(const engine::RenderedTranscript& rendered) {
  std::vector<TranscriptBlockIndex::Block> blocks;
  for (const engine::TranscriptBlockStart& start : rendered.blocks) {
    blocks.push_back({.offset = static_cast<std::int64_t>(start.offset),
                      .speaker = start.speaker,
                      .stamp = start.stamp});
  }
  return TranscriptBlockIndex(std::move(blocks));
}

const char* const kSpeakers = R"({"segments":[
  {"start":83,"end":88,"speaker":"me","text":"Caf\u0065\u0301 budget first. We agreed to move the launch to Friday."},
  {"start":88,"end":95,"speaker":"me","text":"The launch to Friday needs a sign-off."},
  {"start":125,"end":130,"speaker":"others","text":"Dana will draft the release notes by Thursday."},
  {"start":3700,"end":3710,"speaker":"me","text":"Thanks all, we review the budget on Monday."}
]})";

const char* const kPlain = R"({"segments":[
  {"start":2,"end":5,"text":"We start with the budget review now."},
  {"start":9,"end":12,"text":"Then the launch plan comes next week."}
]})";

// Offsets index the vector made by characters(), not the bytes of the Markdown. Parsing at each
// offset must give back the speaker and stamp reported for it. The check for an empty list keeps
// the loop from passing without testing anything.
TEST(WriterTranscript, WrittenBlockStartsAreRecognisedHeaders) {
  for (const char* json : {kSpeakers, kPlain}) {
    const engine::RenderedTranscript rendered = render(json);
    ASSERT_FALSE(rendered.blocks.empty());
    const std::vector<std::string> chars = TranscriptNormalization::characters(rendered.markdown);
    for (const engine::TranscriptBlockStart& start : rendered.blocks) {
      EXPECT_EQ(TranscriptBlockHeader::parse(chars, static_cast<std::int64_t>(start.offset)),
                (SpeakerStamp{start.speaker, start.stamp}))
          << rendered.markdown;
    }
  }
}

TEST(WriterTranscript, IndexAndRecognisedHeadersAgree) {
  struct Case {
    const char* quote;
    std::optional<std::string> speaker;
    std::optional<std::string> stamp;
  };
  // Stamps belong to blocks, not segments: the sign-off sentence starts at 88 seconds but gets
  // 01:23, the block's start at 83. A start of 3700 seconds needs hours and gives 01:01:40.
  // Without speakers, the two plain segments have blocks and stamps of their own.
  const std::vector<std::pair<const char*, std::vector<Case>>> transcripts = {
      {kSpeakers,
       {{"We agreed to move the launch to Friday", "me", "01:23"},
        {"the launch to Friday needs a sign-off", "me", "01:23"},
        {"Dana will draft the release notes", "others", "02:05"},
        {"Thanks all, we review the budget on Monday", "me", "01:01:40"}}},
      {kPlain,
       {{"We start with the budget review", std::nullopt, "00:02"},
        {"Then the launch plan comes next week", std::nullopt, "00:09"}}},
  };
  for (const auto& [json, cases] : transcripts) {
    const engine::RenderedTranscript rendered = render(json);
    const StructuredGrounding byHeaders(rendered.markdown,
                                        TranscriptGroundingContext::engineTranscript());
    const StructuredGrounding byIndex(rendered.markdown,
                                      TranscriptGroundingContext(indexOf(rendered)));
    for (const Case& c : cases) {
      const auto fromHeaders = byHeaders.ground(c.quote);
      const auto fromIndex = byIndex.ground(c.quote);
      // Both results must hold a value before they are dereferenced below. Agreement alone could
      // hide the same mistake on both sides, so speaker and stamp are also compared with the
      // table.
      ASSERT_TRUE(fromHeaders.has_value()) << c.quote << ": " << rawValue(fromHeaders.error());
      ASSERT_TRUE(fromIndex.has_value()) << c.quote << ": " << rawValue(fromIndex.error());
      EXPECT_EQ(*fromHeaders, *fromIndex) << c.quote;
      EXPECT_EQ(fromHeaders->speaker, c.speaker) << c.quote;
      EXPECT_EQ(fromHeaders->stamp, c.stamp) << c.quote;
    }
    // A quote across two turns is refused either way.
    const char* across = "The launch to Friday needs a sign-off. Others 02:05 Dana will";
    // This compares pointers, which works because the table holds the same constants. The quote
    // includes the words of the header between the turns, so it runs on without a gap in the text
    // and is refused for crossing a block, not for being absent.
    if (json == kSpeakers) {
      EXPECT_EQ(byHeaders.ground(across).error(), GroundingRejection::spansBlocks);
      EXPECT_EQ(byIndex.ground(across).error(), GroundingRejection::spansBlocks);
    }
  }
}

}  // namespace
}  // namespace klovi::structured
