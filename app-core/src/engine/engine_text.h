// Text helpers of the engine client: trimming blanks without line breaks,
// the one-sentence reason of a failed run, and tidying free text for one
// line.
#pragma once

#include <string>
#include <string_view>

namespace klovi::app::internal {

// `text` without spaces, tabs and other space separators at both ends
// (line breaks stay). Ill-formed bytes are kept.
std::string_view trimBlanks(std::string_view text);

// The first `limit` user-perceived characters of `text`, with every scalar
// of category Zl, Zp, Cc or Cf made a space.
std::string tame(std::string_view text, std::size_t limit);

}  // namespace klovi::app::internal
