/*
 * Checks how blocks are looked up by position and how header lines are read from a transcript. The
 * index tests build small lists of blocks with block() and query them around their offsets, with
 * shared offsets and the empty index included. The header tests send text through
 * TranscriptNormalization::characters() before parsing, so the positions they pass count
 * user-perceived characters. A default SpeakerStamp, with neither field set, stands for a line
 * that is no header.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "klovi/structured/transcript_block_header.h"
#include "klovi/structured/transcript_block_index.h"
#include "klovi/structured/transcript_grounding_context.h"
#include "transcript_normalization.h"

namespace klovi::structured {
namespace {

using Block = TranscriptBlockIndex::Block;

// The stamp stays empty, so blocks made here differ only in offset and speaker.
Block block(std::int64_t offset, std::optional<std::string> speaker = std::nullopt) {
  return Block{.offset = offset, .speaker = std::move(speaker), .stamp = std::nullopt};
}

TEST(TranscriptBlockIndex, SortsStablyByOffset) {
  // "A" comes before "B" in the input and both sit at 40, so their order in the result shows that
  // the sort is stable. The lookups below depend on it: the later one of equal offsets wins.
  const TranscriptBlockIndex index({block(40, "A"), block(0), block(40, "B"), block(12)});
  EXPECT_EQ(index.blocks(),
            (std::vector<Block>{block(0), block(12), block(40, "A"), block(40, "B")}));
  EXPECT_EQ(index.block(45), block(40, "B")) << "the last block sharing the offset";
  EXPECT_EQ(index.block(40), block(40, "B"));
}

TEST(TranscriptBlockIndex, BlockAtOrBefore) {
  const TranscriptBlockIndex index({block(10, "A"), block(20, "B")});
  EXPECT_EQ(index.block(9), std::nullopt);
  EXPECT_EQ(index.block(-1), std::nullopt);
  EXPECT_EQ(index.block(10), block(10, "A"));
  // 19 is the last position that still belongs to the block at 10, since the next one starts at
  // 20.
  EXPECT_EQ(index.block(19), block(10, "A"));
  EXPECT_EQ(index.block(20), block(20, "B"));
  EXPECT_EQ(index.block(1000), block(20, "B"));
  EXPECT_EQ(TranscriptBlockIndex().block(0), std::nullopt);
}

TEST(TranscriptBlockIndex, FirstOffsetStrictlyAfter) {
  const TranscriptBlockIndex index({block(0), block(10), block(10), block(20)});
  EXPECT_EQ(index.firstOffset(-1), 0);
  EXPECT_EQ(index.firstOffset(0), 10);
  EXPECT_EQ(index.firstOffset(5), 10);
  // A query at 10 passes both blocks that share this offset and goes on to 20; a query at an
  // offset does not return that same offset.
  EXPECT_EQ(index.firstOffset(10), 20);
  EXPECT_EQ(index.firstOffset(20), std::nullopt);
  EXPECT_EQ(TranscriptBlockIndex().firstOffset(0), std::nullopt);
}

TEST(TranscriptGroundingContext, ReadyMadeContexts) {
  EXPECT_FALSE(TranscriptGroundingContext::engineTranscript().blockIndex);
  EXPECT_TRUE(TranscriptGroundingContext::engineTranscript().speakerVocabularyIsEngineOwned);
  EXPECT_FALSE(TranscriptGroundingContext::importedTranscript().blockIndex);
  EXPECT_FALSE(TranscriptGroundingContext::importedTranscript().speakerVocabularyIsEngineOwned);
  // Giving only an index leaves the vocabulary flag at false, so the index alone makes this
  // context unequal to the imported one below.
  const TranscriptGroundingContext withIndex(TranscriptBlockIndex({block(7)}));
  EXPECT_EQ(withIndex.blockIndex, TranscriptBlockIndex({block(7)}));
  EXPECT_FALSE(withIndex.speakerVocabularyIsEngineOwned);
  EXPECT_NE(withIndex, TranscriptGroundingContext::importedTranscript());
}

// One line with its expected result. An empty speaker is not the same as none: "****_[12:34]_" has
// the label "", while "_[12:34]_" has no label at all.
struct HeaderCase {
  const char* line;
  std::optional<std::string> speaker;
  std::optional<std::string> stamp;
};

SpeakerStamp parseLine(std::string_view text, std::int64_t lineStart = 0) {
  return TranscriptBlockHeader::parse(TranscriptNormalization::characters(text), lineStart);
}

TEST(TranscriptBlockHeader, RecognisesHeaderLines) {
  const std::vector<HeaderCase> cases = {
      // The two forms the format verb writes.
      {"**Me** _[00:01:23]_", "Me", "00:01:23"},
      {"**Me** _[00:01:23]_ hello", "Me", "00:01:23"},
      {"_[12:34]_ we start", std::nullopt, "12:34"},
      {"_[12:34]_", std::nullopt, "12:34"},
      {"**Others** _[100:00:00]_", "Others", "100:00:00"},
      // Spaces and tabs around the label.
      {"  **Ann**\t_[05:00]_", "Ann", "05:00"},
      {"\t_[05:00]_x", std::nullopt, "05:00"},
      {"**Ann**_[05:00]_", "Ann", "05:00"},
      // Odd labels.
      {"****_[12:34]_", "", "12:34"},
      {"***x** _[12:34]_", "*x", "12:34"},
      {"**Dr. Émile Zoë** _[01:02]_", "Dr. Émile Zoë", "01:02"},
      // Not headers.
      {"**Me** hello", std::nullopt, std::nullopt},
      {"**Me** _[1:23]_", std::nullopt, std::nullopt},
      {"**Me** _[12:60]_", std::nullopt, std::nullopt},
      {"**Me** _[12:34] _", std::nullopt, std::nullopt},
      {"**Me** _[12:34]", std::nullopt, std::nullopt},
      {"**Me** _[12:34]\n_", std::nullopt, std::nullopt},
      {"**Me\n** _[12:34]_", std::nullopt, std::nullopt},
      {"Note: **Me** _[12:34]_", std::nullopt, std::nullopt},
      {"**Me** then _[12:34]_", std::nullopt, std::nullopt},
      {"\u00A0_[12:34]_", std::nullopt, std::nullopt},
      {"_[]_", std::nullopt, std::nullopt},
      {"*Me* _[12:34]_", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"## 🎙️ Transcript", std::nullopt, std::nullopt},
      {"_Audio: [[meeting.m4a]]_", std::nullopt, std::nullopt},
      {"> ⚠️ Empty transcript.", std::nullopt, std::nullopt},
  };
  for (const HeaderCase& c : cases) {
    // The line is added to the message because the loop gives no other hint of which case failed.
    EXPECT_EQ(parseLine(c.line), (SpeakerStamp{c.speaker, c.stamp})) << c.line;
  }
}

TEST(TranscriptBlockHeader, ReadsOnlyTheLineAtItsStart) {
  // Line starts in this text are 0, 6, 26 and 36, and its length is 50. Position 6 follows "intro"
  // and its line feed, and the header "**Me** _[00:00:05]_" fills 6 to 24.
  const std::string text = "intro\n**Me** _[00:00:05]_\nwe agreed\n_[00:10]_ next";
  EXPECT_EQ(parseLine(text, 0), SpeakerStamp{});
  EXPECT_EQ(parseLine(text, 6), (SpeakerStamp{"Me", "00:00:05"}));
  // The line "we agreed" yields nothing although headers stand right before and after it, so a
  // result does not carry over from a neighbouring line.
  EXPECT_EQ(parseLine(text, 26), SpeakerStamp{});
  EXPECT_EQ(parseLine(text, 36), (SpeakerStamp{std::nullopt, "00:10"}));
  EXPECT_EQ(parseLine(text, 50), SpeakerStamp{}) << "the position just past the end";
}

TEST(TranscriptBlockHeader, CarriageReturnLineFeedEndsNoLine) {
  // The whole text is one line: its second header is never at a line start,
  // and the first header's line runs on, which does not matter.
  const std::vector<std::string> chars =
      TranscriptNormalization::characters("intro\r\n**Me** _[00:01]_ hi");
  // The carriage return and line feed form one character, which is not equal to a lone line feed.
  // In the second text it is neither space nor tab either, so the stamp is looked for right after
  // the label and not found.
  EXPECT_EQ(TranscriptBlockHeader::parse(chars, 0), SpeakerStamp{});
  EXPECT_EQ(
      TranscriptBlockHeader::parse(TranscriptNormalization::characters("**Me**\r\n_[00:01]_"), 0),
      SpeakerStamp{});
}

TEST(TranscriptBlockHeader, LabelAndStampEndsRespectTheLimit) {
  // The label fills 0 to 5, the space is at 6 and the stamp fills 7 to 15, so the size is 16. Both
  // functions return the position past the end, hence 6 and 16.
  const std::vector<std::string> chars = TranscriptNormalization::characters("**Me** _[12:34]_");
  EXPECT_EQ(TranscriptBlockHeader::labelEnd(chars, 0, 16), 6);
  EXPECT_EQ(TranscriptBlockHeader::labelEnd(chars, 0, 6), 6);
  EXPECT_EQ(TranscriptBlockHeader::labelEnd(chars, 0, 5), std::nullopt);
  EXPECT_EQ(TranscriptBlockHeader::labelEnd(chars, 1, 16), std::nullopt);
  EXPECT_EQ(TranscriptBlockHeader::stampEnd(chars, 7, 16), 16);
  // With limit 15 the closing bracket at 14 can still be read, but the underscore at 15 cannot.
  EXPECT_EQ(TranscriptBlockHeader::stampEnd(chars, 7, 15), std::nullopt);
  EXPECT_EQ(TranscriptBlockHeader::stampEnd(chars, 7, 1000), 16) << "a limit past the end";
  EXPECT_EQ(TranscriptBlockHeader::stampEnd(chars, 6, 16), std::nullopt);
  // Fewer than four characters are left from 14, so this is refused before any character is read.
  EXPECT_EQ(TranscriptBlockHeader::labelEnd(chars, 14, 16), std::nullopt);
  const std::vector<std::string> four = TranscriptNormalization::characters("****");
  // Four asterisks are the smallest label, with nothing between its marks; one character less is
  // too short.
  EXPECT_EQ(TranscriptBlockHeader::labelEnd(four, 0, 4), 4);
  EXPECT_EQ(TranscriptBlockHeader::labelEnd(four, 0, 3), std::nullopt);
}

}  // namespace
}  // namespace klovi::structured
