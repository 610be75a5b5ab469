/*
 * Builds the Markdown footer that names a summary's provider, model and template.
 */
#include "footer.h"

#include "klovi/platform/unicode.h"

namespace klovi::summarize::Footer {

std::string text(std::string_view provider, std::string_view model,
                 const std::optional<std::string>& templateName) {
  std::string_view shownModel = platform::unicode::trimWhiteSpace(model);
  if (shownModel.empty()) shownModel = "unknown";

  // The blank line before the dashes matters: directly under a line of text, Markdown would read
  // them as marking that text as a heading.
  std::string out = "\n\n---\n_Summarized by **";
  out.append(provider);
  out.append("** (");
  out.append(shownModel);
  out.append(")");
  if (templateName && !platform::unicode::trimWhiteSpace(*templateName).empty()) {
    out.append(" \u00B7 template: ");
    out.append(*templateName);
  }
  out.append("_");
  return out;
}

}  // namespace klovi::summarize::Footer
