// A second process for the quick-note lock tests: takes the lock in the
// state folder it is given, says how that went on standard output ("held"
// or the error's kind number), optionally records a recorder pid in it, and
// keeps it until its standard input ends, then releases it.
//
// Usage: lock_contender <stateDir> [recorder-pid]
#include <unistd.h>

#include <cstdio>
#include <string>

#include "klovi/platform/file_system.h"
#include "klovi/platform/process_table.h"
#include "klovi/platform/random.h"
#include "klovi/voice/quick_notes/quick_note_lock.h"

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const auto deps =
      klovi::voice::QuickNoteCaptureDeps::live(klovi::platform::ProcessTable::system());
  klovi::voice::QuickNoteLock lock(argv[1], klovi::platform::FileSystem::posix(), deps, ::getpid(),
                                   klovi::platform::Random::kernel());
  auto taken = lock.acquire();
  if (!taken) {
    std::printf("%d\n", static_cast<int>(taken.error().kind));
    std::fflush(stdout);
    return 1;
  }
  if (argc > 2) {
    const auto record = lock.recordRecorderPid(std::stoi(argv[2]));
    if (record.kind != klovi::voice::RecorderPidRecord::Kind::recorded) return 2;
  }
  std::printf("held\n");
  std::fflush(stdout);
  char byte;
  while (::read(0, &byte, 1) > 0) {
  }
  lock.release();
  return 0;
}
