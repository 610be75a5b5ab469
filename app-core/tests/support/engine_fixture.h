// Test support for the engine client: a temporary HOME, the application's
// environment as a FixedEnvironment, diagnostics caught in memory, the real
// clock, and the two engines: the real klovi-engine and a scripted one that
// misbehaves on cue (tests/programs/fake_engine.cpp).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "audio_fixtures.h"
#include "ggml_model.h"
#include "klovi/app/engine/engine_seams.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/random.h"

namespace klovi::app::testing {

class Diagnostics {
 public:
  EngineDiagnostics sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mu_);
      lines_.push_back(line);
    };
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

class EngineFixture : public klovi::engine::testing::AudioFixture {
 protected:
  EngineFixture()
      : system_({{"HOME", dir_.string()},
                 {"PATH", "/usr/bin:/bin"},
                 {"TMPDIR", (dir_ / "tmp").string()},
                 {"SONDREL_MODEL", "tiny"},
                 {"LANGUAGE", "en"},
                 {"KLOVI_STATE_DIR", (dir_ / "state").string()},
                 // A hub that cannot be reached: a missing model fails to
                 // arrive instead of reaching out of the machine.
                 {"HF_ENDPOINT", "http://127.0.0.1:1"}},
                dir_.string()) {
    std::filesystem::create_directories(dir_ / "tmp");
  }

  EngineSeams seams() {
    return EngineSeams{system_, platform::Clock::real(), platform::FileSystem::posix(),
                       platform::Random::secure(), diagnostics_.sink()};
  }
  // The scripted engine runs `script` (one command a line).
  void script(const std::string& lines) { system_.set("FAKE_ENGINE_SCRIPT", lines); }

  std::filesystem::path modelFile() const {
    return dir_ /
           "Documents/huggingface/models/velmarin/sondrel-coreml/openai_whisper-tiny/"
           "ggml-model.bin";
  }
  std::string lockPath() const {
    return (dir_ / "Documents/huggingface/models/velmarin/.klovi-model-load.lock").string();
  }
  // A narrow generated model that writes one word per window: quick runs
  // whose transcripts have segments.
  void installModel() {
    std::filesystem::create_directories(modelFile().parent_path());
    klovi::engine::testing::writeGgmlModel(modelFile().string(),
                                           klovi::engine::testing::narrowShape(), true,
                                           klovi::engine::testing::GgmlSteering::oneWord);
  }
  std::string spokenRecording(const std::string& name) {
    return m4a(name, {{speech(name + ".wav", "We should ship it on Friday."), 0}});
  }

  platform::FixedEnvironment system_;
  Diagnostics diagnostics_;
};

}  // namespace klovi::app::testing
