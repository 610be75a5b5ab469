/*
 * Merges three settings snapshots so that values changed since the baseline win over freshly read
 * ones. One table of fields drives this: each entry pairs a label with a comparison, a copy
 * function and a debounced mark, and merge walks the entries in turn. The settings change
 * classifier uses the same table for its copy functions and debounced marks.
 */
#include "klovi/app/settings/settings_merge.h"

#include <string>
#include <type_traits>

#include "klovi/platform/unicode.h"

namespace klovi::app {
namespace {

// Strings differ only when they are not canonically equivalent, so a composed and a decomposed "é"
// do not make a field count as touched. Other types, such as the provider order list, use plain
// inequality.
template <typename T>
bool differs(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, std::string>) {
    return !platform::unicode::canonicallyEquivalent(a, b);
  } else {
    return a != b;
  }
}

// The lambdas capture the member pointer by value, so the entry stays valid after this call
// returns.
template <typename T>
SettingsMerge::Field field(std::string label, T KloviSettings::*member, bool debounced) {
  return SettingsMerge::Field{std::move(label),
                              [member](const KloviSettings& a, const KloviSettings& b) {
                                return differs(a.*member, b.*member);
                              },
                              [member](const KloviSettings& source, KloviSettings& destination) {
                                destination.*member = source.*member;
                              },
                              debounced};
}

}  // namespace

// A setting without a row here takes its fresh value in every merge, even when the user changed
// it. The last argument marks fields whose change alone is classified as debounced.
const std::vector<SettingsMerge::Field>& SettingsMerge::mergedFields() {
  using S = KloviSettings;
  static const std::vector<Field> fields = {
      field("sondrelModel", &S::sondrelModel, false),
      field("language", &S::language, false),
      field("summarizeEnabled", &S::summarizeEnabled, false),
      field("llmProvider", &S::llmProvider, false),
      field("openaiAPIKey", &S::openaiAPIKey, true),
      field("openaiModel", &S::openaiModel, false),
      field("anthropicAPIKey", &S::anthropicAPIKey, true),
      field("anthropicModel", &S::anthropicModel, false),
      field("azureEndpoint", &S::azureEndpoint, true),
      field("azureAPIKey", &S::azureAPIKey, true),
      field("azureDeployment", &S::azureDeployment, true),
      field("azureAPIVersion", &S::azureAPIVersion, true),
      field("ollamaEndpoint", &S::ollamaEndpoint, true),
      field("ollamaAPIKey", &S::ollamaAPIKey, true),
      field("ollamaModel", &S::ollamaModel, false),
      field("llmModelOverride", &S::llmModelOverride, true),
      field("structuredNotesEnabled", &S::structuredNotesEnabled, false),
      field("meetingDetectEnabled", &S::meetingDetectEnabled, false),
      field("audioRetentionDays", &S::audioRetentionDays, true),
      field("autoStopSilenceSeconds", &S::autoStopSilenceSeconds, false),
      field("silenceWarnBeforeSeconds", &S::silenceWarnBeforeSeconds, true),
      field("llmAutoOrder", &S::llmAutoOrder, false),
      field("voiceCaptureEnabled", &S::voiceCaptureEnabled, false),
      field("quickNoteMode", &S::quickNoteMode, false),
      field("quickNoteNote", &S::quickNoteNote, true),
      field("quickNoteDir", &S::quickNoteDir, true),
      field("quickNoteHotkey", &S::quickNoteHotkey, false),
      field("quickNoteActivation", &S::quickNoteActivation, false),
      field("quickNoteCleanupEnabled", &S::quickNoteCleanupEnabled, false),
      field("quickNoteDuckOutput", &S::quickNoteDuckOutput, false),
      field("quickNoteAutoStopSilenceSeconds", &S::quickNoteAutoStopSilenceSeconds, false),
      field("quickNoteEngine", &S::quickNoteEngine, false),
      field("dictationEnabled", &S::dictationEnabled, false),
      field("dictationHotkey", &S::dictationHotkey, false),
      field("dictationInsertion", &S::dictationInsertion, false),
      field("dictationActivation", &S::dictationActivation, false),
      field("notesDir", &S::notesDir, false),
  };
  return fields;
}

// With a baseline language of "en", a current "de" and a fresh "fr", the result is "de". Had
// current stayed "en", the field would be untouched and the result "fr". A value changed and then
// set back to the baseline also counts as untouched.
KloviSettings SettingsMerge::merge(const KloviSettings& current, const KloviSettings& baseline,
                                   const KloviSettings& fresh) {
  KloviSettings merged = fresh;
  for (const Field& f : mergedFields()) {
    if (f.isTouched(current, baseline)) f.carry(current, merged);
  }
  return merged;
}

}  // namespace klovi::app
