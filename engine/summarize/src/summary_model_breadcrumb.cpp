/*
 * Formats the breadcrumb line from an author's provider and model, refusing the pair when either
 * could be misread.
 */
#include "summary_model_breadcrumb.h"

#include <algorithm>

namespace klovi::summarize {

namespace {

// Plain byte ranges keep the answer independent of the locale, and bytes of multi-byte UTF-8
// characters fail.
bool isModelByte(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("._:/@+-").find(c) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> SummaryModelBreadcrumb::line(const SummaryAuthor& author) {
  const bool known = std::find(knownProviders.begin(), knownProviders.end(), author.provider) !=
                     knownProviders.end();
  // Neither part can then contain a blank, so the line splits cleanly into three words.
  if (!known || !isValidModel(author.model)) return std::nullopt;
  std::string text(tag);
  text += ' ';
  text += author.provider;
  text += ' ';
  text += author.model;
  return text;
}

bool SummaryModelBreadcrumb::isValidModel(std::string_view model) {
  if (model.empty() || model.size() > maxModelLength) return false;
  return std::all_of(model.begin(), model.end(), isModelByte);
}

}  // namespace klovi::summarize
