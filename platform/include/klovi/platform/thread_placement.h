// platform::startOffThisCore: where a thread just made begins to run.
//
// A new thread begins on the core of the thread that made it and waits
// there, runnable, while its maker runs on, until the scheduler moves one
// of them: work handed to a thread so that it runs beside its maker's
// starts only when the maker blocks. startOffThisCore lets `thread` (just
// made, by the calling thread) run on any core the process may use but the
// caller's, at once; nothing where the process may use one core only, or
// where the system refuses.
//
// Threading: call it on the thread that made `thread`, while `thread` runs.
#pragma once

#include <pthread.h>

namespace klovi::platform {

void startOffThisCore(pthread_t thread);

}  // namespace klovi::platform
