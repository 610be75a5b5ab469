/*
 * Produces repeatable bytes: the same seed and the same sequence of fill sizes give the same
 * output, with a mutex guarding the state.
 */
#include "klovi/platform/seeded_random.h"

namespace klovi::platform {

SeededRandom::SeededRandom(std::uint64_t seed) : state_(seed) {}

void SeededRandom::fill(std::span<std::uint8_t> out) {
  std::lock_guard lock(mu_);
  std::size_t i = 0;
  while (i < out.size()) {
    // splitmix64: small, full-period and good enough for test names.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    // Low byte first. A 3-byte fill uses up a whole word and drops its other five bytes.
    for (int b = 0; b < 8 && i < out.size(); ++b, ++i) {
      out[i] = static_cast<std::uint8_t>(z >> (8 * b));
    }
  }
}

}  // namespace klovi::platform
