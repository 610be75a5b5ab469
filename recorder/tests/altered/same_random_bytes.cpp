// The platform's random source with every byte 0x11: each UUID it makes is
// the same one, so a test knows the fixture names of a run beforehand.
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <string>

#include "klovi/platform/internal/crypto_library.h"
#include "klovi/platform/random.h"

// OpenSSL's generator is not to be had, so the kernel's source gives every
// byte.
namespace klovi::platform::refused_crypto {
std::expected<const crypto::Library*, std::string> load() {
  return std::unexpected(std::string("refused"));
}
}  // namespace klovi::platform::refused_crypto

namespace {

// As getrandom may, it fills at most a bounded piece per call.
ssize_t sameBytes(void* out, std::size_t length, unsigned int) {
  const std::size_t piece = length < 256 ? length : 256;
  std::memset(out, 0x11, piece);
  return static_cast<ssize_t>(piece);
}

}  // namespace

#define crypto refused_crypto
#define getrandom sameBytes
#include "random.cpp"
#undef getrandom
#undef crypto
