// TemplateOutputViolation: one reason why a model's summary does not fit
// the template that shaped its prompt.
#pragma once

#include <string>

namespace klovi::templates {

struct TemplateOutputViolation {
  enum class Kind {
    extraLevelTwoHeading,    // text: the offending line, trailing blanks removed
    missingRequiredSection,  // text: the required heading folded to one line
    empty,                   // text: empty
    missingSummaryAnchor,    // text: empty
  };

  Kind kind;
  std::string text;

  static TemplateOutputViolation extraLevelTwoHeading(std::string line) {
    return {Kind::extraLevelTwoHeading, std::move(line)};
  }
  static TemplateOutputViolation missingRequiredSection(std::string heading) {
    return {Kind::missingRequiredSection, std::move(heading)};
  }
  static TemplateOutputViolation empty() { return {Kind::empty, {}}; }
  static TemplateOutputViolation missingSummaryAnchor() { return {Kind::missingSummaryAnchor, {}}; }

  // For people and logs; the wording may be shown to the user.
  std::string description() const;

  friend bool operator==(const TemplateOutputViolation&, const TemplateOutputViolation&) = default;
};

}  // namespace klovi::templates
