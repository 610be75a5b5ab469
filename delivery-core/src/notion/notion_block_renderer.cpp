/*
 * Turns a note's markdown into Notion blocks, and those blocks into the JSON bodies of Notion
 * requests. Each section is split into lines, the lines become blocks that remember the index of
 * the line they start on, and fitPage folds whatever exceeds the child limit into one last
 * paragraph by reading those lines again. This works only while the line indexes and the joined
 * line vector stay in step, so sections are added to both in the same order. The finished blocks
 * go through json and richText, and NotionPageBody::check has the last word on each request body.
 * No state outlives a call except the constant set of type names.
 */
#include "klovi/delivery/notion/notion_block_renderer.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/markdown_rules.h"
#include "klovi/delivery/core/note_file_naming.h"
#include "klovi/platform/calendar.h"

namespace klovi::delivery {
namespace {

using Member = NotionJSONMember;

// The name serves both as the "type" value and as the key of the block's content, so json and
// fingerprint both take it from here. Heading levels are clamped: 0 gives heading_1, and 3 or more
// gives heading_3.
std::string_view typeName(const NotionBlock& block) {
  switch (block.kind) {
    case NotionBlock::Kind::paragraph:
      return "paragraph";
    case NotionBlock::Kind::heading:
      return block.level <= 1 ? "heading_1" : block.level == 2 ? "heading_2" : "heading_3";
    case NotionBlock::Kind::bulletedListItem:
      return "bulleted_list_item";
    case NotionBlock::Kind::numberedListItem:
      return "numbered_list_item";
    case NotionBlock::Kind::toDo:
      return "to_do";
    case NotionBlock::Kind::toggle:
      return "toggle";
  }
  // Reached only if kind holds a value outside its enumerators; the switch has no default so that
  // a compiler can warn about a kind left out.
  return "paragraph";
}

// Recursive together with NotionBlockRenderer::json, which calls back here for the children of a
// toggle, so the depth equals the nesting of toggles.
NotionJSON childrenArray(const std::vector<NotionBlock>& blocks) {
  NotionJSON::Array out;
  out.reserve(blocks.size());
  for (const NotionBlock& block : blocks) out.push_back(NotionBlockRenderer::json(block));
  return NotionJSON::array(std::move(out));
}

// Bold is cleared as well as italic set, so a quote reads evenly: bold and plain runs both come
// out as italic only.
std::vector<NotionRun> allItalic(std::vector<NotionRun> runs) {
  for (NotionRun& run : runs) {
    run.bold = false;
    run.italic = true;
  }
  return runs;
}

// The search resumes where the last piece was cut, so adjacent copies go too: removing "ab" from
// "ababc" leaves "c". The piece must not be empty, since an empty match erases nothing and the
// loop would not end.
std::string removedAll(std::string text, std::string_view piece) {
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at)) {
    text.erase(at, piece.size());
  }
  return text;
}

// Lines of the prefix and a summary, with their blocks.
void appendSection(std::string_view markdown, std::vector<std::string>& owned,
                   std::vector<NotionBlockRenderer::SourcedBlock>& blocks) {
  if (markdown.empty()) return;
  // The line views point into this string, so it has to live until the lines are copied into owned
  // below.
  const std::string clean = NotionText::withoutNul(markdown);
  std::vector<std::string_view> lines = TextLine::lines(clean);
  // The offset is the number of lines already collected, so this must run before the new lines are
  // added. After a prefix of 3 lines, a block on the summary's first line gets index 3.
  for (auto& block : NotionBlockRenderer::blocks(lines, owned.size())) {
    blocks.push_back(std::move(block));
  }
  for (std::string_view line : lines) owned.emplace_back(line);
}

// The views borrow from the given strings and go stale once the vector grows or a string is
// changed or moved, so take them only when the lines are final.
std::vector<std::string_view> views(const std::vector<std::string>& lines) {
  return {lines.begin(), lines.end()};
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const NotionBlock& block) {
  out << typeName(block) << (block.checked ? "[x]" : "") << "(";
  for (const NotionRun& run : block.runs) out << run;
  for (const NotionBlock& child : block.children) out << " " << child;
  return out << ")";
}

