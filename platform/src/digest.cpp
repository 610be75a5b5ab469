#include "klovi/platform/digest.h"

#include "klovi/platform/internal/crypto_library.h"

namespace klovi::platform {

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
  std::array<std::uint8_t, 32> out{};
  unsigned int length = 0;
  // A digest has no way to fail: its callers name files and items by it,
  // and a wrong one would be worse than stopping. So a libcrypto that
  // cannot be loaded ends the process, naming the library; and EVP_Digest
  // cannot fail for SHA-256 on memory short of an allocation failure, which
  // ends the process anyway.
  const crypto::Library& library = crypto::loadOrEnd();
  (void)library.EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, library.EVP_sha256(),
                           nullptr);
  return out;
}

}  // namespace klovi::platform
