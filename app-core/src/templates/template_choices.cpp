/*
 * Builds the grouped entries of a template picker: first an unlabelled group with just the inherit
 * entry, then the built-in templates, then the user's own. Each choice pairs a template id with
 * the text shown for it.
 */
#include "klovi/app/templates/template_choices.h"

#include "klovi/app/templates/templates_model.h"
#include "klovi/templates/builtin_templates.h"

namespace klovi::app {

std::vector<TemplateChoices::ChoiceGroup> TemplateChoices::groups(const TemplatesModel& templates,
                                                                  std::string_view inheritLabel) {
  std::vector<ChoiceGroup> groups;
  groups.push_back({std::nullopt, {{std::string(kInheritChoiceId), std::string(inheritLabel)}}});
  ChoiceGroup builtin{"Built-in", {}};
  for (const auto& t : templates::BuiltinTemplates::all())
    builtin.choices.push_back({t.id, t.name});
  groups.push_back(std::move(builtin));
  // Without custom templates the group is left out rather than shown empty, so callers get two
  // groups or three.
  if (!templates.customTemplates().empty()) {
    ChoiceGroup yours{"Yours", {}};
    for (const auto& t : templates.customTemplates()) yours.choices.push_back({t.id, t.name});
    groups.push_back(std::move(yours));
  }
  return groups;
}

}  // namespace klovi::app
