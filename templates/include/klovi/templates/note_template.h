// NoteTemplate: one note template: which sections a summary has, what each
// should hold, which sections structured extraction fills, and the style.
// The JSON form is described in templates/FORMAT.md.
//
// A plain value; safe to copy between threads.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "klovi/templates/style_rules.h"
#include "klovi/templates/template_fill_plan.h"
#include "klovi/templates/template_problem.h"
#include "klovi/templates/template_section.h"

namespace klovi::json {
class ObjectReader;
class ObjectWriter;
struct DecodeFailure;
}  // namespace klovi::json

namespace klovi::templates {

struct NoteTemplate {
  std::string id;
  std::string name;
  std::optional<std::string> basedOn;
  std::vector<TemplateSection> sections;
  StyleRules style;
  std::optional<std::int64_t> updatedAt;  // Unix time, whole seconds

  // True exactly when id is "builtin.standard".
  bool isStandard() const;

  // Which section receives each extraction kind (see TemplateFillPlan).
  TemplateFillPlan fillPlan() const;
  // The headings folded to one line, in order, blank ones left out: the
  // headings the model is asked to write.
  std::vector<std::string> modelWrittenHeadings() const;

  // The caps of this template, in check order; empty when all hold.
  std::vector<TemplateProblem> capViolations() const;

  // The JSON object form (templates/FORMAT.md). A single template travels
  // in this form too (the preview); readers then apply capViolations().
  [[nodiscard]] static std::expected<NoteTemplate, json::DecodeFailure> decode(
      const json::ObjectReader& reader);
  void encode(json::ObjectWriter& writer) const;

  friend bool operator==(const NoteTemplate& a, const NoteTemplate& b);
};

}  // namespace klovi::templates
