// The voice-capture switch, output ducking and the one-time flip
// migration, on real settings files and user defaults under a temporary
// home.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "klovi/app/env/user_defaults.h"
#include "klovi/app/env/user_defaults_flag_storage.h"
#include "klovi/app/settings/output_ducking_setting.h"
#include "klovi/app/settings/voice_capture_flip_migration.h"
#include "klovi/app/settings/voice_capture_setting.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"
#include "test_services.h"

namespace klovi::app {
namespace {

using klovi::testing::readFile;
using klovi::testing::writeFile;
using Migration = VoiceCaptureFlipMigration;

TEST(VoiceCaptureSettingTest, OnlyAnExactOneSwitchesVoiceCaptureOn) {
  // The comparison is exact, with no trimming and no number parsing, so " 1" and "01" are both
  // off. The nullopt case is a value that is absent.
  const std::pair<std::optional<std::string_view>, bool> cases[] = {
      {"1", true},   {"0", false},  {"", false},   {"yes", false},        {"true", false},
      {" 1", false}, {"1 ", false}, {"01", false}, {std::nullopt, false},
  };
  for (const auto& [raw, expected] : cases) {
    EXPECT_EQ(VoiceCaptureSetting::isEnabled(raw), expected) << raw.value_or("<none>");
  }
  EXPECT_EQ(VoiceCaptureSetting::rawValue(true), "1");
  EXPECT_EQ(VoiceCaptureSetting::rawValue(false), "0");
}

TEST(OutputDuckingSettingTest, OnlyAnExactZeroTurnsDuckingOff) {
  // The opposite bias to the voice-capture switch: absent, empty or unrecognised values leave
  // ducking on, and only the single character 0 turns it off.
  const std::pair<std::optional<std::string_view>, bool> cases[] = {
      {"0", false},    {"1", true},  {"", true},   {"no", true},
      {"false", true}, {" 0", true}, {"00", true}, {std::nullopt, true},
  };
  for (const auto& [raw, expected] : cases) {
    EXPECT_EQ(OutputDuckingSetting::isEnabled(raw), expected) << raw.value_or("<none>");
  }
  EXPECT_EQ(OutputDuckingSetting::rawValue(false), "0");
  EXPECT_EQ(OutputDuckingSetting::rawValue(true), "1");
}

// Members are initialised in declaration order, and later ones are built from earlier ones: the
// temporary folder gives the home, the home gives the settings path, and the services and user
// defaults follow. Reordering them would use members before they are constructed.
class VoiceCaptureSettingsFileTest : public ::testing::Test {
 protected:
  // Runs after the member initialisers, so .config already exists; mkdir creates one level at a
  // time. The settings file itself is not created, so each test starts without one.
  VoiceCaptureSettingsFileTest() { ::mkdir(configDir_.c_str(), 0700); }

  bool duckingFromFile() {
    return OutputDuckingSetting::isEnabled(envPath_, services_.fs, services_.env,
                                           services_.refusals);
  }
  Migration::Outcome migrate(const std::string& path) {
    return Migration::runIfNeeded(path, flags_, services_.sys, services_.refusals);
  }
  Migration::Outcome migrate() { return migrate(envPath_); }

