// Test support: a platform::Services bundle over the real file system, with
// a fixed environment (HOME set), a manual clock, no network and a seeded
// random source.
#pragma once

#include <string>

#include "klovi/library/env_file_reader.h"
#include "klovi/platform/fault_injecting_file_system.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/platform/services.h"

namespace klovi::app::testing {

struct TestServices {
  explicit TestServices(const std::string& home)
      : env({{"HOME", home}}, home), sys{fs, env, clock, http, random} {}

  platform::FaultInjectingFileSystem fs{platform::FileSystem::posix()};
  platform::FixedEnvironment env;
  platform::ManualClock clock;
  platform::OfflineHttpClient http;
  platform::SeededRandom random{20261218};
  platform::Services sys;
  library::RefusalLog refusals = library::RefusalLog::writingTo(stderr);
};

}  // namespace klovi::app::testing
