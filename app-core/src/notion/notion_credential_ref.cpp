/*
 * Turns a workspace ID into a credential reference, a fixed prefix followed by the canonical ID,
 * and reads such a reference back.
 */
#include "klovi/app/notion/notion_credential_ref.h"

#include "klovi/delivery/core/notion_id.h"

namespace klovi::app {

std::optional<std::string> NotionCredentialRef::make(std::string_view workspaceID) {
  auto canonical = delivery::NotionID::canonical(workspaceID);
  if (!canonical) return std::nullopt;
  return std::string(prefix) + *canonical;
}

std::optional<std::string> NotionCredentialRef::workspaceID(std::string_view reference) {
  if (!reference.starts_with(prefix)) return std::nullopt;
  std::string_view rest = reference.substr(prefix.size());
  auto canonical = delivery::NotionID::canonical(rest);
  // Text that changes when canonicalised is refused, so one workspace has one spelling of its
  // reference.
  if (!canonical || *canonical != rest) return std::nullopt;
  return canonical;
}

}  // namespace klovi::app
