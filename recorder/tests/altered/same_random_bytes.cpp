// The platform's random source with every byte 0x11: each UUID it makes is
// the same one, so a test knows the fixture names of a run beforehand.
#include <openssl/rand.h>
#include <sys/random.h>

#include <cstring>

namespace {

int refusedRandBytes(unsigned char*, int) { return 0; }

// As getrandom may, it fills at most a bounded piece per call.
ssize_t sameBytes(void* out, std::size_t length, unsigned int) {
  const std::size_t piece = length < 256 ? length : 256;
  std::memset(out, 0x11, piece);
  return static_cast<ssize_t>(piece);
}

}  // namespace

#define RAND_bytes refusedRandBytes
#define getrandom sameBytes
#include "random.cpp"
#undef getrandom
#undef RAND_bytes
