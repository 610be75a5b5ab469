/*
 * Maps one line of engine output to a sentence for the user, or to nothing when the line isn't
 * recognised. The matching rests on fixed wording, so these texts have to stay in step with what
 * the engine prints.
 */
#include "klovi/app/templates/template_preview_progress.h"

#include "klovi/templates/template_limits.h"

namespace klovi::app {
namespace {

std::string_view trimSpacesAndTabs(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::string> TemplatePreviewProgress::describe(std::string_view line) {
  const std::string safe = templates::TemplateLimits::displaySafe(line, kLineLimit);
  const std::string_view text = trimSpacesAndTabs(safe);
  if (text.empty()) return std::nullopt;
  if (text.starts_with("[summarize] downloading model")) {
    return "Downloading the on-device model. The first download is several GB and can take a "
           "few minutes.";
  }
  if (text.starts_with("[summarize] another on-device summary is already loading")) {
    return "Waiting for another Klovi summary to finish with the model\u2026";
  }
  if (text.starts_with("[summarize] model ready")) return "Model ready. Writing the summary\u2026";
  if (text.starts_with("summarize: provider=")) {
    static constexpr std::string_view kKey = "provider=";
    std::string_view rest = text.substr(text.find(kKey) + kKey.size());
    // "summarize: provider=local model=x" leaves "local". With no blank after the name, npos keeps
    // the whole rest; a blank right after "=" leaves nothing, hence the text without a name.
    rest = rest.substr(0, rest.find_first_of(" \t"));
    if (rest.empty()) return "Summarizing\u2026";
    return "Summarizing with " + std::string(rest) + "\u2026";
  }
  // Searched for anywhere in the line and ahead of the validation prefix, so a line with both is
  // reported as the fallback.
  if (text.find("fell back to the standard prompt") != std::string_view::npos) {
    return "The summary didn't match the template. Using the standard summary instead\u2026";
  }
  if (text.starts_with("summarize: templated output failed validation")) {
    return "Checking the output against the template\u2026";
  }
  return std::nullopt;
}

}  // namespace klovi::app
