// Feeds hostile text to the Apple Notes body code: rendered as Markdown,
// settled as HTML, searched for a block, spliced with a new summary. No
// input may crash any of them, the settled form of settled text must be
// itself, and a splice that succeeds must leave a body whose block it finds.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "klovi/delivery/notes/notes_html_renderer.h"
#include "klovi/delivery/notes/notes_summary_splice.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace klovi::delivery;
  using R = NotesHTMLRenderer;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The first line, when there is one, plays the summary; the rest the body.
  const size_t cut = bytes.find('\n');
  const std::string head(bytes.substr(0, cut == std::string_view::npos ? 0 : cut));
  const std::string body(bytes.substr(cut == std::string_view::npos ? 0 : cut + 1));

  const std::string settled = R::normalizeSettled(bytes);
  if (R::normalizeSettled(settled) != settled) std::abort();
  (void)R::render(bytes);
  (void)R::settledBlock(bytes, R::markerHref("rec-1"));

  NoteArtifact artifact;
  artifact.artifactId = "rec-1";
  artifact.title = head;
  artifact.content.sections.summaryMarkdown = head;
  artifact.content.sections.transcriptMarkdown = body;
  const std::string created = R::createBody(artifact);
  if (!R::settledBlock(created, R::markerHref("rec-1"))) std::abort();
  (void)NotesSummarySplice::followingDigest(bytes, R::markerHref("rec-1"));
  (void)NotesSummarySplice::summaryForgesBoundary(artifact, head);
  (void)NotesSummarySplice::rendersVisibleText(head);
  for (std::string_view target : {std::string_view(body), std::string_view(created)}) {
    const NotesSummarySplice::Result result = NotesSummarySplice::splice(target, artifact, head);
    if (result.kind == NotesSummarySplice::Result::Kind::spliced &&
        !R::settledBlock(result.body, R::markerHref("rec-1"))) {
      std::abort();
    }
  }
  return 0;
}
