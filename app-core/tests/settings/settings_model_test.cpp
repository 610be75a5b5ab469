/*
 * Checks how the settings model reads, writes and merges the env file, using real files in a
 * temporary home folder. Loading turns each line into a field by that field's own rule and falls
 * back to defaults. Saving keeps the lines it does not manage and writes the managed keys after
 * them, and a merging save first hands the file's present contents to a callback. The last tests
 * need no file: they cover the warning lead and the text, level and stepper rules of the
 * quick-note silence stop.
 */
#include "klovi/app/settings/settings_model.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "klovi/app/settings/quick_note_silence_stop_setting.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "test_services.h"

namespace klovi::app {
namespace {

using klovi::testing::readFile;
using klovi::testing::writeFile;

class SettingsModelTest : public ::testing::Test {
 protected:
  // Makes the folder but not the file, so a test that writes nothing meets a missing file.
  SettingsModelTest() {
    EXPECT_EQ(std::system(("mkdir -p '" + home_ + "/.config/klovi'").c_str()), 0);
  }

  KloviSettings loadText(const std::string& text) {
    writeFile(path_, text);
    return model_.load(path_);
  }

  // Members are built in the order they are declared, and each one below uses an earlier one:
  // home_ needs dir_, path_ and services_ need home_, and model_ needs services_. Reordering them
  // would read members that are not built yet.
  klovi::testing::TempDir dir_;
  std::string home_ = dir_ / "home";
  std::string path_ = home_ + "/.config/klovi/env";
  testing::TestServices services_{home_};
  SettingsModel model_{services_.sys, services_.refusals};
};

struct LoadCase {
  const char* name;
  std::string line;
  // An empty function therefore says that the line must leave every field at its default.
  std::function<void(KloviSettings&)> expect;  // applied to the defaults
};

TEST_F(SettingsModelTest, EachReadRuleGivesItsValue) {
  // A flag that is on by default goes off only for 0, and one that is off goes on only for 1;
  // "true" and "false" change nothing. Numbers out of range are pulled to the nearest limit, so
  // 99999 becomes 7200, but text that is no number gives the default. The two silence times
  // differ: a blank before the digits spoils the auto-stop value, while the quick-note value is
  // trimmed first. Retention takes -3 as it stands, and only a number too large to hold falls
  // back.
  const std::vector<LoadCase> cases = {
      {"flag off only for 0", "SUMMARIZE_ENABLED=\"false\"", [](KloviSettings&) {}},
      {"flag off for 0", "SUMMARIZE_ENABLED=0", [](auto& s) { s.summarizeEnabled = false; }},
      {"flag on only for 1", "MEETING_DETECT=\"true\"", [](KloviSettings&) {}},
      {"flag on for 1", "MEETING_DETECT=1", [](auto& s) { s.meetingDetectEnabled = true; }},
      {"empty duck stays on", "KLOVI_QUICKNOTE_DUCK_OUTPUT=\"\"", [](KloviSettings&) {}},
      {"provider wrong case", "LLM_PROVIDER=\"OpenAI\"", [](KloviSettings&) {}},
      {"provider exact", "LLM_PROVIDER=anthropic",
       [](auto& s) { s.llmProvider = LLMProvider::anthropic; }},
      {"blank text reads as default", "OPENAI_MODEL=\"\"", [](KloviSettings&) {}},
      {"blank folder reads as inbox", "KLOVI_QUICKNOTE_DIR=", [](KloviSettings&) {}},
      {"text as it stands", "OPENAI_MODEL=\"my model \"",
       [](auto& s) { s.openaiModel = "my model "; }},
      {"auto order cleaned", "LLM_AUTO_ORDER=\" Ollama ,openai,ollama,nope,,\"",
       [](auto& s) {
         // From " Ollama ,openai,ollama,nope,,": the first entry is trimmed and lowered, the
         // second ollama is a duplicate, nope is unknown and the empty entries fall away. The
         // first mention decides the place.
         s.llmAutoOrder = {"ollama", "openai"};
       }},
      {"auto order of auto only", "LLM_AUTO_ORDER=auto", [](KloviSettings&) {}},
      {"auto order blank", "LLM_AUTO_ORDER=\" \t\"", [](KloviSettings&) {}},
      {"auto order short stays short", "LLM_AUTO_ORDER=local-mlx",
       [](auto& s) { s.llmAutoOrder = {"local-mlx"}; }},
      {"auto-stop clamped high", "AUTO_STOP_SILENCE_SECONDS=99999",
       [](auto& s) { s.autoStopSilenceSeconds = 7200; }},
      {"auto-stop clamped low", "AUTO_STOP_SILENCE_SECONDS=-5",
       [](auto& s) { s.autoStopSilenceSeconds = 0; }},
      {"auto-stop with a blank", "AUTO_STOP_SILENCE_SECONDS=\" 60\"", [](KloviSettings&) {}},
      {"auto-stop with plus", "AUTO_STOP_SILENCE_SECONDS=+45",
       [](auto& s) { s.autoStopSilenceSeconds = 45; }},
      {"warn raised to 0", "SILENCE_WARN_BEFORE_SECONDS=-1",
       [](auto& s) { s.silenceWarnBeforeSeconds = 0; }},
      {"quick-note silence trimmed", "KLOVI_QUICKNOTE_AUTO_STOP_SILENCE_SECONDS=\" 45 \"",
       [](auto& s) { s.quickNoteAutoStopSilenceSeconds = 45; }},
      {"quick-note silence clamped", "KLOVI_QUICKNOTE_AUTO_STOP_SILENCE_SECONDS=900",
       [](auto& s) { s.quickNoteAutoStopSilenceSeconds = 600; }},
      {"retention not clamped", "KLOVI_AUDIO_RETENTION_DAYS=\"-3\"",
       [](auto& s) { s.audioRetentionDays = -3; }},
      {"retention overflow", "KLOVI_AUDIO_RETENTION_DAYS=99999999999999999999",
       [](KloviSettings&) {}},
      {"home expanded", "KLOVI_NOTES_DIR=\"~/Notes\"",
       [this](auto& s) { s.notesDir = home_ + "/Notes"; }},
      {"shell-sensitive key refused, others kept", "PATH=/x\nLANGUAGE=de",
       [](auto& s) { s.language = "de"; }},
  };
  for (const LoadCase& c : cases) {
    KloviSettings expected;
    c.expect(expected);
    // The comment line in front must be skipped. Comparing the whole record also shows that the
    // line changed no field but its own.
    EXPECT_EQ(loadText("# comment\n" + c.line + "\n"), expected) << c.name;
  }
}

TEST_F(SettingsModelTest, AMissingOrNonUtf8FileLoadsAsTheDefaults) {
  // Has to come before loadText, which would create the file.
  EXPECT_EQ(model_.load(path_), KloviSettings{});
  // The byte 0xFF cannot occur in UTF-8. It spoils the whole file and not just its line, so the
  // readable OPENAI_MODEL is not taken either.
  EXPECT_EQ(loadText("LANGUAGE=\"d\xff\"\nOPENAI_MODEL=x\n"), KloviSettings{});
}

TEST_F(SettingsModelTest, TheProcessEnvironmentNeverOverridesTheFile) {
  services_.env.set("OPENAI_MODEL", "from-environment");
  EXPECT_EQ(loadText("OPENAI_MODEL=from-file\n").openaiModel, "from-file");
  // With the key absent from the file, the built-in default applies; the environment does not even
  // fill the gap.
  EXPECT_EQ(loadText("").openaiModel, "gpt-6-luna");
}

TEST_F(SettingsModelTest, EnvDictHoldsExactlyTheManagedKeysAndReadsBack) {
  // One fewer than the 37 fields of the merge table, as the notes folder is read from the file but
  // is not a managed key.
  EXPECT_EQ(SettingsModel::managedKeys().size(), 36u);
  EXPECT_FALSE(SettingsModel::managedKeys().contains("KLOVI_NOTES_DIR"));
  KloviSettings s;
  s.openaiAPIKey = "sk-1";
  s.llmProvider = LLMProvider::localMLX;
  s.dictationEnabled = true;
  s.summarizeEnabled = false;
  s.llmAutoOrder = {"azure", "local-mlx"};
  // Survives the way back because retention is not clamped when read.
  s.audioRetentionDays = -4;
  const auto dict = SettingsModel::envDict(s);
  std::set<std::string> keys;
  for (const auto& [key, value] : dict) keys.insert(key);
  // Comparing the sets shows both that no key is missing and that no extra one is written,
  // including keys whose field still has its default.
  EXPECT_EQ(keys, SettingsModel::managedKeys());
  EXPECT_EQ(dict.at("LLM_PROVIDER"), "local-mlx");
  EXPECT_EQ(dict.at("LLM_AUTO_ORDER"), "azure,local-mlx");
  EXPECT_EQ(dict.at("KLOVI_DICTATION"), "1");
  EXPECT_EQ(dict.at("SUMMARIZE_ENABLED"), "0");
  EXPECT_EQ(SettingsModel::settingsFromEnv(dict), s);

  KloviSettings empty;
  // An empty order is written as empty text, and empty text reads back as the default order. The
  // same goes for the model name, so neither can be stored as truly empty.
  empty.llmAutoOrder = {};
  empty.openaiModel = "";
  EXPECT_EQ(SettingsModel::envDict(empty).at("LLM_AUTO_ORDER"), "");
  EXPECT_EQ(SettingsModel::settingsFromEnv(SettingsModel::envDict(empty)), KloviSettings{});
}

TEST_F(SettingsModelTest, SavingKeepsForeignLinesInPlaceAndWritesEveryKeyAfterThem) {
  // OPENAI_MODEL stands here twice, once indented and with export; both lines must go, since the
  // new one is written at the end. PATH, the notes folder and OTHER_TOOL are foreign to the writer
  // and stay, while the blank lines at the end are dropped.
  writeFile(path_,
            "# my settings\n"
            "export PATH=\"/opt/bin\"\n"
            "OPENAI_MODEL=old\n"
            "KLOVI_NOTES_DIR=\"/notes\"\n"
            "  export OPENAI_MODEL=\"older\"\n"
            "OTHER_TOOL=1\n\n\n");
  KloviSettings s;
  s.openaiModel = "gpt-new";
  s.notesDir = "/elsewhere";
  // Above both limits on purpose, as the limits act at different times. The quick-note value is
  // cut to 600 when written, while the auto-stop value is written as 99999 and cut to 7200 only
  // when read.
  s.quickNoteAutoStopSilenceSeconds = 1000;
  s.autoStopSilenceSeconds = 99999;
  ASSERT_TRUE(model_.save(s, path_));

  const std::string text = readFile(path_);
  const std::string head =
      "# my settings\nexport PATH=\"/opt/bin\"\nKLOVI_NOTES_DIR=\"/notes\"\nOTHER_TOOL=1\n";
  ASSERT_TRUE(text.starts_with(head)) << text;
  std::vector<std::string> lines;
  // Starts just behind the kept lines, so only the lines written for managed keys are counted and
  // checked for order.
  for (std::size_t at = head.size(); at < text.size();) {
    const auto end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 36u);
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "export OPENAI_MODEL=\"gpt-new\""), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "export KLOVI_QUICKNOTE_AUTO_STOP_SILENCE_SECONDS=\"600\""),
            1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "export AUTO_STOP_SILENCE_SECONDS=\"99999\""),
            1);
  // A key with an empty value still gets its line.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "export OPENAI_API_KEY=\"\""), 1);
  // The "/elsewhere" set above was not saved: the notes folder comes from the foreign line that
  // was kept.
  EXPECT_EQ(model_.load(path_).notesDir, "/notes");
}

