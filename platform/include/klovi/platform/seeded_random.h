// platform::SeededRandom: a Random whose bytes follow from its seed, for
// tests that need repeatable "random" names and UUIDs. Not secure.
//
// Threading: safe for concurrent use (the sequence then depends on the order
// of the calls).
#pragma once

#include <cstdint>
#include <mutex>

#include "klovi/platform/random.h"

namespace klovi::platform {

class SeededRandom final : public Random {
 public:
  explicit SeededRandom(std::uint64_t seed);

  void fill(std::span<std::uint8_t> out) override;

 private:
  std::mutex mu_;
  std::uint64_t state_;
};

}  // namespace klovi::platform
