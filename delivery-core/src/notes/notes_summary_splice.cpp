/*
 * Swaps the summary of one recording inside a stored Apple Notes body and leaves the rest of that
 * body as it was. splice finds the recording's marker link, cuts its block into top-level elements
 * and looks for the place where the transcript starts. Everything from the start of the block up
 * to there is replaced by a newly rendered head. Elements are compared in settled form, so
 * harmless markup differences do not matter, while cutting uses offsets into the raw body.
 * Anything missing or ambiguous ends in a refusal with a reason rather than a guess.
 */
#include "klovi/delivery/notes/notes_summary_splice.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "core/notes_text.h"
#include "klovi/delivery/notes/notes_html_renderer.h"

namespace klovi::delivery {

namespace {

using R = NotesHTMLRenderer;
using Result = NotesSummarySplice::Result;

constexpr std::array<std::string_view, 14> kVoidElements = {
    "area",  "base", "br",   "col",   "embed",  "hr",    "img",
    "input", "link", "meta", "param", "source", "track", "wbr"};

Result refused(std::string_view reason) {
  return {Result::Kind::refused, {}, {}, {}, std::string(reason)};
}

bool isAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f'; }

// Settles each range on its own and keeps the order, so an index into the result is also an index
// into `ranges`; splice relies on that to get back from a hit to a body offset.
std::vector<std::string> settledElements(std::string_view html,
                                         const std::vector<NotesSummarySplice::Range>& ranges) {
  std::vector<std::string> out;
  for (const auto& [begin, end] : ranges) {
    out.push_back(R::normalizeSettled(html.substr(begin, end - begin)));
  }
  return out;
}

// Where the block of the marker found at `at` ends: where the next
// recording's block begins, else the end of the body.
size_t blockEnd(std::string_view body, size_t at, size_t markerSize) {
  // The search starts past this recording's own marker, so that the marker's own text cannot be
  // taken for the next block.
  const size_t next = body.find(R::sentinelPrefix, at + markerSize);
  return next == std::string_view::npos ? body.size() : R::markerElementStart(next, body);
}

}  // namespace

// Index of the ">" that closes the tag opening at `from`, or nullopt if none comes before
// `before`. A ">" inside a quoted attribute is passed over: for <a title="x>y"> with `from` 0, the
// ">" at 11 is skipped and 14 is returned.
std::optional<size_t> NotesSummarySplice::tagEnd(std::string_view html, size_t from,
                                                 size_t before) {
  char quote = 0;
  for (size_t i = from + 1; i < before && i < html.size(); ++i) {
    const char c = html[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::nullopt;
}

// Splits `range` into its outermost elements and bare text runs, as half-open offsets into the
// whole of `html`. A stack of open names tells when an element is back at the top level. For
// "<p>a</p> b <br>" the result is {0,8}, {9,10} and {11,15}. Badly nested, unclosed or nameless
// tags give nullopt, because offsets from such markup could cut an element in two.
std::optional<std::vector<NotesSummarySplice::Range>> NotesSummarySplice::topLevelElements(
    std::string_view html, Range range) {
  std::vector<Range> out;
  std::vector<std::string> stack;
  size_t start = range.first;
  size_t at = range.first;
  const size_t limit = std::min(range.second, html.size());
  while (at < limit) {
    if (html[at] == '<') {
      if (html.substr(at, 4) == "<!--") {
        // The search is limited to `limit`, so a comment that closes only beyond the range counts
        // as unclosed.
        const size_t close = html.substr(0, limit).find("-->", at + 4);
        if (close == std::string_view::npos) return std::nullopt;
        at = close + 3;
        continue;
      }
      const auto end = tagEnd(html, at, limit);
      if (!end) return std::nullopt;
      const std::string_view content = html.substr(at + 1, *end - at - 1);
      size_t n = 0;
      while (n < content.size() && content[n] == '/') ++n;
      std::string name;
      while (n < content.size() && isAsciiAlnum(content[n])) {
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(content[n++])));
      }
      if (name.empty()) return std::nullopt;
      if (content.starts_with("/")) {
        // A closing tag must match the innermost open one; "<b><i></b>" fails here, as does a
        // closing tag with nothing open.
        if (stack.empty() || stack.back() != name) return std::nullopt;
        stack.pop_back();
        if (stack.empty()) out.emplace_back(start, *end + 1);
      } else if (content.ends_with("/") || std::find(kVoidElements.begin(), kVoidElements.end(),
                                                     name) != kVoidElements.end()) {
        if (stack.empty()) out.emplace_back(at, *end + 1);
      } else {
        // Remembers where the outermost element opens; the closing tag that empties the stack
        // pairs this offset with its own end.
        if (stack.empty()) start = at;
        stack.push_back(std::move(name));
      }
      at = *end + 1;
      continue;
    }
    // Text inside an open element belongs to that element's range, and white space between
    // elements yields no range.
    if (!stack.empty() || isSpace(html[at])) {
      ++at;
      continue;
    }
    const size_t textStart = at;
    while (at < limit && html[at] != '<') ++at;
    size_t textEnd = at;
    while (textEnd > textStart && isSpace(html[textEnd - 1])) --textEnd;
    out.emplace_back(textStart, textEnd);
  }
  if (!stack.empty()) return std::nullopt;
  return out;
}

// The first two settled elements of the rendered transcript, by which its start is recognised in a
// note. A transcript that renders to fewer than two elements, or does not split cleanly, gives no
// anchor.
std::optional<std::vector<std::string>> NotesSummarySplice::transcriptAnchor(
    const NoteArtifact& artifact) {
  const std::string html = R::render(artifact.content.sections.transcriptMarkdown);
  const auto ranges = topLevelElements(html, {0, html.size()});
  if (!ranges || ranges->size() < 2) return std::nullopt;
  std::vector<std::string> settled = settledElements(html, *ranges);
  settled.resize(2);
  return settled;
}

// Indexes at which the anchor follows directly after a separator. The search starts at 2, which
// leaves room for the marker's element and the separator: in {marker, separator, A, B} with anchor
// {A, B} the only hit is 2. The same two elements without a separator before them do not count.
std::vector<size_t> NotesSummarySplice::boundaryHits(const std::vector<std::string>& settled,
                                                     const std::vector<std::string>& anchor) {
  static const std::string kSeparator = R::normalizeSettled(R::separator);
  std::vector<size_t> hits;
  const size_t n = anchor.size();
  const size_t c = settled.size();
  if (n + 1 >= c) return hits;
  for (size_t i = 2; i + n <= c; ++i) {
    if (settled[i - 1] != kSeparator) continue;
    if (std::equal(anchor.begin(), anchor.end(), settled.begin() + static_cast<long>(i))) {
      hits.push_back(i);
    }
  }
  return hits;
}

NotesSummarySplice::Result NotesSummarySplice::splice(std::string_view body,
                                                      const NoteArtifact& artifact,
                                                      const std::string& summaryMarkdown) {
  const std::string marker = R::markerHref(artifact.artifactId);
  // Only a whole link target is this recording's marker: "rec-1" inside
  // "rec-10" or inside a re-summary's longer id is someone else's.
  const std::optional<size_t> at = R::findMarker(body, marker);
  if (!at) {
    // The marker text is present but not as a whole link target, which earns a different message
    // from a block that is gone.
    if (body.find(marker) != std::string_view::npos) {
      return refused("this recording's marker is not where Klovi put it in the Apple Notes note");
    }
    return refused("this recording's block is not in the Apple Notes note");
  }
  if (R::findMarker(body, marker, *at + marker.size())) {
    return refused("this recording's block appears more than once in the Apple Notes note");
  }
  const size_t start = R::markerElementStart(*at, body);
  const size_t end = blockEnd(body, *at, marker.size());
  const auto ranges = topLevelElements(body, {start, end});
  // The first element must enclose the marker itself; otherwise the cut would not begin at this
  // recording's block.
  if (!ranges || ranges->empty() || (*ranges)[0].first > *at || (*ranges)[0].second <= *at) {
    return refused(
        "this recording's block in the Apple Notes note is not in a shape Klovi can read");
  }
  const auto anchor = transcriptAnchor(artifact);
  if (!anchor) return refused("this recording has no transcript to find its summary by");
  const std::vector<size_t> hits = boundaryHits(settledElements(body, *ranges), *anchor);
  if (hits.empty()) {
    return refused(
        "the transcript under this recording's summary has been moved or removed in the Apple "
        "Notes note");
  }
  if (hits.size() > 1) {
    return refused("the transcript heading appears more than once in this recording's block");
  }
  const size_t transcriptStart = (*ranges)[hits.front()].first;
  const std::string newHead = R::blockHead(artifact, summaryMarkdown);
  // Only the head is compared, in settled form, so applying the same summary again rewrites
  // nothing and still reports the digest of the block as it stands.
  if (R::settledDigest(body.substr(start, transcriptStart - start)) == R::settledDigest(newHead)) {
    const auto block = R::settledBlock(body, marker);
    return {Result::Kind::alreadyApplied, {}, R::settledDigest(block.value_or("")), {}, {}};
  }
  std::string newBody(body.substr(0, start));
  newBody += newHead;
  newBody += body.substr(transcriptStart);
  // The block is cut out again from the new body, so its digest covers the same stretch
  // settledBlock would take from the note. It is a separate string, so moving newBody below does
  // not disturb it.
  const auto block = R::settledBlock(newBody, marker);
  if (!block) return refused("this recording's block could not be rebuilt");
  return {Result::Kind::spliced,
          std::move(newBody),
          R::settledDigest(*block),
          R::settledDigest(body.substr(0, start)),
          {}};
}

// Tells beforehand whether a summary would make the transcript's start ambiguous. It builds the
// block as it would be written and expects exactly one hit; a summary that repeats a separator and
// the transcript's first two elements gives two, and splice would later refuse such a block.
// Without an anchor there is no boundary to imitate, hence false.
bool NotesSummarySplice::summaryForgesBoundary(const NoteArtifact& artifact,
                                               const std::string& summaryMarkdown) {
  const auto anchor = transcriptAnchor(artifact);
  if (!anchor) return false;
  const std::string html = R::blockHead(artifact, summaryMarkdown) +
                           R::render(artifact.content.sections.transcriptMarkdown);
  const auto ranges = topLevelElements(html, {0, html.size()});
  if (!ranges) return true;
  return boundaryHits(settledElements(html, *ranges), *anchor).size() != 1;
}

// Looks for a letter, number, punctuation mark or symbol outside tags. Settled text writes its own
// "<" and ">" as entities, so a bare "<" starts a tag here. Spaces, including no-break spaces, and
// control characters do not count.
bool NotesSummarySplice::rendersVisibleText(std::string_view markdown) {
  const std::string settled = R::normalizeSettled(R::render(markdown));
  bool inTag = false;
  for (size_t at = 0; at < settled.size();) {
    size_t next = 0;
    const char32_t c = notes::scalarAt(settled, at, &next);
    at = next;
    if (inTag) {
      inTag = c != U'>';
      continue;
    }
    if (c == U'<') {
      inTag = true;
      continue;
    }
    constexpr int32_t kVisible = U_GC_L_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
    if ((U_GET_GC_MASK(static_cast<UChar32>(c)) & kVisible) != 0) return true;
  }
  return false;
}

// Digest of everything from the next recording's block onwards, cut at the same place as blockEnd.
// When this block is the last one the digest is that of empty text, which keeps that case apart
// from a missing marker, where the result is nullopt.
std::optional<std::string> NotesSummarySplice::followingDigest(std::string_view body,
                                                               std::string_view marker) {
  const std::optional<size_t> at = R::findMarker(body, marker);
  if (!at) return std::nullopt;
  const size_t next = body.find(R::sentinelPrefix, *at + marker.size());
  if (next == std::string_view::npos) return R::settledDigest("");
  return R::settledDigest(body.substr(R::markerElementStart(next, body)));
}

}  // namespace klovi::delivery
