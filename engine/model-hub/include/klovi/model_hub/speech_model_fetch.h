// SpeechModelFetch: brings a speech model that is not on disk from the model
// hub into the folder LocalModelResolver reads. whisper.cpp loads ggml
// models, which the hub's whisper.cpp repositories publish one file per
// model; the table in speech_model_fetch.cpp names that file for each model
// name the engine knows.
//
// A fetch goes through ModelHubClient: the bytes arrive in its staging file
// (resumed with a Range request after a broken transfer), the whole file is
// placed beside the model file under a temporary name, checked with the
// resolver's completeness rule and only then renamed to the model file, so
// a folder never holds a model file the resolver would take for whole
// unless it is one.
//
// Threading: one fetch at a time per client; the caller holds the
// model-load lock, which keeps two engines from fetching the same model.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "klovi/model_hub/model_hub_client.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::engine {

struct SpeechModelFile {
  std::string_view model;       // the name SONDREL_MODEL gives
  std::string_view repository;  // hub repository holding the ggml file
  std::string_view file;        // the file within it
  std::int64_t approximateBytes = 0;
};

// Why a fetch brought no model: a name the table lacks (no request was
// made), or a download that failed and may work on a later attempt. The
// description is one sentence for a person; `osError` is the errno of a
// local file fault (a full disk, a folder that cannot be written), else 0.
// A failed download of a known model also keeps its parts, from which
// waitingSentence() and warmupSentence() say it to the one who waits and to
// the warm-up; they are empty for the other failures.
struct SpeechModelFetchError {
  enum class Kind { kUnknownModel, kDownload };
  Kind kind = Kind::kDownload;
  std::string description;
  int osError = 0;
  std::string model = {};   // the name SONDREL_MODEL gives
  std::string folder = {};  // where the model belongs, whole
  std::string fault = {};   // what went wrong with the download, alone
  // The fault is the network's: the hub could not be reached at all.
  bool hubUnreachable = false;
};

class SpeechModelFetch {
 public:
  SpeechModelFetch() = delete;

  // The row for a model name; none for a name the table lacks.
  static const SpeechModelFile* find(std::string_view model);

  // Every name the table knows, in table order, joined with ", ".
  static std::string knownNames();

  // Where the model's folder goes under `root` ("openai_whisper-" + name in
  // the repository folder), whether or not it exists.
  static std::string destinationFolder(std::string_view root, std::string_view model);

  // The one command that fetches `model` when the hub can be reached.
  static std::string fetchCommand(std::string_view model);

  // The sentence for a name the table lacks: "… was not found among …",
  // listing the names it knows.
  static std::string unknownModelSentence(std::string_view model);

  // The approximate size of `bytes` in two figures, as people read it:
  // "78 MB", "490 MB", "1.6 GB".
  static std::string sizeText(std::int64_t bytes);

  // A failed download said to whoever waits for it, whole and on one line:
  // the model, its file and size, the whole folder, the fault, and what ends
  // the wait (fetching it with fetchCommand(), putting the file there by
  // hand, or stopping with Ctrl-C and naming a smaller model). An error
  // without the parts answers its description.
  static std::string waitingSentence(const SpeechModelFetchError& error);

  // The same failure as the warm-up says it: the model, its file and size,
  // the whole folder and the fault, naming no command to run. An error
  // without the parts answers its description.
  static std::string warmupSentence(const SpeechModelFetchError& error);

  // Downloads the model's file into its folder under `root` and answers the
  // folder. Errors: kUnknownModel for a name the table lacks (before any
  // request), kDownload with the download's fault, the model's folder and
  // fetchCommand() in its sentence (and its parts kept).
  [[nodiscard]] static std::expected<std::string, SpeechModelFetchError> fetch(
      ModelHubClient& client, std::string_view model, std::string_view root);
};

// Reads the hub's usual variables from the program's environment: a
// non-empty HF_ENDPOINT replaces the endpoint, a non-empty HF_TOKEN becomes
// the bearer token.
void readHubEnvironment(platform::Environment& env, HubClientOptions& options);

}  // namespace klovi::engine
