// TranscriptBlockHeader: the grammar of the header line that opens a
// speaker turn in the transcript Markdown the engine writes: an optional
// bold speaker label ("**Me**") followed, after spaces and tabs only, by an
// italic bracketed clock stamp ("_[00:01:23]_"), at the start of a line
// (after spaces and tabs). Text after the stamp is the turn's text and plays
// no part. For this grammar a line ends only at a line-feed character; a
// carriage return followed by a line feed is one character and ends no line.
//
// Every function reads a list of characters (see TranscriptNormalization::
// characters()) and positions in it, counted from 0.
//
// Thread-safe: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace klovi::structured {

// The speaker and time stamp of a turn, as written in the transcript; each
// may be absent.
struct SpeakerStamp {
  std::optional<std::string> speaker;
  std::optional<std::string> stamp;

  friend bool operator==(const SpeakerStamp&, const SpeakerStamp&) = default;
};

namespace TranscriptBlockHeader {

// The position just past a bold label "**…**" that starts at `start` and
// ends at or before `limit`; nothing when there is none. The label may be
// empty and may hold a single "*", but not a line feed.
std::optional<std::int64_t> labelEnd(const std::vector<std::string>& chars, std::int64_t start,
                                     std::int64_t limit);

// The position just past a stamp "_[…]_" that starts at `start` and ends at
// or before `limit`, whose bracketed text passes
// TranscriptNormalization::isClockStamp(); nothing otherwise.
std::optional<std::int64_t> stampEnd(const std::vector<std::string>& chars, std::int64_t start,
                                     std::int64_t limit);

// The speaker and stamp of the line starting at `lineStart` when it is a
// block header (the speaker absent when the header has no label, present
// and possibly empty when it has one); both absent when it is not a header.
// Requires: 0 <= lineStart <= chars.size().
SpeakerStamp parse(const std::vector<std::string>& chars, std::int64_t lineStart);

}  // namespace TranscriptBlockHeader
}  // namespace klovi::structured
