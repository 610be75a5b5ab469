// What the recorder's tests look at in a recording: the fragments in the
// file's bytes, its streams as FFmpeg finds them, each track's samples as
// klovi-engine's track reader decodes them, and how loud a track is overall
// and at one frequency.
#pragma once

#include <string>
#include <vector>

namespace klovi::recorder::testing {

// Top-level MPEG-4 boxes of `bytes` that are whole: their types in order
// ("ftyp", "moov", "moof", "mdat", ...). A box cut short ends the list.
std::vector<std::string> wholeBoxes(const std::string& bytes);
// The number of movie fragments ("moof" followed by its whole "mdat").
int wholeFragments(const std::string& bytes);

// One stream of a file as FFmpeg's demuxer reads it.
struct StreamFacts {
  std::string type;   // "audio", "video", ...
  std::string codec;  // FFmpeg's codec name ("aac")
  int rate = 0;
  int channels = 0;
  bool operator==(const StreamFacts&) const = default;
};
// Every stream of the file at `path` in container order; empty when FFmpeg
// cannot open it or find its streams.
std::vector<StreamFacts> probeStreams(const std::string& path);

// Root mean square of samples [from, to) seconds at 16 kHz (to < 0: the end).
double rms(const std::vector<float>& samples, double from = 0, double to = -1);
// Amplitude of the `hz` component over [from, to) seconds (Goertzel).
double toneLevel(const std::vector<float>& samples, double hz, double from = 0, double to = -1);
// The largest amplitude of the `hz` component over any `window` seconds of
// the track (windows a quarter window apart): how loud a tone was wherever
// it fell, however long the recording ran around it.
double loudestTone(const std::vector<float>& samples, double hz, double window = 1.0);
// How well `source` (16 kHz) is present somewhere in `track` (16 kHz): the
// best Pearson correlation of their loudness envelopes (RMS over 20 ms)
// over every offset of the source inside the track, with that offset in
// seconds. A sound played into the recording correlates near 1 where it
// lies; another sound, or silence, stays far below.
struct EnvelopeMatch {
  double correlation = 0;
  double offset = 0;
};
EnvelopeMatch envelopeMatch(const std::vector<float>& track, const std::vector<float>& source);
inline double seconds(const std::vector<float>& samples) {
  return static_cast<double>(samples.size()) / 16000.0;
}

}  // namespace klovi::recorder::testing
