/*
 * Reads settings from the environment passed in and parses them as numbers, flags or language
 * codes. The lookups by name fetch the text and hand it to the parsers, which take an optional
 * string and so work without an environment. Numbers and flags fall back to the caller's default
 * when the value is missing or blank.
 */
#include "klovi/transcription/environment_values.h"

#include <locale.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>

#include <clocale>
#include <cstdlib>

#include "unicode_text.h"

namespace klovi::engine {
namespace {

std::string trimmedWhiteSpace(const std::string& value) {
  return unicode::toUtf8(unicode::trimmed(unicode::fromUtf8(value), unicode::isWhiteSpace));
}

// Spaces (category Zs) and the tab, but no line breaks.
bool isBlankNotNewline(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

}  // namespace

std::optional<std::string> environmentValue(std::string_view name, platform::Environment& env) {
  return env.get(name);
}

double parseEnvironmentDouble(const std::optional<std::string>& value, double defaultValue) {
  if (!value) return defaultValue;
  std::string text = trimmedWhiteSpace(*value);
  if (text.empty()) return defaultValue;
  // The C locale, whatever the process locale: a decimal point is always ".".
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  char* end = nullptr;
  double parsed = strtod_l(text.c_str(), &end, cLocale);
  // The whole text must be a number: "1,5" stops at the comma and gives the default. "inf" and
  // "nan" do parse, so a caller can receive a value that is not finite.
  if (end != text.c_str() + text.size()) return defaultValue;
  return parsed;
}

bool parseEnvironmentFlag(const std::optional<std::string>& value, bool defaultValue) {
  if (!value) return defaultValue;
  icu::UnicodeString text = unicode::trimmed(unicode::fromUtf8(*value), unicode::isWhiteSpace);
  if (text.isEmpty()) return defaultValue;
  text.toLower(icu::Locale::getRoot());
  std::string lower = unicode::toUtf8(text);
  // Other text, such as "2" or "maybe", means false even when the default is true.
  return lower == "1" || lower == "true" || lower == "yes" || lower == "on";
}

// Takes the leading letters and accepts them only if there are exactly two: "en-US" and " EN" give
// "en", while "eng" and "" give nothing. A leading line break is not trimmed, so it leaves no
// letters and the value is refused.
std::optional<std::string> parseLanguage(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  icu::UnicodeString text = unicode::trimmed(unicode::fromUtf8(*value), isBlankNotNewline);
  int32_t end = 0;
  while (end < text.length()) {
    UChar32 c = text.char32At(end);
    if (!u_isalpha(c)) break;
    end += U16_LENGTH(c);
  }
  icu::UnicodeString letters(text, 0, end);
  letters.toLower(icu::Locale::getRoot());
  std::string language = unicode::toUtf8(letters);
  if (platform::unicode::graphemeCount(language) != 2) return std::nullopt;
  return language;
}

double environmentDouble(std::string_view name, double defaultValue, platform::Environment& env) {
  return parseEnvironmentDouble(env.get(name), defaultValue);
}

bool environmentFlag(std::string_view name, bool defaultValue, platform::Environment& env) {
  return parseEnvironmentFlag(env.get(name), defaultValue);
}

}  // namespace klovi::engine
