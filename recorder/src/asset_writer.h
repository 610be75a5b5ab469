// AssetWriter: writes one MPEG-4 audio file (fragmented, see FORMAT.md) with
// one AAC track per WriterInput, in the order the inputs were added, through
// the platform's FileSystem (FFmpeg encodes and muxes).
//
// Each track is laid on the recording's timeline by its buffers' times: a
// buffer that starts later than the track's end so far is preceded by
// silence, one that starts earlier has its overlapping frames dropped
// (differences under 20 ms are taken as the clocks' jitter and ignored). The
// file is cut into a fragment once every track not yet finished holds one
// second, then each time they all hold five seconds more, so a writer that
// dies leaves every track readable up to the last cut. A track more than
// five seconds behind the longest (its source delivers nothing) holds no
// cut back: it is taken as that far behind.
//
// Threading: configure (makeInput, add, startWriting) from one thread. After
// that, each input may be appended to and finished from its own thread, both
// at once; status() and error() from any thread; finishWriting() once both
// inputs are finished; cancelWriting() from any thread, after which appends
// fail.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "klovi/platform/file_system.h"
#include "sample_buffer.h"
#include "stream_format.h"

namespace klovi::recorder {

// Why the writer failed. `posix` errors carry the errno of a failed write
// (28 for a full disk); `media` errors the encoder's or muxer's code.
struct WriterError {
  enum class Domain { posix, media };
  Domain domain = Domain::media;
  int code = 0;
  std::string description;

  // "<domain> <code>: <description>", with the domain's name.
  std::string full() const;
};

// The writer's status numbers as the log prints them.
enum class WriterStatus { unknown = 0, writing = 1, completed = 2, failed = 3, cancelled = 4 };

class AssetWriter;

class WriterInput {
 public:
  ~WriterInput();
  WriterInput(const WriterInput&) = delete;
  WriterInput& operator=(const WriterInput&) = delete;

  const AacSettings& settings() const { return settings_; }
  // True while this input is not finished and the writer is writing or has
  // failed (appends to a failed writer are refused, so they can be counted).
  bool isReadyForMoreMediaData() const;
  // Converts, places, encodes and muxes `buffer` (PCM with a format and a
  // time). False when the writer is not writing, the input is finished, the
  // buffer cannot be read, or the write failed (the writer is then failed).
  bool append(const SampleBuffer& buffer);
  // Encodes what is still pending and ends the track, which then holds no
  // cut back; with `endNs`, silence first fills the track up to that time on
  // the timeline. Idempotent.
  void markAsFinished(std::optional<std::int64_t> endNs = std::nullopt);

 private:
  friend class AssetWriter;
  struct Codec;
  WriterInput(AssetWriter& writer, AacSettings settings, std::unique_ptr<Codec> codec);
  bool encodePending(bool flush);
  bool placeSilence(std::int64_t frames);

  AssetWriter& writer_;
  AacSettings settings_;
  std::unique_ptr<Codec> codec_;
  int streamIndex_ = -1;
  bool finished_ = false;
};

class AssetWriter {
 public:
  // A writer for `path`; nothing is opened before startWriting(). `fs` must
  // outlive it.
  AssetWriter(platform::FileSystem& fs, std::string path);
  ~AssetWriter();
  AssetWriter(const AssetWriter&) = delete;
  AssetWriter& operator=(const AssetWriter&) = delete;

  // Whether the AAC encoder accepts `settings`.
  bool canApplyOutputSettings(const AacSettings& settings) const;
  // A new input encoding with `settings`, not yet added; none when the
  // encoder refuses them.
  std::unique_ptr<WriterInput> makeInput(const AacSettings& settings);
  // Whether `input` can still be added (before startWriting, made by this
  // writer).
  bool canAdd(const WriterInput& input) const;
  // Adds the input as the next track and returns it; the writer owns it.
  WriterInput* add(std::unique_ptr<WriterInput> input);

  // Creates the file (emptying a regular file there; a symbolic link, a
  // folder or a FIFO is refused), writes its header, and starts writing at
  // time zero. False with error() set on failure; an error may
  // also be absent (the caller then reports its own).
  bool startWriting();
  // Requires: every input finished. Writes the last fragment and closes the
  // file: status completed, or failed with error(). Blocks.
  void finishWriting();
  // Stops without finishing; the file is left as it is. Status cancelled.
  void cancelWriting();

  WriterStatus status() const;
  std::optional<WriterError> error() const;

 private:
  friend class WriterInput;
  struct Muxer;
  // Requires: mu_ held.
  void failLocked(WriterError error);
  bool writePacket(int streamIndex, void* packet, double endSeconds);
  // The track no longer holds cuts back.
  void endTrack(int streamIndex);
  void closeMuxerLocked();

  platform::FileSystem& fs_;
  std::string path_;
  std::vector<std::unique_ptr<WriterInput>> inputs_;
  mutable std::mutex mu_;  // guards everything below and every muxer call
  WriterStatus status_ = WriterStatus::unknown;
  std::optional<WriterError> error_;
  std::unique_ptr<Muxer> muxer_;
};

// "Audio write failed", "Disk full" (a write that found no space), or "Audio
// write failed (<description>)", for a writer's error (none: no error).
std::string appendFailureReason(const std::optional<WriterError>& error);

}  // namespace klovi::recorder
