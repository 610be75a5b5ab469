/*
 * Measures a recording at two levels: the container, by walking its boxes and asking FFmpeg for
 * its streams, and the decoded samples, by loudness, tone and envelope. The sample functions
 * assume 16 kHz mono floats and clamp the asked time range to the track, giving 0 when no samples
 * are left. Envelope matching first reduces both sounds to one level per 20 ms, then slides the
 * source along the track.
 */
#include "support/recording_check.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <numbers>

namespace klovi::recorder::testing {

std::vector<std::string> wholeBoxes(const std::string& bytes) {
  std::vector<std::string> boxes;
  std::size_t at = 0;
  while (at + 8 <= bytes.size()) {
    auto byte = [&](std::size_t i) {
      // Without the step through unsigned char, a byte of 0x80 or more could widen as a negative
      // number and spoil the size.
      return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i]));
    };
    std::uint64_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    std::size_t header = 8;
    // A 32-bit size of 1 says that the real size is in the eight bytes after the type, which makes
    // the header 16 bytes long.
    if (size == 1) {
      if (at + 16 > bytes.size()) break;
      size = 0;
      for (std::size_t i = 8; i < 16; ++i) size = size << 8 | byte(i);
      header = 16;
    }
    // The size counts the header too, so a smaller one, 0 included, ends the walk; accepting 0
    // would leave the position unchanged and loop forever.
    if (size < header || at + size > bytes.size()) break;
    boxes.push_back(bytes.substr(at + 4, 4));
    at += static_cast<std::size_t>(size);
  }
  return boxes;
}

int wholeFragments(const std::string& bytes) {
  const auto boxes = wholeBoxes(bytes);
  int fragments = 0;
  // Written as i + 1 < size because size - 1 would wrap around on an empty list.
  for (std::size_t i = 0; i + 1 < boxes.size(); ++i) {
    if (boxes[i] == "moof" && boxes[i + 1] == "mdat") ++fragments;
  }
  return fragments;
}

std::vector<StreamFacts> probeStreams(const std::string& path) {
  AVFormatContext* context = nullptr;
  // A failed open frees the context itself, so returning here leaves nothing to close.
  if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return {};
  std::vector<StreamFacts> streams;
  if (avformat_find_stream_info(context, nullptr) >= 0) {
    for (unsigned i = 0; i < context->nb_streams; ++i) {
      const AVCodecParameters* codec = context->streams[i]->codecpar;
      const char* type = av_get_media_type_string(codec->codec_type);
      streams.push_back({type != nullptr ? type : "?", avcodec_get_name(codec->codec_id),
                         codec->sample_rate, codec->ch_layout.nb_channels});
    }
  }
  avformat_close_input(&context);
  return streams;
}

namespace {

std::pair<std::size_t, std::size_t> window(const std::vector<float>& samples, double from,
                                           double to) {
  // Seconds become sample indexes: 0.5 to 1.0 gives 8000 to 16000. A start past the end of the
  // track, or past `to`, yields an empty range.
  const auto begin =
      std::min(samples.size(), static_cast<std::size_t>(std::max(0.0, from) * 16000));
  const std::size_t end =
      to < 0 ? samples.size() : std::min(samples.size(), static_cast<std::size_t>(to * 16000));
  return {begin, std::max(begin, end)};
}

}  // namespace

double rms(const std::vector<float>& samples, double from, double to) {
  auto [begin, end] = window(samples, from, to);
  if (end == begin) return 0;
  double sum = 0;
  for (std::size_t i = begin; i < end; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return std::sqrt(sum / static_cast<double>(end - begin));
}

double toneLevel(const std::vector<float>& samples, double hz, double from, double to) {
  auto [begin, end] = window(samples, from, to);
  if (end == begin) return 0;
  const double w = 2 * std::numbers::pi * hz / 16000.0;
  const double coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const double s0 = samples[i] + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // Squared magnitude from the last two filter states; rounding can push it slightly below zero,
  // hence the clamp before the root.
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  // A tone of amplitude A over N samples gives a magnitude near A * N / 2. For 0.5 over 16000
  // samples that is 4000, and 2 * 4000 / 16000 gives 0.5 back.
  return 2 * std::sqrt(std::max(0.0, power)) / static_cast<double>(end - begin);
}

double loudestTone(const std::vector<float>& samples, double hz, double window) {
  double loudest = 0;
  const double length = seconds(samples);
  // The test for 0 lets a track shorter than one window still be measured once, over the samples
  // it has.
  for (double from = 0; from == 0 || from + window <= length; from += window / 4) {
    loudest = std::max(loudest, toneLevel(samples, hz, from, from + window));
  }
  return loudest;
}

namespace {

std::vector<double> envelope(const std::vector<float>& samples) {
  // 320 samples are 20 ms at 16 kHz; a shorter remainder at the end is dropped.
  constexpr std::size_t kStep = 320;
  std::vector<double> levels;
  for (std::size_t at = 0; at + kStep <= samples.size(); at += kStep) {
    double sum = 0;
    for (std::size_t i = at; i < at + kStep; ++i)
      sum += static_cast<double>(samples[i]) * samples[i];
    levels.push_back(std::sqrt(sum / kStep));
  }
  return levels;
}

}  // namespace

EnvelopeMatch envelopeMatch(const std::vector<float>& track, const std::vector<float>& source) {
  const std::vector<double> a = envelope(track);
  const std::vector<double> b = envelope(source);
  EnvelopeMatch best;
  if (b.empty() || a.size() < b.size()) return best;
  double meanB = 0;
  for (double v : b) meanB += v;
  meanB /= static_cast<double>(b.size());
  double varB = 0;
  for (double v : b) varB += (v - meanB) * (v - meanB);
  // One lag is one envelope step, so lag 50 is reported as an offset of 1.0 s. The last lag is the
  // one where the source still fits whole.
  for (std::size_t lag = 0; lag + b.size() <= a.size(); ++lag) {
    double meanA = 0;
    for (std::size_t i = 0; i < b.size(); ++i) meanA += a[lag + i];
    meanA /= static_cast<double>(b.size());
    double cov = 0, varA = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
      cov += (a[lag + i] - meanA) * (b[i] - meanB);
      varA += (a[lag + i] - meanA) * (a[lag + i] - meanA);
    }
    // A flat stretch, such as digital silence, has no variance, and the division below would be by
    // zero.
    if (varA <= 0 || varB <= 0) continue;
    const double r = cov / std::sqrt(varA * varB);
    // Starting from 0 with a strict comparison, negative correlations are never reported and the
    // earliest of equal matches wins.
    if (r > best.correlation) best = {r, static_cast<double>(lag) * 0.02};
  }
  return best;
}

}  // namespace klovi::recorder::testing