// Has to match the names typeName can return; a new block kind needs an entry in both. It is built
// once, on the first call, and the transparent comparator allows lookups by string_view without
// building a string.
const std::set<std::string, std::less<>>& NotionBlockRenderer::writtenBlockTypes() {
  static const std::set<std::string, std::less<>> types = {
      "paragraph",          "heading_1",          "heading_2", "heading_3",
      "bulleted_list_item", "numbered_list_item", "to_do",     "toggle"};
  return types;
}

NotionJSON NotionBlockRenderer::richText(const std::vector<NotionRun>& runs) {
  NotionJSON::Array out;
  // fingerprint cuts its runs with the same function, so the text pieces it compares have the same
  // borders as the ones written here.
  for (NotionRun& run : NotionText::cutRuns(runs)) {
    NotionJSON::Object object;
    object.emplace_back("type", NotionJSON::string("text"));
    object.emplace_back("text",
                        NotionJSON::object({Member("content", NotionJSON::string(run.text))}));
    // Styles are written only when set: a bold run carries just "bold": true, and a plain run has
    // no annotations at all.
    if (run.bold || run.italic) {
      NotionJSON::Object annotations;
      if (run.bold) annotations.emplace_back("bold", NotionJSON::boolean(true));
      if (run.italic) annotations.emplace_back("italic", NotionJSON::boolean(true));
      object.emplace_back("annotations", NotionJSON::object(std::move(annotations)));
    }
    out.push_back(NotionJSON::object(std::move(object)));
  }
  return NotionJSON::array(std::move(out));
}

// Notion keeps a block's content under a key named after its type, so a ticked to-do becomes
// {"type": "to_do", "to_do": {"rich_text": [...], "checked": true}}.
NotionJSON NotionBlockRenderer::json(const NotionBlock& block) {
  const std::string type(typeName(block));
  NotionJSON::Object content;
  content.emplace_back("rich_text", richText(block.runs));
  if (block.kind == NotionBlock::Kind::toDo) {
    content.emplace_back("checked", NotionJSON::boolean(block.checked));
  }
  // Children of other kinds are not written. The hasChildren flag in fingerprint uses the same
  // condition, and the two must change together.
  if (block.kind == NotionBlock::Kind::toggle && !block.children.empty()) {
    content.emplace_back("children", childrenArray(block.children));
  }
  return NotionJSON::object(
      {Member("type", NotionJSON::string(type)), Member(type, NotionJSON::object(content))});
}

// Reduces a block to the facts that json writes, so a change to what json emits for a block
// usually needs a matching change here.
NotionBlockFingerprint NotionBlockRenderer::fingerprint(const NotionBlock& block) {
  NotionBlockFingerprint::Block parts;
  parts.type = typeName(block);
  parts.hasChildren = block.kind == NotionBlock::Kind::toggle && !block.children.empty();
  for (NotionRun& run : NotionText::cutRuns(block.runs)) {
    NotionCanonicalRun canonical;
    canonical.face.bold = run.bold;
    canonical.face.italic = run.italic;
    canonical.text = std::move(run.text);
    parts.runs.push_back(std::move(canonical));
  }
  // The next two facts are set only for the kinds that have them; for other kinds they keep their
  // defaults. json writes no toggle property on headings, hence the plain false.
  if (block.kind == NotionBlock::Kind::toDo) parts.checked = block.checked;
  if (block.kind == NotionBlock::Kind::heading) parts.isToggleable = false;
  return NotionBlockFingerprint::of(parts);
}

