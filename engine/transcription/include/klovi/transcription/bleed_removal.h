// Cross-track bleed removal: the microphone also hears the loudspeakers, so
// the words of the others come back a second time on the "me" track, at the
// same moment. These functions find "me" segments that repeat an "others"
// segment starting close to them and overlapping them in time, and drop them
// from a merged, labelled segment list.
//
// Pure functions of their input (and, where stated, the environment given,
// the process's own by default, at the moment of the call); safe on any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "klovi/platform/environment.h"
#include "klovi/transcription/segment.h"

namespace klovi::engine {

using TokenSet = std::unordered_set<std::string>;

// Defaults of the settings KLOVI_DEDUP_SIMILARITY_THRESHOLD and
// KLOVI_DEDUP_TIME_WINDOW, and the smallest token set that can match.
inline constexpr double kDedupSimilarityThreshold = 0.7;
inline constexpr double kDedupTimeWindow = 5;
inline constexpr std::size_t kDedupMinimumTokens = 4;

// The distinct lowercase words of a text: split at Unicode white space, each
// piece trimmed of . , ! ? ; : ( ) [ ] { } … — – " ' at both ends, empty
// pieces dropped.
TokenSet dedupTokens(std::string_view text);

// |A ∩ B| / min(|A|, |B|); 0 when either set has fewer than minimumTokens.
double tokenSimilarity(const TokenSet& a, const TokenSet& b, std::size_t minimumTokens);

// |A ∩ B| / |A ∪ B|; 0 when either set is empty.
double jaccardSimilarity(const TokenSet& a, const TokenSet& b);

// Drops each "me" segment for which an "others" segment starts within
// timeWindow seconds (inclusive), shares some time with it (their spans
// overlap; a segment without an end is taken to overlap) and has a token
// similarity with it of at least the threshold. An absent threshold or
// window is read from the environment (KLOVI_DEDUP_SIMILARITY_THRESHOLD,
// KLOVI_DEDUP_TIME_WINDOW) at the call; an empty list reads nothing. Returns
// the kept segments in input order.
std::vector<Segment> crossTrackDedup(const std::vector<Segment>& segments,
                                     std::optional<double> similarityThreshold,
                                     std::optional<double> timeWindow, platform::Environment& env);

}  // namespace klovi::engine
