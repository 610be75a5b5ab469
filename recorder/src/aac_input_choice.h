// The choice of a track's AAC writer input: the settings ladder tried in
// order against the writer's encoder, the first accepted candidate winning,
// with the recorder's log lines for each refusal and for the choice.
//
// Threading: the thread that sets the recorder up, before writing starts.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "asset_writer.h"
#include "log.h"
#include "recorder_error.h"

namespace klovi::recorder {

struct AacInputChoice {
  std::unique_ptr<WriterInput> input;  // not yet added to the writer
  double rate = 0;
  std::int64_t channels = 0;
  // The accepted rate or channel count differs from the source's.
  bool clamped = false;
};

// Logs "<label> aac: encoder rejected sr=<r> ch=<c> — stepping down" per
// refused candidate and "<label> aac: source|requested PCM sr=… ch=… →
// encode sr=… ch=… (clamped|native|fixed)" for the choice. Error -7 "no
// supported AAC settings for <label> (source sr=<r> ch=<c>)" when every
// candidate is refused.
[[nodiscard]] std::expected<AacInputChoice, RecorderError> makeAACWriterInput(
    AssetWriter& writer, double sourceRate, std::uint32_t sourceChannels, std::int64_t bitRate,
    const std::string& label, bool sourceIsMeasured, Log& log);

}  // namespace klovi::recorder
