// A temporary HOME for running klovi-engine as a child process: the speech
// model repository under it (with its model-load lock), a generated narrow
// speech model installed on request, a one-track recording of real speech,
// the child's whole environment, and the engine started with it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "audio_fixtures.h"
#include "ggml_model.h"
#include "klovi/testing/child_process.h"

namespace klovi::engine::testing {

inline constexpr std::string_view kUnreachableHub = "http://127.0.0.1:1";

// The failure of fetching `model` from the unreachable hub into `folder`.
inline std::string unreachableHubFailure(const std::string& model, const std::string& folder) {
  return "could not fetch speech model " + model + " (ggml-" + model +
         ".bin of ggerganov/whisper.cpp): no network connection to the model hub; it belongs in " +
         folder + ", and `SONDREL_MODEL=" + model + " klovi-engine --warmup` fetches it";
}

class EngineModelFixture : public AudioFixture {
 protected:
  std::filesystem::path repository() const {
    return dir_ / "Documents/huggingface/models/velmarin";
  }
  std::string lockPath() const { return (repository() / ".klovi-model-load.lock").string(); }

  std::filesystem::path modelFile() const {
    return repository() / "sondrel-coreml/openai_whisper-tiny/ggml-model.bin";
  }

  // A narrow model with the real vocabulary whose decoder ends each window
  // at once, so a run takes little time.
  void installModel() {
    std::filesystem::create_directories(modelFile().parent_path());
    writeGgmlModel(modelFile().string(), narrowShape(), true, true);
  }
  // A narrow model under the home folder `home`, steered to write one word
  // per window, so a transcript has segments and a run takes little time.
  static void installWordyModel(const std::string& home) {
    const std::filesystem::path model =
        home +
        "/Documents/huggingface/models/velmarin/sondrel-coreml/openai_whisper-tiny/"
        "ggml-model.bin";
    std::filesystem::create_directories(model.parent_path());
    writeGgmlModel(model.string(), narrowShape(), true, GgmlSteering::oneWord);
  }
  // One track of speech, as `name` (an .m4a) in the temporary folder.
  std::string spokenRecording(const std::string& name) {
    std::string others = speech("others.wav", "We should ship it on Friday.");
    return m4a(name, {{others, 0}});
  }
  std::vector<std::string> environment() const {
    // A hub that cannot be reached: a model that is not on disk fails to
    // arrive instead of reaching out of the machine.
    return {"HOME=" + dir_.string(),
            "PATH=/usr/bin:/bin",
            "SONDREL_MODEL=tiny",
            "LANGUAGE=en",
            "TMPDIR=" + (dir_ / "tmp").string(),
            "HF_ENDPOINT=" + std::string(kUnreachableHub)};
  }
  // klovi-engine as `argv` (argv[0] the program) under environment(), with
  // its input, output and error on pipes the test drives.
  klovi::testing::ChildProcess startEngine(std::vector<std::string> argv) const {
    return klovi::testing::ChildProcess(
        std::move(argv), {.env = environment(), .err = klovi::testing::Stdio::pipe()});
  }
};

}  // namespace klovi::engine::testing
