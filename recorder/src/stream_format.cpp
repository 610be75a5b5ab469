/*
 * Turns sound-server specs into stream descriptions and derives encoder settings from them. The
 * chain starts at formatOf(), whose byte sizes decide later whether a format is usable or equal to
 * another. On the encoder side a source rate is snapped and its channels reduced first, and both
 * the single settings and the fallback ladder build on that pair. Nothing is stored between calls.
 */
#include "stream_format.h"

#include <fmt/format.h>

#include <cmath>

namespace klovi::recorder {

StreamFormat formatOf(const platform::AudioSpec& spec) {
  StreamFormat format;
  format.sampleRate = spec.rate;
  format.formatID = kFormatLinearPCM;
  format.channelsPerFrame = spec.channels;
  format.framesPerPacket = 1;
  switch (spec.format) {
    case platform::SampleFormat::float32le:
      format.formatFlags = kFlagIsFloat | kFlagIsPacked;
      format.bitsPerChannel = 32;
      break;
    case platform::SampleFormat::s16le:
      format.formatFlags = kFlagIsSignedInteger | kFlagIsPacked;
      format.bitsPerChannel = 16;
      break;
    case platform::SampleFormat::s24le:
      format.formatFlags = kFlagIsSignedInteger | kFlagIsPacked;
      format.bitsPerChannel = 24;
      break;
    case platform::SampleFormat::s32le:
      format.formatFlags = kFlagIsSignedInteger | kFlagIsPacked;
      format.bitsPerChannel = 32;
      break;
    // An unknown sample format gets zero bits, hence zero bytes per frame, and isUsableTapFormat()
    // then rejects it.
    case platform::SampleFormat::other:
      format.formatFlags = 0;
      format.bitsPerChannel = 0;
      break;
  }
  // Follows the switch because it needs the bits: stereo s24le gives 24 / 8 * 2 = 6 bytes. A
  // packet is one frame, so both sizes are the same.
  format.bytesPerFrame = format.bitsPerChannel / 8 * spec.channels;
  format.bytesPerPacket = format.bytesPerFrame;
  return format;
}

StreamFormat floatFormat(double rate, std::uint32_t channels) {
  return formatOf({platform::SampleFormat::float32le, rate, channels});
}

bool operator==(const FormatDescription& a, const FormatDescription& b) {
  return asbdEquivalent(a.format, b.format) && a.layoutTag == b.layoutTag &&
         a.layoutSize == b.layoutSize;
}

bool isUsableTapFormat(const StreamFormat& format) {
  return std::isfinite(format.sampleRate) && format.sampleRate <= kMaxUsableTapSampleRate &&
         format.sampleRate >= kMinUsableTapSampleRate && format.channelsPerFrame != 0 &&
         format.bytesPerFrame != 0;
}

bool asbdEquivalent(const StreamFormat& a, const StreamFormat& b) {
  // `reserved` is left out on purpose of the comparison's meaning: two formats differing only
  // there are equal. A NaN rate equals nothing, itself included.
  return a.sampleRate == b.sampleRate && a.channelsPerFrame == b.channelsPerFrame &&
         a.bytesPerFrame == b.bytesPerFrame && a.bitsPerChannel == b.bitsPerChannel &&
         a.formatFlags == b.formatFlags && a.formatID == b.formatID &&
         a.framesPerPacket == b.framesPerPacket && a.bytesPerPacket == b.bytesPerPacket;
}

double aacSampleRate(double sourceRate) {
  if (!std::isfinite(sourceRate) || sourceRate <= 0) return kFallbackSampleRate;
  // Relies on the table being in ascending order: the last rate that fits wins. 96000 gives 48000,
  // 44100 stays, and 4000 fits none and keeps the first entry, 8000.
  double chosen = kAacSupportedSampleRates[0];
  for (double rate : kAacSupportedSampleRates) {
    if (rate <= sourceRate) chosen = rate;
  }
  return chosen;
}

std::int64_t aacChannelCount(std::uint32_t sourceChannels) { return sourceChannels < 2 ? 1 : 2; }

AacSettings aacOutputSettings(double sourceRate, std::uint32_t sourceChannels,
                              std::int64_t bitRate) {
  return AacSettings{kFormatMPEG4AAC, aacSampleRate(sourceRate), aacChannelCount(sourceChannels),
                     bitRate};
}

std::vector<AacCandidate> aacSettingsCandidates(double sourceRate, std::uint32_t sourceChannels) {
  const double snapped = aacSampleRate(sourceRate);
  const std::int64_t channels = aacChannelCount(sourceChannels);
  std::vector<AacCandidate> ladder{{snapped, channels}};
  // Walks the table backwards so that the best remaining rate is tried first: 44100 is followed by
  // 32000, 24000, 22050 and so on.
  for (auto it = std::rbegin(kAacSupportedSampleRates); it != std::rend(kAacSupportedSampleRates);
       ++it) {
    if (*it < snapped) ladder.push_back({*it, channels});
  }
  const AacCandidate backstop{48000.0, 2};
  bool hasBackstop = false;
  // The comparison covers channels as well: a 48 kHz mono source starts with (48000, 1) and still
  // gets (48000, 2) at the end, while a 48 kHz stereo source already has it in front.
  for (const auto& candidate : ladder) hasBackstop = hasBackstop || candidate == backstop;
  if (!hasBackstop) ladder.push_back(backstop);
  return ladder;
}

MicCaptureSettings micCaptureSettings() { return MicCaptureSettings{}; }

platform::AudioSpec micCaptureSpec() {
  const MicCaptureSettings settings = micCaptureSettings();
  // Rate and channels come from the settings, but the sample format is spelled out here, so a
  // change of bit depth or float flag there needs one here.
  return {platform::SampleFormat::float32le, settings.sampleRate,
          static_cast<std::uint32_t>(settings.channels)};
}

std::string micFormatDiagnostic(const std::optional<FormatDescription>& description) {
  if (!description.has_value()) return "unavailable";
  const StreamFormat& f = description->format;
  return fmt::format("sr={} ch={} id={} flags=0x{:x} bpf={} bits={} layout={}/{}",
                     formatNumber(f.sampleRate), f.channelsPerFrame, f.formatID, f.formatFlags,
                     f.bytesPerFrame, f.bitsPerChannel, description->layoutTag,
                     description->layoutSize);
}

std::string formatNumber(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string text = fmt::format("{}", value);
  // A whole number prints without a point, so 48000 becomes "48000.0". Text with an exponent, such
  // as "1e+20", is left alone, since a suffix would spoil the number.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace klovi::recorder
