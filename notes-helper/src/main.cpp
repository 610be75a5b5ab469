// klovi-notes-helper: serves the application's Notes requests on standard
// input and output until the input ends or the application is gone. Takes
// no arguments (any given are ignored, but for --help and -h, which print
// what the program is and exit) and always exits 0: the application learns
// of trouble from the answers and the end of the answer stream.
#include <cstdio>
#include <string_view>

#include "klovi/app/notes/notes_helper_server.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/notes_store.h"

int main(int argc, char** argv) {
  using namespace klovi;
  if (argc > 1 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(
        "klovi-notes-helper is a child of the Klovi application, which starts it itself and "
        "sends it Notes requests on its standard input; there is no need to run it by hand.\n",
        stdout);
    return 0;
  }
  platform::Clock& clock = platform::Clock::real();
  app::NotesAppleScriptRunner runner(
      platform::NotesStore::defaultPath(platform::Environment::process()), clock);
  app::NotesHelperServer::serve(0, 1, runner, true, clock);
  return 0;
}
