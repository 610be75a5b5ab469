// The audio format rules of the capture engine: which stream formats of the
// system-audio source are usable, when two formats are the same, how a
// source rate and channel count map onto AAC encoder settings (rate
// snapping, the channel rule, the settings ladder with its 48 kHz stereo
// backstop), the fixed PCM the microphone is captured in, and the one-line
// diagnostic of a microphone format. Also the recorder's number printing.
//
// StreamFormat is the platform-neutral stream description the engine passes
// around (the fields of Core Audio's AudioStreamBasicDescription, which the
// log lines name); formatOf() maps a sound-server spec onto it.
//
// Everything here is a pure function and may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "klovi/platform/audio_system.h"

namespace klovi::recorder {

inline constexpr std::uint32_t fourCC(const char (&code)[5]) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

inline constexpr std::uint32_t kFormatLinearPCM = fourCC("lpcm");
inline constexpr std::uint32_t kFormatMPEG4AAC = fourCC("aac ");
inline constexpr std::uint32_t kFlagIsFloat = 0x1;
inline constexpr std::uint32_t kFlagIsBigEndian = 0x2;
inline constexpr std::uint32_t kFlagIsSignedInteger = 0x4;
inline constexpr std::uint32_t kFlagIsPacked = 0x8;
inline constexpr std::uint32_t kFlagIsNonInterleaved = 0x20;

struct StreamFormat {
  double sampleRate = 0;
  std::uint32_t formatID = 0;
  std::uint32_t formatFlags = 0;
  std::uint32_t bytesPerPacket = 0;
  std::uint32_t framesPerPacket = 0;
  std::uint32_t bytesPerFrame = 0;
  std::uint32_t channelsPerFrame = 0;
  std::uint32_t bitsPerChannel = 0;
  std::uint32_t reserved = 0;

  bool isFloat() const { return (formatFlags & kFlagIsFloat) != 0; }
  bool isInterleaved() const { return (formatFlags & kFlagIsNonInterleaved) == 0; }
};

// Interleaved, packed, little-endian linear PCM of `spec`'s sample format.
StreamFormat formatOf(const platform::AudioSpec& spec);

// Interleaved 32-bit float PCM at `rate` with `channels`.
StreamFormat floatFormat(double rate, std::uint32_t channels);

// A captured buffer's format description: the stream format and its channel
// layout (tag and size in bytes; 0 and 0 when it has none).
struct FormatDescription {
  StreamFormat format;
  std::uint32_t layoutTag = 0;
  std::uint32_t layoutSize = 0;

  friend bool operator==(const FormatDescription& a, const FormatDescription& b);
};

inline constexpr double kMinUsableTapSampleRate = 8000.0;
inline constexpr double kMaxUsableTapSampleRate = 2147483647.0;
inline constexpr double kFallbackSampleRate = 48000.0;
inline constexpr double kAacSupportedSampleRates[] = {8000,  11025, 12000, 16000, 22050,
                                                      24000, 32000, 44100, 48000};

// Finite rate in [8000, 2147483647], channels and bytes per frame not 0.
bool isUsableTapFormat(const StreamFormat& format);
// Equal rates (as doubles) and equal channels, bytes per frame, bits,
// flags, format id, frames per packet and bytes per packet.
bool asbdEquivalent(const StreamFormat& a, const StreamFormat& b);

// The largest supported rate not above `sourceRate` (8000 below it; 48000
// for a rate that is not a positive finite number).
double aacSampleRate(double sourceRate);
// 1 for fewer than 2 source channels, else 2.
std::int64_t aacChannelCount(std::uint32_t sourceChannels);

struct AacSettings {
  std::uint32_t formatID = kFormatMPEG4AAC;
  double sampleRate = 0;
  std::int64_t channels = 0;
  std::int64_t bitRate = 0;

  friend bool operator==(const AacSettings&, const AacSettings&) = default;
};

AacSettings aacOutputSettings(double sourceRate, std::uint32_t sourceChannels,
                              std::int64_t bitRate);

struct AacCandidate {
  double rate = 0;
  std::int64_t channels = 0;

  friend bool operator==(const AacCandidate&, const AacCandidate&) = default;
};

// The snapped (rate, channels), then every lower supported rate down to
// 8000, then (48000, 2) unless it is already in the list. Never empty.
std::vector<AacCandidate> aacSettingsCandidates(double sourceRate, std::uint32_t sourceChannels);

// What the microphone capture is asked to deliver: 48 kHz mono 32-bit float,
// little-endian, interleaved linear PCM.
struct MicCaptureSettings {
  std::uint32_t formatID = kFormatLinearPCM;
  double sampleRate = 48000.0;
  std::int64_t channels = 1;
  std::int64_t bitDepth = 32;
  bool isFloat = true;
  bool isBigEndian = false;
  bool isNonInterleaved = false;
};
MicCaptureSettings micCaptureSettings();
// The capture spec those settings ask of the sound server.
platform::AudioSpec micCaptureSpec();

// "sr=<rate> ch=<n> id=<decimal> flags=0x<hex> bpf=<n> bits=<n> layout=<tag>/<size>",
// or "unavailable" without a description.
std::string micFormatDiagnostic(const std::optional<FormatDescription>& description);

// The recorder's number printing: a double in the shortest form that reads
// back the same, always with a fraction ("48000.0", "0.25", "44100.5"), or
// "nan", "inf", "-inf".
std::string formatNumber(double value);
// "true" or "false".
inline const char* formatBool(bool value) { return value ? "true" : "false"; }

}  // namespace klovi::recorder