// Writes the local time with its UTC offset. The offset is found by reading the local wall clock
// as if it were UTC and subtracting the real UTC time: 14:00 local at 12:00 UTC gives 7200
// seconds, printed as T14:00:00+02:00. If the zone conversion yields nothing, the offset stays 0
// and the time is given in UTC.
std::string NotionBlockRenderer::dateStart(platform::Instant date,
                                           const platform::TimeZone& timeZone) {
  using namespace std::chrono;
  const auto atUtc = floor<seconds>(date);
  long long offset = 0;
  if (auto local = platform::dateComponents(date, timeZone)) {
    const sys_days localDay =
        year_month_day{year{local->year}, month{static_cast<unsigned>(local->month)},
                       std::chrono::day{static_cast<unsigned>(local->day)}};
    const auto wall =
        localDay + hours{local->hour} + minutes{local->minute} + seconds{local->second};
    const double minutesOff = static_cast<double>((wall - atUtc).count()) / 60.0;
    // The format has room for hours and minutes only, so the offset is rounded to a full minute:
    // 1172 seconds is 19.53 minutes and becomes 1200.
    offset = static_cast<long long>(std::round(minutesOff)) * 60;
  }
  platform::DateComponents fields{0, 0, 0, 0, 0, 0, 0, 0};
  // The printed fields come from the rounded offset, not from the local components above;
  // otherwise clock time and offset could name an instant some seconds off.
  if (auto shifted = platform::dateComponents(date + seconds{offset}, platform::TimeZone::utc())) {
    fields = *shifted;
  }
  // The sign is printed separately, so the divisions work on a positive number: -12600 gives 3
  // hours and 1800 / 60 = 30 minutes, printed as -03:30.
  const long long magnitude = offset < 0 ? -offset : offset;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02lld:%02lld", fields.year,
                fields.month, fields.day, fields.hour, fields.minute, fields.second,
                offset < 0 ? '-' : '+', magnitude / 3600, magnitude % 3600 / 60);
  return text;
}

// An empty checked means a plain bullet, while false means an open to-do: "- [ ] call" gives
// "call" with false. The box needs a space after it, so "- [x]" alone stays a bullet with the text
// "[x]".
std::optional<NotionBlockRenderer::ListItem> NotionBlockRenderer::listItem(std::string_view line) {
  if (!(line.starts_with("- ") || line.starts_with("* ") || line.starts_with("+ "))) {
    return std::nullopt;
  }
  std::string_view rest = line.substr(2);
  if (rest.starts_with("[ ] ")) return ListItem{std::string(rest.substr(4)), false};
  if (rest.starts_with("[x] ") || rest.starts_with("[X] ")) {
    return ListItem{std::string(rest.substr(4)), true};
  }
  return ListItem{std::string(rest), std::nullopt};
}

// One pass over the lines, where the first matching test wins, so the order of the branches
// matters. Lines are trimmed first, which means indented list items come out flat, as siblings.
std::vector<NotionBlockRenderer::SourcedBlock> NotionBlockRenderer::blocks(
    const std::vector<std::string_view>& lines, size_t offset) {
  std::vector<SourcedBlock> out;
  auto emit = [&](NotionBlock block, size_t index) {
    // A block without runs is dropped here, so the kinds below need no emptiness check of their
    // own.
    if (!block.runs.empty()) out.push_back({std::move(block), offset + index});
  };
  size_t i = 0;
  while (i < lines.size()) {
    const std::string_view trimmed = TextLine::trimmed(lines[i]);
    if (trimmed.empty() || trimmed == "<details>" || trimmed == "</details>") {
      ++i;
    } else if (trimmed.starts_with("<summary>")) {
      const std::string label =
          removedAll(removedAll(std::string(trimmed), "<summary>"), "</summary>");
      // The label of a details section becomes a level 2 heading; the detail tags themselves are
      // skipped and their content is laid out like other lines.
      emit(NotionBlock::heading(2, NotionInline::runs(label, true)), i++);
    } else if (notes::isThematicBreak(trimmed)) {
      // Tested before list items, because a rule such as "* * *" also starts with a bullet and a
      // space.
      ++i;
    } else if (auto heading = notes::atxHeading(trimmed)) {
      emit(NotionBlock::heading(std::min(heading->first, 3),
                                NotionInline::runs(heading->second, true)),
           i++);
    } else if (trimmed.starts_with("```") || trimmed.starts_with("~~~")) {
      // Only the same three characters close the block, so "~~~" inside a "```" block is body
      // text. Anything else on the opening line, such as a language name, is left out.
      const std::string_view fence = trimmed.substr(0, 3);
      const size_t opening = i++;
      std::string body;
      bool first = true;
      // Body lines are taken untrimmed to keep their indentation. Without a closing fence the
      // block runs to the end of the lines.
      while (i < lines.size() && !TextLine::trimmed(lines[i]).starts_with(fence)) {
        // A flag rather than a test for an empty body, so a blank first line is kept: the lines ""
        // and "a" give "\na".
        if (!first) body.push_back('\n');
        body += lines[i++];
        first = false;
      }
      if (i < lines.size()) ++i;  // the closing fence
      // The block is filed under its opening fence, so if fitPage folds from this block on, it
      // rereads the whole code block.
      emit(NotionBlock::paragraph(NotionText::plainRuns(body)), opening);
    } else if (trimmed.starts_with(">")) {
      // Each quoted line becomes its own paragraph with its own line index. Only one ">" is
      // removed, so ">> a" keeps the inner one in its text.
      while (i < lines.size() && TextLine::trimmed(lines[i]).starts_with(">")) {
        const std::string_view quoted = TextLine::trimmed(TextLine::trimmed(lines[i]).substr(1));
        emit(NotionBlock::paragraph(allItalic(NotionInline::runs(quoted, true))), i);
        ++i;
      }
    } else if (auto item = listItem(trimmed)) {
      auto runs = NotionInline::runs(item->text, false);
      // Tests whether checked is present, not its value, so an unticked box is still a to-do.
      emit(item->checked ? NotionBlock::toDo(std::move(runs), *item->checked)
                         : NotionBlock::bulletedListItem(std::move(runs)),
           i++);
    } else if (auto ordered = notes::orderedItem(trimmed)) {
      emit(NotionBlock::numberedListItem(NotionInline::runs(*ordered, false)), i++);
    } else {
      emit(NotionBlock::paragraph(NotionInline::runs(trimmed, false)), i++);
    }
  }
  return out;
}

