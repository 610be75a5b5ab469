#include "structured_sanitize.h"

#include <limits>

#include "klovi/templates/template_limits.h"
#include "klovi/templates/template_text.h"

namespace klovi::structured::StructuredSanitize {

namespace {

// displaySafe() counts in int; a larger limit is as good as none because no
// text we hold has that many scalars.
int clampedLimit(std::int64_t limit) {
  if (limit < 0) return 0;
  if (limit > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return static_cast<int>(limit);
}

}  // namespace

std::string line(std::string_view text, std::int64_t limit) {
  return templates::TemplateLimits::displaySafe(templates::TemplateText::oneLine(text),
                                                clampedLimit(limit));
}

std::string line(std::string_view text) {
  return line(text, std::numeric_limits<std::int64_t>::max());
}

std::string shortLine(std::string_view text) { return line(text, 64); }

std::optional<std::string> optionalLine(const std::optional<std::string>& text,
                                        std::int64_t limit) {
  if (!text) return std::nullopt;
  std::string cleaned = line(*text, limit);
  if (cleaned.empty()) return std::nullopt;
  return cleaned;
}

std::optional<std::string> optionalLine(const std::optional<std::string>& text) {
  return optionalLine(text, std::numeric_limits<std::int64_t>::max());
}

// Escaping works on bytes: every special is ASCII, and an ASCII byte is never
// part of a longer UTF-8 sequence. Escaping by scalar rather than by
// user-perceived character also catches a special followed by a combining
// mark, which Markdown still reads as the bare special.
std::string escapeMarkdown(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    if (markdownSpecials.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string markdownText(std::string_view text) { return escapeMarkdown(line(text)); }

}  // namespace klovi::structured::StructuredSanitize
