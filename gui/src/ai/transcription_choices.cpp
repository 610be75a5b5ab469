/*
 * Supplies the label and id pairs behind the model and language menus. The curated lists are
 * fixed; the two option functions build on them and take in the value stored in the settings, so
 * that a stored id outside the list can still be shown and selected.
 */
#include "klovi/gui/ai/transcription_choices.h"

#include <algorithm>

#include "klovi/app/settings/provider_model_catalog.h"

namespace klovi::gui::ai {

const std::vector<TranscriptionChoices::Entry>& TranscriptionChoices::curatedModels() {
  static const std::vector<Entry> models = {
      {"Large v3 Turbo (recommended)", "large-v3-v20240930_turbo"},
      {"Large v3", "large-v3"},
      {"Small", "small"},
      {"Base", "base"},
      {"Tiny", "tiny"},
      {"Distil Large v3", "distil-large-v3"},
  };
  return models;
}

const std::vector<TranscriptionChoices::Entry>& TranscriptionChoices::curatedLanguages() {
  static const std::vector<Entry> languages = {
      {"Auto-detect (recommended)", ""},
      {"English", "en"},
      {"Spanish", "es"},
      {"French", "fr"},
      {"German", "de"},
      {"Italian", "it"},
      {"Portuguese", "pt"},
      {"Dutch", "nl"},
      {"Japanese", "ja"},
      {"Chinese", "zh"},
      {"Korean", "ko"},
  };
  return languages;
}

std::vector<TranscriptionChoices::Entry> TranscriptionChoices::modelOptions(
    const klovi::app::KloviSettings& settings) {
  // The provider menus' merge keeps a stored model no list knows.
  std::vector<klovi::app::ProviderModelOption> curated;
  // The catalogue's option takes the id first, Entry the label first; the loop after the merge
  // turns the pairs back.
  for (const Entry& entry : curatedModels()) curated.push_back({entry.id, entry.label});
  std::vector<Entry> out;
  for (const auto& option :
       klovi::app::ProviderModelCatalog::merge(curated, {}, settings.sondrelModel)) {
    out.push_back({option.name, option.id});
  }
  return out;
}

std::vector<TranscriptionChoices::Entry> TranscriptionChoices::languageOptions(
    const klovi::app::KloviSettings& settings) {
  // A copy, so that a stored code never gets into the shared static list.
  std::vector<Entry> out = curatedLanguages();
  const std::string& stored = settings.language;
  const bool known =
      std::any_of(out.begin(), out.end(), [&](const Entry& entry) { return entry.id == stored; });
  // An unlisted code goes last and serves as its own label: a stored "sv" adds {"sv", "sv"}.
  if (!stored.empty() && !known) out.push_back({stored, stored});
  return out;
}

}  // namespace klovi::gui::ai
