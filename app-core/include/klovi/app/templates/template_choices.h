// app::TemplateChoices: the grouped menu from which the user picks a note
// template, in the per-destination overrides and in the re-summarize
// sheet: first one entry standing for the template that would apply anyway
// (the inherit entry, id ""), then the built-in templates, then the user's.
//
// Threading: pure functions of the templates model's current store; the
// main thread, as the model.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace klovi::app {

class TemplatesModel;

class TemplateChoices {
 public:
  struct Choice {
    std::string id;
    std::string label;
    friend bool operator==(const Choice&, const Choice&) = default;
  };
  struct ChoiceGroup {
    std::optional<std::string> title;  // none counts as "" where groups are told apart
    std::vector<Choice> choices;
    friend bool operator==(const ChoiceGroup&, const ChoiceGroup&) = default;
  };

  // The inherit entry's id; no template id is empty, so callers read it as
  // "no template chosen".
  static constexpr std::string_view kInheritChoiceId = "";
  // The inherit entry's label in the re-summarize sheet.
  static constexpr std::string_view kResummarizeInheritLabel = "Default";

  TemplateChoices() = delete;

  // An untitled group with the inherit entry (`inheritLabel`); "Built-in"
  // with every built-in template, the standard one included, in the
  // library's order; "Yours" with the user's templates in store order, only
  // when there is one. Labels are the names as stored.
  static std::vector<ChoiceGroup> groups(const TemplatesModel& templates,
                                         std::string_view inheritLabel);
};

}  // namespace klovi::app
