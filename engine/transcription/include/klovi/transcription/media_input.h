// MediaInput: an FFmpeg demuxer whose bytes come through platform::File, so
// that recordings are read through the file system the caller hands down
// (the in-memory one in tests) and never by FFmpeg opening a path itself.
// The demuxer may not open any other file or URL (a playlist's entries, an
// external reference): such opens are refused.
//
// One thread at a time; owns the open file, the I/O context and the format
// context, and frees them in the order FFmpeg needs.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "klovi/platform/file_system.h"

struct AVFormatContext;

namespace klovi::engine::internal {

struct MediaLibrary;

// FFmpeg's sentence for one of its error codes.
std::string mediaErrorText(int code);

class MediaInput {
 public:
  struct Options {
    // Read the streams' packets to learn what the header leaves out
    // (avformat_find_stream_info).
    bool findStreamInfo = true;
    // Asked between reads; true ends the open (and later reads) at once.
    std::function<bool()> giveUp;
    // When given, receives FFmpeg's error code when the container cannot be
    // opened or read (0 when the failure was not FFmpeg's).
    int* openError = nullptr;
  };

  // Opens `path` through `fs` and reads the container's header. None when
  // FFmpeg cannot be loaded (mediaLibrary() says why), the file cannot be
  // opened or read, is not a regular file, is not a media file FFmpeg
  // knows, or `giveUp` ended the open.
  static std::unique_ptr<MediaInput> open(platform::FileSystem& fs, const std::string& path,
                                          Options options);

  ~MediaInput();
  MediaInput(const MediaInput&) = delete;
  MediaInput& operator=(const MediaInput&) = delete;

  AVFormatContext* format() const { return format_; }
  // The FFmpeg functions the input was opened with, loaded for the life of
  // the process.
  const MediaLibrary& library() const { return av_; }

 private:
  struct Source;
  explicit MediaInput(const MediaLibrary& av);

  const MediaLibrary& av_;
  std::unique_ptr<Source> source_;
  AVFormatContext* format_ = nullptr;
};

}  // namespace klovi::engine::internal
