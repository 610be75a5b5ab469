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
#include "klovi/model_hub/model_wait.h"
#include "klovi/model_hub/speech_model_source.h"
#include "klovi/transcription/sondrel_transcriber.h"
#include "klovi/transcription/transcription_run.h"

namespace klovi::engine::internal {

// The knobs of one transcription. Callers start from
// onceTranscription(services), which holds the engine's settings, set the
// two paths and adjust what else they need.
struct OnceTranscription {
  std::string audio;
  std::string out;
  std::string model;                    // the speech model's folder name
  std::optional<std::string> language;  // two-letter hint
  std::string modelRoot;                // the speech model source's root
};

// The settings a transcription of the engine runs with, read from
// `services`' environment now: the model SONDREL_MODEL names (else the
// default model), the language hint of LANGUAGE, the default model root.
// The paths are empty.
OnceTranscription onceTranscription(EngineServices& services);

// Why a transcription of transcribeOnce stopped. `description` is the text
// the engine prints after its "transcribe: " prefix.
struct OnceError {
  enum class Kind {
    kNoHomeFolder,  // no home folder for the model-load lock
    kDownload,      // the model's last download attempt failed
    kStopped,       // the lock, the model or the transcription failed, or the wait ran out
  };
  Kind kind = Kind::kStopped;
  std::string description;

  static OnceError noHomeFolder();
  static OnceError of(ModelWait::Failure failure);
};

// The model-load lock file beside the speech-model repository folder under
// HOME (else the user's home from the system); none without a home folder.
std::optional<std::string> modelLoadLockPath(platform::Environment& env);

// What a transcription run of the engine stands on: the files, settings and
// time of its services.
TranscriptionContext transcriptionContext(EngineServices& services);

// Loads the speech model `model` (its folder under `root`) for the
// process; call with the model-load lock held. Writes the phase lines to
// `emitLine`: "preparing", "downloading" only when a fetch starts (a model
// not on disk whose name the fetch table knows), and "ready" once the
// transcriber exists; the staging watch's lines go there too. Error: the
// failure's description. A download that failed is a fetch failure
// (ModelWait::Failure::fetch, its errno as an NSPOSIXErrorDomain code) for
// a caller that retries; a name the table lacks or a model that does not
// load is not.
[[nodiscard]] std::expected<std::unique_ptr<SondrelTranscriber>, ModelWait::Failure>
loadTranscriber(std::string_view model, std::string_view root, std::optional<std::string> language,
                EngineServices& services, const ModelWait::Emit& emitLine);

// Transcribes `request.audio` into `request.out`, reaching the recording,
// the model folder, the lock and the transcript through `services`. A
// failed download of the model is tried again inside the model wait (30,
// 60, 120, 300, then every 600 s, within 14,400 s of the start, with a
// waiting notice before each pause). Every notice, phase and progress line
// goes to `emitLine` (one whole line, no line feed). Error: kNoHomeFolder
// ("cannot find the home folder for the model-load lock"), kDownload (the
// last failed download) or kStopped (a lock, model or transcription error),
// with the description of what stopped it.
[[nodiscard]] std::expected<void, OnceError> transcribeOnce(
    const OnceTranscription& request, EngineServices& services,
    const std::function<void(std::string_view)>& emitLine);

}  // namespace klovi::engine::internal
