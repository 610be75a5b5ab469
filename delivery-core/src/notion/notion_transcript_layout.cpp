// The transcript section on a Notion page. Under a heading the whole
// transcript folds into one toggle whose paragraphs are sized from a first
// counting pass, so the toggle keeps near 100 children however long the
// recording; without a heading the lines go to the ordinary line grammar.
// The toggle's text is plain: the backslashes the transcript's writer put
// before markup characters are read back to the characters said.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/markdown_rules.h"
#include "core/notes_text.h"
#include "klovi/delivery/core/markdown_escape.h"
#include "klovi/delivery/notion/notion_block_renderer.h"
#include "klovi/platform/unicode.h"

namespace klovi::delivery {
namespace {

namespace unicode = klovi::platform::unicode;
using Pieces = std::vector<std::string>;

bool isBlank(std::string_view line) { return TextLine::trimmed(line).empty(); }

// Only the opening is looked at, so a line whose recording name runs on over a line break still
// counts; pastRecordingLine finds where it ends.
bool startsRecordingLine(std::string_view line) {
  const std::string_view trimmed = TextLine::trimmed(line);
  return trimmed.starts_with("_Audio:") || trimmed.starts_with("_Source:");
}

// "00:05", "123:45", "01:02:03".
bool isStamp(std::string_view s) {
  size_t parts = 0;
  size_t start = 0;
  while (true) {
    const size_t colon = s.find(':', start);
    const std::string_view part =
        s.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    // The first part may be longer than two digits but the later ones are exactly two, so "123:45"
    // passes and "1:05" does not. The values have no range check: "00:99" passes too.
    if (parts == 0 ? part.size() < 2 : part.size() != 2) return false;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
    }
    ++parts;
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return parts == 2 || parts == 3;
}

// "**Alex** _[00:01:05]_" gives "Alex [00:01:05]".
std::optional<std::string> speakerHeader(std::string_view t) {
  if (!t.starts_with("**") || !t.ends_with("]_")) return std::nullopt;
  // The last "** _[" is taken, so a name that itself holds that run of characters stays whole. In
  // "**Alex** _[00:01:05]_" middle is 6, stampStart 11 and closing 19, which leaves the eight
  // characters of the stamp; a middle below 3 would leave no name.
  const size_t middle = t.rfind("** _[");
  if (middle == std::string_view::npos || middle < 3) return std::nullopt;
  const size_t stampStart = middle + 5;
  const size_t closing = t.size() - 2;
  if (stampStart > closing) return std::nullopt;
  const std::string_view stamp = t.substr(stampStart, closing - stampStart);
  if (!isStamp(stamp)) return std::nullopt;
  return MarkdownEscape::unescaped(t.substr(2, middle - 2)) + " [" + std::string(stamp) + "]";
}

// "_[00:12]_ hello" gives "[00:12]" and "hello"; any other line is itself.
Pieces linePieces(std::string_view t) {
  if (t.starts_with("_[")) {
    const size_t end = t.find("]_", 2);
    if (end != std::string_view::npos) {
      const std::string_view stamp = t.substr(2, end - 2);
      const std::string_view rest = t.substr(end + 2);
      if (isStamp(stamp) && (rest.empty() || rest.front() == ' ')) {
        Pieces pieces{"[" + std::string(stamp) + "]"};
        if (rest.size() > 1) pieces.push_back(MarkdownEscape::unescaped(rest.substr(1)));
        return pieces;
      }
    }
  }
  return {MarkdownEscape::unescaped(t)};
}

// Must give the UTF-16 length of what joined makes of the same pieces, because pack adds this
// number to filled_ while it appends the joined text: "[00:12]" and "hello" are 7 + 5 and one
// space, 13.
size_t widthOf(const Pieces& pieces) {
  size_t width = pieces.empty() ? 0 : pieces.size() - 1;
  for (const std::string& piece : pieces) width += NotionText::utf16Length(piece);
  return width;
}

std::string joined(const Pieces& pieces) {
  std::string out;
  for (size_t k = 0; k < pieces.size(); ++k) {
    if (k > 0) out.push_back(' ');
    out += pieces[k];
  }
  return out;
}

// A speaker header gathers the lines after it up to the next blank line;
// every other line is a turn of its own.
void forEachTurn(const std::vector<std::string_view>& lines,
                 const std::function<void(const Pieces&)>& take) {
  Pieces turn;
  bool atTurnStart = true;
  for (std::string_view line : lines) {
    const std::string_view t = TextLine::trimmed(line);
    if (t.empty()) {
      if (!turn.empty()) take(turn);
      turn.clear();
      atTurnStart = true;
      continue;
    }
    // A header counts only after a blank line or at the very start. Further down the same text is
    // an ordinary line: added to an open speaker's turn, or a turn of its own when none is open.
    std::optional<std::string> header = atTurnStart ? speakerHeader(t) : std::nullopt;
    atTurnStart = false;
    if (header) {
      if (!turn.empty()) take(turn);
      turn = {std::move(*header)};
    } else if (turn.empty()) {
      take(linePieces(t));
    } else {
      turn.push_back(MarkdownEscape::unescaped(t));
    }
  }
  if (!turn.empty()) take(turn);
}

// Fills one paragraph at a time and hands it to closed_ when it is full. A turn joins the open
// paragraph while that is below the target, and may carry it up to a limit of twice the target.
// filled_ counts UTF-16 units, the newlines between turns among them, and must match text_ between
// calls. Call pack for the turns in order, then finish, or the last paragraph is lost.
class TranscriptPacker {
 public:
  TranscriptPacker(size_t target, std::function<void(std::string)> closed)
      : paragraphTarget_(target), paragraphLimit_(2 * target), closed_(std::move(closed)) {}

