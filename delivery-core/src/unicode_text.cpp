/*
 * Decides whether texts, optional texts and text maps mean the same under Unicode canonical
 * equivalence. The cheap checks come first: equal bytes, then pure ASCII, then UTF-8 validity, and
 * only what is left is normalized with ICU. The optional and map forms rest on the plain text
 * comparison.
 */
#include "unicode_text.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace klovi::delivery::internal {
namespace {

bool isAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

bool isValidUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    // U8_NEXT moves i past the sequence it read and sets c to a negative value when that sequence
    // is ill-formed.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::optional<icu::UnicodeString> nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::nullopt;
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString result = normalizer->normalize(source, status);
  if (U_FAILURE(status)) return std::nullopt;
  return result;
}

}  // namespace

bool textsEquivalent(std::string_view a, std::string_view b) {
  // This must stay ahead of the validity check: it is what lets a broken text equal itself.
  if (a == b) return true;
  // ASCII is its own normal form: distinct ASCII texts never match.
  if (isAscii(a) && isAscii(b)) return false;
  // The UTF-8 conversion would turn every bad byte into U+FFFD and make
  // different broken texts look alike.
  if (!isValidUtf8(a) || !isValidUtf8(b)) return false;
  std::optional<icu::UnicodeString> left = nfc(a);
  std::optional<icu::UnicodeString> right = nfc(b);
  if (!left || !right) return false;
  // "é" as U+00E9 and as "e" plus U+0301 differ in bytes but both normalize to U+00E9, so they
  // match here.
  return *left == *right;
}

bool optionalTextsEquivalent(const std::optional<std::string>& a,
                             const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  // Both sides are present or both are absent by now, so testing `a` is enough before `b` is read.
  return !a || textsEquivalent(*a, *b);
}

bool stringMapsEquivalent(const std::map<std::string, std::string>& a,
                          const std::map<std::string, std::string>& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : a) {
    // The ordered lookup finds keys with identical bytes. The linear scan below runs only for keys
    // spelled differently in the two maps.
    auto exact = b.find(key);
    if (exact != b.end()) {
      if (!textsEquivalent(value, exact->second)) return false;
      continue;
    }
    bool matched = false;
    for (const auto& [otherKey, otherValue] : b) {
      if (textsEquivalent(key, otherKey)) {
        matched = textsEquivalent(value, otherValue);
        break;
      }
    }
    if (!matched) return false;
  }
  return true;
}

}  // namespace klovi::delivery::internal
