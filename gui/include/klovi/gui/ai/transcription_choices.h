// gui::ai::TranscriptionChoices: the entries of the Transcription tab's two
// menus: the six curated speech models and the eleven curated languages,
// each followed, when the settings hold a value neither list knows, by an
// entry for that value under its raw text, so that it stays shown and
// selected until the user picks another. An empty language is automatic
// detection ("Auto-detect (recommended)").
//
// The model ids are the speech-model names the engine resolves to its ggml
// files (SONDREL_MODEL); whether a model is on disk yet plays no part: the
// tab only stores the choice, and the engine fetches a missing model at
// its next warm-up or transcription.
//
// Threading: pure functions; any thread.
#pragma once

#include <string>
#include <vector>

#include "klovi/app/settings/klovi_settings.h"

namespace klovi::gui::ai {

struct TranscriptionChoices {
  struct Entry {
    std::string label;
    std::string id;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  static const std::vector<Entry>& curatedModels();
  static const std::vector<Entry>& curatedLanguages();

  // The Model menu for `settings`: the curated models, then the stored
  // model when it is not empty and not one of them.
  static std::vector<Entry> modelOptions(const klovi::app::KloviSettings& settings);
  // The Language menu for `settings`: the curated languages, then the
  // stored language when it is not empty and not one of them.
  static std::vector<Entry> languageOptions(const klovi::app::KloviSettings& settings);
};

}  // namespace klovi::gui::ai