  void pack(const Pieces& turn) {
    if (filled_ > 0) {
      if (filled_ < paragraphTarget_) {
        text_.push_back('\n');
        filled_ += 1;
      } else {
        close();
      }
    }
    const size_t width = widthOf(turn);
    if (filled_ + width <= paragraphLimit_) {
      text_ += joined(turn);
      filled_ += width;
    } else {
      // With a target of 5000, 4001 units filled and a turn of 7000 one-unit characters, the first
      // 5999 bring the paragraph to its limit of 10000; the other 1001 open the next one, which
      // later turns may still join.
      appendLong(joined(turn));
    }
  }

  // A text that does not fit: cut between characters once the paragraph is
  // past its target, between scalars only for a character wider than what
  // is left.
  void appendLong(std::string_view s) {
    size_t start = 0;
    const std::vector<size_t> ends = unicode::graphemeEnds(s);
    size_t at = 0;
    for (size_t end : ends) {
      const size_t width = NotionText::utf16Length(s.substr(at, end - at));
      // The cut falls before the character that would pass the limit. Below the target no cut is
      // made here, so a paragraph is not closed short; the character itself is then split below.
      if (filled_ + width > paragraphLimit_ && at != 0 && filled_ >= paragraphTarget_) {
        text_ += s.substr(start, at - start);
        close();
        start = at;
      }
      if (filled_ + width <= paragraphLimit_) {
        filled_ += width;
      } else {
        for (size_t scalar = at; scalar < end;) {
          const size_t from = scalar;
          // A scalar from 0x10000 up is a surrogate pair in UTF-16, two units that must stay in
          // one paragraph.
          const size_t units = notes::scalarAt(s, scalar, &scalar) >= 0x10000 ? 2 : 1;
          if (filled_ + units > paragraphLimit_) {
            text_ += s.substr(start, from - start);
            close();
            start = from;
          }
          filled_ += units;
        }
      }
      at = end;
    }
    text_ += s.substr(start);
  }

  void finish() {
    if (!text_.empty()) close();
  }

 private:
  void close() {
    closed_(std::move(text_));
    text_.clear();
    filled_ = 0;
  }

  size_t paragraphTarget_;
  size_t paragraphLimit_;
  std::string text_;
  size_t filled_ = 0;
  std::function<void(std::string)> closed_;
};

// The lines a recording line of this source may read, longest first.
std::vector<std::string> recordingLines(const ArtifactSource& source) {
  std::vector<std::string> candidates;
  for (const std::optional<std::string>& value :
       {source.audioPath, source.originalPath, std::optional<std::string>(source.label)}) {
    if (!value) continue;
    const std::string v = NotionText::withoutNul(*value);
    if (v.empty()) continue;
    candidates.push_back("_Audio: [[" + v + "]]_");
    candidates.push_back("_Source: [[" + v + "]]_");
    candidates.push_back("_Source: " + v + "_");
  }
  // A value may hold a line break, and then a short candidate can match where a longer one matches
  // too; longest first lets the longer win.
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    return unicode::graphemeCount(a) > unicode::graphemeCount(b);
  });
  return candidates;
}

