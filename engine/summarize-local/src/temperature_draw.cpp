#include "klovi/summarize_local/internal/temperature_draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace klovi::summarize::internal {
namespace {

// Four lanes: what every x86-64 and ARM64 target has in one register.
using Floats = float __attribute__((vector_size(16)));
using Ints = std::int32_t __attribute__((vector_size(16)));
constexpr std::size_t kLanes = 4;
// Tokens a block sum covers: the draw walks the block sums, then one block.
constexpr std::size_t kBlock = 1024;

[[gnu::always_inline]] inline Floats load(const float* at) {
  Floats v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

[[gnu::always_inline]] inline Floats splat(float x) { return Floats{} + x; }

// e^x for x <= 0, to about a unit in the last place; exactly 0 below -87
// (and for -inf), where e^x is no longer a normal float.
[[gnu::always_inline]] inline Floats expNonPositive(Floats x) {
  const Floats floor = splat(-87.0f);
  const Ints dead = x < floor;
  x = x < floor ? floor : x;
  // x = n ln2 + r, |r| <= ln2 / 2; n rounded to nearest by the 1.5 * 2^23
  // shift (the default rounding mode), ln2 in two parts for an exact r.
  const Floats shift = splat(12582912.0f);
  const Floats n = (x * 1.44269504088896341f + shift) - shift;
  const Floats r = (x - n * 0.693359375f) - n * -2.12194440e-4f;
  // Cephes' polynomial for e^r on that range.
  Floats p = splat(1.9875691500e-4f);
  p = p * r + 1.3981999507e-3f;
  p = p * r + 8.3334519073e-3f;
  p = p * r + 4.1665795894e-2f;
  p = p * r + 1.6666665459e-1f;
  p = p * r + 5.0000001201e-1f;
  p = p * r * r + r + 1.0f;
  const Ints exponent = (__builtin_convertvector(n, Ints) + 127) << 23;
  Floats scale;
  std::memcpy(&scale, &exponent, sizeof scale);
  const Floats out = p * scale;
  return dead ? splat(0.0f) : out;
}

float largest(std::span<const float> v) {
  // Four running maxima, so that each compare waits on its own chain.
  constexpr std::size_t kStride = 4 * kLanes;
  std::size_t i = 0;
  float best = -std::numeric_limits<float>::infinity();
  if (v.size() >= kStride) {
    Floats m[4] = {load(v.data()), load(v.data() + kLanes), load(v.data() + 2 * kLanes),
                   load(v.data() + 3 * kLanes)};
    for (i = kStride; i + kStride <= v.size(); i += kStride) {
      for (std::size_t k = 0; k < 4; ++k) {
        const Floats x = load(v.data() + i + k * kLanes);
        m[k] = x > m[k] ? x : m[k];
      }
    }
    for (const Floats& lanes : m) {
      for (std::size_t lane = 0; lane < kLanes; ++lane) best = std::max(best, lanes[lane]);
    }
  }
  for (; i < v.size(); ++i) best = std::max(best, v[i]);
  return best;
}

}  // namespace

TemperatureDraw::TemperatureDraw(float temperature, std::uint32_t seed)
    : inverseTemperature_(1.0f / temperature), random_(seed) {}

std::int32_t TemperatureDraw::draw(std::span<const float> logits) {
  const auto firstLargest = [&] {
    return static_cast<std::int32_t>(std::max_element(logits.begin(), logits.end()) -
                                     logits.begin());
  };
  const float top = largest(logits);
  if (!std::isfinite(top)) return firstLargest();
  const std::size_t n = logits.size();
  weights_.resize((n + kLanes - 1) / kLanes * kLanes);
  blockSums_.resize((n + kBlock - 1) / kBlock);
  const Floats scale = splat(inverseTemperature_);
  const Floats shift = splat(top);
  const float* in = logits.data();
  float* weights = weights_.data();
  double total = 0;
  for (std::size_t block = 0; block < blockSums_.size(); ++block) {
    const std::size_t end = std::min(n, (block + 1) * kBlock);
    Floats sum{};
    std::size_t i = block * kBlock;
    for (; i + kLanes <= end; i += kLanes) {
      const Floats w = expNonPositive((load(in + i) - shift) * scale);
      std::memcpy(weights + i, &w, sizeof w);
      sum += w;
    }
    float rest = 0;
    for (; i < end; ++i) {
      const Floats w = expNonPositive(splat((in[i] - top) * inverseTemperature_));
      weights[i] = w[0];
      rest += w[0];
    }
    double blockSum = rest;
    for (std::size_t lane = 0; lane < kLanes; ++lane) blockSum += sum[lane];
    blockSums_[block] = blockSum;
    total += blockSum;
  }
  // The largest logit weighs exactly 1, so a total below it is a NaN.
  if (!(total >= 1.0) || !std::isfinite(total)) return firstLargest();
  double target = std::uniform_real_distribution<double>(0.0, total)(random_);
  std::size_t block = 0;
  while (block + 1 < blockSums_.size() && target >= blockSums_[block]) {
    target -= blockSums_[block];
    ++block;
  }
  const std::size_t end = std::min(n, (block + 1) * kBlock);
  std::size_t pick = block * kBlock;
  for (; pick + 1 < end; ++pick) {
    if (weights_[pick] > 0 && target < weights_[pick]) break;
    target -= weights_[pick];
  }
  // Rounding can carry the target past the block's last weight: the last
  // token with any weight is then the one it reached.
  while (weights_[pick] == 0 && pick > block * kBlock) --pick;
  return weights_[pick] > 0 ? static_cast<std::int32_t>(pick) : firstLargest();
}

}  // namespace klovi::summarize::internal
