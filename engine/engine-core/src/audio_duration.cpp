/*
 * Finds an audio file's playing time with FFmpeg, taking the duration known once the file is open
 * and analysing the streams only when there is none. One deadline, set before opening, covers the
 * probe.
 */
#include "audio_duration.h"

#include <chrono>
#include <cmath>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/transcription/media_input.h"

namespace klovi::engine {
namespace {

constexpr auto kProbeBudget = std::chrono::seconds(5);

}  // namespace

std::optional<double> audioDuration(platform::FileSystem& fs, platform::Clock& clock,
                                    const std::optional<std::string>& path) {
  if (!path || path->empty()) return std::nullopt;
  auto status = fs.lstat(*path);
  if (!status || !status->isRegular()) return std::nullopt;

  // Ends the probe once its budget is spent, in place of the five-second
  // wait on a task: FFmpeg asks between reads.
  const auto deadline = clock.monotonicNow() + kProbeBudget;
  internal::MediaInput::Options options;
  // Analysing streams means reading packets, so it is put off to the branch below that needs it.
  options.findStreamInfo = false;
  options.giveUp = [&clock, deadline] { return clock.monotonicNow() >= deadline; };
  auto input = internal::MediaInput::open(fs, *path, std::move(options));
  if (!input) return std::nullopt;
  AVFormatContext* ctx = input->format();

  double seconds = 0;
  if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0) {
    // FFmpeg counts this duration in units of 1/AV_TIME_BASE second, so 90,500,000 becomes 90.5.
    seconds = static_cast<double>(ctx->duration) / AV_TIME_BASE;
  } else {
    if (avformat_find_stream_info(ctx, nullptr) < 0) return std::nullopt;
    if (ctx->duration == AV_NOPTS_VALUE || ctx->duration <= 0) return std::nullopt;
    seconds = static_cast<double>(ctx->duration) / AV_TIME_BASE;
  }
  if (!std::isfinite(seconds) || seconds <= 0) return std::nullopt;
  return seconds;
}

}  // namespace klovi::engine
