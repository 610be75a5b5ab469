// Feeds arbitrary bytes to the transcript reader and, when they decode, to
// the Markdown renderer and the usage-line counter. Every line built must be
// one valid JSON object, whatever the transcript held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "klovi/engine/transcript_markdown.h"
#include "klovi/engine/usage_line.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/mem_file_system.h"
#include "klovi/transcription/json_document.h"
#include "klovi/transcription/transcript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto transcript = klovi::engine::Transcript::decode(bytes);
  if (!transcript) return 0;

  auto rendered = klovi::engine::renderTranscriptMarkdown(transcript->segments, "a.m4a");
  std::size_t previous = 0;
  for (const auto& block : rendered.blocks) {
    if (block.offset < previous || block.offset > rendered.markdown.size()) std::abort();
    previous = block.offset;
  }

  static klovi::platform::ManualClock clock;
  static klovi::platform::MemFileSystem fs(clock);
  klovi::engine::UsageLineOptions options;
  options.target = std::string(bytes.substr(0, 16));
  auto line = klovi::engine::importUsageLine(fs, clock, *transcript, std::nullopt, false, 0, bytes,
                                             "ok", options);
  auto parsed = klovi::engine::parseDocument(line);
  if (!parsed || parsed->objectValue() == nullptr) std::abort();
  (void)klovi::engine::usageBlurb(line);
  return 0;
}
