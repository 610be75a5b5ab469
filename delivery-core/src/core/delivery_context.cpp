#include "klovi/delivery/core/delivery_context.h"

#include <cstdint>
#include <string_view>

namespace klovi::delivery {

namespace {

constexpr std::string_view kTokenAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kTokenLength = 6;

// Lemire's multiply-high mapping of a 64-bit draw onto [0, n): the low half
// of the product decides whether the draw falls in the biased sliver, which
// is then drawn again.
std::size_t uniformIndex(platform::Random& random, std::uint64_t n) {
  while (true) {
    const std::uint64_t x = random.next64();
    const unsigned __int128 m = static_cast<unsigned __int128>(x) * n;
    const auto low = static_cast<std::uint64_t>(m);
    if (low < n) {
      const std::uint64_t threshold = (0 - n) % n;
      if (low < threshold) continue;
    }
    return static_cast<std::size_t>(m >> 64);
  }
}

}  // namespace

std::string DeliveryContext::token(platform::Random& random) {
  std::string out;
  out.reserve(kTokenLength);
  for (int i = 0; i < kTokenLength; ++i) {
    out.push_back(kTokenAlphabet[uniformIndex(random, kTokenAlphabet.size())]);
  }
  return out;
}

}  // namespace klovi::delivery
