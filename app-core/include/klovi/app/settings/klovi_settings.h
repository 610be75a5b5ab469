// app::KloviSettings: the application's typed view of the settings file
// (~/.config/klovi/env): one field per setting the application keeps there,
// each mirrored by one key. A field whose key is missing, empty or not in
// the field's form holds its default (KloviSettings::Defaults).
//
// A plain value: copyable, comparable field by field (the auto order element
// by element); any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/settings/llm_provider.h"

namespace klovi::app {

struct KloviSettings {
  // The upper bound of autoStopSilenceSeconds: two hours.
  static constexpr std::int64_t kAutoStopMaxSeconds = 7200;

  // One member per field, under the field's name.
  struct Defaults {
    static constexpr std::string_view sondrelModel = "large-v3-v20240930_turbo";
    static constexpr std::string_view openaiModel = "gpt-6-luna";
    static constexpr std::string_view anthropicModel = "claude-haiku-5-5";
    static constexpr std::string_view azureAPIVersion = "2024-10-21";
    // The engine's own default for the local server, so that a blank setting
    // and the default mean the same server on both sides.
    static constexpr std::string_view ollamaEndpoint = "http://localhost:11434";
    static constexpr bool summarizeEnabled = true;
    static constexpr LLMProvider llmProvider = LLMProvider::automatic;
    static constexpr bool structuredNotesEnabled = false;
    static constexpr bool meetingDetectEnabled = false;
    static constexpr std::int64_t audioRetentionDays = 90;
    static constexpr std::int64_t autoStopSilenceSeconds = 300;
    static constexpr std::int64_t silenceWarnBeforeSeconds = 60;
    // "openai", "anthropic", "azure", "ollama", "local-mlx".
    static const std::vector<std::string>& llmAutoOrder();
    static constexpr bool voiceCaptureEnabled = false;
    static constexpr std::string_view quickNoteMode = "app";
    static constexpr std::string_view quickNoteDir = "inbox";
    static constexpr std::string_view quickNoteHotkey = "ctrl+shift+space";
    static constexpr std::string_view quickNoteActivation = "toggle";
    static constexpr bool quickNoteCleanupEnabled = false;
    static constexpr bool quickNoteDuckOutput = true;
    static constexpr std::int64_t quickNoteAutoStopSilenceSeconds = 30;
    static constexpr std::string_view quickNoteEngine = "sondrel";
    static constexpr bool dictationEnabled = false;
    static constexpr std::string_view dictationHotkey = "alt+shift+space";
    static constexpr std::string_view dictationInsertion = "paste";
    static constexpr std::string_view dictationActivation = "hold";
  };

  std::string sondrelModel{Defaults::sondrelModel};
  std::string language;
  bool summarizeEnabled = Defaults::summarizeEnabled;
  LLMProvider llmProvider = Defaults::llmProvider;
  std::string openaiAPIKey;
  std::string openaiModel{Defaults::openaiModel};
  std::string anthropicAPIKey;
  std::string anthropicModel{Defaults::anthropicModel};
  std::string azureEndpoint;
  std::string azureAPIKey;
  std::string azureDeployment;
  std::string azureAPIVersion{Defaults::azureAPIVersion};
  std::string ollamaEndpoint{Defaults::ollamaEndpoint};
  std::string ollamaAPIKey;
  std::string ollamaModel;
  std::string llmModelOverride;
  bool structuredNotesEnabled = Defaults::structuredNotesEnabled;
  bool meetingDetectEnabled = Defaults::meetingDetectEnabled;
  std::int64_t audioRetentionDays = Defaults::audioRetentionDays;
  std::int64_t autoStopSilenceSeconds = Defaults::autoStopSilenceSeconds;
  std::int64_t silenceWarnBeforeSeconds = Defaults::silenceWarnBeforeSeconds;
  std::vector<std::string> llmAutoOrder = Defaults::llmAutoOrder();
  bool voiceCaptureEnabled = Defaults::voiceCaptureEnabled;
  std::string quickNoteMode{Defaults::quickNoteMode};
  std::string quickNoteNote;
  std::string quickNoteDir{Defaults::quickNoteDir};
  std::string quickNoteHotkey{Defaults::quickNoteHotkey};
  std::string quickNoteActivation{Defaults::quickNoteActivation};
  bool quickNoteCleanupEnabled = Defaults::quickNoteCleanupEnabled;
  bool quickNoteDuckOutput = Defaults::quickNoteDuckOutput;
  std::int64_t quickNoteAutoStopSilenceSeconds = Defaults::quickNoteAutoStopSilenceSeconds;
  std::string quickNoteEngine{Defaults::quickNoteEngine};
  bool dictationEnabled = Defaults::dictationEnabled;
  std::string dictationHotkey{Defaults::dictationHotkey};
  std::string dictationInsertion{Defaults::dictationInsertion};
  std::string dictationActivation{Defaults::dictationActivation};
  std::string notesDir;  // read from the file, never written by the record

  // The silence warning's lead for a warning lead and an auto-stop time (both
  // in seconds): the lead itself when auto-stop is off (below 1) or the lead
  // is shorter than the auto-stop; none for an auto-stop below 6; else half
  // of the larger of the auto-stop and 10.
  static std::optional<std::int64_t> effectiveSilenceWarnLeadSeconds(std::int64_t lead,
                                                                     std::int64_t autoStop);

  friend bool operator==(const KloviSettings&, const KloviSettings&) = default;
};

}  // namespace klovi::app
