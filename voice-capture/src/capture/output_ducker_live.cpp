// The production services of the output ducker.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/process_table.h"
#include "klovi/voice/capture/output_ducker.h"
#include "klovi/voice/capture/output_ducking_setting.h"

namespace klovi::voice {

// What comes in by reference is kept by pointer or reference, so the audio system, file system,
// environment, clock and process table must outlive each copy of the returned Deps. The path and
// the state directory are held by value.
OutputDucker::Deps OutputDucker::Deps::live(platform::AudioSystem& volume,
                                            const platform::Services& services,
                                            platform::ProcessTable& processes,
                                            const std::string& configEnvPath,
                                            std::optional<std::string> stateDir) {
  Deps deps;
  deps.volume = &volume;
  deps.fs = &services.fs;
  platform::FileSystem* fs = &services.fs;
  platform::Environment* env = &services.env;
  platform::Clock* clock = &services.clock;
  // The setting is resolved anew at each call, so an edit is seen the next time the ducker asks.
  deps.isEnabled = [configEnvPath, fs, env] {
    return outputDuckingEnabled(configEnvPath, *fs, *env);
  };
  deps.stateDir = std::move(stateDir);
  deps.sleep = [clock](double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return;
    // The cap keeps the conversion to nanoseconds in range: 2.5 sleeps 2.5 s, 3600 sleeps 60 s.
    clock->sleepFor(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(std::min(seconds, 60.0))));
  };
  deps.monotonic = [clock] { return platform::monotonicSeconds(*clock); };
  deps.log = [](const std::string& line) {
    const std::string text = "[output-duck] " + line + "\n";
    (void)std::fwrite(text.data(), 1, text.size(), stderr);  // a lost diagnostic is no failure
  };
  deps.now = [clock] {
    return std::chrono::duration<double>(clock->now().time_since_epoch()).count();
  };
  deps.pid = [] { return static_cast<std::int32_t>(::getpid()); };
  deps.processStartedAt = [&processes](std::int32_t pid) -> std::optional<double> {
    auto startedAt = processes.startedAt(pid);
    // A start time of zero or less counts as unknown, the same as no answer.
    if (startedAt && *startedAt > 0) return startedAt;
    return std::nullopt;
  };
  return deps;
}

}  // namespace klovi::voice
