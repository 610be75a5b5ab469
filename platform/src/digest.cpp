#include "klovi/platform/digest.h"

#include <openssl/evp.h>

namespace klovi::platform {

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
  std::array<std::uint8_t, 32> out{};
  unsigned int length = 0;
  // EVP_Digest cannot fail for SHA-256 on memory short of an allocation
  // failure, which ends the process anyway.
  (void)EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha256(), nullptr);
  return out;
}

}  // namespace klovi::platform
