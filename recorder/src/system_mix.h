// SystemMix: the sum that makes track 0 out of several outputs' monitors.
//
// The output the track is clocked by (the default output) delivers in its
// own rhythm; every other output that carries a playing stream feeds its
// monitor's samples here, converted by the sound server to the clock
// output's rate and channels. Each delivery of the clock output takes, from
// every other output, as many frames as it brings itself and adds them in;
// the track's timeline stays the clock output's, so it has no gap whoever
// joins or leaves.
//
// A joining output first keeps a reserve (the jitter between two streams'
// deliveries), then is added frame for frame. An output that leaves is
// drained before it goes: what it played before it left is still heard. A
// backlog past kMaxBacklog (two sound cards' clocks drifting apart) is cut
// back to the reserve. With no other output the clock output's samples pass
// through untouched, so a recording of one output is what it played, to the
// bit.
//
// Threading: every call from any thread; calls are serialised inside. The
// result of mix() stays valid until the next mix() call.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace klovi::recorder {

class SystemMix {
 public:
  // Requires: channels >= 1, rate > 0.
  SystemMix(std::uint32_t channels, double rate);

  static constexpr std::chrono::milliseconds kReserve{30};
  static constexpr std::chrono::milliseconds kMaxBacklog{300};

  // `output` joins the mix (nothing when it is in already, except that a
  // leaving output stays).
  void add(const std::string& output);
  // `output` leaves once what it fed is mixed in.
  void remove(const std::string& output);
  // Appends interleaved samples of `output` (ignored for one not in the mix
  // or leaving). `count` is in samples, not frames.
  void feed(const std::string& output, const float* samples, std::size_t count);
  // The clock output's `frames` frames at `base` with every other output's
  // next frames added (each sample clamped to [-1, 1]); `base` itself when
  // no other output is in the mix.
  const float* mix(const float* base, std::size_t frames);
  // The outputs in the mix (leaving ones included), by id.
  std::vector<std::string> outputs() const;

 private:
  struct Source {
    std::vector<float> samples;
    std::size_t read = 0;  // samples already mixed
    bool primed = false;
    bool leaving = false;
    std::size_t available() const { return samples.size() - read; }
  };

  const std::uint32_t channels_;
  const std::size_t reserve_;     // in samples
  const std::size_t maxBacklog_;  // in samples
  mutable std::mutex mu_;
  std::map<std::string, Source> sources_;
  std::vector<float> out_;
};

}  // namespace klovi::recorder
