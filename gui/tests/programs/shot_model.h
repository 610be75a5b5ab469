// What the screenshot programs stand a real AppModel on: this machine's
// files, processes and clock, no network (every request fails as offline),
// and a fixed random seed, so two runs draw the same window.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "klovi/gui/app/app_model.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/process_runner.h"
#include "klovi/platform/process_table.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/platform/time_zone.h"

namespace klovi::gui::shots {

class ShotServices {
 public:
  explicit ShotServices(std::uint64_t seed) : random_(seed) {}
  ShotServices(const ShotServices&) = delete;
  ShotServices& operator=(const ShotServices&) = delete;

  // The seams of a model started as klovi-app outside an install, with
  // `environment` as its process environment (KLOVI_DEV_REPO names the
  // install).
  app::AppModel::Seams seams(std::map<std::string, std::string> environment) {
    return app::AppModel::Seams{.sys = sys_,
                                .processes = platform::ProcessTable::system(),
                                .refusals = refusals_,
                                .zone = platform::TimeZone::utc(),
                                .executablePath = "/nonexistent/bin/klovi-app",
                                .environment = std::move(environment)};
  }

 private:
  platform::OfflineHttpClient http_;
  platform::SeededRandom random_;
  platform::Services sys_{platform::FileSystem::posix(),
                          platform::Environment::process(),
                          platform::Clock::real(),
                          http_,
                          random_,
                          &platform::ProcessRunner::posix()};
  library::RefusalLog refusals_ = library::RefusalLog::writingTo(stderr);
};

}  // namespace klovi::gui::shots