TEST_F(SettingsModelTest, QuotesAndBackslashesSurviveAndLineBreaksAreDropped) {
  KloviSettings s;
  // Both characters have a meaning inside a quoted value, so they must be escaped on writing and
  // restored on reading.
  s.openaiAPIKey = "a\"b\\c";
  // A line break would cut the entry in two, so breaks are removed and the parts close up without
  // a blank.
  s.quickNoteNote = "two\nlines\r";
  ASSERT_TRUE(model_.save(s, path_));
  const KloviSettings back = model_.load(path_);
  EXPECT_EQ(back.openaiAPIKey, "a\"b\\c");
  EXPECT_EQ(back.quickNoteNote, "twolines");
}

TEST_F(SettingsModelTest, SaveMergingHandsTheMergeTheFileReadUnderTheLock) {
  writeFile(path_, "LLM_PROVIDER=ollama\nOPENAI_API_KEY=old\n");
  // The callback gets the settings just read from the file and starts from a copy, which is how
  // the file's ollama provider survives a save that is only about the key.
  auto saved = model_.saveMerging(path_, [](const KloviSettings& fresh) {
    KloviSettings next = fresh;
    next.openaiAPIKey = "new";
    return std::expected<KloviSettings, SettingsSaveError>(next);
  });
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->fresh.llmProvider, LLMProvider::ollama);
  EXPECT_EQ(saved->fresh.openaiAPIKey, "old");
  EXPECT_EQ(saved->persisted.openaiAPIKey, "new");
  // The returned record has to equal what a new load gives, not just what the callback asked for.
  EXPECT_EQ(model_.load(path_), saved->persisted);
}

