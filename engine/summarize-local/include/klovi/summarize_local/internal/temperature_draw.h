#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace klovi::summarize::internal {

// One draw a step from the distribution softmax(logits / temperature) over
// the whole vocabulary: the runner's sampling when no top-k, top-p or
// min-p cut is asked for. llama.cpp's chain for the same draw copies the
// vocabulary into token records and takes its exponentials one at a time
// (1.3 ms a token for 128,000 tokens on one thread; a 3B model's steps on
// 16 cores ran a tenth slower with it, on the graph too); here the weights
// are computed four lanes at a time into a buffer kept between steps and
// the draw walks sums of blocks (0.27 ms for 128,000 tokens).
class TemperatureDraw {
 public:
  // `temperature` > 0.
  TemperatureDraw(float temperature, std::uint32_t seed);

  // The drawn token's index into `logits` (not empty). Logits of -inf are
  // never drawn; if no logit is finite, the first of the largest is taken.
  std::int32_t draw(std::span<const float> logits);

 private:
  float inverseTemperature_;
  std::mt19937 random_;
  std::vector<float> weights_;
  std::vector<double> blockSums_;
};

}  // namespace klovi::summarize::internal
