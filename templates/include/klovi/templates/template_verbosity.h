// TemplateVerbosity: how much detail a templated summary carries.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace klovi::templates {

// Raw values "brief", "standard", "detailed".
enum class TemplateVerbosity { brief, standard, detailed };

inline constexpr std::array<TemplateVerbosity, 3> allTemplateVerbosities = {
    TemplateVerbosity::brief, TemplateVerbosity::standard, TemplateVerbosity::detailed};

std::string_view rawValue(TemplateVerbosity verbosity);
// Exactly one of the three raw values, else nothing.
std::optional<TemplateVerbosity> templateVerbosityFromRaw(std::string_view raw);

}  // namespace klovi::templates
