// libcrypto is loaded by the first seal, digest or key that needs it: a
// child of the platform alone that finds no libcrypto, or something else
// in its place, still starts, and the loading names the library.
#include "klovi/platform/internal/crypto_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "klovi/testing/child_process.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::platform {
namespace {

namespace fs = std::filesystem;

TEST(CryptoLibrary, AMissingOrBrokenLibcryptoFailsEachLoadNamingTheLibraryAndIsTriedAgain) {
  const std::string name = crypto::kLibraryName;
  ASSERT_EQ(name, "libcrypto.so.3");
  struct Case {
    const char* what;
    enum { asInstalled, emptyFile, standIn } library;
    std::vector<std::string> lines;  // each line the child writes, up to its end
  };
  const std::vector<Case> cases = {
      {"as installed", Case::asInstalled, {"loaded\n"}},
      {"a library that is no shared library, then removed",
       Case::emptyFile,
       {"error the cryptography library " + name + " could not be loaded (", "loaded\n"}},
      {"a library without libcrypto's functions",
       Case::standIn,
       {"error the cryptography library " + name + " lacks the function EVP_CIPHER_CTX_ctrl\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    klovi::testing::TempDir folder;
    std::vector<std::string> env;
    std::vector<std::string> argv = {KLOVI_LIBRARY_PROBE, "crypto"};
    if (c.library == Case::emptyFile) {
      std::ofstream(folder / name).flush();
      argv.push_back(folder / name);
    } else if (c.library == Case::standIn) {
      fs::copy_file(KLOVI_STAND_IN_LIBRARY, folder / name);
    }
    if (c.library != Case::asInstalled) env.push_back("LD_LIBRARY_PATH=" + folder.path());
    klovi::testing::ChildProcess child(
        argv, {.env = env, .inherited = {"PATH", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}});
    for (const std::string& expected : c.lines) {
      const std::string line = child.readLine();
      EXPECT_EQ(line.substr(0, expected.size()), expected) << line;
      if (expected.ends_with("(")) {
        EXPECT_TRUE(line.ends_with("); is OpenSSL's libcrypto installed?\n")) << line;
      }
    }
    EXPECT_EQ(child.readToEnd(), "");
    EXPECT_EQ(child.wait(), 0);
  }
}

}  // namespace
}  // namespace klovi::platform
