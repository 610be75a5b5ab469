// EngineError: the failures of the transcription road (reading a recording,
// running the speech model, writing the transcript). Code branches on `kind`;
// description() is the text printed when the error is reported.
#pragma once

#include <cstdint>
#include <string>

namespace klovi::engine {

struct EngineError {
  enum class Kind {
    kNoAudioTracks,      // path: the file has no audio track, or cannot be opened
    kTrackReadFailed,    // trackId: decoding a track failed
    kInvalidTrackIndex,  // index, count: no such audio track
    kReaderFailed,       // detail: the audio library could not start reading
    kModelFailed,        // detail: the speech model could not load or run
    kEncodeFailed,       // detail: the transcript could not be encoded
    kWriteFailed,        // path, detail: the transcript could not be written
  };

  Kind kind = Kind::kReaderFailed;
  std::string path;
  std::int32_t trackId = 0;
  std::int64_t index = 0;
  std::int64_t count = 0;
  std::string detail;

  static EngineError noAudioTracks(std::string path);
  static EngineError trackReadFailed(std::int32_t trackId, std::string detail = {});
  static EngineError invalidTrackIndex(std::int64_t index, std::int64_t count);
  static EngineError readerFailed(std::string detail);
  static EngineError modelFailed(std::string detail);
  static EngineError encodeFailed(std::string detail);
  static EngineError writeFailed(std::string path, std::string detail);

  // "no audio tracks in <path>", "failed reading track <id>",
  // "track index <i> out of range (file has <n> audio track(s))", or the
  // detail of the other kinds.
  std::string description() const;
};

}  // namespace klovi::engine
