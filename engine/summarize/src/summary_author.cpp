/*
 * Pairs a provider name with a model name stripped of its surrounding white space.
 */
#include "klovi/summarize/summary_author.h"

#include <utility>

#include "klovi/platform/unicode.h"

namespace klovi::summarize {

SummaryAuthor::SummaryAuthor(std::string provider, std::string_view model)
    : provider(std::move(provider)), model(platform::unicode::trimWhiteSpace(model)) {}

}  // namespace klovi::summarize
