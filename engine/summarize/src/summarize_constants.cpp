/*
 * Holds the standard prompt and derives from it the example lines a model may copy back. The
 * overload of placeholderLines that takes a prompt cuts those lines out of its text; the one
 * without arguments caches the result for systemPrompt, and placeholderMatcher builds on that
 * cache. Editing the skeleton therefore changes what counts as an echo, with no second list to
 * keep in step. The token estimate and the section title are worked out from their arguments and
 * the fixed title list.
 */
#include "summarize_constants.h"

#include "klovi/platform/unicode.h"

namespace klovi::summarize {

namespace {

std::string_view trimSpacesAndTabs(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

// placeholderLines searches this text for the exact lines "## Summary" and "Rules:"; renaming
// either, or adding a trailing space to it, leaves the list of placeholder lines empty. The
// level-3 headings repeat the titles in sectionTitles, so both must change together.
const std::string_view SummarizeConstants::systemPrompt =
    "You are an assistant that turns audio transcripts into useful, scannable markdown notes "
    "for the speaker.\n"
    "\n"
    "The transcript could be any of: a meeting (customer call, sales/discovery, internal "
    "session, shadow/observation), a one-sided dictation (notes to self, todos, ideas, "
    "journaling), a phone call, a casual conversation, a voice memo. Infer what's going on from "
    "context and adapt \u2014 don't force a meeting frame onto a solo dictation, or vice versa.\n"
    "\n"
    "Produce **markdown only** in this structure. Omit any section that would be empty \u2014 "
    "do not write \"None\" or leave the heading with nothing under it:\n"
    "\n"
    "## Summary\n"
    "\n"
    "**TL;DR:** One or two sentences capturing what was talked about or what the speaker was "
    "working through.\n"
    "\n"
    "### Action Items\n"
    "- [ ] Owner \u2014 concrete task (include any due dates mentioned). For self-directed "
    "dictation, use \"me\" as the owner.\n"
    "\n"
    "### Decisions\n"
    "- Decision made and rationale if stated\n"
    "\n"
    "### Open Questions\n"
    "- Question that was raised but not resolved\n"
    "\n"
    "### Topics Discussed\n"
    "- Brief topic with one-line context\n"
    "\n"
    "### Notable Quotes\n"
    "- \"Direct quote\" \u2014 speaker (only if a quote is genuinely insightful or memorable)\n"
    "\n"
    "Rules:\n"
    "- Be concise. Bullets, not paragraphs.\n"
    "- Do not invent facts, names, dates, or commitments. If the transcript is ambiguous, leave "
    "it out.\n"
    "- Only output exactly `_No substantive content detected._` when the transcript is empty, "
    "silence, or genuinely unintelligible \u2014 NOT when it is merely short, casual, or "
    "non-meeting. A grocery list, a stray thought, a single todo, a voice memo all count as "
    "substantive content.\n"
    "- Do not include the original transcript or restate it.\n"
    "- No preamble, no closing remarks.\n";

// Splits the prompt into views first, then keeps the entries between the two landmark lines. For
// systemPrompt that is six: the TL;DR line and one example bullet under each of the five headings.
std::vector<std::string> SummarizeConstants::placeholderLines(std::string_view prompt) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const auto end = prompt.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(prompt.substr(start));
      break;
    }
    lines.push_back(prompt.substr(start, end - start));
    start = end + 1;
  }
  std::size_t open = 0;
  while (open < lines.size() && lines[open] != "## Summary") ++open;
  if (open == lines.size()) return {};
  std::size_t close = open + 1;
  while (close < lines.size() && lines[close] != "Rules:") ++close;
  if (close == lines.size()) return {};
  std::vector<std::string> kept;
  for (std::size_t i = open + 1; i < close; ++i) {
    // The trimmed view serves only the test below, so an indented heading is dropped too, while a
    // kept line retains its indentation. Kept lines are copied because the views point into the
    // caller's prompt.
    const std::string_view trimmed = trimSpacesAndTabs(lines[i]);
    if (!trimmed.empty() && trimmed.front() != '#') kept.emplace_back(lines[i]);
  }
  return kept;
}

const std::vector<std::string>& SummarizeConstants::placeholderLines() {
  // Built once and never destroyed, so late readers at exit stay safe.
  static const auto* const lines = new std::vector<std::string>(placeholderLines(systemPrompt));
  return *lines;
}

const templates::PlaceholderEcho::Matcher& SummarizeConstants::placeholderMatcher() {
  static const auto* const matcher = new templates::PlaceholderEcho::Matcher(placeholderLines(), 2);
  return *matcher;
}

std::int64_t SummarizeConstants::estimatedTokens(std::string_view text) {
  const auto scalars = static_cast<std::int64_t>(platform::unicode::scalarCount(text));
  // 3 scalars give 0, raised to 1; 7 give 1; 4000 give 1000.
  return scalars / 4 > 1 ? scalars / 4 : 1;
}

std::optional<std::string_view> SummarizeConstants::sectionTitle(templates::TemplateFill fill) {
  for (std::string_view title : sectionTitles) {
    // A fill that claims several titles gets the earliest in array order.
    if (templates::claims(fill, title)) return title;
  }
  return std::nullopt;
}

}  // namespace klovi::summarize
