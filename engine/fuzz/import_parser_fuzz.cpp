// Feeds arbitrary bytes to one transcript import parser (the format is
// KLOVI_IMPORT_FORMAT, one target per parser) and to format detection, and
// checks what must hold for every input:
//   - nothing crashes, whatever the bytes (ill-formed UTF-8 included);
//   - the same text with CR LF or CR line ends, or with a byte order mark,
//     gives exactly the same segments and the same format;
//   - the hand-written matchers give what ICU's regular expression engine
//     gives for the patterns as stated;
//   - every segment has a non-empty text, and the import transcript built
//     from the segments keeps its block offsets in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "import_regex_reference.h"
#include "klovi/engine/import_parsers.h"
#include "klovi/engine/transcript_markdown.h"
#include "klovi/platform/unicode.h"
#include "line_ends.h"

namespace {

using klovi::engine::ImportParsers;
using klovi::engine::Segment;
namespace reference = klovi::engine::testing::reference;

constexpr std::string_view kFormat = KLOVI_IMPORT_FORMAT;

std::vector<Segment> parsed(std::string_view text) {
  auto segments = ImportParsers::parse(text, kFormat);
  return segments ? *segments : std::vector<Segment>{};
}

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)ImportParsers::parse(bytes, kFormat);
  (void)ImportParsers::detectFormat(bytes, std::string("in.") + std::string(kFormat));

  // The checks below compare texts in their normalised form, with no CR of
  // their own, so that changing the line feeds changes every line end.
  const std::string text =
      ImportParsers::normalizedText(klovi::platform::unicode::repairedUtf8(bytes));
  const std::vector<Segment> segments = parsed(text);
  for (const Segment& segment : segments) check(!segment.text().value_or("").empty());
  for (std::string_view ends : {"\r\n", "\r"}) {
    const std::string variant = klovi::engine::testing::withLineEnds(text, ends);
    check(parsed(variant) == segments);
    check(parsed("\xEF\xBB\xBF" + variant) == segments);
    check(ImportParsers::detectFormat(variant, std::nullopt) ==
          ImportParsers::detectFormat(text, std::nullopt));
  }

  check(ImportParsers::detectFormat(text, std::nullopt) ==
        reference::detectFormat(text, std::nullopt));
  if (kFormat == "vtt") check(segments == reference::parseWebVTT(text));
  if (kFormat == "srt") check(segments == reference::parseSRT(text));
  if (kFormat == "plain") check(segments == reference::parsePlain(text));
  if (kFormat == "otter") {
    for (std::string_view line : ImportParsers::splitLines(text)) {
      const std::string trimmed(klovi::platform::unicode::trimWhiteSpace(line));
      const bool header = !ImportParsers::parseSpeakerText(trimmed + "\nx").empty();
      check(header == reference::speakerHeader(trimmed).has_value());
    }
  }

  const auto rendered = klovi::engine::renderTranscriptMarkdown(segments, "in.txt");
  std::size_t previous = 0;
  for (const auto& block : rendered.blocks) {
    check(block.offset >= previous);
    previous = block.offset;
  }
  return 0;
}