TEST_F(SettingsModelTest, ARefusedMergeOrFolderLeavesTheFileByteForByte) {
  const std::string before = "# keep\nOPENAI_MODEL=x\n";
  writeFile(path_, before);
  auto refused = model_.saveMerging(path_, [](const KloviSettings&) {
    return std::expected<KloviSettings, SettingsSaveError>(
        std::unexpected(SettingsSaveError::mergeRefused("Not now.")));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), SettingsSaveError::Kind::mergeRefused);
  EXPECT_EQ(refused.error().userText(), "Not now.");
  // A save would have turned the bare OPENAI_MODEL=x into a quoted export line, so equal bytes
  // show that nothing was rewritten.
  EXPECT_EQ(readFile(path_), before);

  // A settings folder that is a link leading out of the home folder.
  const std::string outside = dir_ / "outside";
  ASSERT_EQ(std::system(("mkdir -p '" + outside + "'").c_str()), 0);
  writeFile(outside + "/env", before);
  // The path given to save() lies inside the home folder; only following the link leads outside.
  ASSERT_EQ(::symlink(outside.c_str(), (home_ + "/.config/linked").c_str()), 0);
  auto linked = model_.save(KloviSettings{}, home_ + "/.config/linked/env");
  ASSERT_FALSE(linked);
  // Asserted because the next line dereferences the writer's error.
  ASSERT_EQ(linked.error().kind(), SettingsSaveError::Kind::writer);
  EXPECT_EQ(linked.error().writerError()->kind(), ConfigWriterError::Kind::symlinkedParent);
  EXPECT_TRUE(linked.error().userText().starts_with("Klovi can't save your settings: "));
  EXPECT_EQ(readFile(outside + "/env"), before);
}

