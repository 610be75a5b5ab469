// DecodedAudioFile: an audio file read back with FFmpeg, through the
// FileSystem: the first audio track's format and its first frames decoded,
// for the mic-format self-test's round trip.
//
// Threading: one object per thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "klovi/platform/file_system.h"

namespace klovi::recorder::selftest {

// A failure of FFmpeg's: its code and its words.
struct MediaError {
  int code = 0;
  std::string message;
};

class DecodedAudioFile {
 public:
  // Opens the file at `path` (at most 64 MiB) and its first audio track.
  // Errors: the read's, or FFmpeg's when the bytes hold no audio track it
  // can decode.
  [[nodiscard]] static std::expected<std::unique_ptr<DecodedAudioFile>, MediaError> open(
      platform::FileSystem& fs, const std::string& path);
  ~DecodedAudioFile();
  DecodedAudioFile(const DecodedAudioFile&) = delete;
  DecodedAudioFile& operator=(const DecodedAudioFile&) = delete;

  // The track's decoded format.
  int sampleRate() const;
  int channels() const;

  // Decodes from the start until `maxFrames` frames or the end; answers the
  // frames decoded. Errors: FFmpeg's.
  [[nodiscard]] std::expected<std::int64_t, MediaError> read(std::int64_t maxFrames);

 private:
  struct State;
  explicit DecodedAudioFile(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace klovi::recorder::selftest
