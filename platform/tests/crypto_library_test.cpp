// libcrypto is loaded by the first seal, digest or key that needs it: a
// child of the platform alone that finds no libcrypto, or something else
// in its place, still starts, and the loading names the library.
#include "klovi/platform/internal/crypto_library.h"

#include <gtest/gtest.h>

#include <string>

#include "support/library_probe_cases.h"

namespace klovi::platform {
namespace {

using testing::LibraryProbeCase;

TEST(CryptoLibrary, AMissingOrBrokenLibcryptoFailsEachLoadNamingTheLibraryAndIsTriedAgain) {
  const std::string name = crypto::kLibraryName;
  ASSERT_EQ(name, "libcrypto.so.3");
  testing::expectProbeLines(
      "crypto", name, "); is OpenSSL's libcrypto installed?\n",
      {
          {"as installed", LibraryProbeCase::asInstalled, {"loaded\n"}},
          {"a library that is no shared library, then removed",
           LibraryProbeCase::emptyFile,
           {"error the cryptography library " + name + " could not be loaded (", "loaded\n"}},
          {"a library without libcrypto's functions",
           LibraryProbeCase::standIn,
           {"error the cryptography library " + name +
            " lacks the function EVP_CIPHER_CTX_ctrl\n"}},
      });
}

}  // namespace
}  // namespace klovi::platform