  klovi::testing::TempDir dir_;
  std::string home_ = dir_.path();
  // Creates .config as a side effect of computing the path, ready for the constructor body to add
  // the klovi folder inside it.
  std::string configDir_ = [this] {
    ::mkdir((home_ + "/.config").c_str(), 0700);
    return home_ + "/.config/klovi";
  }();
  std::string envPath_ = configDir_ + "/env";
  testing::TestServices services_{home_};
  UserDefaults defaults_{services_.fs, UserDefaults::defaultPath(home_)};
  // The latch is kept through the user defaults, apart from the settings file, so a test can break
  // either store and leave the other working.
  UserDefaultsFlagStorage flags_{defaults_};
};

TEST_F(VoiceCaptureSettingsFileTest, DuckingReadsTheFileItselfAndFailsTowardsLeavingAudioAlone) {
  struct Case {
    const char* name;
    std::optional<std::string> contents;  // none: no file at all
    bool expected;
  };
  // A missing file or key gives the default, on, but a file that is not valid UTF-8 gives off,
  // even though its first line sets the key to 1: the whole file counts as unreadable.
  const Case cases[] = {
      {"no settings file yet", std::nullopt, true},
      {"file without the key", "export OTHER=\"x\"\n", true},
      {"key set to 0", "export KLOVI_QUICKNOTE_DUCK_OUTPUT=\"0\"\n", false},
      {"key set to 1", "KLOVI_QUICKNOTE_DUCK_OUTPUT=1\n", true},
      {"key set to a word", "KLOVI_QUICKNOTE_DUCK_OUTPUT=off\n", true},
      {"not UTF-8", std::string("KLOVI_QUICKNOTE_DUCK_OUTPUT=1\n\xff\xfe\n"), false},
  };
  // The file is removed before each case; otherwise a case with no contents would read what an
  // earlier one left behind.
  for (const Case& c : cases) {
    ::unlink(envPath_.c_str());
    if (c.contents) writeFile(envPath_, *c.contents);
    EXPECT_EQ(duckingFromFile(), c.expected) << c.name;
  }
}

TEST_F(VoiceCaptureSettingsFileTest, EachReadOfTheSettingsFileSaysWhatItFound) {
  using D = OutputDuckingSetting;
  EXPECT_EQ(D::readEnv(services_.fs, envPath_), D::EnvRead(D::Missing{}));
  // A link to a target that does not exist counts as Missing rather than Unreadable, so ducking
  // would keep its default instead of being turned off.
  ASSERT_EQ(::symlink((home_ + "/nowhere").c_str(), envPath_.c_str()), 0);
  EXPECT_EQ(D::readEnv(services_.fs, envPath_), D::EnvRead(D::Missing{})) << "dangling link";
  ::unlink(envPath_.c_str());
  // A folder where the file should be exists but cannot be read as text.
  ASSERT_EQ(::mkdir(envPath_.c_str(), 0700), 0);
  EXPECT_EQ(D::readEnv(services_.fs, envPath_), D::EnvRead(D::Unreadable{}));
  // Unreadable is the result that turns ducking off, unlike Missing, which leaves it on.
  EXPECT_FALSE(duckingFromFile());
  ::rmdir(envPath_.c_str());
  writeFile(envPath_, "KLOVI_QUICKNOTE_DUCK_OUTPUT=0\n");
  EXPECT_EQ(D::readEnv(services_.fs, envPath_),
            D::EnvRead(D::Contents{"KLOVI_QUICKNOTE_DUCK_OUTPUT=0\n"}));
}

TEST_F(VoiceCaptureSettingsFileTest, TheProcessEnvironmentNeverTurnsDuckingOff) {
  // The environment says 0 while the file lacks the key. Ducking stays on, so the environment is
  // not used as a fallback for the file.
  platform::FixedEnvironment env({{"HOME", home_}, {"KLOVI_QUICKNOTE_DUCK_OUTPUT", "0"}}, home_);
  writeFile(envPath_, "export OTHER=\"x\"\n");
  EXPECT_TRUE(OutputDuckingSetting::isEnabled(envPath_, services_.fs, env, services_.refusals));
}

TEST_F(VoiceCaptureSettingsFileTest, FirstRunTurnsTheSwitchOnAndMovesTheSupersededHotkey) {
  // Case and the spaces around and between the parts are ignored when matching, so this value
  // counts as ctrl+alt+space, the superseded hotkey.
  writeFile(envPath_,
            "# mine\nexport OPENAI_MODEL=\"gpt\"\nexport KLOVI_QUICKNOTE_HOTKEY=\"  Ctrl + ALT + "
            "Space \"\n");
  // The first flag reports the switch being written, the second the hotkey being moved. The
  // comment and the unrelated key must survive the rewrite unchanged.
  EXPECT_EQ(migrate(), Migration::Outcome(Migration::Wrote{true, true}));
  EXPECT_EQ(
      readFile(envPath_),
      "# mine\nexport OPENAI_MODEL=\"gpt\"\nexport KLOVI_QUICKNOTE_HOTKEY=\"ctrl+shift+space\"\n"
      "export KLOVI_VOICE_CAPTURE=\"1\"\n");
  EXPECT_TRUE(flags_.boolValue(Migration::kLatchKey));
}

TEST_F(VoiceCaptureSettingsFileTest, FirstRunDecidesFromTheSwitchAndTheHotkeyAsStored) {
  struct Case {
    const char* name;
    std::string before;
    Migration::Outcome outcome;
    std::string after;
  };
  // A switch that is already on ends the decision early, so even the superseded hotkey stays.
  // Otherwise the old switch line is dropped and a new one added at the end, as the first case
  // shows by its changed line order. Tabs are trimmed at the ends of a hotkey, but one inside it
  // prevents a match.
  const Case cases[] = {
      {"switch off, another hotkey: only the switch",
       "export KLOVI_VOICE_CAPTURE=\"0\"\nexport KLOVI_QUICKNOTE_HOTKEY=\"ctrl+alt+k\"\n",
       Migration::Wrote{true, false},
       "export KLOVI_QUICKNOTE_HOTKEY=\"ctrl+alt+k\"\nexport KLOVI_VOICE_CAPTURE=\"1\"\n"},
      {"switch a word, no hotkey", "KLOVI_VOICE_CAPTURE=true\n", Migration::Wrote{true, false},
       "export KLOVI_VOICE_CAPTURE=\"1\"\n"},
      {"switch already on keeps the superseded hotkey",
       "export KLOVI_VOICE_CAPTURE=\"1\"\nexport KLOVI_QUICKNOTE_HOTKEY=\"ctrl+alt+space\"\n",
       Migration::RanWithNoChangesNeeded{},
       "export KLOVI_VOICE_CAPTURE=\"1\"\nexport KLOVI_QUICKNOTE_HOTKEY=\"ctrl+alt+space\"\n"},
      {"tabs around the superseded hotkey", "KLOVI_QUICKNOTE_HOTKEY=\"\tctrl+alt+space\t\"\n",
       Migration::Wrote{true, true},
       "export KLOVI_QUICKNOTE_HOTKEY=\"ctrl+shift+space\"\nexport KLOVI_VOICE_CAPTURE=\"1\"\n"},
      {"a tab inside is not the superseded hotkey", "KLOVI_QUICKNOTE_HOTKEY=\"ctrl+alt+\tspace\"\n",
       Migration::Wrote{true, false},
       "KLOVI_QUICKNOTE_HOTKEY=\"ctrl+alt+\tspace\"\nexport KLOVI_VOICE_CAPTURE=\"1\"\n"},
  };
  for (const Case& c : cases) {
    // The previous case has set the latch; without removing it, every case after the first would
    // return AlreadyRun and leave its file unchanged.
    ASSERT_TRUE(flags_.remove(Migration::kLatchKey));
    writeFile(envPath_, c.before);
    EXPECT_EQ(migrate(), c.outcome) << c.name;
    EXPECT_EQ(readFile(envPath_), c.after) << c.name;
  }
}

TEST_F(VoiceCaptureSettingsFileTest, NoSettingsFileGetsOneWithTheSwitchOn) {
  // With no file there is no hotkey to move, so only the first flag is set and the new file holds
  // just the switch.
  EXPECT_EQ(migrate(), Migration::Outcome(Migration::Wrote{true, false}));
  EXPECT_EQ(readFile(envPath_), "export KLOVI_VOICE_CAPTURE=\"1\"\n");
}

TEST_F(VoiceCaptureSettingsFileTest, TheLatchStopsEverySecondRunEvenAfterAFailure) {
  // A folder in the file's place makes the writer fail.
  ASSERT_EQ(::mkdir(envPath_.c_str(), 0700), 0);
  // This run fails to write but still uses up the single attempt, because the latch is set
  // regardless of the outcome.
  const auto failed = migrate();
  ASSERT_TRUE(std::holds_alternative<Migration::WriteFailed>(failed));
  EXPECT_FALSE(std::get<Migration::WriteFailed>(failed).reason.empty());
  ::rmdir(envPath_.c_str());

  // The path is writable again and holds a 0 that a first run would flip to 1, so an unchanged
  // file shows that the second run did nothing.
  writeFile(envPath_, "export KLOVI_VOICE_CAPTURE=\"0\"\n");
  EXPECT_EQ(migrate(), Migration::Outcome(Migration::AlreadyRun{}));
  EXPECT_EQ(readFile(envPath_), "export KLOVI_VOICE_CAPTURE=\"0\"\n");
}

TEST_F(VoiceCaptureSettingsFileTest, AnEmptyPathStillSetsTheLatch) {
  // An empty path is reported as a failure with a fixed reason, yet it latches like any other run,
  // so the second call gives AlreadyRun instead of the same failure.
  EXPECT_EQ(migrate(""), Migration::Outcome(Migration::WriteFailed{"no config env path"}));
  EXPECT_TRUE(flags_.boolValue(Migration::kLatchKey));
  EXPECT_EQ(migrate(""), Migration::Outcome(Migration::AlreadyRun{}));
}

TEST_F(VoiceCaptureSettingsFileTest, ALatchThatCannotBeStoredLeavesTheFileAlone) {
  // User defaults that are not a JSON object refuse every write.
  writeFile(defaults_.path(), "[1]\n");
  writeFile(envPath_, "export KLOVI_VOICE_CAPTURE=\"0\"\n");
  // The latch has to be stored before the settings file is touched. If the switch were flipped
  // without it, a later run would migrate again and turn a switch the user had set back to 0 on
  // once more.
  const auto outcome = migrate();
  ASSERT_TRUE(std::holds_alternative<Migration::WriteFailed>(outcome));
  EXPECT_EQ(readFile(envPath_), "export KLOVI_VOICE_CAPTURE=\"0\"\n");
}

}  // namespace
}  // namespace klovi::app
