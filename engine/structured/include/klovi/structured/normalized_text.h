// NormalizedText: a text in the canonical form that evidence quotes are
// matched in (lower-case letters and numbers, one space between runs), with
// a map from every normalized character back to the raw characters it came
// from. Values are made by TranscriptNormalization::normalize().
//
// A plain value: safe to copy and to read from several threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace klovi::structured {

struct NormalizedText {
  // The normalized characters (extended grapheme clusters), each one " " or
  // a letter or number, lower-cased where case applies. Never starts or ends
  // with " " and never holds two in a row.
  std::vector<std::string> characters;
  // For each entry of `characters`, the index of the first raw character it
  // stands for, and one past the last. Raw indices count user-perceived
  // characters of the normalized input. A letter or number stands for one
  // raw character; a space for the whole run of separators it replaces.
  // Both lists have the length of `characters` and never decrease.
  std::vector<std::int64_t> rawStart;
  std::vector<std::int64_t> rawEnd;

  bool isEmpty() const { return characters.empty(); }

  // `characters` joined into one text.
  std::string text() const;

  friend bool operator==(const NormalizedText&, const NormalizedText&) = default;
};

}  // namespace klovi::structured
