/*
 * Checks how settings edited by the user are combined with a settings file that changed meanwhile,
 * and how urgently a change has to be saved. Both rest on one table of fields, each with a label,
 * a debounced mark, a test for change and a carry step. The merge compares the current record with
 * the baseline to find the user's edits and takes the rest from the fresh record. The classifier
 * lets a change wait only while it touches nothing but debounced fields.
 */
#include "klovi/app/settings/settings_merge.h"

#include <gtest/gtest.h>

#include <set>

#include "klovi/app/settings/settings_change_classifier.h"

namespace klovi::app {
namespace {

TEST(SettingsMergeTest, TheFieldTableCoversEveryMemberOnceWithThirteenDebounced) {
  const auto& fields = SettingsMerge::mergedFields();
  ASSERT_EQ(fields.size(), 37u);
  std::set<std::string> labels;
  std::set<std::string> debounced;
  for (const auto& f : fields) {
    labels.insert(f.label);
    if (f.debounced) debounced.insert(f.label);
  }
  // As many distinct labels as table rows means that no label occurs twice.
  EXPECT_EQ(labels.size(), 37u);
  EXPECT_EQ(debounced, (std::set<std::string>{"openaiAPIKey", "anthropicAPIKey", "azureEndpoint",
                                              "azureAPIKey", "azureDeployment", "azureAPIVersion",
                                              "ollamaEndpoint", "ollamaAPIKey", "llmModelOverride",
                                              "audioRetentionDays", "silenceWarnBeforeSeconds",
                                              "quickNoteNote", "quickNoteDir"}));
  EXPECT_EQ(fields.front().label, "sondrelModel");
  EXPECT_EQ(fields.back().label, "notesDir");

  // Each field's carry moves that field alone and isTouched sees it: a
  // record that differs from the defaults in every field, carried field by
  // field, ends up equal to it.
  KloviSettings changed;
  // Each value below must differ from its default, or isTouched reports no change in the loop.
  // That is why some flags are set to false. A new member of KloviSettings needs a line here as
  // well as a row in the table.
  changed.sondrelModel = "a";
  changed.language = "b";
  changed.summarizeEnabled = false;
  changed.llmProvider = LLMProvider::azure;
  changed.openaiAPIKey = changed.openaiModel = changed.anthropicAPIKey = "c";
  changed.anthropicModel = changed.azureEndpoint = changed.azureAPIKey = "d";
  changed.azureDeployment = changed.azureAPIVersion = changed.ollamaEndpoint = "e";
  changed.ollamaAPIKey = changed.ollamaModel = changed.llmModelOverride = "f";
  changed.structuredNotesEnabled = changed.meetingDetectEnabled = true;
  changed.audioRetentionDays = changed.autoStopSilenceSeconds = 1;
  changed.silenceWarnBeforeSeconds = changed.quickNoteAutoStopSilenceSeconds = 2;
  changed.llmAutoOrder = {"azure"};
  changed.voiceCaptureEnabled = changed.quickNoteCleanupEnabled = true;
  changed.quickNoteDuckOutput = false;
  changed.quickNoteMode = changed.quickNoteNote = changed.quickNoteDir = "g";
  changed.quickNoteHotkey = changed.quickNoteActivation = changed.quickNoteEngine = "h";
  changed.dictationEnabled = true;
  changed.dictationHotkey = changed.dictationInsertion = changed.dictationActivation = "i";
  changed.notesDir = "j";
  KloviSettings built;
  for (const auto& f : fields) {
    // The order matters: touched before the carry, untouched after it. A carry that also moved a
    // later field would make that field's first check fail.
    EXPECT_TRUE(f.isTouched(changed, built)) << f.label;
    f.carry(changed, built);
    EXPECT_FALSE(f.isTouched(changed, built)) << f.label;
  }
  // Catches a member that the table forgot, as it would still hold its default in built.
  EXPECT_EQ(built, changed);
}

TEST(SettingsMergeTest, TheUsersChangesWinAndEverythingElseComesFromTheFile) {
  KloviSettings baseline;
  KloviSettings current = baseline;
  current.openaiAPIKey = "mine";
  // Changed on both sides: the user's "de" wins over the file's "fr". The provider was changed
  // only in the file, so it comes from there.
  current.language = "de";
  KloviSettings fresh = baseline;
  fresh.llmProvider = LLMProvider::anthropic;
  fresh.language = "fr";

  const KloviSettings merged = SettingsMerge::merge(current, baseline, fresh);
  EXPECT_EQ(merged.openaiAPIKey, "mine");
  EXPECT_EQ(merged.language, "de");
  EXPECT_EQ(merged.llmProvider, LLMProvider::anthropic);
}

TEST(SettingsMergeTest, CanonicallyEquivalentTextCountsAsUntouched) {
  KloviSettings baseline;
  baseline.quickNoteNote = "Caf\u00E9";
  KloviSettings current = baseline;
  // The same word as the baseline, written as a plain e with a combining accent instead of one
  // composed letter. The bytes differ, but it is no edit by the user, so the file's "Other" must
  // win.
  current.quickNoteNote = "Cafe\u0301";
  KloviSettings fresh = baseline;
  fresh.quickNoteNote = "Other";
  EXPECT_EQ(SettingsMerge::merge(current, baseline, fresh).quickNoteNote, "Other");
}

TEST(SettingsChangeClassifierTest, OnlyDebouncedFieldsChangedWaits) {
  KloviSettings old;
  EXPECT_EQ(SettingsChangeClassifier::classify(old, old), SettingsChangeKind::none);
  KloviSettings typed = old;
  // Two debounced fields changed together still wait.
  typed.openaiAPIKey = "k";
  typed.audioRetentionDays = 3;
  EXPECT_EQ(SettingsChangeClassifier::classify(old, typed), SettingsChangeKind::debounced);
  KloviSettings both = typed;
  // One field outside the debounced set is enough to make the whole change immediate, with the
  // typed ones included.
  both.summarizeEnabled = false;
  EXPECT_EQ(SettingsChangeClassifier::classify(old, both), SettingsChangeKind::immediate);
  KloviSettings order = old;
  order.llmAutoOrder = {"anthropic", "openai", "azure", "ollama", "local-mlx"};
  EXPECT_EQ(SettingsChangeClassifier::classify(old, order), SettingsChangeKind::immediate);
}

}  // namespace
}  // namespace klovi::app