// The lines must be the same sequence the blocks' indexes refer to, because text that does not fit
// is read again from there.
std::vector<NotionBlock> NotionBlockRenderer::fitPage(std::vector<SourcedBlock> blocks,
                                                      const std::vector<std::string_view>& lines,
                                                      size_t reserving) {
  std::vector<NotionBlock> out;
  // Room is at least 1 whatever is reserved, so room - 1 below cannot wrap around. If maxChildren
  // were 100, reserving 1 would leave 99: 99 blocks pass unchanged, while 120 keep the first 98
  // and fold the rest into the 99th.
  const size_t room = maxChildren - std::min(reserving, maxChildren - 1);
  if (blocks.size() <= room) {
    for (auto& sourced : blocks) out.push_back(std::move(sourced.block));
    return out;
  }
  const size_t kept = room - 1;
  for (size_t k = 0; k < kept; ++k) out.push_back(std::move(blocks[k].block));
  size_t end = lines.size();
  // Folding starts at the line of the first block that lost its place; trailing blank lines are
  // then cut off the end.
  const size_t from = std::min(blocks[kept].line, end);
  while (end > from && TextLine::trimmed(lines[end - 1]).empty()) --end;
  std::string folded;
  for (size_t k = from; k < end; ++k) {
    if (k > from) folded.push_back('\n');
    // A blank line adds only its newline, so gaps between folded paragraphs survive.
    if (!TextLine::trimmed(lines[k]).empty()) folded += NotionInline::plainText(lines[k]);
  }
  out.push_back(NotionBlock::paragraph(NotionText::plainRuns(folded)));
  return out;
}

// Blocks come out in the order prefix, summary, transcript and then the toggle, if the transcript
// layout has one.
std::vector<NotionBlock> NotionBlockRenderer::pageChildren(const NoteArtifact& artifact) {
  const ArtifactSections& sections = artifact.content.sections;
  std::vector<std::string> lines;
  std::vector<SourcedBlock> sourced;
  if (sections.prefixMarkdown) appendSection(*sections.prefixMarkdown, lines, sourced);
  if (sections.summaryMarkdown) appendSection(*sections.summaryMarkdown, lines, sourced);
  TranscriptLayout layout = transcriptLayout(sections.transcriptMarkdown, artifact.source);
  if (!layout.lines.empty()) {
    const std::vector<std::string_view> transcriptLines = views(layout.lines);
    // The blocks are built first, since the views point into layout.lines, whose strings are moved
    // away in the next step.
    for (auto& block : blocks(transcriptLines, lines.size())) sourced.push_back(std::move(block));
    for (std::string& line : layout.lines) lines.push_back(std::move(line));
  }
  // One place is held back for the toggle, so adding it afterwards does not exceed the limit.
  std::vector<NotionBlock> children =
      fitPage(std::move(sourced), views(lines), layout.toggle ? 1 : 0);
  if (layout.toggle) children.push_back(std::move(*layout.toggle));
  return children;
}

