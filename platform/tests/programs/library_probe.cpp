// Opens what stands on a library the platform loads at its first use, and
// writes a line for each: with "keyring", the keyring store of the session
// bus the environment names ("opened" or "error <reason>"); with "x
// <display>", the key events and the pasteboard of that X server ("key
// events open" or "key events unavailable", the same for "pasteboard");
// with "crypto", libcrypto ("loaded" or "error <reason>").
// With a file as the last argument, removes it and opens once more. Linked
// with the platform alone, so it starts whatever stands in a library's
// place.
#include <cstdio>
#include <filesystem>
#include <string>

#include "klovi/platform/environment.h"
#include "klovi/platform/internal/crypto_library.h"
#include "klovi/platform/keyring_store.h"
#include "klovi/platform/x11/x_key_events.h"
#include "klovi/platform/x11/x_pasteboard.h"

namespace {

void openKeyring() {
  auto store = klovi::platform::KeyringStore::open(klovi::platform::Environment::process());
  if (store) {
    std::printf("opened\n");
  } else {
    std::printf("error %s\n", store.error().c_str());
  }
}

void openX(const std::string& display) {
  const bool keys = klovi::platform::x11::openXKeyEvents(display) != nullptr;
  std::printf("key events %s\n", keys ? "open" : "unavailable");
  const bool pasteboard = klovi::platform::x11::openXPasteboard(display) != nullptr;
  std::printf("pasteboard %s\n", pasteboard ? "open" : "unavailable");
}

void openCrypto() {
  auto library = klovi::platform::crypto::load();
  if (library) {
    std::printf("loaded\n");
  } else {
    std::printf("error %s\n", library.error().c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string what = argv[1];
  const int fixed = what == "x" ? 3 : 2;
  if (argc < fixed || argc > fixed + 1) return 2;
  const auto openOnce = [&] {
    if (what == "x") {
      openX(argv[2]);
    } else if (what == "crypto") {
      openCrypto();
    } else {
      openKeyring();
    }
    std::fflush(stdout);
  };
  openOnce();
  if (argc > fixed) {
    std::filesystem::remove(argv[fixed]);
    openOnce();
  }
  return 0;
}
