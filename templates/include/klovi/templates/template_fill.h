// TemplateFill: the kinds of structured extraction (decisions, action items)
// that a template section can declare it receives, with the alias headings
// by which a heading is recognised as covering a kind.
//
// Thread-safe: the alias sets are constants built once; all else is pure.
#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace klovi::templates {

// Raw values "decisions" and "action_items".
enum class TemplateFill { decisions, actionItems };

// Every kind, in declaration order.
inline constexpr std::array<TemplateFill, 2> allTemplateFills = {TemplateFill::decisions,
                                                                 TemplateFill::actionItems};

std::string_view rawValue(TemplateFill fill);
// Exact, case-sensitive; any other text names no kind.
std::optional<TemplateFill> templateFillFromRaw(std::string_view raw);

// The kind's alias headings ("decisions"; "action items", "action-items",
// "next steps", "todos", "to-dos", "tasks", "follow-ups").
const std::set<std::string>& aliasHeadings(TemplateFill fill);
// aliasKey() of each alias heading.
const std::set<std::string>& aliasKeys(TemplateFill fill);

// The heading folded to one line, "-" and "_" turned into spaces, folded
// again and lower-cased: "Action_Items " and "action-items" both give
// "action items".
std::string aliasKey(std::string_view heading);

// True when the heading's alias key is one of the kind's alias keys.
bool claims(TemplateFill fill, std::string_view heading);
// True when any of the headings is claimed by the kind.
bool claimed(TemplateFill fill, const std::vector<std::string>& headings);

}  // namespace klovi::templates