// Uses the summary passed in, not the one stored in the artifact, and leaves the transcript out.
// One child place is held back for the caller.
std::vector<NotionBlock> NotionBlockRenderer::summaryHeadBlocks(const NoteArtifact& artifact,
                                                                std::string_view summaryMarkdown) {
  std::vector<std::string> lines;
  std::vector<SourcedBlock> sourced;
  const auto& prefix = artifact.content.sections.prefixMarkdown;
  if (prefix) appendSection(*prefix, lines, sourced);
  appendSection(summaryMarkdown, lines, sourced);
  return fitPage(std::move(sourced), views(lines), 1);
}

NotionJSON NotionBlockRenderer::pageJSON(const NoteArtifact& artifact, std::string_view kloviId,
                                         std::string_view dataSourceId,
                                         const DeliveryContext& context) {
  // A note without a capture time is dated by the delivery, so building it again later can give
  // another date.
  const platform::Instant date = artifact.capturedAt
                                     ? platform::Instant{std::chrono::seconds{*artifact.capturedAt}}
                                     : context.now;
  NotionJSON::Object properties;
  properties.emplace_back(
      std::string(titleProperty),
      NotionJSON::object({Member("title", richText(NotionText::plainRuns(
                                              MarkdownNaming::createTitle(artifact, context))))}));
  properties.emplace_back(
      std::string(kloviIdProperty),
      NotionJSON::object({Member("rich_text", richText(NotionText::plainRuns(kloviId)))}));
  properties.emplace_back(
      std::string(dateProperty),
      NotionJSON::object(
          {Member("date", NotionJSON::object({Member(
                              "start", NotionJSON::string(dateStart(date, context.timeZone)))}))}));
  NotionJSON::Object page;
  page.emplace_back("parent",
                    NotionJSON::object(
                        {Member("type", NotionJSON::string("data_source_id")),
                         Member("data_source_id", NotionJSON::string(std::string(dataSourceId)))}));
  page.emplace_back("properties", NotionJSON::object(std::move(properties)));
  const std::vector<NotionBlock> children = pageChildren(artifact);
  // The key is left out when there is nothing to write, unlike in appendBody, which sends an empty
  // array.
  if (!children.empty()) page.emplace_back("children", childrenArray(children));
  return NotionJSON::object(std::move(page));
}

NotionPageBody NotionBlockRenderer::pageCreateBody(const NoteArtifact& artifact,
                                                   std::string_view kloviId,
                                                   std::string_view dataSourceId,
                                                   const DeliveryContext& context) {
  return NotionPageBody::check(pageJSON(artifact, kloviId, dataSourceId, context));
}

NotionPageBody NotionBlockRenderer::appendBody(const NoteArtifact& artifact) {
  return NotionPageBody::check(
      NotionJSON::object({Member("children", childrenArray(pageChildren(artifact)))}));
}

// Without an id the blocks go to the start of the page; with one they go directly after that
// block.
NotionPageBody NotionBlockRenderer::insertBody(const std::vector<NotionBlock>& blocks,
                                               const std::optional<std::string>& afterBlockId) {
  NotionJSON position =
      afterBlockId
          ? NotionJSON::object(
                {Member("type", NotionJSON::string("after_block")),
                 Member("after_block",
                        NotionJSON::object({Member("id", NotionJSON::string(*afterBlockId))}))})
          : NotionJSON::object({Member("type", NotionJSON::string("start"))});
  return NotionPageBody::check(NotionJSON::object(
      {Member("children", childrenArray(blocks)), Member("position", std::move(position))}));
}

}  // namespace klovi::delivery
