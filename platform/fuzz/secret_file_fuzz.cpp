// The secret store's file reader on arbitrary bytes: it never crashes, and
// whatever it accepts it writes back byte for byte (its spelling is
// canonical, so no two files read as the same items).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "klovi/platform/base64.h"
#include "klovi/platform/internal/secret_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto items = klovi::platform::internal::parseSecretFile(bytes);
  if (items && klovi::platform::internal::formatSecretFile(*items) != bytes) std::abort();
  auto decoded = klovi::platform::base64Decode(bytes);
  if (decoded && klovi::platform::base64Encode(*decoded) != bytes) std::abort();
  return 0;
}
