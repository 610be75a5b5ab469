// TemplateLimits: the caps on user templates and on templates.json, and the
// text functions that decide what is safe to show and what is a valid id.
//
// Two units of length appear: characters (extended grapheme clusters) and
// Unicode scalars; each constant's comment names its unit.
//
// Thread-safe: constants and pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace klovi::templates::TemplateLimits {

inline constexpr int maxUserTemplates = 24;               // templates in the store
inline constexpr int maxSections = 12;                    // sections of one template
inline constexpr int idMaxLength = 64;                    // scalars (caps), characters (syntax)
inline constexpr int nameMaxLength = 64;                  // scalars
inline constexpr int headingMaxLength = 64;               // characters
inline constexpr int hintMaxLength = 240;                 // characters
inline constexpr int toneMaxLength = 300;                 // characters
inline constexpr int maxTerminologyEntries = 32;          // entries
inline constexpr int terminologyEntryMaxLength = 80;      // characters
inline constexpr int maxBannedPhrases = 32;               // phrases
inline constexpr int bannedPhraseMaxLength = 64;          // characters
inline constexpr int instructionsMaxLength = 1000;        // scalars
inline constexpr int composedPromptMaxCharacters = 8000;  // scalars
inline constexpr std::int64_t maxStoreBytes = 2'097'152;  // bytes of templates.json
inline constexpr std::string_view builtinIdPrefix = "builtin.";
inline constexpr int fillRawMaxLength = 64;  // scalars

// True for control and format characters (Cc, Cf) and line separators
// (U+000A to U+000D, U+0085, U+2028, U+2029).
bool isLineBreaking(char32_t scalar);
bool containsLineBreak(std::string_view text);

// The text with every line-breaking scalar removed; when more than `limit`
// scalars remain (a negative limit counts as 0), the first `limit` scalars
// followed by "…". The cut may fall inside a multi-scalar character.
std::string displaySafe(std::string_view text, int limit);
std::string displaySafeId(std::string_view text);

// 1 to 64 characters, each from [A-Za-z0-9._-].
bool isValidTemplateId(std::string_view text);
// 1 to 64 scalars, each from [A-Za-z0-9._-].
bool isPreservableFillRaw(std::string_view text);

// 1 below 4 scalars, else scalars / 4 rounded down.
std::size_t estimateTokens(std::string_view text);

}  // namespace klovi::templates::TemplateLimits
