// SummarizeConstants: the fixed values every summary run shares: the
// standard system prompt (sent whenever no note template shapes the summary),
// its output budget and temperature, the standard section titles, the
// placeholder lines of the prompt with a matcher for models that echo them,
// and the rough token estimate that sizes requests and picks the on-device
// model without a tokenizer.
//
// Thread-safe: constants, pure functions, and two values built once on first
// use under a once-only initialisation.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/templates/placeholder_echo.h"
#include "klovi/templates/template_fill.h"

namespace klovi::summarize {

class SummarizeConstants {
 public:
  SummarizeConstants() = delete;

  // The standard prompt: 31 lines, each ending in a line feed.
  static const std::string_view systemPrompt;
  // Output budget, in tokens, of a request made with the standard prompt.
  static constexpr std::int64_t maxTokens = 2000;
  // Sampling temperature of a summary request.
  static constexpr double temperature = 0.2;
  // The level-3 titles the standard prompt asks for, in its order.
  static constexpr std::array<std::string_view, 5> sectionTitles = {
      "Action Items", "Decisions", "Open Questions", "Topics Discussed", "Notable Quotes"};

  // The lines of the standard prompt's "## Summary" skeleton that are not
  // headings (the example entries the model may copy back), untrimmed, in
  // prompt order. Built once; lives for the whole program.
  static const std::vector<std::string>& placeholderLines();
  // A matcher over placeholderLines() with a minimum of 2 words. Built once;
  // lives for the whole program.
  static const templates::PlaceholderEcho::Matcher& placeholderMatcher();

  // The number of Unicode scalars of `text` divided by 4 (rounded down), at
  // least 1. Ill-formed bytes count one scalar each. Allocates nothing.
  static std::int64_t estimatedTokens(std::string_view text);

  // The first of sectionTitles that `fill` claims (templates::claims);
  // none when it claims none.
  static std::optional<std::string_view> sectionTitle(templates::TemplateFill fill);

  // The placeholder lines of any prompt: the lines strictly between the
  // first line that is exactly "## Summary" and the first later line that
  // is exactly "Rules:" whose text, trimmed of spaces and tabs, is neither
  // empty nor starts with "#"; empty when either line is missing.
  static std::vector<std::string> placeholderLines(std::string_view prompt);
};

}  // namespace klovi::summarize
