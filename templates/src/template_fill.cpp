/*
 * Decides whether a heading names one of the fixed fills. Headings and the built-in aliases pass
 * through the same aliasKey(), and claims() looks for the result in the key set of that fill. The
 * sets are built once, on first use, and shared from then on.
 */
#include "klovi/templates/template_fill.h"

#include "klovi/templates/template_text.h"
#include "unicode_text.h"

namespace klovi::templates {

namespace {

struct AliasSets {
  std::set<std::string> headings;
  std::set<std::string> keys;
};

AliasSets makeAliasSets(std::initializer_list<const char*> headings) {
  AliasSets sets;
  for (const char* heading : headings) {
    sets.headings.insert(heading);
    sets.keys.insert(aliasKey(heading));
  }
  return sets;
}

const AliasSets& aliasSets(TemplateFill fill) {
  static const AliasSets decisions = makeAliasSets({"decisions"});
  static const AliasSets actionItems = makeAliasSets(
      {"action items", "action-items", "next steps", "todos", "to-dos", "tasks", "follow-ups"});
  return fill == TemplateFill::decisions ? decisions : actionItems;
}

}  // namespace

std::string_view rawValue(TemplateFill fill) {
  switch (fill) {
    case TemplateFill::decisions:
      return "decisions";
    case TemplateFill::actionItems:
      return "action_items";
  }
  return "decisions";
}

std::optional<TemplateFill> templateFillFromRaw(std::string_view raw) {
  for (TemplateFill fill : allTemplateFills) {
    if (rawValue(fill) == raw) return fill;
  }
  return std::nullopt;
}

const std::set<std::string>& aliasHeadings(TemplateFill fill) { return aliasSets(fill).headings; }

const std::set<std::string>& aliasKeys(TemplateFill fill) { return aliasSets(fill).keys; }

std::string aliasKey(std::string_view heading) {
  std::string text = TemplateText::oneLine(heading);
  for (char& c : text) {
    if (c == '-' || c == '_') c = ' ';
  }
  // The second oneLine() is needed because replaced hyphens can leave double or outer spaces.
  return unicode::lowercase(TemplateText::oneLine(text));
}

bool claims(TemplateFill fill, std::string_view heading) {
  const std::set<std::string>& keys = aliasKeys(fill);
  return keys.find(aliasKey(heading)) != keys.end();
}

bool claimed(TemplateFill fill, const std::vector<std::string>& headings) {
  for (const std::string& heading : headings) {
    if (claims(fill, heading)) return true;
  }
  return false;
}

}  // namespace klovi::templates
