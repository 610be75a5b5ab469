#include "klovi/platform/base64.h"

#include <array>
#include <cstdint>

namespace klovi::platform {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> decodingTable() {
  std::array<int8_t, 256> table{};
  for (auto& entry : table) entry = -1;
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr auto kDecoding = decodingTable();

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out;
  out.resize(4 * ((bytes.size() + 2) / 3));
  char* put = out.data();
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t word = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    *put++ = kAlphabet[(word >> 18) & 63];
    *put++ = kAlphabet[(word >> 12) & 63];
    *put++ = kAlphabet[(word >> 6) & 63];
    *put++ = kAlphabet[word & 63];
  }
  if (const size_t rest = bytes.size() - i; rest > 0) {
    const uint32_t word = (uint32_t{in[i]} << 16) | (rest == 2 ? uint32_t{in[i + 1]} << 8 : 0);
    *put++ = kAlphabet[(word >> 18) & 63];
    *put++ = kAlphabet[(word >> 12) & 63];
    *put++ = rest == 2 ? kAlphabet[(word >> 6) & 63] : '=';
    *put++ = '=';
  }
  return out;
}

// Strict: the standard alphabet, padded to a multiple of four, padding only
// at the end and no stray bits under it.
std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::string();
  size_t padding = 0;
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.resize(text.size() / 4 * 3 - padding);
  char* put = out.data();
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const size_t whole = text.size() - 4;
  // Every quad but the last, without a branch per character: a character
  // outside the alphabet shows as a negative value in `bad`.
  int bad = 0;
  for (size_t i = 0; i < whole; i += 4) {
    const int a = kDecoding[in[i]], b = kDecoding[in[i + 1]], c = kDecoding[in[i + 2]],
              d = kDecoding[in[i + 3]];
    bad |= a | b | c | d;
    const uint32_t word = (static_cast<uint32_t>(a & 63) << 18) |
                          (static_cast<uint32_t>(b & 63) << 12) |
                          (static_cast<uint32_t>(c & 63) << 6) | static_cast<uint32_t>(d & 63);
    *put++ = static_cast<char>(word >> 16);
    *put++ = static_cast<char>((word >> 8) & 0xff);
    *put++ = static_cast<char>(word & 0xff);
  }
  if (bad < 0) return std::nullopt;
  uint32_t word = 0;
  for (size_t k = 0; k < 4; ++k) {
    const unsigned char c = in[whole + k];
    int8_t value = kDecoding[c];
    if (value < 0) {
      if (!(c == '=' && k >= 4 - padding)) return std::nullopt;
      value = 0;
    }
    word = (word << 6) | static_cast<uint32_t>(value);
  }
  if (padding > 0 && (word & ((1u << (8 * padding)) - 1)) != 0) return std::nullopt;
  for (size_t k = 0; k < 3 - padding; ++k)
    *put++ = static_cast<char>((word >> (16 - 8 * k)) & 0xff);
  return out;
}

}  // namespace klovi::platform
