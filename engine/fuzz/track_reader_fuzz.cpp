// Feeds arbitrary bytes to the recording reader as a file: listing the audio
// tracks, their start offsets and decoding each one to 16 kHz mono samples.
// Whatever the bytes hold, the reader must answer a value or one of its
// errors; an opened file must list at least one track and refuse an index
// past its last one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "klovi/platform/mem_file_system.h"
#include "klovi/transcription/recording_tracks.h"

namespace {

constexpr const char* kInput = "/recording";

// The input lives in the in-memory file system, so that no run leaves
// files behind; the reader takes its bytes through it as from a disk.
klovi::platform::FileSystem& inputFileSystem() {
  static klovi::platform::MemFileSystem memory;
  return memory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  klovi::platform::FileSystem& fs = inputFileSystem();
  auto file = fs.open(kInput, {.write = true, .create = true, .truncate = true});
  if (!file || !(*file)->write(std::string_view(reinterpret_cast<const char*>(data), size))) {
    std::abort();
  }
  file->reset();
  const std::string path = kInput;

  using klovi::engine::EngineError;
  auto source = klovi::engine::TrackSource::open(fs, path);
  auto offsets = klovi::engine::trackStartOffsets(fs, path);
  if (source.has_value() != offsets.has_value()) std::abort();
  if (!source) {
    if (source.error().kind != EngineError::Kind::kNoAudioTracks) std::abort();
    return 0;
  }
  const std::size_t count = source->audioTracks().size();
  if (count == 0) std::abort();
  if (offsets->first < 0 || offsets->second < 0) std::abort();
  if (source->trackDurations().size() != count) std::abort();

  // Decoding is the costly part; two tracks are all a recording uses. Read
  // in pieces, a track must give the same samples, or the same failure, as
  // read whole, and never more than each call asks for.
  for (std::size_t track = 0; track < count && track < 2; ++track) {
    auto samples = source->samples(track);
    if (!samples && samples.error().kind == EngineError::Kind::kInvalidTrackIndex) std::abort();
    auto reader = klovi::engine::TrackReader::open(*source, track);
    if (!reader) {
      if (samples) std::abort();
      continue;
    }
    klovi::engine::Samples pieces;
    constexpr std::size_t kPiece = 4096;
    bool failed = false;
    while (true) {
      const std::size_t before = pieces.size();
      auto read = reader->read(kPiece, pieces);
      if (!read) {
        if (pieces.size() != before) std::abort();
        failed = true;
        break;
      }
      if (*read > kPiece || pieces.size() != before + *read) std::abort();
      if (*read == 0) break;
    }
    if (failed == samples.has_value()) std::abort();
    if (samples && pieces != *samples) std::abort();
  }
  auto past = source->samples(count);
  if (past || past.error().kind != EngineError::Kind::kInvalidTrackIndex) std::abort();
  return 0;
}
