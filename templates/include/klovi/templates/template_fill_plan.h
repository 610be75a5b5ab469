// TemplateFillPlan: which section of a template receives each structured
// extraction kind. Made by NoteTemplate::fillPlan(): the first section that
// declares a kind under a non-blank heading receives it; later declarations
// of the same kind, and declarations under blank headings, are degraded.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "klovi/templates/template_fill.h"

namespace klovi::templates {

struct TemplateFillPlan {
  struct UnknownFill {
    std::size_t index;  // section index
    std::string raw;    // the section's unknownFill
    friend bool operator==(const UnknownFill&, const UnknownFill&) = default;
  };

  // One entry per section: the kind it receives, or nothing. A kind occurs
  // at most once.
  std::vector<std::optional<TemplateFill>> fills;
  // Ascending indices of sections whose declared kind they do not get.
  std::vector<std::size_t> degradedIndices;
  // Ascending by index.
  std::vector<UnknownFill> unknownFills;

  // The present entries of `fills`, in section order.
  std::vector<TemplateFill> declaredFills() const;
  // The index of the section receiving `fill`, or nothing.
  std::optional<std::size_t> siteIndex(TemplateFill fill) const;
  bool hasAnyFill() const;

  friend bool operator==(const TemplateFillPlan&, const TemplateFillPlan&) = default;
};

}  // namespace klovi::templates
