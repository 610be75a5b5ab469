// TemplateProblem: one problem found by a template or store check.
#pragma once

#include <optional>
#include <string>

namespace klovi::templates {

struct TemplateProblem {
  // displaySafe(id, 64) of the template concerned; absent for problems of
  // the store as a whole.
  std::optional<std::string> templateId;
  std::string message;

  // "template <id>: <message>", or the message alone without a template id.
  std::string description() const;

  friend bool operator==(const TemplateProblem&, const TemplateProblem&) = default;
};

}  // namespace klovi::templates
