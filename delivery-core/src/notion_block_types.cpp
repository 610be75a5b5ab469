/*
 * Holds the fixed set of Notion block type names, built on first call and shared by every caller.
 */
#include "klovi/delivery/notion_block_types.h"

namespace klovi::delivery {

const std::set<std::string, std::less<>>& notionWrittenBlockTypes() {
  static const std::set<std::string, std::less<>> types = {
      "paragraph",          "heading_1",          "heading_2", "heading_3",
      "bulleted_list_item", "numbered_list_item", "to_do",     "toggle"};
  return types;
}

}  // namespace klovi::delivery
