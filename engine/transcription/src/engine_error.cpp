/*
 * Builds the engine's error values and turns them into text. Each factory sets the kind and just
 * the fields that go with it, and description() chooses its wording by that kind, so a new kind
 * needs a case there as well as a factory.
 */
#include "klovi/transcription/engine_error.h"

#include <fmt/format.h>

namespace klovi::engine {

EngineError EngineError::noAudioTracks(std::string path) {
  EngineError e;
  e.kind = Kind::kNoAudioTracks;
  e.path = std::move(path);
  return e;
}

EngineError EngineError::trackReadFailed(std::int32_t trackId, std::string detail) {
  EngineError e;
  e.kind = Kind::kTrackReadFailed;
  e.trackId = trackId;
  e.detail = std::move(detail);
  return e;
}

EngineError EngineError::invalidTrackIndex(std::int64_t index, std::int64_t count) {
  EngineError e;
  e.kind = Kind::kInvalidTrackIndex;
  e.index = index;
  e.count = count;
  return e;
}

EngineError EngineError::readerFailed(std::string detail) {
  EngineError e;
  e.kind = Kind::kReaderFailed;
  e.detail = std::move(detail);
  return e;
}

EngineError EngineError::modelFailed(std::string detail) {
  EngineError e;
  e.kind = Kind::kModelFailed;
  e.detail = std::move(detail);
  return e;
}

EngineError EngineError::encodeFailed(std::string detail) {
  EngineError e;
  e.kind = Kind::kEncodeFailed;
  e.detail = std::move(detail);
  return e;
}

EngineError EngineError::writeFailed(std::string path, std::string detail) {
  EngineError e;
  e.kind = Kind::kWriteFailed;
  e.path = std::move(path);
  e.detail = std::move(detail);
  return e;
}

// Reader, model and encoder failures leave the switch and return their detail unchanged. A failed
// track read names only the track; its detail stays in the field for the caller to read. Index 3
// with a count of 2 gives "track index 3 out of range (file has 2 audio track(s))".
std::string EngineError::description() const {
  switch (kind) {
    case Kind::kNoAudioTracks:
      return "no audio tracks in " + path;
    case Kind::kTrackReadFailed:
      return fmt::format("failed reading track {}", trackId);
    case Kind::kInvalidTrackIndex:
      return fmt::format("track index {} out of range (file has {} audio track(s))", index, count);
    case Kind::kWriteFailed:
      return fmt::format("{}: {}", path, detail);
    case Kind::kReaderFailed:
    case Kind::kModelFailed:
    case Kind::kEncodeFailed:
      break;
  }
  return detail;
}

}  // namespace klovi::engine
