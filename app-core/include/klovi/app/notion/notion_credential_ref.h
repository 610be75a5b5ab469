// app::NotionCredentialRef: the credential reference a Notion destination
// profile carries in place of tokens: "com.brenlow.klovi.notion." followed
// by the workspace id in canonical form.
//
// Threading: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace klovi::app {

class NotionCredentialRef {
 public:
  NotionCredentialRef() = delete;

  static constexpr std::string_view prefix = "com.brenlow.klovi.notion.";

  // The prefix and the canonical form of `workspaceID`; none when it is not
  // a Notion id.
  static std::optional<std::string> make(std::string_view workspaceID);
  // The workspace id a reference names; none unless `reference` begins with
  // the prefix (case-sensitive) and the rest is a Notion id already in
  // canonical form (a compact or upper-case id is refused, not repaired).
  static std::optional<std::string> workspaceID(std::string_view reference);
};

}  // namespace klovi::app
