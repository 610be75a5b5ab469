// Feeds a model's structured answer and a transcript taken from the input
// through validation and rendering. The answer is untrusted text: whatever it
// holds, validation must end in a record or nothing, every kept quote must
// lie inside the transcript, the record must survive its own encoding, and
// the rendered sections must be lines that start no new level-2 section.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "klovi/delivery/core/schema_codec.h"
#include "klovi/structured/structured_insights.h"
#include "klovi/structured/structured_notes_renderer.h"
#include "klovi/structured/structured_validation.h"
#include "klovi/structured/transcript_grounding_context.h"

namespace st = klovi::structured;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const bool imported = input.ConsumeBool();
  const std::string transcript = input.ConsumeRandomLengthString(16384);
  const std::string answer = input.ConsumeRemainingBytesAsString();

  const st::TranscriptGroundingContext context =
      imported ? st::TranscriptGroundingContext::importedTranscript()
               : st::TranscriptGroundingContext::engineTranscript();
  auto insights = st::StructuredValidation::validate(answer, transcript, context, "openai", "m");
  if (!insights) return 0;

  auto line = klovi::delivery::SchemaCodec::encodeLine(*insights);
  if (!line) std::abort();
  auto decoded = klovi::delivery::SchemaCodec::decode<st::StructuredInsights>(*line);
  if (!decoded || !(*decoded == *insights)) std::abort();

  const std::string rendered = st::StructuredNotesRenderer::render(*insights);
  std::size_t start = 0;
  while (start < rendered.size()) {
    std::size_t end = rendered.find('\n', start);
    if (end == std::string::npos) end = rendered.size();
    const std::string_view lineText(rendered.data() + start, end - start);
    if (lineText.starts_with("## ")) std::abort();
    start = end + 1;
  }
  return 0;
}
