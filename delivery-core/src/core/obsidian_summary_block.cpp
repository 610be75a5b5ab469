/*
 * Puts a new summary into an existing Obsidian note and folds the transcript below it, touching
 * only the block that belongs to one recording or import. The block is found from an anchor line
 * (audio link or source line), or from the recording banner when there is no audio anchor. The
 * search yields the byte range to replace and the transcript text to keep, and assemble joins them
 * with the new summary. When the note's structure is ambiguous the result is none, so the caller's
 * note stays unchanged. Offsets are bytes into the original text throughout.
 */
#include "klovi/delivery/core/obsidian_summary_block.h"

#include <algorithm>
#include <vector>

#include "core/naming_unicode.h"
#include "klovi/platform/unicode.h"

namespace klovi::delivery {
namespace {

// Starts with the line feed, so a match means the mark opens a line; the offset found is that of
// the feed, not of the heading.
constexpr std::string_view kNextSectionMark = "\n## ";
constexpr std::string_view kStopLineMark = "\n> \u23F9\uFE0F";
constexpr std::string_view kBannerTail = "|\U0001F399\uFE0F audio]]";
constexpr std::string_view kDetailsOpen = "<details";
constexpr std::string_view kDetailsClose = "</details";
constexpr std::string_view kSourcePrefix = "_Source: ";
constexpr size_t npos = std::string_view::npos;

// The range [start, end) of the note to replace, and `inner`, the transcript that goes back inside
// the fold.
struct Block {
  size_t start;
  size_t end;
  std::string inner;
};

struct Line {
  size_t begin;
  std::string_view content;  // without its "\n" or "\r\n"
};

// Lines end at "\n" or "\r\n"; a last line without a terminator counts.
std::vector<Line> splitLines(std::string_view text) {
  std::vector<Line> lines;
  size_t begin = 0;
  while (begin <= text.size()) {
    const size_t feed = text.find('\n', begin);
    size_t end = feed == npos ? text.size() : feed;
    size_t contentEnd = end;
    // A '\r' is dropped just before a line feed; on an unterminated last line it stays part of the
    // content.
    if (feed != npos && contentEnd > begin && text[contentEnd - 1] == '\r') --contentEnd;
    // Text ending in a line feed gets no extra empty line: "a\n" is one line, and empty text has
    // none.
    if (feed == npos && begin == text.size()) break;
    lines.push_back({begin, text.substr(begin, contentEnd - begin)});
    if (feed == npos) break;
    begin = feed + 1;
  }
  return lines;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

// "_[00:05]_" (two or three fields of digits) at the start of `line`; the
// offset just after it, or npos.
size_t stampEnd(std::string_view line) {
  if (!line.starts_with("_[")) return npos;
  const size_t close = line.find("]_", 2);
  // `close` equal to 2 means empty brackets, "_[]_", which is no stamp.
  if (close == npos || close == 2) return npos;
  for (char c : line.substr(2, close - 2)) {
    if ((c < '0' || c > '9') && c != ':') return npos;
  }
  return close + 2;
}

// A line a transcript's writer opens a turn with: a speaker's line
// "**label** _[stamp]_", or a time-stamped line "_[stamp]_ text".
bool isTurnLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  if (const size_t end = stampEnd(line); end != npos) {
    return end == line.size() || line[end] == ' ';
  }
  if (!line.starts_with("**") || !line.ends_with("]_")) return false;
  const size_t middle = line.rfind("** _[");
  // The label needs at least one character: in "**A** _[00:05]_" the closing "** _[" is at 3.
  // Skipping its "** " (three bytes) lands on the stamp, which must reach exactly to the end of
  // the line.
  return middle != npos && middle >= 3 &&
         stampEnd(line.substr(middle + 3)) == line.size() - middle - 3;
}

// Whether the text found at `at` is the note's own markup rather than words
// of a transcript: not behind a backslash (the transcript's writer escapes
// what would be markup in what was said), and not on the line directly
// below a turn's first line (what a speaker said, in a note written before
// the writer escaped it).
bool isMarkupAt(std::string_view text, size_t at) {
  size_t backslashes = 0;
  while (backslashes < at && text[at - backslashes - 1] == '\\') ++backslashes;
  // Backslashes pair up as literal ones, so an odd count escapes what follows and an even count
  // does not.
  if (backslashes % 2 == 1) return false;
  // `lineStart` is the line feed in front of the line holding `at`. On the first line there is
  // none, and at offset 0 the line above is empty; in both cases no turn can stand above.
  const size_t lineStart = at == 0 ? npos : text.rfind('\n', at - 1);
  if (lineStart == npos || lineStart == 0) return true;
  const size_t above = text.rfind('\n', lineStart - 1);
  const size_t aboveStart = above == npos ? 0 : above + 1;
  return !isTurnLine(text.substr(aboveStart, lineStart - aboveStart));
}

// First case-insensitive occurrence of the ASCII markup `needle` in
// [from, to) (isMarkupAt).
size_t findIgnoringCase(std::string_view text, std::string_view needle, size_t from,
                        size_t to = npos) {
  to = std::min(to, text.size());
  // Checked before the loop, so an inverted or too short range gives npos.
  if (from > to || to - from < needle.size()) return npos;
  for (size_t at = from; at + needle.size() <= to; ++at) {
    if (equalsIgnoringCase(text.substr(at, needle.size()), needle) && isMarkupAt(text, at)) {
      return at;
    }
  }
  return npos;
}

// Last case-insensitive occurrence of markup ending at or before `before`.
size_t findLastIgnoringCase(std::string_view text, std::string_view needle, size_t before) {
  before = std::min(before, text.size());
  if (before < needle.size()) return npos;
  // Begins at the last offset where `needle` still ends by `before`. The test happens before the
  // decrement, so offset 0 is tried too and the unsigned counter does not wrap inside the loop.
  for (size_t at = before - needle.size() + 1; at-- > 0;) {
    if (equalsIgnoringCase(text.substr(at, needle.size()), needle) && isMarkupAt(text, at)) {
      return at;
    }
  }
  return npos;
}

// The next section's heading mark after `from`: a line "## ..." that is the
// note's, not a transcript's (isMarkupAt).
size_t findNextSection(std::string_view text, size_t from) {
  for (size_t at = text.find(kNextSectionMark, from); at != npos;
       at = text.find(kNextSectionMark, at + 1)) {
    // Asked at `at` + 1 because the mark begins with the line feed that ends the previous line.
    if (isMarkupAt(text, at + 1)) return at;
  }
  return npos;
}

// Last occurrence ending at or before `before`.
size_t findLast(std::string_view text, std::string_view needle, size_t before) {
  return text.substr(0, std::min(before, text.size())).rfind(needle);
}

bool containsBetween(std::string_view text, std::string_view needle, size_t from, size_t to) {
  if (from > to) return false;
  return text.substr(from, to - from).find(needle) != npos;
}

// Rejects a longer heading or running text that merely starts the same: only spaces and tabs may
// follow up to the line end or the end of the text.
bool isHeadingLine(std::string_view text, size_t at, size_t length) {
  if (at != 0 && text[at - 1] != '\n') return false;
  for (size_t i = at + length; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') return true;
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') return true;
    if (c != ' ' && c != '\t') return false;
  }
  return true;
}

std::string_view stripTrailingNewlines(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

std::string_view fileName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == npos ? path : path.substr(slash + 1);
}

// Covers a transcript still in the open, whose block is the transcript alone, and one folded by an
// earlier patch, whose block runs from the summary heading to the end of the fold.
std::optional<Block> findBlockWithAnchor(std::string_view text, size_t anchorStart) {
  // The nearest heading above the anchor, so other transcripts higher up in the note are left
  // alone.
  const size_t heading = findLast(text, ObsidianSummaryBlock::transcriptHeading, anchorStart);
  if (heading == npos) return std::nullopt;

  const size_t details = findLastIgnoringCase(text, kDetailsOpen, heading);
  // An opening tag above the heading counts when no closing tag comes between it and the anchor;
  // otherwise that fold belongs to something earlier.
  const bool insideFold =
      details != npos &&
      findIgnoringCase(text, kDetailsClose, details + kDetailsOpen.size(), anchorStart) == npos;
  if (!insideFold) {
    const size_t next = findNextSection(text, anchorStart + 1);
    const size_t end = next == npos ? text.size() : next;
    // The heading is part of the kept text, and trailing line feeds are dropped because assemble
    // supplies what follows.
    return Block{heading, end,
                 std::string(stripTrailingNewlines(text.substr(heading, end - heading)))};
  }

  // Only the bare tag is accepted; one with attributes or other letter case is not treated as this
  // fold.
  if (text.substr(details).substr(0, 9) != "<details>") return std::nullopt;
  size_t summary = details;
  while (true) {
    summary = findLast(text, ObsidianSummaryBlock::summaryHeading, summary);
    if (summary == npos) return std::nullopt;
    if (isHeadingLine(text, summary, ObsidianSummaryBlock::summaryHeading.size())) break;
    // Try the next earlier occurrence: it must end before this one starts
    // plus its own length, so search up to one byte short of this end.
    summary = summary + ObsidianSummaryBlock::summaryHeading.size() - 1;
  }
  const size_t summaryEnd = summary + ObsidianSummaryBlock::summaryHeading.size();
  // Everything from the summary heading to the end of the fold is replaced. Another section, a
  // recording banner or a second fold in between would be deleted with it, so such a note is
  // refused.
  if (containsBetween(text, kNextSectionMark, summaryEnd, details) ||
      containsBetween(text, kBannerTail, summaryEnd, details) ||
      findIgnoringCase(text, kDetailsOpen, summaryEnd, details) != npos) {
    return std::nullopt;
  }
  const size_t closer = findIgnoringCase(text, kDetailsClose, anchorStart);
  if (closer == npos || text.substr(closer).substr(0, 10) != "</details>") return std::nullopt;
  // With a fold nested inside, the first closing tag after the anchor might belong to the inner
  // one and the range would end too early.
  if (findIgnoringCase(text, kDetailsOpen, details + kDetailsOpen.size(), closer) != npos) {
    return std::nullopt;
  }
  // The old summary lies inside the range but not in `inner`, so it is what disappears. The 10 is
  // the length of "</details>".
  return Block{summary, closer + 10,
               std::string(stripTrailingNewlines(text.substr(heading, closer - heading)))};
}

std::optional<Block> findBlockByBanner(std::string_view text, std::string_view audioPath) {
  if (audioPath.empty()) return std::nullopt;
  size_t banner = npos;
  // The full path is tried before the bare file name, so the more exact link wins.
  for (std::string_view name : {audioPath, fileName(audioPath)}) {
    banner = text.find("[[" + std::string(name) + std::string(kBannerTail));
    if (banner != npos) break;
  }
  if (banner == npos) return std::nullopt;
  const size_t feed = text.find('\n', banner);
  // The block starts on the line after the banner, so a banner on an unterminated last line gives
  // none.
  if (feed == npos) return std::nullopt;
  const size_t start = feed + 1;
  // The block ends at the stop line or the next section, whichever comes first, else at the end of
  // the text. npos is the largest size_t, so a mark that was not found loses to text.size().
  const size_t end =
      std::min({text.find(kStopLineMark, start), text.find(kNextSectionMark, start), text.size()});
  // No audio anchor was found, so the kept part is written from scratch as an empty transcript.
  // Its audio line has the spelling of the first audioAnchors entry, so a later patch with the
  // same path finds it as an anchor.
  std::string inner(ObsidianSummaryBlock::transcriptHeading);
  inner += "\n_Audio: [[";
  inner += audioPath;
  inner += "]]_\n\n> \u26A0\uFE0F Empty transcript.";
  return Block{start, end, std::move(inner)};
}

// The index of the first source line of `lines` (the lines of `text`) that
// the transcript's writer wrote; lines.size() when there is none.
size_t sourceLineIndex(std::string_view text, const std::vector<Line>& lines) {
  size_t i = 0;
  while (i < lines.size() &&
         !(lines[i].content.starts_with(kSourcePrefix) && lines[i].content.ends_with("_") &&
           isMarkupAt(text, lines[i].begin))) {
    ++i;
  }
  return i;
}

// For an already folded block the replaced range includes the old summary heading, so that heading
// goes as well.
std::string assemble(std::string_view text, const Block& block, std::string_view summary) {
  std::string out(text.substr(0, block.start));
  out += platform::unicode::trimTrailingWhiteSpace(summary);
  out += ObsidianSummaryBlock::foldOpener;
  out += block.inner;
  out += ObsidianSummaryBlock::foldCloser;
  const std::string_view rest = text.substr(block.end);
  // Adds a line feed of its own before a heading that follows directly, on top of the one `rest`
  // starts with.
  if (rest.starts_with("\n##")) out.push_back('\n');
  out += rest;
  return out;
}

}  // namespace

std::array<std::string, 2> ObsidianSummaryBlock::audioAnchors(std::string_view audioPath) {
  return {"_Audio: [[" + std::string(audioPath) + "]]_",
          "_Audio: [[" + std::string(fileName(audioPath)) + "]]_"};
}

std::optional<std::string> ObsidianSummaryBlock::patched(std::string_view text,
                                                         std::string_view audioPath,
                                                         std::string_view summary) {
  std::optional<Block> block;
  // Kept apart from `block`: once an anchor exists, a failed block search means the structure was
  // refused, and the banner is not tried instead.
  bool anchored = false;
  for (const std::string& anchor : audioAnchors(audioPath)) {
    const size_t at = text.find(anchor);
    if (at == npos) continue;
    anchored = true;
    block = findBlockWithAnchor(text, at);
    // Just the first anchor spelling present in the note, at its first occurrence, is considered.
    break;
  }
  if (!anchored) block = findBlockByBanner(text, audioPath);
  if (!block) return std::nullopt;
  return assemble(text, *block, summary);
}

std::optional<std::string> ObsidianSummaryBlock::patched(std::string_view text,
                                                         std::string_view sourceLine,
                                                         std::optional<std::string_view> firstLine,
                                                         std::string_view summary) {
  // The caller's line must be a whole single line, since it is compared with the content of one
  // line below.
  if (!sourceLine.starts_with(kSourcePrefix) || sourceLine.find('\n') != npos) {
    return std::nullopt;
  }
  const std::vector<Line> lines = splitLines(text);
  size_t anchorLine = npos;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].content != sourceLine || !isMarkupAt(text, lines[i].begin)) continue;
    // Importing the same source twice gives two equal lines, and nothing tells which block is
    // meant.
    if (anchorLine != npos) return std::nullopt;  // the source line is not unique
    anchorLine = i;
  }
  if (anchorLine == npos) return std::nullopt;

  // An optional second check: the first non-blank line below the source line must equal
  // `firstLine`, which therefore has to come trimmed, as importFirstLine returns it. Without a
  // value the source line alone decides.
  if (firstLine) {
    std::optional<std::string_view> found;
    for (size_t i = anchorLine + 1; i < lines.size() && !found; ++i) {
      const std::string_view trimmed = unicode::trimSpacesAndTabs(lines[i].content);
      if (!trimmed.empty()) found = trimmed;
    }
    if (!found || *found != *firstLine) return std::nullopt;
  }

  std::optional<Block> block = findBlockWithAnchor(text, lines[anchorLine].begin);
  if (!block) return std::nullopt;
  return assemble(text, *block, summary);
}

// Together with importFirstLine this derives, from a transcript, the values that the source-line
// form of patched looks for in the note.
std::optional<std::string> ObsidianSummaryBlock::importSourceLine(std::string_view transcript) {
  const std::vector<Line> lines = splitLines(transcript);
  const size_t i = sourceLineIndex(transcript, lines);
  if (i == lines.size()) return std::nullopt;
  return std::string(lines[i].content);
}

std::optional<std::string> ObsidianSummaryBlock::importFirstLine(std::string_view transcript) {
  const std::vector<Line> lines = splitLines(transcript);
  size_t i = sourceLineIndex(transcript, lines);
  // Starts below the source line. If there was none, `i` is already past the last line, the loop
  // does not run and the result is none.
  for (++i; i < lines.size(); ++i) {
    const std::string_view trimmed = unicode::trimSpacesAndTabs(lines[i].content);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

}  // namespace klovi::delivery
