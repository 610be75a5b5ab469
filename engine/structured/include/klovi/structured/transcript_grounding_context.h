// TranscriptGroundingContext: what travels with a transcript into
// structured extraction and validation: the writer's block index, if it
// built one, and whether the speaker labels are the engine's own words for
// its two tracks ("Me" and "Others"), in which case an action-item owner
// named by one of them needs no supporting quote.
//
// A plain value: safe to copy and to read from several threads.
#pragma once

#include <optional>
#include <utility>

#include "klovi/structured/transcript_block_index.h"

namespace klovi::structured {

struct TranscriptGroundingContext {
  // When absent, block headers are recognised in the transcript text.
  std::optional<TranscriptBlockIndex> blockIndex;
  bool speakerVocabularyIsEngineOwned = false;

  // No block index, labels not the engine's own.
  TranscriptGroundingContext() = default;

  // An imported transcript whose block starts are known: the given index,
  // labels not the engine's own.
  explicit TranscriptGroundingContext(TranscriptBlockIndex index) : blockIndex(std::move(index)) {}

  // A transcript the engine itself wrote: no index, labels the engine's own.
  static TranscriptGroundingContext engineTranscript();

  // An imported transcript without a block index: no index, labels not the
  // engine's own.
  static TranscriptGroundingContext importedTranscript();

  friend bool operator==(const TranscriptGroundingContext&,
                         const TranscriptGroundingContext&) = default;
};

}  // namespace klovi::structured