TEST(KloviSettingsTest, TheWarningLeadFollowsTheAutoStop) {
  struct Case {
    std::int64_t lead, autoStop;
    std::optional<std::int64_t> expected;
  };
  // Without an auto-stop (0 or less) the lead comes back unchanged. A lead that does not fit
  // before the stop is cut to half the stop time but to no less than 5: 300 with 300 gives 150,
  // and 60 with 8 gives 5 because half would be 4. A stop at 5 leaves no room, so there is no
  // warning at all.
  const Case cases[] = {
      {60, 0, 60},     {60, -1, 60}, {60, 5, std::nullopt}, {60, 8, 5},           {60, 300, 60},
      {300, 300, 150}, {20, 10, 5},  {70, 60, 30},          {5, 5, std::nullopt}, {6, 6, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KloviSettings::effectiveSilenceWarnLeadSeconds(c.lead, c.autoStop), c.expected)
        << c.lead << " " << c.autoStop;
  }
}

TEST(QuickNoteSilenceStopSettingTest, SecondsFromTheirStoredText) {
  using S = QuickNoteSilenceStopSetting;
  // Blanks around the number and one plus sign are allowed. A readable number is pulled into 0 to
  // 600, so -5 gives 0 and 601 gives 600. Anything unreadable gives 30, and that includes a number
  // with too many digits, which does not count as merely too high.
  const std::pair<std::optional<std::string_view>, std::int64_t> cases[] = {
      {std::nullopt, 30},
      {"", 30},
      {" \n", 30},
      {"abc", 30},
      {" 45 \n", 45},
      {"+45", 45},
      {"0", 0},
      {"-5", 0},
      {"601", 600},
      {"4.5", 30},
      {"1234567890123456789012345", 30},
      {"+-4", 30},
      {"4 5", 30},
  };
  for (const auto& [raw, expected] : cases) {
    EXPECT_EQ(S::seconds(raw), expected) << raw.value_or("<none>");
  }
  // The same limits hold when writing, so a value out of range does not reach the stored text.
  EXPECT_EQ(S::rawValue(-5), "0");
  EXPECT_EQ(S::rawValue(900), "600");
}

