// Speech models for the benchmarks: whisper ggml files with the real shapes
// (tiny, large-v3-turbo) and random, non-zero weights in the tensor type the
// published files use (F16) or a quantized one, written at bench time into
// a folder the caller names. No real weights are reachable here, so the
// decoder is steered by a few chosen embedding rows on top of the random
// ones (small enough that every layer runs without moving a pick):
//
// - `endsAtOnce`: after its first timestamp every window ends, so the time
//   is the encoder's (a weightless model's cost, with real arithmetic);
// - `decodes`: every window writes a timestamp, 200 words (100 distinct
//   tokens, twice) and the closing <|30.00|>, about 203 decoder steps, near
//   the decoder's limit of 220, each pick certain, so no window falls back
//   to a higher temperature and the time is the decoder's as much as the
//   encoder's.
//
// Threading: the writer is a plain function; call it from one thread.
#pragma once

#include <cstdint>
#include <string>

namespace klovi::bench {

enum class WhisperShape { tiny, turbo };
enum class WhisperWeights { f32, f16, q8_0, q5_0 };
enum class WhisperDecoding { endsAtOnce, decodes };

struct WhisperBenchModel {
  WhisperShape shape = WhisperShape::tiny;
  WhisperWeights weights = WhisperWeights::f16;
  WhisperDecoding decoding = WhisperDecoding::endsAtOnce;
  std::uint32_t seed = 1234;
};

// "tiny" / "turbo", "f16" / "q5_0" / ..., "endsAtOnce" / "decodes".
std::string name(WhisperShape shape);
std::string name(WhisperWeights weights);
std::string name(WhisperDecoding decoding);

// Writes the model to `path` (through `path`.part, renamed when whole) unless
// a file is already there. Returns false when it cannot be written.
bool writeWhisperBenchModel(const std::string& path, const WhisperBenchModel& model);

// The number of words a `decodes` window writes.
inline constexpr int kDecodedWords = 200;

}  // namespace klovi::bench
