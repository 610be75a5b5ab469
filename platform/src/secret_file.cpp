#include "klovi/platform/internal/secret_file.h"

#include <array>
#include <cstdint>
#include <set>
#include <utility>

namespace klovi::platform::internal {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::vector<std::string_view> splitSpaces(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    std::size_t space = line.find(' ', start);
    fields.push_back(line.substr(start, space == std::string_view::npos ? line.npos : space - start));
    if (space == std::string_view::npos) return fields;
    start = space + 1;
  }
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                      (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) |
                      std::uint32_t(std::uint8_t(bytes[i + 2]));
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    std::uint32_t v = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                      (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    std::array<int, 4> s{};
    int pads = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + static_cast<std::size_t>(k)];
      if (c == '=') {
        // Padding only at the very end, and only in the last two places.
        if (!last || k < 2) return std::nullopt;
        ++pads;
        s[static_cast<std::size_t>(k)] = 0;
        continue;
      }
      if (pads > 0) return std::nullopt;
      s[static_cast<std::size_t>(k)] = sextet(c);
      if (s[static_cast<std::size_t>(k)] < 0) return std::nullopt;
    }
    std::uint32_t v = (std::uint32_t(s[0]) << 18) | (std::uint32_t(s[1]) << 12) |
                      (std::uint32_t(s[2]) << 6) | std::uint32_t(s[3]);
    out += static_cast<char>((v >> 16) & 0xff);
    if (pads < 2) out += static_cast<char>((v >> 8) & 0xff);
    if (pads < 1) out += static_cast<char>(v & 0xff);
  }
  // Stray low bits in the last character would let two texts name one
  // value; only the canonical spelling is taken.
  if (base64Encode(out) != text) return std::nullopt;
  return out;
}

std::optional<std::vector<SealedSecret>> parseSecretFile(std::string_view bytes) {
  if (!bytes.starts_with(kSecretFileHeader)) return std::nullopt;
  std::string_view rest = bytes.substr(kSecretFileHeader.size());
  std::vector<SealedSecret> items;
  std::set<std::pair<std::string, std::string>> seen;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    // A line cut short means a writer that did not finish: with atomic
    // renames that never happens, so it is damage.
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    auto fields = splitSpaces(line);
    if (fields.size() != 4) return std::nullopt;
    SealedSecret item;
    auto service = base64Decode(fields[0]);
    auto account = base64Decode(fields[1]);
    auto nonce = base64Decode(fields[2]);
    auto sealed = base64Decode(fields[3]);
    if (!service || !account || !nonce || !sealed) return std::nullopt;
    if (nonce->size() != kNonceBytes || sealed->size() < kTagBytes) return std::nullopt;
    if (!seen.emplace(*service, *account).second) return std::nullopt;
    item.service = std::move(*service);
    item.account = std::move(*account);
    item.nonce = std::move(*nonce);
    item.sealed = std::move(*sealed);
    items.push_back(std::move(item));
  }
  return items;
}

std::string formatSecretFile(const std::vector<SealedSecret>& items) {
  std::string out(kSecretFileHeader);
  for (const auto& item : items) {
    out += base64Encode(item.service);
    out += ' ';
    out += base64Encode(item.account);
    out += ' ';
    out += base64Encode(item.nonce);
    out += ' ';
    out += base64Encode(item.sealed);
    out += '\n';
  }
  return out;
}

std::string secretAssociatedData(std::string_view service, std::string_view account) {
  std::string out(kSecretFileHeader);
  out += base64Encode(service);
  out += ' ';
  out += base64Encode(account);
  return out;
}

}  // namespace klovi::platform::internal
