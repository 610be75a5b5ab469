// platform::Random: a source of random bytes and of random UUIDs.
//
// Random::secure() draws from the operating system's cryptographic source;
// SeededRandom (seeded_random.h) gives a repeatable sequence for tests.
// Callers take a Random& and never name the implementation.
//
// Threading: implementations are safe for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace klovi::platform {

class Random {
 public:
  Random() = default;
  Random(const Random&) = delete;
  Random& operator=(const Random&) = delete;
  virtual ~Random() = default;

  // The cryptographically secure source; lives for the whole program. It
  // never fails: a system without a working random source aborts the
  // process rather than hand out predictable bytes.
  static Random& secure();

  // The kernel's secure source (getrandom) without OpenSSL's generator in
  // front: cheaper to start, for short-lived programs. Same failure rule.
  static Random& kernel();

  // Fills `out` with random bytes.
  virtual void fill(std::span<std::uint8_t> out) = 0;

  // `count` random bytes.
  std::string bytes(std::size_t count);
  // A uniformly distributed 64-bit value: eight bytes of fill() read as a
  // little-endian number (so a source that fills from 64-bit words, or a
  // test double that copies a native word, hands the word back unchanged).
  std::uint64_t next64();
  // A random (version 4, RFC 9562 variant) UUID in the canonical
  // 36-character upper-case form, e.g. "3F2504E0-4F89-41D3-9A0C-0305E82C3301".
  std::string uuid();
};

// Whether `text` is a UUID in the canonical form: 8-4-4-4-12 hexadecimal
// digits separated by "-". `upperCaseOnly` refuses a-f.
bool isCanonicalUuid(std::string_view text, bool upperCaseOnly = true);

}  // namespace klovi::platform
