// klovi-notes-helper: serves the application's Notes requests on standard
// input and output until the input ends or the application is gone. Takes
// no arguments (any given are ignored) and always exits 0: the application
// learns of trouble from the answers and the end of the answer stream.
#include "klovi/app/notes/notes_helper_server.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/notes_store.h"

int main() {
  using namespace klovi;
  platform::Clock& clock = platform::Clock::real();
  app::NotesAppleScriptRunner runner(
      platform::NotesStore::defaultPath(platform::Environment::process()), clock);
  app::NotesHelperServer::serve(0, 1, runner, true, clock);
  return 0;
}
