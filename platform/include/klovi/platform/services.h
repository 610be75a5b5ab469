// platform::Services: the seams to the operating system that a program picks
// once, in its main, and hands down (as LevelDB's options carry its Env).
//
// Code below main never names a real implementation: it takes the bundle,
// or only the one seam it needs (a FileSystem&, a Clock&), from its caller.
// Tests build the bundle from MemFileSystem, FixedEnvironment, ManualClock,
// a loopback-bound or offline HTTP client and SeededRandom.
//
// A plain struct of references: every seam must outlive every user of the
// bundle. Each seam is safe for concurrent use, so one bundle may be shared
// by any number of threads.
#pragma once

#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/http_client.h"
#include "klovi/platform/process_runner.h"
#include "klovi/platform/random.h"

namespace klovi::platform {

struct Services {
  FileSystem& fs;
  Environment& env;
  Clock& clock;
  HttpClient& http;
  Random& random;
  // Child processes, for the programs that start any; none elsewhere (a
  // caller that needs it and finds none fails as if the start failed).
  ProcessRunner* processes = nullptr;
};

}  // namespace klovi::platform
