#include "klovi/engine/audio_duration.h"

#include <chrono>
#include <cmath>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

#include "klovi/platform/file_system.h"

namespace klovi::engine {
namespace {

constexpr auto kProbeBudget = std::chrono::seconds(5);

// Ends the probe once its budget is spent, in place of the five-second wait
// on a task: FFmpeg polls this between reads.
int interrupted(void* opaque) {
  auto* deadline = static_cast<std::chrono::steady_clock::time_point*>(opaque);
  return std::chrono::steady_clock::now() >= *deadline ? 1 : 0;
}

struct InputCloser {
  void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};

}  // namespace

std::optional<double> audioDuration(platform::FileSystem& fs,
                                    const std::optional<std::string>& path) {
  if (!path || path->empty()) return std::nullopt;
  auto status = fs.lstat(*path);
  if (!status || !status->isRegular()) return std::nullopt;

  av_log_set_level(AV_LOG_QUIET);
  auto deadline = std::chrono::steady_clock::now() + kProbeBudget;
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return std::nullopt;
  raw->interrupt_callback.callback = interrupted;
  raw->interrupt_callback.opaque = &deadline;
  // The path is the caller's text: read it only as a local file, so a name
  // shaped like "concat:..." or "http://..." cannot reach another protocol.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  std::string url = "file:" + *path;
  // On failure avformat_open_input frees the context itself.
  int opened = avformat_open_input(&raw, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) return std::nullopt;
  std::unique_ptr<AVFormatContext, InputCloser> ctx(raw);

  double seconds = 0;
  if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0) {
    seconds = static_cast<double>(ctx->duration) / AV_TIME_BASE;
  } else {
    if (avformat_find_stream_info(ctx.get(), nullptr) < 0) return std::nullopt;
    if (ctx->duration == AV_NOPTS_VALUE || ctx->duration <= 0) return std::nullopt;
    seconds = static_cast<double>(ctx->duration) / AV_TIME_BASE;
  }
  if (!std::isfinite(seconds) || seconds <= 0) return std::nullopt;
  return seconds;
}

}  // namespace klovi::engine
