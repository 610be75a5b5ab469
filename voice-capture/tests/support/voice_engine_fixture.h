// Test support for the speech engines: the engine client's fixture (a
// temporary HOME and TMPDIR, the application's environment as a
// FixedEnvironment, diagnostics caught in memory, a generated speech model
// and espeak-ng recordings) with the settings file in the temporary HOME
// instead of the process environment naming the model and language, the
// two engines (the real klovi-engine and the stub that misbehaves on cue,
// tests/programs/stub_engine.cpp), and the check that no engine process of
// the test is left running, read from /proc.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/voice/engines/sondrel_asr.h"
#include "klovi/voice/engines/voice_engine_services.h"

namespace klovi::voice::testing {

// The children of this process whose program is one of `programs` and that
// have not exited (a zombie waiting for its reaper does not count).
inline std::vector<pid_t> childrenRunning(const std::vector<std::string>& programs) {
  std::vector<pid_t> found;
  const pid_t self = ::getpid();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos || close + 4 > line.size()) continue;
    const char state = line[close + 2];
    const pid_t parent = static_cast<pid_t>(std::atol(line.c_str() + close + 4));
    if (parent != self || state == 'Z' || state == 'X') continue;
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink(entry.path() / "exe", error);
    if (error) continue;
    for (const std::string& program : programs) {
      if (exe == std::filesystem::weakly_canonical(program)) found.push_back(std::stoi(name));
    }
  }
  return found;
}

class VoiceEngineFixture : public klovi::app::testing::EngineFixture {
 protected:
  VoiceEngineFixture() {
    // The model and language come from the settings file, as a user's do.
    system_.unset("SONDREL_MODEL");
    system_.unset("LANGUAGE");
    writeSettings("export SONDREL_MODEL=\"tiny\"\nexport LANGUAGE=\"en\"\n");
  }

  void TearDown() override {
    EXPECT_EQ(awaitNoEngines(), std::vector<pid_t>{}) << "an engine was left running";
  }

  std::string configEnvPath() const { return (dir_ / ".config/klovi/env").string(); }
  void writeSettings(const std::string& text) {
    std::filesystem::create_directories(dir_ / ".config/klovi");
    std::ofstream(configEnvPath(), std::ios::binary | std::ios::trunc) << text;
  }

  VoiceEngineServices services() { return VoiceEngineServices{seams(), http_, refusals_}; }

  std::shared_ptr<SondrelASR> sondrel(const std::string& engineBin,
                                      SondrelASR::Options options = {}) {
    options.engineBin = engineBin;
    options.configEnvPath = configEnvPath();
    return SondrelASR::make(seams(), refusals_, std::move(options));
  }

  // The stub plays `mode` on every route; the start log names the route.
  void stub(const std::string& mode) {
    system_.set("STUB_ENGINE_MODE", mode);
    system_.set("STUB_ENGINE_LOG", startLog());
  }
  std::string startLog() const { return (dir_ / "starts.log").string(); }
  std::vector<std::string> starts() const {
    std::vector<std::string> lines;
    std::ifstream in(startLog());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Engine children still running, once those being killed have gone: a
  // killed process takes a moment to die; one that is not being ended
  // stays, and is reported after 30 s.
  std::vector<pid_t> awaitNoEngines() {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<pid_t> running;
    while (!(running = engines()).empty() && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::yield();
    }
    return running;
  }
  std::vector<pid_t> engines() { return childrenRunning({KLOVI_ENGINE_BINARY, KLOVI_STUB_ENGINE}); }

  // The working folders the engines left in TMPDIR.
  std::vector<std::string> workFolders() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "tmp")) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("klovi-qn-")) names.push_back(name);
    }
    return names;
  }
  // The working folders still there once none is left, or after 30 s: an
  // abandoned engine's folder goes after the engine itself has ended.
  std::vector<std::string> awaitNoWorkFolders() const {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<std::string> left;
    while (!(left = workFolders()).empty() && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::yield();
    }
    return left;
  }

  platform::OfflineHttpClient http_;
  library::RefusalLog refusals_ = library::RefusalLog::writingTo(stderr);
};

}  // namespace klovi::voice::testing
