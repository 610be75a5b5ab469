// The block types Klovi writes to Notion. A block of any other type was put
// on a page by someone else; readers of a page tell the two apart by this
// set.
//
// Threading: the set is made once, safely under concurrent first use.
#pragma once

#include <set>
#include <string>

namespace klovi::delivery {

// "paragraph", "heading_1", "heading_2", "heading_3", "bulleted_list_item",
// "numbered_list_item", "to_do", "toggle".
const std::set<std::string, std::less<>>& notionWrittenBlockTypes();

}  // namespace klovi::delivery
