// Renders the input as a note's Markdown: as one line of inline Markdown, as
// a text to cut, and (made well-formed UTF-8) as the summary and transcript of a page. No input may
// crash the renderer; every cut piece is non-empty and within its limit and
// the pieces give back the text without NUL; no run is empty; and a page
// body is either ready or too large, never one Notion would refuse for a
// request limit.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "klovi/delivery/notion/notion_block_renderer.h"
#include "klovi/platform/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace klovi::delivery;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t limit = 2 + size % 7;
  std::string joined;
  for (const std::string& piece : NotionText::cut(text, limit)) {
    if (piece.empty() || NotionText::utf16Length(piece) > limit) std::abort();
    joined += piece;
  }
  if (joined != NotionText::withoutNul(text)) std::abort();
  for (const NotionRun& run : NotionInline::runs(text, size % 2 == 0)) {
    if (run.text.empty()) std::abort();
  }
  // A stored note's text is well-formed UTF-8: its file is read as JSON.
  const std::string valid = klovi::platform::unicode::repairedUtf8(text);
  NoteArtifact note;
  note.content.sections.summaryMarkdown = valid;
  note.content.sections.transcriptMarkdown = "## Transcript\n" + valid;
  if (NotionBlockRenderer::appendBody(note).kind == NotionPageBody::Kind::exceedsLimits) {
    std::abort();
  }
  note.content.sections.transcriptMarkdown = valid;
  if (NotionBlockRenderer::appendBody(note).kind == NotionPageBody::Kind::exceedsLimits) {
    std::abort();
  }
  return 0;
}
