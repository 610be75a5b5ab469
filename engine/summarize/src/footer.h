// Footer: the line that marks a finished summary with the provider and model
// that wrote it (and the template used). Pure; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace klovi::summarize::Footer {

// "\n\n---\n_Summarized by **<provider>** (<model>)[ · template: <name>]_":
// `provider` unchanged; `model` trimmed of white space and line breaks, or
// "unknown" when nothing is left; the template part only when `templateName`
// is present and not blank, the name then exactly as passed.
std::string text(std::string_view provider, std::string_view model,
                 const std::optional<std::string>& templateName);

}  // namespace klovi::summarize::Footer
