// Recording tracks: opens a recording (track 0 the computer's own audio,
// track 1 the microphone; imports may have one mixed track), lists its audio
// tracks in file order, reads one track as mono 32-bit float samples at
// 16,000 per second, and reports where each track starts on the file's
// timeline.
//
// Files are read through the FileSystem the caller gives (which must outlive
// every source and reader made on it), never by the media library opening a
// path itself. A TrackSource is a plain value describing the opened file;
// reading a track opens the file again, so several threads may read tracks
// of one source at the same time. TrackReader reads one track in pieces, for
// recordings too long to hold a whole track in memory.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "klovi/platform/file_system.h"
#include "klovi/transcription/engine_error.h"

namespace klovi::engine {

inline constexpr int kSpeechSampleRate = 16000;

// Mono float samples at kSpeechSampleRate, in the track's time order.
using Samples = std::vector<float>;

// One audio track as the file lists it.
struct AudioTrackInfo {
  int streamIndex = 0;       // the stream's index in the container
  std::int32_t trackId = 0;  // the track's identifier in the file
  // Start on the file's timeline and length in seconds; absent when the file
  // does not say (or says something that is not a finite number).
  std::optional<double> start;
  std::optional<double> duration;
};

class TrackSource {
 public:
  // Opens the file at `path` through `fs` and lists its audio tracks. Fails
  // with kReaderFailed when FFmpeg's libraries cannot be loaded (the detail
  // names the library and why), and with kNoAudioTracks (carrying the path)
  // when the file is missing, unreadable, not a regular file, not a media
  // file, or has no audio track.
  [[nodiscard]] static std::expected<TrackSource, EngineError> open(platform::FileSystem& fs,
                                                                    const std::string& path);

  const std::string& path() const { return path_; }
  platform::FileSystem& fileSystem() const { return *fs_; }
  // Never empty.
  const std::vector<AudioTrackInfo>& audioTracks() const { return tracks_; }
  bool isMultiTrack() const { return tracks_.size() > 1; }

  // The samples of audio track `track` (0 system, 1 microphone), resampled
  // and mixed down with equal weights. Fails with kInvalidTrackIndex for an
  // index at or beyond the number of audio tracks, kReaderFailed when the
  // file can no longer be opened, and kTrackReadFailed (with the track's
  // identifier) when its data cannot be decoded, including data cut short.
  // An empty track gives no samples. Blocks while it decodes.
  [[nodiscard]] std::expected<Samples, EngineError> samples(std::size_t track) const;

  // Each track's duration in seconds in track order; 0 where unknown.
  std::vector<double> trackDurations() const;

 private:
  TrackSource(platform::FileSystem& fs, std::string path, std::vector<AudioTrackInfo> tracks)
      : fs_(&fs), path_(std::move(path)), tracks_(std::move(tracks)) {}

  platform::FileSystem* fs_;
  std::string path_;
  std::vector<AudioTrackInfo> tracks_;
};

// Reads one audio track of a recording piece by piece, in time order, so a
// long track (an eight-hour recording is 460 million samples, 1.8 GB) need
// never be in memory whole. The samples are the same, in the same order, as
// TrackSource::samples() gives for the whole track.
//
// Owns its own handle on the file: independent of the TrackSource it was
// opened from and of other readers. Not thread-safe; one thread at a time.
class TrackReader {
 public:
  // Opens audio track `track` of `source` for reading from its start.
  // Fails with kInvalidTrackIndex for an index at or beyond the number of
  // audio tracks, kReaderFailed when FFmpeg's libraries cannot be loaded or
  // the file can no longer be opened, and kTrackReadFailed (with the track's
  // identifier) when the track's decoder cannot be set up.
  [[nodiscard]] static std::expected<TrackReader, EngineError> open(const TrackSource& source,
                                                                    std::size_t track);

  TrackReader(TrackReader&&) noexcept;
  TrackReader& operator=(TrackReader&&) noexcept;
  ~TrackReader();

  // Appends the next samples of the track to `out`, at most `count`, fewer
  // only at the end of the track; returns how many were appended (0 once the
  // track is read). Fails with kTrackReadFailed (with the track's
  // identifier) when the data cannot be decoded, including data cut short;
  // `out` then holds what it held before the call, and the reader is spent.
  // Blocks while it decodes.
  [[nodiscard]] std::expected<std::size_t, EngineError> read(std::size_t count, Samples& out);

  // True once every sample of the track has been handed out.
  bool atEnd() const;

 private:
  struct State;
  explicit TrackReader(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

// Both tracks of a recording read at once.
struct AudioTracks {
  Samples system;
  std::optional<Samples> mic;  // absent for a one-track file
  bool isMultiTrack = false;

  // Opens the file through `fs` and reads track 0 and, when there is one,
  // track 1. Errors of either step pass through.
  [[nodiscard]] static std::expected<AudioTracks, EngineError> load(platform::FileSystem& fs,
                                                                    const std::string& path);
};

// The start in seconds of audio tracks 0 and 1 on the file's timeline (the
// second is 0 for a one-track file); a start that is negative or unknown
// counts as 0. Fails with kNoAudioTracks like TrackSource::open.
[[nodiscard]] std::expected<std::pair<double, double>, EngineError> trackStartOffsets(
    platform::FileSystem& fs, const std::string& path);

}  // namespace klovi::engine
