// klovi-notes-helper: serves the application's Notes requests on standard
// input and output until the input ends or the application is gone. The
// application starts it with no arguments; any given are ignored, but for
// --help and -h, which say in one line what the program is and exit, for a
// person who runs it by hand. Always exits 0: the application learns of
// trouble from the answers and the end of the answer stream. Nothing is
// done before serving, so a helper whose parent has already gone (adopted
// by process 1, or by another than the one KLOVI_NOTES_HELPER_PARENT names)
// ends before reading anything.
#include <cstdio>
#include <string_view>

#include "klovi/app/notes/notes_helper_server.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/notes_store.h"

namespace {

constexpr const char* kHelpLine =
    "klovi-notes-helper is a child of the Klovi application, which starts it itself and sends it "
    "Notes requests on its standard input; there is no need to run it by hand.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace klovi;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (argument == "--help" || argument == "-h") {
      std::fputs(kHelpLine, stdout);
      return 0;
    }
  }
  platform::Clock& clock = platform::Clock::real();
  platform::Environment& env = platform::Environment::process();
  app::NotesAppleScriptRunner runner(platform::NotesStore::defaultPath(env), clock);
  const auto starter = env.get(app::NotesHelperServer::parentVariable);
  app::NotesHelperServer::serve(
      0, 1, runner, true, clock,
      starter ? app::NotesHelperServer::startedBy(*starter) : std::nullopt);
  return 0;
}
