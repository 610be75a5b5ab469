/*
 * Builds the two ready-made contexts, which differ in whether the speaker vocabulary is marked as
 * engine-owned; neither sets a block index.
 */
#include "klovi/structured/transcript_grounding_context.h"

namespace klovi::structured {

TranscriptGroundingContext TranscriptGroundingContext::engineTranscript() {
  TranscriptGroundingContext context;
  context.speakerVocabularyIsEngineOwned = true;
  return context;
}

TranscriptGroundingContext TranscriptGroundingContext::importedTranscript() {
  return TranscriptGroundingContext();
}

}  // namespace klovi::structured
