// delivery::NotionID: the two forms of a Notion object id that Klovi stores
// and compares: compact (32 lowercase hexadecimal digits) and canonical (the
// same digits grouped 8-4-4-4-12 with hyphens). Every Notion id that is
// stored or compared goes through one of them first.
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

  // The same reading as canonical(), answered as the 32 digits in lower
  // case without hyphens. None otherwise.
  static std::optional<std::string> compact(std::string_view text);
};

}  // namespace klovi::delivery
