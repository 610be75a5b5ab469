/*
 * Gathers the facts about one speech model that a user may need to see: where it belongs, how to
 * fetch it, its file and size if known, and whether it is on disk. current() settles the model
 * name and hands it to of(), which fills the fields. sizeText() and missingLine() only format
 * those fields, so they show the state at the time of() ran.
 */
#include "klovi/voice/engines/speech_model_facts.h"

#include "engines/settings_value.h"
#include "klovi/model_hub/speech_model_fetch.h"
#include "klovi/model_hub/speech_model_source.h"

namespace klovi::voice {

std::string SpeechModelFacts::sizeText() const {
  return bytes > 0 ? engine::SpeechModelFetch::sizeText(bytes) : std::string();
}

std::string SpeechModelFacts::missingLine() const {
  if (onDisk) return {};
  std::string what = model;
  // A model that find() does not know has no file name, so it is named alone, without the
  // brackets.
  if (!file.empty()) what += " (" + file + ", " + sizeText() + ")";
  return "the speech model " + what + " isn't on this computer yet; it belongs in " + folder;
}

SpeechModelFacts SpeechModelFacts::of(std::string_view model, std::string_view root,
                                      platform::FileSystem& fs) {
  using engine::LocalModelResolver;
  SpeechModelFacts facts;
  facts.model = std::string(model);
  facts.folder = engine::SpeechModelFetch::destinationFolder(root, model);
  facts.fetchCommand = engine::SpeechModelFetch::fetchCommand(model);
  if (const engine::SpeechModelFile* row = engine::SpeechModelFetch::find(model)) {
    facts.file = std::string(row->file);
    facts.bytes = row->approximateBytes;
  }
  facts.onDisk = LocalModelResolver::resolve(fs, model, root).kind ==
                 engine::WhisperModelSource::Kind::kLocalFolder;
  return facts;
}

SpeechModelFacts SpeechModelFacts::current(const std::string& configEnvPath,
                                           const std::map<std::string, std::string>& processEnv,
                                           platform::FileSystem& fs, platform::Environment& system,
                                           library::RefusalLog& refusals) {
  std::string model;
  // A key that is present but empty still wins: the settings file is then not read, and the
  // default model is used.
  if (auto it = processEnv.find("SONDREL_MODEL"); it != processEnv.end()) {
    model = it->second;
  } else if (auto value = internal::settingsFileValue("SONDREL_MODEL", configEnvPath, fs, system,
                                                      refusals)) {
    model = *value;
  }
  if (model.empty()) model = std::string(engine::LocalModelResolver::kDefaultModel);
  return of(model, engine::LocalModelResolver::defaultRoot(system), fs);
}

}  // namespace klovi::voice
