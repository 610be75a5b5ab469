// One recording transcribed the way `transcribe <audio> <out.json>` does it:
// inside the model wait, under the cross-process model-load lock (with its
// waiting notices and the model's phase lines), with progress lines for a
// long recording. Shared by the transcribe verb and the audio import.
//
// Threading: blocks its caller until the transcript is written or the run
// failed.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine_entry.h"
#include "klovi/model_hub/speech_model_source.h"
#include "klovi/transcription/sondrel_transcriber.h"
#include "klovi/transcription/transcription_run.h"

namespace klovi::engine::internal {

struct OnceTranscription {
  std::string audio;
  std::string out;
  std::string model;                    // the speech model's folder name
  std::optional<std::string> language;  // two-letter hint
};

// The model-load lock file beside the speech-model repository folder under
// HOME (else the user's home from the system); none without a home folder.
std::optional<std::string> modelLoadLockPath(platform::Environment& env);

// What a transcription run of the engine stands on: the files, settings and
// time of its services.
TranscriptionContext transcriptionContext(EngineServices& services);

// The process's transcriber on a resolved source; a model that is not on
// disk is fetched into its folder under `root` first, the staging watch's
// lines going to `emitLine`. Call with the model-load lock held.
[[nodiscard]] std::expected<std::unique_ptr<SondrelTranscriber>, EngineError> createTranscriber(
    const WhisperModelSource& source, std::string_view root, std::optional<std::string> language,
    EngineServices& services, const std::function<void(std::string_view)>& emitLine);

// Transcribes `request.audio` into `request.out`, reaching the recording,
// the model folder, the lock and the transcript through `services`. Every
// notice, phase and
// progress line goes to `emitLine` (one whole line, no line feed). Error:
// the description of what stopped it ("cannot find the home folder for the
// model-load lock", a lock, model or transcription error).
[[nodiscard]] std::expected<void, std::string> transcribeOnce(
    const OnceTranscription& request, EngineServices& services,
    const std::function<void(std::string_view)>& emitLine);

}  // namespace klovi::engine::internal
