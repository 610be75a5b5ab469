// Opens the keyring store of the session bus the environment names and
// writes a line: "opened" or "error <reason>"; with an argument (a file),
// removes that file and opens once more. Linked with the platform alone, so
// it starts whatever stands in GIO's place.
#include <cstdio>
#include <filesystem>

#include "klovi/platform/environment.h"
#include "klovi/platform/keyring_store.h"

namespace {

void openOnce() {
  auto store = klovi::platform::KeyringStore::open(klovi::platform::Environment::process());
  if (store) {
    std::printf("opened\n");
  } else {
    std::printf("error %s\n", store.error().c_str());
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  openOnce();
  if (argc > 1) {
    std::filesystem::remove(argv[1]);
    openOnce();
  }
  return 0;
}