// The lines after the recording line that begins line `first` of `lines`,
// all views into `text`.
std::vector<std::string_view> pastRecordingLine(std::string_view text,
                                                const std::vector<std::string_view>& lines,
                                                size_t first, const ArtifactSource& source) {
  // Holds only while lines[first] is a view into text. Matching then runs over all the text from
  // there, across line ends, not over one line.
  const size_t start = static_cast<size_t>(lines[first].data() - text.data());
  const std::string_view from = text.substr(start);
  for (const std::string& candidate : recordingLines(source)) {
    if (!from.starts_with(candidate)) continue;
    const std::string_view after = from.substr(candidate.size());
    if (after.empty() || after.starts_with("\n") || after.starts_with("\r\n")) {
      return TextLine::lines(after);
    }
  }
  // No candidate fits, so the recording line is taken to run up to the next blank line; with no
  // blank line after it, only the one line is dropped.
  for (size_t k = first + 1; k < lines.size(); ++k) {
    if (isBlank(lines[k])) return {lines.begin() + static_cast<long>(k), lines.end()};
  }
  return {lines.begin() + static_cast<long>(first) + 1, lines.end()};
}

std::optional<size_t> firstNonBlank(const std::vector<std::string_view>& lines) {
  for (size_t k = 0; k < lines.size(); ++k) {
    if (!isBlank(lines[k])) return k;
  }
  return std::nullopt;
}

}  // namespace

NotionBlockRenderer::TranscriptLayout NotionBlockRenderer::transcriptLayout(
    std::string_view transcript, const ArtifactSource& source) {
  // The views in lines, rest and turns point into clean, so it must stay alive and unchanged until
  // the layout is built.
  const std::string clean = NotionText::withoutNul(transcript);
  const std::vector<std::string_view> lines = TextLine::lines(clean);
  const std::optional<size_t> first = firstNonBlank(lines);
  if (!first) return {};
  const auto heading = notes::atxHeading(TextLine::trimmed(lines[*first]));
  if (!heading) {
    TranscriptLayout layout;
    const std::vector<std::string_view> rest = startsRecordingLine(lines[*first])
                                                   ? pastRecordingLine(clean, lines, *first, source)
                                                   : lines;
    layout.lines.assign(rest.begin(), rest.end());
    return layout;
  }
  std::vector<std::string_view> turns(lines.begin() + static_cast<long>(*first) + 1, lines.end());
  size_t next = *first + 1;
  while (next < lines.size() && isBlank(lines[next])) ++next;
  if (next < lines.size() && startsRecordingLine(lines[next])) {
    turns = pastRecordingLine(clean, lines, next, source);
  }

  size_t width = 0;
  size_t count = 0;
  forEachTurn(turns, [&](const Pieces& turn) {
    width += widthOf(turn);
    ++count;
  });
  const size_t whole = width + (count > 0 ? count - 1 : 0);
  // Up to 499900 units the target is 5000; beyond that it is a hundredth of the whole, rounded up:
  // 1000000 gives 10000 and 600001 gives 6001. Each paragraph but the last reaches the target
  // before it closes, so the count does not pass 100.
  const size_t target = whole + 100 <= 500000 ? 5000 : (whole + 99) / 100;

  std::vector<NotionBlock> paragraphs;
  TranscriptPacker packer(target, [&](std::string text) {
    paragraphs.push_back(NotionBlock::paragraph(NotionText::plainRuns(text)));
  });
  forEachTurn(turns, [&](const Pieces& turn) { packer.pack(turn); });
  packer.finish();
  return {NotionBlock::toggle(NotionText::plainRuns(NotionInline::plainText(heading->second)),
                              std::move(paragraphs)),
          {}};
}

// Reads the heading the same way as transcriptLayout, so the label equals the title of the toggle
// built there. A heading with no plain text gives no label, though the layout still makes a toggle
// for it.
std::optional<std::string> NotionBlockRenderer::transcriptToggleLabel(
    const NoteArtifact& artifact) {
  const std::string clean = NotionText::withoutNul(artifact.content.sections.transcriptMarkdown);
  const std::vector<std::string_view> lines = TextLine::lines(clean);
  const std::optional<size_t> first = firstNonBlank(lines);
  if (!first) return std::nullopt;
  const auto heading = notes::atxHeading(TextLine::trimmed(lines[*first]));
  if (!heading) return std::nullopt;
  std::string label = NotionInline::plainText(heading->second);
  if (label.empty()) return std::nullopt;
  return label;
}

}  // namespace klovi::delivery
