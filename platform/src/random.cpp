#include "klovi/platform/random.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "klovi/platform/internal/crypto_library.h"

namespace klovi::platform {
namespace {

// Fills `out` from the kernel's source.
void fillFromKernel(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      // Handing out predictable bytes where secrets are expected would be
      // worse than stopping.
      std::fputs("klovi: no working source of secure random bytes\n", stderr);
      std::abort();
    }
  }
}

class SecureRandom final : public Random {
 public:
  void fill(std::span<std::uint8_t> out) override {
    // Without libcrypto the kernel's source gives every byte: as secure.
    auto library = crypto::load();
    if (!library) return fillFromKernel(out);
    std::size_t done = 0;
    while (done < out.size()) {
      // OpenSSL takes an int count; feed it in bounded pieces.
      std::size_t piece = std::min<std::size_t>(out.size() - done, 1 << 20);
      if ((*library)->RAND_bytes(out.data() + done, static_cast<int>(piece)) != 1) {
        // OpenSSL could not seed itself; ask the kernel directly.
        fillFromKernel(out.subspan(done, piece));
      }
      done += piece;
    }
  }
};

// The kernel's source alone: as secure, and without the start-up cost of
// OpenSSL's generator (about 10 ms), for short-lived programs that need a
// few bytes.
class KernelRandom final : public Random {
 public:
  void fill(std::span<std::uint8_t> out) override { fillFromKernel(out); }
};

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

Random& Random::secure() {
  static SecureRandom* random = new SecureRandom;  // never destroyed: usable during exit
  return *random;
}

Random& Random::kernel() {
  static KernelRandom* random = new KernelRandom;  // never destroyed: usable during exit
  return *random;
}

std::string Random::bytes(std::size_t count) {
  std::string out(count, '\0');
  fill(std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
  return out;
}

std::uint64_t Random::next64() {
  std::array<std::uint8_t, 8> raw;
  fill(raw);
  // Little-endian, so a generator that fills bytes from 64-bit words hands
  // those words back unchanged.
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) value |= std::uint64_t{raw[i]} << (8 * i);
  return value;
}

std::string Random::uuid() {
  std::array<std::uint8_t, 16> raw;
  fill(raw);
  raw[6] = static_cast<std::uint8_t>((raw[6] & 0x0F) | 0x40);  // version 4
  raw[8] = static_cast<std::uint8_t>((raw[8] & 0x3F) | 0x80);  // variant 10xx
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[raw[i] >> 4]);
    out.push_back(kHex[raw[i] & 0x0F]);
  }
  return out;
}

bool isCanonicalUuid(std::string_view text, bool upperCaseOnly) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
      continue;
    }
    bool digit = c >= '0' && c <= '9';
    bool upper = c >= 'A' && c <= 'F';
    bool lower = !upperCaseOnly && c >= 'a' && c <= 'f';
    if (!digit && !upper && !lower) return false;
  }
  return true;
}

}  // namespace klovi::platform