TEST(QuickNoteSilenceStopSettingTest, ThresholdAndStepperRules) {
  using S = QuickNoteSilenceStopSetting;
  // The text is a level in decibels, turned into an amplitude as 10^(dB/20). No text or a blank
  // one gives 0.017783, which is -35 dB, and -60 gives 0.001. For -200 the result is 0.000001, the
  // value for -120, so the level is held at that floor.
  EXPECT_NEAR(*S::thresholdAmplitude(std::nullopt), 0.017783, 1e-6);
  EXPECT_NEAR(*S::thresholdAmplitude(" "), 0.017783, 1e-6);
  EXPECT_NEAR(*S::thresholdAmplitude("-60"), 0.001, 1e-12);
  EXPECT_NEAR(*S::thresholdAmplitude("-200"), 0.000001, 1e-15);
  // Unlike a blank text, these give no value instead of the default. Zero and positive levels are
  // refused along with text that is not a finite number.
  for (const char* bad : {"0", "12", "loud", "-inf", "nan", "-6 dB"}) {
    EXPECT_EQ(S::thresholdAmplitude(bad), std::nullopt) << bad;
  }
  // Switched on, the result may not be 0, because 0 is what switched off gives; a remembered 0 is
  // therefore raised to 1.
  EXPECT_EQ(S::seconds(true, 0), 1);
  EXPECT_EQ(S::seconds(false, 45), 0);
  EXPECT_EQ(S::remembered(0), 30);
  EXPECT_EQ(S::shownSeconds(0, 45), 45);
  // The normal range is 10 to 600. It is widened at one end to take in a stored value outside it,
  // so 3 and 900 can be shown as they are.
  EXPECT_EQ(S::stepperRange(3), (S::Range{3, 600}));
  EXPECT_EQ(S::stepperRange(900), (S::Range{10, 900}));
  // A 0 as second argument stays 0 even though the step gives 45. Otherwise the step is held to 10
  // to 600: 700 becomes 600 and 5 becomes 10.
  EXPECT_EQ(S::storedAfterStep(45, 0), 0);
  EXPECT_EQ(S::storedAfterStep(700, 30), 600);
  EXPECT_EQ(S::storedAfterStep(5, 30), 10);
}

}  // namespace
}  // namespace klovi::app
