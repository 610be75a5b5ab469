// NotionBlockRenderer: a finished note as Notion wants it: the page-create
// body (parent data source, the three page properties, the child blocks),
// the children of an append to an existing page, and the head blocks of a
// new summary. Markdown becomes a small closed set of block types line by
// line; the transcript folds into one toggle when it starts with a heading.
// Pages keep within Notion's request limits: at most 100 children (the tail
// folded into one plain paragraph) and the body check of NotionPageBody.
//
// Rendering never fails: a line that matches no rule is a paragraph, a line
// without content makes no block. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/delivery/core/delivery_context.h"
#include "klovi/delivery/core/note_artifact.h"
#include "klovi/delivery/notion/notion_block_fingerprint.h"
#include "klovi/delivery/notion/notion_json.h"
#include "klovi/delivery/notion/notion_page_body.h"
#include "klovi/delivery/notion/notion_rich_text.h"
#include "klovi/platform/calendar.h"

namespace klovi::delivery {

struct NotionBlock {
  enum class Kind { paragraph, heading, bulletedListItem, numberedListItem, toDo, toggle };
  Kind kind = Kind::paragraph;
  std::vector<NotionRun> runs;
  int level = 0;                      // heading
  bool checked = false;               // toDo
  std::vector<NotionBlock> children;  // toggle

  static NotionBlock paragraph(std::vector<NotionRun> runs) {
    return {Kind::paragraph, std::move(runs), 0, false, {}};
  }
  static NotionBlock heading(int level, std::vector<NotionRun> runs) {
    return {Kind::heading, std::move(runs), level, false, {}};
  }
  static NotionBlock bulletedListItem(std::vector<NotionRun> runs) {
    return {Kind::bulletedListItem, std::move(runs), 0, false, {}};
  }
  static NotionBlock numberedListItem(std::vector<NotionRun> runs) {
    return {Kind::numberedListItem, std::move(runs), 0, false, {}};
  }
  static NotionBlock toDo(std::vector<NotionRun> runs, bool checked) {
    return {Kind::toDo, std::move(runs), 0, checked, {}};
  }
  static NotionBlock toggle(std::vector<NotionRun> runs, std::vector<NotionBlock> children) {
    return {Kind::toggle, std::move(runs), 0, false, std::move(children)};
  }

  friend bool operator==(const NotionBlock&, const NotionBlock&) = default;
  friend std::ostream& operator<<(std::ostream& out, const NotionBlock& block);
};

class NotionBlockRenderer {
 public:
  NotionBlockRenderer() = delete;

  static constexpr std::string_view titleProperty = "Name";
  static constexpr std::string_view kloviIdProperty = "Klovi ID";
  static constexpr std::string_view dateProperty = "Date";
  static constexpr std::size_t maxRequestBodyBytes = NotionPageBody::maxRequestBodyBytes;
  static constexpr std::size_t maxChildren = 100;

  // The block types written here: "paragraph", "heading_1", "heading_2",
  // "heading_3", "bulleted_list_item", "numbered_list_item", "to_do",
  // "toggle". A block of any other type was put on a page by someone else.
  // Made once, safely under concurrent first use.
  static const std::set<std::string, std::less<>>& writtenBlockTypes();

  // A block and the index of the line it starts on, in the page's line list.
  struct SourcedBlock {
    NotionBlock block;
    std::size_t line = 0;
    friend bool operator==(const SourcedBlock&, const SourcedBlock&) = default;
  };

  // The transcript as one toggle, or as lines for the line grammar; neither
  // for a blank transcript.
  struct TranscriptLayout {
    std::optional<NotionBlock> toggle;
    std::vector<std::string> lines;
  };

  static NotionJSON pageJSON(const NoteArtifact& artifact, std::string_view kloviId,
                             std::string_view dataSourceId, const DeliveryContext& context);
  static NotionPageBody pageCreateBody(const NoteArtifact& artifact, std::string_view kloviId,
                                       std::string_view dataSourceId,
                                       const DeliveryContext& context);
  static NotionPageBody appendBody(const NoteArtifact& artifact);
  // The new summary's blocks, placed after the block `afterBlockId`, or at
  // the start of the page without one.
  static NotionPageBody insertBody(const std::vector<NotionBlock>& blocks,
                                   const std::optional<std::string>& afterBlockId);

  static NotionJSON json(const NotionBlock& block);
  static NotionJSON richText(const std::vector<NotionRun>& runs);
  // The fingerprint Notion's listing of this block, as written, gives back:
  // runs cut as written, a toggle's children counted only as present.
  static NotionBlockFingerprint fingerprint(const NotionBlock& block);
  // "2026-03-11T14:05:09+01:00": always a numeric offset, never "Z".
  static std::string dateStart(platform::Instant date, const platform::TimeZone& timeZone);

  static std::vector<SourcedBlock> blocks(const std::vector<std::string_view>& lines,
                                          std::size_t offset);
  struct ListItem {
    std::string text;
    std::optional<bool> checked;  // a to-do's state
  };
  static std::optional<ListItem> listItem(std::string_view trimmedLine);
  static std::vector<NotionBlock> pageChildren(const NoteArtifact& artifact);
  static std::vector<NotionBlock> fitPage(std::vector<SourcedBlock> blocks,
                                          const std::vector<std::string_view>& lines,
                                          std::size_t reserving);
  static std::vector<NotionBlock> summaryHeadBlocks(const NoteArtifact& artifact,
                                                    std::string_view summaryMarkdown);

  static TranscriptLayout transcriptLayout(std::string_view transcript,
                                           const ArtifactSource& source);
  static std::optional<std::string> transcriptToggleLabel(const NoteArtifact& artifact);
};

}  // namespace klovi::delivery
