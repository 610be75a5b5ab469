// StructuredLimits: the numbers that bound what is kept of a model's
// structured answer: how many items and evidence entries are examined, how
// long each kept text may be, how long a quote must and may be, and the
// engine's own speaker labels. Each constant's comment names its unit:
// items; characters (user-perceived, extended grapheme clusters);
// normalized characters (entries of NormalizedText::characters); scalars
// (Unicode scalar values left after the line cleaning of validation; a text
// over its limit keeps its first `limit` scalars and gets "…").
//
// Thread-safe: constants and a set built once on first use.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace klovi::structured::StructuredLimits {

inline constexpr std::int64_t maxDecisions = 20;         // items examined
inline constexpr std::int64_t maxActionItems = 30;       // items examined
inline constexpr std::int64_t maxEvidencePerItem = 3;    // entries examined
inline constexpr std::int64_t maxQuoteCharacters = 240;  // characters; longer is rejected
inline constexpr std::int64_t minQuoteCharacters = 20;   // normalized characters
inline constexpr std::int64_t maxStatementLength = 200;  // scalars
inline constexpr std::int64_t maxTaskLength = 200;       // scalars
inline constexpr std::int64_t maxOwnerLength = 80;       // scalars
inline constexpr std::int64_t maxDueTextLength = 80;     // scalars
inline constexpr std::int64_t maxSpeakerLength = 80;     // scalars
inline constexpr std::int64_t maxStampLength = 16;       // scalars
inline constexpr std::int64_t maxProviderLength = 40;    // scalars
inline constexpr std::int64_t maxModelLength = 120;      // scalars

// The engine's own speaker labels, lower-cased: {"me", "others"}. Built on
// first use; the reference stays valid for the rest of the process.
const std::set<std::string>& engineSpeakerLabels();

}  // namespace klovi::structured::StructuredLimits
