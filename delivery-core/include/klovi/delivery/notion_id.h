// delivery::NotionID: the canonical form of a Notion page or database id,
// used wherever a journalled or configured id must be judged valid.
//
// Threading: pure functions; call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace klovi::delivery {

class NotionID {
 public:
  NotionID() = delete;

  // `text` without white space at both ends must hold only hexadecimal
  // digits and dashes, and exactly 32 digits once the dashes are dropped;
  // they are returned in lower case, grouped 8-4-4-4-12 with dashes. None
  // otherwise.
  static std::optional<std::string> canonical(std::string_view text);
};

}  // namespace klovi::delivery
