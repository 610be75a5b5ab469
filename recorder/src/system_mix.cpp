/*
 * Keeps one queue of samples per additional output and adds their heads to each block of the clock
 * output. feed() appends at the tail while mix() advances a read position, and a source moves from
 * unprimed to primed and finally to leaving. One mutex guards the queues and the output block.
 */
#include "system_mix.h"

#include <algorithm>
#include <cmath>

namespace klovi::recorder {
namespace {

std::size_t samplesIn(std::chrono::milliseconds span, std::uint32_t channels, double rate) {
  // Rounds to whole frames before multiplying by channels, so the result never splits a frame: 30
  // ms at 48 kHz stereo is 1440 frames, or 2880 samples.
  return static_cast<std::size_t>(std::lround(rate * static_cast<double>(span.count()) / 1000.0)) *
         channels;
}

}  // namespace

SystemMix::SystemMix(std::uint32_t channels, double rate)
    : channels_(channels),
      reserve_(samplesIn(kReserve, channels, rate)),
      maxBacklog_(samplesIn(kMaxBacklog, channels, rate)) {}

void SystemMix::add(const std::string& output) {
  std::lock_guard lock(mu_);
  sources_.try_emplace(output);
}

void SystemMix::remove(const std::string& output) {
  std::lock_guard lock(mu_);
  auto it = sources_.find(output);
  if (it == sources_.end()) return;
  // With nothing queued there is nothing to drain. Otherwise the source stays, refuses new samples
  // and is erased by mix().
  if (it->second.available() == 0) {
    sources_.erase(it);
  } else {
    it->second.leaving = true;
  }
}

void SystemMix::feed(const std::string& output, const float* samples, std::size_t count) {
  std::lock_guard lock(mu_);
  auto it = sources_.find(output);
  if (it == sources_.end() || it->second.leaving) return;
  Source& source = it->second;
  // Mixed samples are dropped in bulk, not one delivery at a time.
  if (source.read > 0 && source.read >= source.samples.size() / 2) {
    // Erasing only once half the vector is used keeps the cost of moving the remaining samples low
    // per delivery.
    source.samples.erase(source.samples.begin(),
                         source.samples.begin() + static_cast<std::ptrdiff_t>(source.read));
    source.read = 0;
  }
  source.samples.insert(source.samples.end(), samples, samples + count);
}

const float* SystemMix::mix(const float* base, std::size_t frames) {
  std::lock_guard lock(mu_);
  if (sources_.empty()) return base;
  const std::size_t wanted = frames * channels_;
  out_.assign(base, base + wanted);
  for (auto it = sources_.begin(); it != sources_.end();) {
    Source& source = it->second;
    std::size_t available = source.available();
    std::size_t take = 0;
    std::size_t at = 0;
    if (!source.primed) {
      // The first frames end where this delivery ends: the reserve stays
      // behind to cover the next delivery's jitter.
      const std::size_t spare =
          source.leaving ? available : (available > reserve_ ? available - reserve_ : 0);
      // At 48 kHz stereo, 3000 queued samples with 960 wanted leave 120 to spare beyond the 2880
      // in reserve; they land at positions 840 to 959, so the next block continues without a hole.
      take = std::min(spare / channels_ * channels_, wanted);
      at = wanted - take;
      source.primed = take > 0;
    } else {
      if (available > maxBacklog_ + wanted) {
        // Leaves the reserve plus this block: of 30000 queued samples with 960 wanted, 26160 are
        // skipped, and 2880 remain once the block is taken.
        const std::size_t cut = (available - reserve_ - wanted) / channels_ * channels_;
        source.read += cut;
        available -= cut;
      }
      take = std::min(available / channels_ * channels_, wanted);
    }
    const float* from = source.samples.data() + source.read;
    for (std::size_t s = 0; s < take; ++s) out_[at + s] += from[s];
    source.read += take;
    // Less than one frame can never be mixed, and a leaving source gets no more samples, so
    // waiting for it to empty would keep it forever.
    if (source.leaving && source.available() < channels_) {
      it = sources_.erase(it);
    } else {
      ++it;
    }
  }
  // Clamped after all sources are added, since clamping between them would change the sum.
  for (float& sample : out_) sample = std::clamp(sample, -1.0f, 1.0f);
  return out_.data();
}

std::vector<std::string> SystemMix::outputs() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> ids;
  for (const auto& [id, source] : sources_) ids.push_back(id);
  return ids;
}

}  // namespace klovi::recorder
