// MediaLibrary: the FFmpeg functions the transcription road calls, loaded
// from FFmpeg's shared libraries when a recording is first read rather than
// when the program starts. A program that links this module (the desktop
// application among them) then starts without FFmpeg and the hundred-odd
// codec libraries it pulls in, and pays for them only once it reads audio.
//
// The libraries are the ones of the FFmpeg headers this module was built
// against, by their versioned names (libavformat.so.59 for FFmpeg 5.1), so
// the functions loaded have the signatures the headers declare.
//
// Threading: mediaLibrary() may be called from any thread; the functions it
// hands out are FFmpeg's own, with FFmpeg's threading rules.
#pragma once

#include <expected>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include "klovi/transcription/engine_error.h"

namespace klovi::engine::internal {

// Every function the module calls, by library: the one list from which the
// table's members and their loading are both made, so a function can never
// be declared and left unloaded.
#define KLOVI_MEDIA_LIBRARY_FUNCTIONS(X)    \
  X(avutil, av_channel_layout_compare)      \
  X(avutil, av_channel_layout_copy)         \
  X(avutil, av_channel_layout_default)      \
  X(avutil, av_channel_layout_uninit)       \
  X(avutil, av_frame_alloc)                 \
  X(avutil, av_frame_free)                  \
  X(avutil, av_frame_unref)                 \
  X(avutil, av_free)                        \
  X(avutil, av_freep)                       \
  X(avutil, av_log_set_level)               \
  X(avutil, av_malloc)                      \
  X(avutil, av_strerror)                    \
  X(swresample, swr_alloc_set_opts2)        \
  X(swresample, swr_convert)                \
  X(swresample, swr_free)                   \
  X(swresample, swr_get_out_samples)        \
  X(swresample, swr_init)                   \
  X(swresample, swr_set_matrix)             \
  X(avcodec, av_packet_alloc)               \
  X(avcodec, av_packet_free)                \
  X(avcodec, av_packet_unref)               \
  X(avcodec, avcodec_alloc_context3)        \
  X(avcodec, avcodec_find_decoder)          \
  X(avcodec, avcodec_free_context)          \
  X(avcodec, avcodec_open2)                 \
  X(avcodec, avcodec_parameters_to_context) \
  X(avcodec, avcodec_receive_frame)         \
  X(avcodec, avcodec_send_packet)           \
  X(avformat, av_read_frame)                \
  X(avformat, avformat_alloc_context)       \
  X(avformat, avformat_close_input)         \
  X(avformat, avformat_find_stream_info)    \
  X(avformat, avformat_open_input)          \
  X(avformat, avio_alloc_context)           \
  X(avformat, avio_context_free)

struct MediaLibrary {
#define KLOVI_MEDIA_LIBRARY_MEMBER(library, name) decltype(&::name) name = nullptr;
  KLOVI_MEDIA_LIBRARY_FUNCTIONS(KLOVI_MEDIA_LIBRARY_MEMBER)
#undef KLOVI_MEDIA_LIBRARY_MEMBER
};

// The file names the libraries are loaded by, in loading order (a library
// before those that stand on it): "libavutil.so.57", "libswresample.so.4",
// "libavcodec.so.59", "libavformat.so.59" for FFmpeg 5.1.
std::vector<std::string> mediaLibraryNames();

// The functions, loaded on the first successful call and kept for the life
// of the process (the same table every later call). Fails with
// kReaderFailed, its detail naming the library that could not be loaded and
// the loader's reason, or the function a library lacks; a failed load is
// tried again at the next call. Thread-safe; blocks while the libraries
// load (tens of milliseconds the first time).
[[nodiscard]] std::expected<const MediaLibrary*, EngineError> mediaLibrary();

}  // namespace klovi::engine::internal
