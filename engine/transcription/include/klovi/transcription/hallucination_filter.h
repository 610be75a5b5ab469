// HallucinationFilter: removes the text a speech model writes on silence,
// music or noise (a lone "thank you", a video outro, punctuation, one phrase
// over and over) from a segment list.
//
// Pure functions; the shared patterns and phrase sets are built once on first
// use (safe under concurrent first use) and are read-only afterwards.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "klovi/transcription/segment.h"

namespace klovi::engine {

class HallucinationFilter {
 public:
  HallucinationFilter() = delete;

  static constexpr double kMaxNoSpeechProb = 0.6;
  static constexpr double kLongSegmentSeconds = 10;
  static constexpr double kMaxCompressionRatio = 2.4;
  static constexpr std::size_t kMinRunLength = 3;
  static constexpr std::size_t kMaxRunTextCharacters = 30;

  // Lowercase, white space trimmed from both ends, then the edge punctuation
  // (. , ! ? … - — – * ( ) [ ], space, tab, line feed) trimmed from both
  // ends; composed canonically so that equivalent texts are equal.
  static std::string normalized(std::string_view text);

  // True when the raw text is only punctuation and white space, normalises
  // to nothing, is a stock phrase ("thank you", "okay", ...) or contains a
  // video outro ("thanks for watching", ...).
  static bool isSuspect(std::string_view text);

  // True when a phrase of one to seven words is repeated at least three
  // times in a row, ignoring case.
  static bool hasRepeatedPhrase(std::string_view text);
};

// Returns the kept segments in their input order, unchanged. A suspect
// segment is dropped when its no_speech_prob is above 0.6 or it lasts 10 s or
// more; any segment is dropped when its compression_ratio is above 2.4 and
// its text repeats a phrase; then of each run of three or more consecutive
// segments with the same short (at most 30 characters) normalised text only
// the first is kept. Cannot fail.
std::vector<Segment> hallucinationFilter(const std::vector<Segment>& segments);

}  // namespace klovi::engine
