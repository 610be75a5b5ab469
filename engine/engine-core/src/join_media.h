// The demuxed side of a recording for JoinRecordings: per audio track, its
// stream, time base, the stretch of samples that lie whole inside the file
// and its codec parameters. Internal to the join.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "klovi/engine/join_recordings.h"

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavutil/rational.h>
}

namespace klovi::engine::JoinRecordings {

struct CodecParametersDeleter {
  void operator()(AVCodecParameters* par) const;
};
using CodecParameters = std::unique_ptr<AVCodecParameters, CodecParametersDeleter>;

struct Media {
  struct Track {
    int stream = 0;   // index among all of the file's streams
    int trackId = 0;  // the container's persistent track id
    AVRational timeBase{1, 1};
    std::int64_t startTicks = 0;  // the kept range, in timeBase
    std::int64_t endTicks = 0;
    std::int64_t readableSamples = 0;  // samples lying whole inside the file
    std::int64_t frameTicks = 0;       // one sample's length (the last step)
    CodecParameters codec;
  };
  std::vector<Track> tracks;
};

// "aac", "alac", "flac", "pcm", "opus", "mp3", or FFmpeg's own name.
std::string codecName(const AVCodecParameters& par);

// Writes the joined recording of `inputs` to `temp`, an open new file;
// answers the number of audio tracks written. Errors: joinFailed.
[[nodiscard]] std::expected<int, JoinError> writeJoined(const std::vector<Input>& inputs,
                                                        platform::File& temp, Context& context);

}  // namespace klovi::engine::JoinRecordings
