/*
 * Walks the settings ladder from aacSettingsCandidates and returns the first writer input that can
 * be made, or an error when none is left.
 */
#include "aac_input_choice.h"

#include <fmt/format.h>

#include "stream_format.h"

namespace klovi::recorder {

std::expected<AacInputChoice, RecorderError> makeAACWriterInput(
    AssetWriter& writer, double sourceRate, std::uint32_t sourceChannels, std::int64_t bitRate,
    const std::string& label, bool sourceIsMeasured, Log& log) {
  for (const AacCandidate& candidate : aacSettingsCandidates(sourceRate, sourceChannels)) {
    const AacSettings settings{kFormatMPEG4AAC, candidate.rate, candidate.channels, bitRate};
    std::unique_ptr<WriterInput> input;
    // Settings the writer refuses never reach makeInput, and a null input counts as a refusal too,
    // so both cases step down the ladder.
    if (writer.canApplyOutputSettings(settings)) input = writer.makeInput(settings);
    if (input == nullptr) {
      log(fmt::format("{} aac: encoder rejected sr={} ch={} — stepping down", label,
                      formatNumber(candidate.rate), candidate.channels));
      continue;
    }
    // 45000 Hz taken as 44100 is clamped, and so is a channel count of 0 taken as 1 at an
    // unchanged 48000. A NaN source rate is clamped too, since NaN differs from every number.
    const bool clamped = candidate.rate != sourceRate ||
                         candidate.channels != static_cast<std::int64_t>(sourceChannels);
    const char* word = clamped ? "clamped" : (sourceIsMeasured ? "native" : "fixed");
    log(fmt::format("{} aac: {} sr={} ch={} → encode sr={} ch={} ({})", label,
                    sourceIsMeasured ? "source" : "requested PCM", formatNumber(sourceRate),
                    sourceChannels, formatNumber(candidate.rate), candidate.channels, word));
    return AacInputChoice{std::move(input), candidate.rate, candidate.channels, clamped};
  }
  // An empty ladder ends here as well.
  return std::unexpected(RecorderError{
      kNoSupportedAacSettings, fmt::format("no supported AAC settings for {} (source sr={} ch={})",
                                           label, formatNumber(sourceRate), sourceChannels)});
}

}  // namespace klovi::recorder
